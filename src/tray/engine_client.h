#pragma once
// How the app reaches the engine: its home folder, its token and GET requests on loopback.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/i18n.h"

namespace corvane::tray {

inline constexpr const char* ENGINE_BASE = "http://127.0.0.1:8765";
inline constexpr const char* USER_AGENT = "corvane-tray/3 (Corvane)";
// What the status line and standard error say when the engine's port is another user's.
inline constexpr const char* PORT_TAKEN = N_("another user's program is using the engine's port");

// The engine home folder: ~/.corvane, or /tmp/.corvane when HOME is unset or not valid text.
std::filesystem::path engine_home(const Env& env);
// A file in the engine home folder ("token", "worker.pause").
std::filesystem::path corv(const Env& env, std::string_view name);
// The engine token, trimmed; empty when the file is missing, unreadable or not UTF-8.
// Never log or show it.
std::string token(const Env& env);
// The header that carries the token: Authorization: Bearer <token>.
std::pair<std::string, std::string> token_header(const Env& env);

// What one GET of the engine came back with.
struct EngineAnswer {
    std::optional<nlohmann::json> body;  // the parsed body of a status below 400; nothing otherwise
    bool port_taken = false;             // another user's program holds the port: nothing was sent
};

// One GET of base + path with the token, limited to `limit` for the whole request. The request
// goes out only to a program of this user (base/http.h); the first refusal after an answer is
// said once on standard error.
EngineAnswer ask_engine(const Env& env, std::string_view base, std::string_view path, std::chrono::seconds limit);
// The parsed body when the status is below 400 and the body is JSON; nothing otherwise.
std::optional<nlohmann::json> api_get(const Env& env, std::string_view base, std::string_view path,
                                      std::chrono::seconds limit);

// Says on standard error that another user's program holds the port of `base`: once, until a
// request to the engine ends another way.
void note_port_taken(std::string_view base, bool taken);

}  // namespace corvane::tray
