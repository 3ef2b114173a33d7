#pragma once
// The messages the app and its window process say to each other over their MessageChannel, one
// struct each. Each is one line of JSON, an object whose "op" names it; encode writes it, and the
// decoders read it back into a std::variant per direction. A line is outside input to either
// end: the decoders answer nothing, and never throw, for a line that is not JSON, not an object,
// of an unknown op, or that lacks a field or has one of the wrong type.
//
// app -> window process
//   hello    {version, definition, maximized, position? {x, y}, navigable_origins, clipboard_origin,
//            content_security_policy, identifier, taskbar, menu?}
//            first, once: what the window is; `menu` is its own menu where the desktop has one.
//            A window program of another `version` shows nothing: it answers other_version and ends
//   load     {url}        show {token?}        hide        unminimize        focus
//   taskbar  {shown}      menu_change {id, text?, checked?, enabled?, visible?}
//   event    {event, payload}    an event for the page; its op comes first, so that the window
//                                process hands its text on unparsed (event_message, event_item_of)
//   answer   {id, answer}        the answer of the page's call `id`: the JSON text the page gets,
//                                {"ok":true,"value":…} or {"ok":false,"error":…}
//   asset    {id, body, mime} or {id}             a built-in file (base64), or none
//   close    the app let the user close the window: it goes, and the process ends
// window process -> app
//   call     {id, origin, name, args}   a call of the page, its id the page bridge's, its origin
//                                       the committed top-level page's as the window saw it
//   asset    {id, path}                 the page wants a built-in file
//   close_requested     url {url}     menu_chosen {id}
//   shown    {shown, and when hidden: width, height, maximized, and where the desktop says: position}
//   other_version {version}   the answer to a hello of another version, the last message
// The window process ends when the channel closes. Any thread may encode or decode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/channel/window_protocol.h"
#include "shell/shell.h"

namespace corvane::gtk::message {

// app -> window process

struct Hello {
    std::string version{};
    WindowDefinition definition{};
    bool maximized = false;
    std::optional<WindowPosition> position{};
    std::vector<std::string> navigable_origins{};
    std::string clipboard_origin{};
    std::string content_security_policy{};
    std::string identifier{};
    bool taskbar = true;
    std::optional<std::vector<MenuItemDefinition>> menu{};
    bool operator==(const Hello&) const = default;
};
struct Load {
    std::string url{};
    bool operator==(const Load&) const = default;
};
struct Show {
    std::string token{};  // empty: none
    bool operator==(const Show&) const = default;
};
struct Hide {
    bool operator==(const Hide&) const = default;
};
struct Unminimize {
    bool operator==(const Unminimize&) const = default;
};
struct Focus {
    bool operator==(const Focus&) const = default;
};
struct Taskbar {
    bool shown = true;
    bool operator==(const Taskbar&) const = default;
};
// One change of a menu item; what is not given stays as it is.
struct MenuChange {
    std::string id{};
    std::optional<std::string> text{};
    std::optional<bool> checked{};
    std::optional<bool> enabled{};
    std::optional<bool> visible{};
    bool operator==(const MenuChange&) const = default;
    // The change as MenuItems::apply takes it.
    nlohmann::json fields() const;
    static MenuChange of(std::string id, const nlohmann::json& change);
};
struct Event {
    std::string item{};  // the JSON text {"event":…,"payload":…} the page takes (event_item)
    bool operator==(const Event&) const = default;
};
struct Answer {
    std::uint64_t id = 0;
    std::string answer{};  // the JSON text the page's call resolves with
    bool operator==(const Answer&) const = default;
};
struct AssetReply {
    std::uint64_t id = 0;
    std::optional<BuiltinAsset> asset{};  // none: there is no such file
    bool operator==(const AssetReply&) const = default;
};
struct Close {
    bool operator==(const Close&) const = default;
};

using ToWindow =
    std::variant<Hello, Load, Show, Hide, Unminimize, Focus, Taskbar, MenuChange, Event, Answer, AssetReply, Close>;

// window process -> app

struct Call {
    std::uint64_t id = 0;
    std::string origin{};
    std::string name{};
    nlohmann::json args = nlohmann::json::object();  // always an object
    bool operator==(const Call&) const = default;
};
struct AssetRequest {
    std::uint64_t id = 0;
    std::string path{};
    bool operator==(const AssetRequest&) const = default;
};
struct CloseRequested {
    bool operator==(const CloseRequested&) const = default;
};
struct Url {
    std::string url{};  // empty: no page
    bool operator==(const Url&) const = default;
};
struct MenuChosen {
    std::string id{};
    bool operator==(const MenuChosen&) const = default;
};
// The size and place of a window that was just hidden.
struct Geometry {
    int width = 0;
    int height = 0;
    bool maximized = false;
    std::optional<WindowPosition> position{};
    bool operator==(const Geometry&) const = default;
};
struct Shown {
    bool shown = false;
    std::optional<Geometry> geometry{};  // only when hidden
    bool operator==(const Shown&) const = default;
};
struct OtherVersion {
    std::string version{};
    bool operator==(const OtherVersion&) const = default;
};

using ToApp = std::variant<Call, AssetRequest, CloseRequested, Url, MenuChosen, Shown, OtherVersion>;

// One line of JSON, without its newline.
std::string encode(const ToWindow& message);
std::string encode(const ToApp& message);

// Nothing for a line or object that is not a well-formed message of that direction.
std::optional<ToWindow> decode_to_window(const nlohmann::json& message);
std::optional<ToWindow> decode_to_window(std::string_view line);
std::optional<ToApp> decode_to_app(const nlohmann::json& message);
std::optional<ToApp> decode_to_app(std::string_view line);

// Calls the overload of `handlers` that takes the message's type.
template <typename... Handlers>
struct Overloads : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloads(Handlers...) -> Overloads<Handlers...>;

}  // namespace corvane::gtk::message
