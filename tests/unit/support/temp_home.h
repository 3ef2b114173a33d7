#pragma once
// A fresh temporary HOME for one test; the old HOME comes back afterwards.
#include <filesystem>
#include <optional>
#include <string>

#include "base/env.h"

namespace corvane::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The environment with this HOME (the rest as the process has it).
    Env env() const;
    // ~/.corvane, created on first use.
    std::filesystem::path corvane();
    void write(const std::filesystem::path& relative, const std::string& content);

private:
    std::filesystem::path path_;
    std::optional<std::string> saved_;
};

// A fresh temporary folder, removed with its contents afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace corvane::testing
