#pragma once
// The engine's readable log, ~/.corvane/logs/engine.log: one timestamped line per event.
#include <filesystem>
#include <mutex>
#include <string_view>

namespace corvane::devengine {

class EngineLog {
public:
    explicit EngineLog(std::filesystem::path file);
    // Appends one line; never throws, a log that cannot be written is skipped.
    void write(std::string_view line);

private:
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace corvane::devengine
