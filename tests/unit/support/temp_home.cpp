/*
 * Creates uniquely named temporary folders and removes them when their owner is destroyed.
 * TempHome also points the process-wide HOME at its folder, so overlapping instances must end in
 * reverse order to restore it properly.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace corvane::testing {
namespace {

std::filesystem::path make_temp_dir() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string and afterwards
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

TempHome::TempHome() : path_(make_temp_dir()) {
    // An empty saved_ means HOME was not set, and the destructor then unsets it.
    if (const char* home = std::getenv("HOME")) saved_ = home;
    setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
    if (saved_)
        setenv("HOME", saved_->c_str(), 1);
    else
        unsetenv("HOME");
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Env TempHome::env() const {
    Env env = Env::from_process();
    env.home = path_.string();
    return env;
}

std::filesystem::path TempHome::corvane() {
    auto dir = path_ / ".corvane";
    std::filesystem::create_directories(dir);
    return dir;
}

void TempHome::write(const std::filesystem::path& relative, const std::string& content) {
    auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace corvane::testing
