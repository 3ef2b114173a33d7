#include "engine_log.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <system_error>

namespace corvane::devengine {

namespace {

std::string utc_now() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

EngineLog::EngineLog(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
}

void EngineLog::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Opened per line, so a log that setup moves or removes is simply started again.
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    if (out) out << utc_now() << ' ' << line << '\n';
}

}  // namespace corvane::devengine
