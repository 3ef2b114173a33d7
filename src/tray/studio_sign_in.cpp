/*
 * Trades a POST to the engine for a code and builds the address that signs the window in.
 * studio_url sends the request, sign_in_code judges the answer, and studio_next filters the path
 * that goes into the address. Failures come back as error text in the Result, and whether another
 * user's program holds the port is passed on to note_port_taken.
 */
#include "tray/studio_sign_in.h"

#include <nlohmann/json.hpp>

#include "base/http.h"
#include "tray/engine_client.h"

namespace corvane::tray {
namespace {

bool allowed_in_next(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/-_?=&").find(c) != std::string_view::npos;
}

// The engine's own "error" text when its refusal carries one.
std::optional<std::string> engine_error(const std::string& body) {
    // With exceptions off, unreadable text gives a discarded value, which is not an object and so
    // ends as nullopt.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object() && json.contains("error") && json["error"].is_string())
        return json["error"].get<std::string>();
    return std::nullopt;
}

// The JSON reader's text without what it quotes of the body: that may be part of a code.
std::string reader_error(const nlohmann::json::exception& error) {
    std::string text = error.what();
    // When the marker is absent, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find("; last read:"));
}

}  // namespace

std::string studio_next(std::string_view path) {
    std::string next;
    // "/jobs/a b#top" becomes "/jobs/abtop".
    for (char c : path)
        if (allowed_in_next(c)) next += c;
    return next.empty() ? "/" : next;
}

Result<std::string> sign_in_code(long status, const std::string& body) {
    // An error status is settled first, so a code in such an answer is never used.
    if (status >= 400) {
        if (auto text = engine_error(body)) return Error{*text};
        return Error{"engine answered " + std::to_string(status)};
    }
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
        return Error{reader_error(error)};
    }
    if (!answer.is_object() || !answer.contains("code") || !answer["code"].is_string())
        return Error{"the engine gave no sign-in code"};
    return answer["code"].get<std::string>();
}

Result<std::string> studio_url(const Env& env, std::string_view base, std::string_view path) {
    http::Request request;
    request.method = "POST";
    request.url = std::string(base) + "/api/session";
    request.headers = {token_header(env), {"User-Agent", USER_AGENT}, {"Content-Type", "application/json"}};
    request.body = "{}";
    request.limit = std::chrono::seconds(5);
    request.max_body = 64 * 1024;

    auto outcome = http::perform(request);
    // Noted before the early return, so a failed request updates the port's state too.
    note_port_taken(base, outcome.other_users_program);
    if (!outcome.response) return Error{outcome.error};
    auto code = sign_in_code(outcome.response->status, outcome.response->body);
    if (!code.ok()) return code;
    return std::string(base) + "/api/session?code=" + code.value() + "&next=" + studio_next(path);
}

}  // namespace corvane::tray
