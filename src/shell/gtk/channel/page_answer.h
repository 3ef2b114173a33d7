#pragma once
// The answer a page's call resolves with, as the JSON text the bridge script reads:
// {"ok":true,"value":…} or {"ok":false,"error":…}. The app writes it for the commands it runs;
// the window writes it only for calls that never reached the app. Any thread.
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::gtk {

inline std::string answer_value(nlohmann::json value) {
    return nlohmann::json{{"ok", true}, {"value", std::move(value)}}.dump(-1, ' ', false,
                                                                          nlohmann::json::error_handler_t::replace);
}

inline std::string answer_error(const std::string& text) {
    return nlohmann::json{{"ok", false}, {"error", text}}.dump(-1, ' ', false,
                                                               nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::gtk
