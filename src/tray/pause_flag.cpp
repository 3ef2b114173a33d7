#include "tray/pause_flag.h"

#include <system_error>

#include "tray/engine_client.h"

namespace corvane::tray {

bool paused() {
    std::error_code error;
    return std::filesystem::exists(corv("worker.pause"), error);
}

std::string pause_item_text(bool paused) {
    return paused ? "Resume new jobs" : "Pause new jobs";
}

}  // namespace corvane::tray
