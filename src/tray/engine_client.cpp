#include "tray/engine_client.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/http.h"
#include "base/text.h"

namespace corvane::tray {

std::filesystem::path engine_home() {
    const char* home = std::getenv("HOME");
    if (!home || !is_valid_utf8(home)) return std::filesystem::path("/tmp") / ".corvane";
    return std::filesystem::path(home) / ".corvane";
}

std::filesystem::path corv(std::string_view name) {
    return engine_home() / name;
}

std::string token() {
    std::ifstream file(corv("token"), std::ios::binary);
    if (!file) return {};
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || !is_valid_utf8(content)) return {};
    return trim(content);
}

std::pair<std::string, std::string> token_header() {
    return {"Authorization", "Bearer " + token()};
}

void note_port_taken(std::string_view base, bool taken) {
    static std::atomic<bool> said{false};
    if (!taken) {
        said = false;
        return;
    }
    if (said.exchange(true)) return;
    std::fprintf(stderr, "corvane: %s (%.*s); the app sends it nothing and treats the engine as not running\n",
                 PORT_TAKEN, static_cast<int>(base.size()), base.data());
}

EngineAnswer ask_engine(std::string_view base, std::string_view path, std::chrono::seconds limit) {
    http::Request request;
    request.url = std::string(base) + std::string(path);
    request.headers = {token_header(), {"User-Agent", USER_AGENT}};
    request.limit = limit;
    auto outcome = http::perform(request);
    note_port_taken(base, outcome.other_users_program);
    if (outcome.other_users_program) return {std::nullopt, true};
    if (!outcome.response || outcome.response->status >= 400) return {};
    auto body = nlohmann::json::parse(outcome.response->body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return {};
    return {std::move(body), false};
}

std::optional<nlohmann::json> api_get(std::string_view base, std::string_view path, std::chrono::seconds limit) {
    return ask_engine(base, path, limit).body;
}

}  // namespace corvane::tray
