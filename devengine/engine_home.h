#pragma once
// The engine's home folder (~/.corvane) and the files in it that the engine reads.
#include <filesystem>
#include <string>

namespace corvane::devengine {

class EngineHome {
public:
    // ~/.corvane from HOME; /tmp/.corvane when HOME is unset or empty.
    static EngineHome from_environment();
    explicit EngineHome(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path logs() const { return folder_ / "logs"; }

    // The bearer token, trimmed; empty when the file is missing. Read anew for every request,
    // so a token that setup replaces takes effect at once.
    std::string token() const;
    bool paused() const;
    // Creates or deletes worker.pause.
    void set_paused(bool paused) const;

private:
    std::filesystem::path folder_;
};

}  // namespace corvane::devengine
