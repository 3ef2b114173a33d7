#include "tray/pause_flag.h"

#include <fstream>
#include <system_error>

#include "tray/engine_client.h"

namespace corvane::tray {

bool paused() {
    std::error_code error;
    return std::filesystem::exists(corv("worker.pause"), error);
}

void toggle_pause() {
    auto flag = corv("worker.pause");
    std::error_code error;
    if (std::filesystem::exists(flag, error)) {
        std::filesystem::remove(flag, error);
        return;
    }
    std::ofstream file(flag, std::ios::binary);
    // The same bytes on every system: the engine and support tools may read the file.
    if (file) file << "paused from the menu bar\n";
}

std::string pause_item_text(bool paused) {
    return paused ? "Resume new jobs" : "Pause new jobs";
}

}  // namespace corvane::tray
