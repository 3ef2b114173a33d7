#include "tray/engine_client.h"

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

std::string authorization_header() {
    return "Bearer " + token();
}

std::optional<nlohmann::json> api_get(std::string_view base, std::string_view path, std::chrono::seconds limit) {
    http::Request request;
    request.url = std::string(base) + std::string(path);
    request.headers = {{"Authorization", authorization_header()}, {"User-Agent", USER_AGENT}};
    request.limit = limit;
    auto outcome = http::perform(request);
    if (!outcome.response || outcome.response->status >= 400) return std::nullopt;
    auto body = nlohmann::json::parse(outcome.response->body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return std::nullopt;
    return body;
}

}  // namespace corvane::tray
