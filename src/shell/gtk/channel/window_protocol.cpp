/*
 * Turns window definitions, menus, positions and events into JSON and reads them back. The readers
 * fetch most fields through text_field, int_field and bool_field, which put a default in place of
 * a bad value, so a bad width does not discard a whole definition. Events are joined as text
 * instead: event_item writes the item, event_message_of_item puts the op in front, and
 * event_item_of cuts it off again by comparing characters. Key order and spacing in those three
 * must therefore change together.
 */
#include "shell/gtk/channel/window_protocol.h"

#include <cstdlib>

namespace corvane::gtk {

namespace {

// How event_message begins; event_item_of recognises the lines it wrote by it.
constexpr std::string_view EVENT_PREFIX = R"({"op":"event",)";

int int_field(const nlohmann::json& value, const char* key) {
    auto found = value.find(key);
    if (found == value.end() || !found->is_number_integer()) return 0;
    auto number = found->get<long long>();
    // Out of range gives 0, not the nearest limit: 100000 stays, while 100001 and -5 both become
    // 0. The test runs on the wide type, so the cast to int cannot overflow.
    return number < 0 || number > 100000 ? 0 : static_cast<int>(number);
}

bool bool_field(const nlohmann::json& value, const char* key, bool otherwise) {
    auto found = value.find(key);
    return found != value.end() && found->is_boolean() ? found->get<bool>() : otherwise;
}

}  // namespace

std::string text_field(const nlohmann::json& message, const char* key) {
    if (!message.is_object()) return {};
    auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

nlohmann::json position_json(WindowPosition position) {
    return {{"x", position.first}, {"y", position.second}};
}

std::optional<WindowPosition> position_from(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto x = value.find("x"), y = value.find("y");
    if (x == value.end() || y == value.end() || !x->is_number_integer() || !y->is_number_integer()) return std::nullopt;
    auto far = [](const nlohmann::json& n) {
        // Unsigned values are compared as such: read as signed, 18446744073709551615 would turn
        // into -1 and pass the limit.
        return n.is_number_unsigned() ? n.get<std::uint64_t>() > 32768 : std::abs(n.get<long long>()) > 32768;
    };
    if (far(*x) || far(*y)) return std::nullopt;
    return WindowPosition{x->get<int>(), y->get<int>()};
}

std::string event_item(const std::string& event, const nlohmann::json& payload) {
    // Written piece by piece, so the payload is not copied into a new object first.
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    // Bytes that are not valid UTF-8 become replacement characters; under the default handler dump
    // would throw.
    return R"({"event":)" + nlohmann::json(event).dump(-1, ' ', false, replace) + R"(,"payload":)" +
           payload.dump(-1, ' ', false, replace) + "}";
}

std::string event_message(const std::string& event, const nlohmann::json& payload) {
    return event_message_of_item(event_item(event, payload));
}

std::string event_message_of_item(std::string_view item) {
    // {"event":…,"payload":…} becomes {"op":"event","event":…,"payload":…}
    std::string line(EVENT_PREFIX);
    // The prefix brings its own opening brace, so the item's is dropped. An empty item would make
    // substr throw.
    line.append(item.substr(1));
    return line;
}

std::optional<std::string> event_item_of(std::string_view line) {
    if (line.size() <= EVENT_PREFIX.size() || line.substr(0, EVENT_PREFIX.size()) != EVENT_PREFIX) return std::nullopt;
    // Eight is the length of the quoted key with its colon. Only the two ends of the line are
    // checked; the JSON between them is not parsed.
    if (line.substr(EVENT_PREFIX.size(), 8) != R"("event":)" || line.back() != '}') return std::nullopt;
    // Puts back the brace that went with the prefix: {"op":"event","event":"a","payload":1} gives
    // {"event":"a","payload":1}.
    return "{" + std::string(line.substr(EVENT_PREFIX.size()));
}

nlohmann::json window_definition_json(const WindowDefinition& definition) {
    return {{"label", definition.label},   {"title", definition.title},         {"width", definition.width},
            {"height", definition.height}, {"min_width", definition.min_width}, {"min_height", definition.min_height},
            {"url", definition.url}};
}

std::optional<WindowDefinition> window_definition_from(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    WindowDefinition definition{text_field(value, "label"),    text_field(value, "title"),
                                int_field(value, "width"),     int_field(value, "height"),
                                int_field(value, "min_width"), int_field(value, "min_height"),
                                text_field(value, "url")};
    // A label that is missing, not text or empty arrives here as empty, and only that rejects the
    // definition; other fields may be empty or 0.
    if (definition.label.empty()) return std::nullopt;
    return definition;
}

nlohmann::json menu_json(const std::vector<MenuItemDefinition>& items) {
    // Made an array explicitly, so that an empty menu is written as [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) {
        list.push_back({{"id", item.id},
                        {"text", item.text},
                        {"enabled", item.enabled},
                        {"separator", item.separator},
                        {"toggle", static_cast<int>(item.toggle)},
                        {"checked", item.checked},
                        {"visible", item.visible},
                        {"submenu", menu_json(item.submenu)}});
    }
    return list;
}

std::vector<MenuItemDefinition> menu_from(const nlohmann::json& value) {
    std::vector<MenuItemDefinition> items;
    if (!value.is_array()) return items;
    for (const auto& entry : value) {
        if (!entry.is_object()) continue;
        MenuItemDefinition item;
        item.id = text_field(entry, "id");
        item.text = text_field(entry, "text");
        item.enabled = bool_field(entry, "enabled", true);
        item.separator = bool_field(entry, "separator", false);
        int toggle = int_field(entry, "toggle");
        // menu_json writes the enum's own number, so 1 and 2 must stay the values of Check and
        // Radio. Anything else reads as None.
        item.toggle = toggle == 1 ? MenuToggle::Check : toggle == 2 ? MenuToggle::Radio : MenuToggle::None;
        item.checked = bool_field(entry, "checked", false);
        item.visible = bool_field(entry, "visible", true);
        // A submenu that is not an array comes back empty, and its parent entry is kept.
        if (auto sub = entry.find("submenu"); sub != entry.end()) item.submenu = menu_from(*sub);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace corvane::gtk
