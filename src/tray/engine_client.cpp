/*
 * Finds files in the engine's home folder and makes GET requests that carry the engine's token.
 * ask_engine does the work: it joins the address, adds the token header, performs the request,
 * reports to note_port_taken and turns the outcome into an EngineAnswer, of which api_get keeps
 * the body. The token file is read anew for each request, so a changed token counts from the next
 * one.
 */
#include "tray/engine_client.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/http.h"
#include "base/text.h"

namespace corvane::tray {

std::filesystem::path engine_home(const Env& env) {
    if (!env.home || !is_valid_utf8(*env.home)) return std::filesystem::path("/tmp") / ".corvane";
    return std::filesystem::path(*env.home) / ".corvane";
}

std::filesystem::path corv(const Env& env, std::string_view name) {
    return engine_home(env) / name;
}

std::string token(const Env& env) {
    std::ifstream file(corv(env, "token"), std::ios::binary);
    if (!file) return {};
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || !is_valid_utf8(content)) return {};
    return trim(content);
}

std::pair<std::string, std::string> token_header(const Env& env) {
    return {"Authorization", "Bearer " + token(env)};
}

void note_port_taken(std::string_view base, bool taken) {
    static std::atomic<bool> said{false};
    if (!taken) {
        // Any other outcome, a failed request included, arms the message again.
        said = false;
        return;
    }
    // exchange sets the flag and returns its old value in one step, so when several threads find
    // the port taken together, one of them prints.
    if (said.exchange(true)) return;
    std::fprintf(stderr, "corvane: %s (%.*s); the app sends it nothing and treats the engine as not running\n",
                 PORT_TAKEN, static_cast<int>(base.size()), base.data());
}

EngineAnswer ask_engine(const Env& env, std::string_view base, std::string_view path, std::chrono::seconds limit) {
    http::Request request;
    request.url = std::string(base) + std::string(path);
    request.headers = {token_header(env), {"User-Agent", USER_AGENT}};
    request.limit = limit;
    auto outcome = http::perform(request);
    note_port_taken(base, outcome.other_users_program);
    // Tested before the response, so a caller can tell a taken port from an engine that gave no
    // usable answer.
    if (outcome.other_users_program) return {std::nullopt, true};
    if (!outcome.response || outcome.response->status >= 400) return {};
    // Without exceptions a malformed body comes back as a discarded value, which the next line
    // turns into an empty answer.
    auto body = nlohmann::json::parse(outcome.response->body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return {};
    return {std::move(body), false};
}

std::optional<nlohmann::json> api_get(const Env& env, std::string_view base, std::string_view path,
                                      std::chrono::seconds limit) {
    return ask_engine(env, base, path, limit).body;
}

}  // namespace corvane::tray
