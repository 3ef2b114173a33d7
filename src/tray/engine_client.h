#pragma once
// How the app reaches the engine: its home folder, its token and GET requests on loopback.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::tray {

inline constexpr const char* ENGINE_BASE = "http://127.0.0.1:8765";
inline constexpr const char* USER_AGENT = "corvane-tray/3 (Corvane)";

// The engine home folder: ~/.corvane, or /tmp/.corvane when HOME is unset or not valid text.
std::filesystem::path engine_home();
// A file in the engine home folder ("token", "worker.pause").
std::filesystem::path corv(std::string_view name);
// The engine token, trimmed; empty when the file is missing, unreadable or not UTF-8.
// Never log or show it.
std::string token();
// The two headers every engine request carries.
std::string authorization_header();

// One GET of base + path with the token, limited to `limit` for the whole request.
// The parsed body when the status is below 400 and the body is JSON; nothing otherwise.
std::optional<nlohmann::json> api_get(std::string_view base, std::string_view path, std::chrono::seconds limit);

}  // namespace corvane::tray
