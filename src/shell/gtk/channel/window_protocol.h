#pragma once
// The pieces of the messages between the app and its window process (window_messages.h lists
// them): window definitions, menus, places on the screen and events, written and read back. A
// reader takes outside input: it answers nothing, or a default, for a value of the wrong shape.
// Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace corvane::gtk {

nlohmann::json window_definition_json(const WindowDefinition& definition);
std::optional<WindowDefinition> window_definition_from(const nlohmann::json& value);

nlohmann::json menu_json(const std::vector<MenuItemDefinition>& items);
std::vector<MenuItemDefinition> menu_from(const nlohmann::json& value);

// The text of `key` in `message`, or empty when it is missing or not text.
std::string text_field(const nlohmann::json& message, const char* key);

// A window's place on the screen, {"x": …, "y": …}; read back, nothing when it is missing, not
// whole numbers, or beyond any screen.
using WindowPosition = std::pair<int, int>;
nlohmann::json position_json(WindowPosition position);
std::optional<WindowPosition> position_from(const nlohmann::json& value);

// An event as the page takes it: the JSON text {"event":…,"payload":…}.
std::string event_item(const std::string& event, const nlohmann::json& payload);
// The message line (no newline) that carries an event: its "op" comes first, so that the window
// process finds the event's text in it without parsing it (events come by the thousand while a
// script floods its output).
std::string event_message(const std::string& event, const nlohmann::json& payload);
// The same line for an event already written by event_item.
std::string event_message_of_item(std::string_view item);
// The event text of a line event_message wrote, or nothing for any other line.
std::optional<std::string> event_item_of(std::string_view line);

}  // namespace corvane::gtk
