#pragma once
// Tails of the setup and engine logs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/result.h"

namespace corvane {

// The last `lines` lines of ~/.corvane/logs/<file_name> (at most its last 400 000 bytes),
// or "(no <file_name> yet)" when it cannot be read.
std::string log_tail(const std::filesystem::path& home, std::size_t lines, std::string_view file_name);

// {setup, engine}: the tails of node-setup.log and engine.log under env.home; 200 lines unless
// asked, at most 2000.
Result<nlohmann::json> read_logs(const Env& env, std::optional<std::uint64_t> lines);

}  // namespace corvane
