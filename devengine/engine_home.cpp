/*
 * Works out the engine's folder from the environment and reads or changes the small files in it.
 * Nothing is cached: each token or pause query goes to the disk, so changes made by other
 * processes are seen at the next call.
 */
#include "engine_home.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace corvane::devengine {

namespace {

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    // Blank-only text would otherwise reach substr with npos as its start, which throws.
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    // For "  abc\n", first is 2 and last is 4, so three characters are kept.
    return text.substr(first, last - first + 1);
}

}  // namespace

EngineHome EngineHome::from_environment() {
    const char* home = std::getenv("HOME");
    std::filesystem::path base = (home && *home) ? home : "/tmp";
    return EngineHome(base / ".corvane");
}

EngineHome::EngineHome(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::string EngineHome::token() const {
    std::ifstream in(folder_ / "token", std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return trimmed(text);
}

bool EngineHome::paused() const {
    std::error_code error;
    // With an error code, exists returns false instead of throwing, so a flag that cannot be
    // checked counts as not paused.
    return std::filesystem::exists(folder_ / "worker.pause", error);
}

void EngineHome::set_paused(bool paused) const {
    std::error_code error;
    auto flag = folder_ / "worker.pause";
    if (paused) {
        std::ofstream(flag, std::ios::binary) << "paused from the studio\n";
    } else {
        std::filesystem::remove(flag, error);
    }
}

}  // namespace corvane::devengine
