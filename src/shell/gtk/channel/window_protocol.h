#pragma once
// What the app and its window process say to each other over their MessageChannel. Every
// message is a JSON object whose "op" names it.
//
// app -> window process
//   hello    {version, definition, maximized, position? {x, y}, navigable_origins, clipboard_origin,
//            content_security_policy, identifier, taskbar, menu?}
//            first, once: what the window is; `menu` is its own menu where the desktop has one.
//            A window program of another `version` shows nothing: it answers other_version and ends
//   load     {url}        show {token?}        hide        unminimize        focus
//   taskbar  {shown}      menu_change {id, text|checked|enabled|visible}
//   event    {event, payload}        an event for the page, written by event_message
//   answer   {id, value} or {id, error}           the answer of the page's call `id`
//   asset    {id, body, mime} or {id}             a built-in file (base64), or none
//   close    the app let the user close the window: it goes, and the process ends
// window process -> app
//   call     {id, origin, name, args}   a call of the page, its origin seen by the window
//   asset    {id, path}                 the page wants a built-in file
//   close_requested     url {url}     menu_chosen {id}
//   shown    {shown, and when hidden: width, height, maximized, and where the desktop says: position}
//   other_version {version}   the answer to a hello of another version, the last message
// The window process ends when the channel closes.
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
// The "id" of a call, an answer or a file, or nothing when it is missing or not a count.
std::optional<std::uint64_t> message_id(const nlohmann::json& message);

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
// The event text of a line event_message wrote, or nothing for any other line.
std::optional<std::string> event_item_of(std::string_view line);

}  // namespace corvane::gtk
