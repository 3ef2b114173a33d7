/*
 * Turns the typed messages between app and window process into single lines of JSON and back.
 * Encoding visits the variant and builds an object with "op" and the message's fields. Decoding
 * parses a line to an object, picks a branch by its "op", and reads the fields through a Fields
 * reader that remembers the first mistake, so that a half-read message is dropped as a whole. The
 * larger messages have a helper of their own with its own reader. Nothing is kept between calls,
 * and the input has to stay alive while it is being read.
 */
#include "shell/gtk/channel/window_messages.h"

#include <glib.h>

#include <type_traits>

namespace corvane::gtk::message {

namespace {

// An indent of -1 keeps the dump on one line, and a newline inside a string is written as an
// escape, so the text can be framed by newlines. Bytes that are not valid UTF-8 become replacement
// characters; with the default handler dump would throw on them.
std::string line_of(const nlohmann::json& message) {
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the fields of one message. A field that is missing where it must be, or there but of the
// wrong type, spoils the whole message.
class Fields {
public:
    explicit Fields(const nlohmann::json& message) : message_(message) {}

    // Mistakes stick: the readers below hand back a stand-by value and go on, so a caller may read
    // all fields first and ask once at the end. What was read means nothing until this says true.
    bool ok() const { return ok_; }

    // Gives a pointer into the message, not a copy. A key that holds a JSON null counts as
    // present, so the typed readers take it for a wrong type and not for an absent field.
    const nlohmann::json* find(const char* key) const {
        auto found = message_.find(key);
        return found == message_.end() ? nullptr : &*found;
    }

    // With `required` false only absence is forgiven: {"token":5} still spoils the message. The
    // comma expressions below record the mistake first and then return the empty string.
    std::string text(const char* key, bool required = true) {
        const auto* value = find(key);
        if (!value) return missing(required), std::string();
        if (!value->is_string()) return spoil(), std::string();
        return value->get<std::string>();
    }

    // `otherwise` is returned for a missing field and for one of the wrong type alike; the
    // difference is whether the message is spoiled.
    bool flag(const char* key, bool otherwise, bool required = true) {
        const auto* value = find(key);
        if (!value) return missing(required), otherwise;
        if (!value->is_boolean()) return spoil(), otherwise;
        return value->get<bool>();
    }

    // Absent gives nothing and leaves the message good. Present but not a boolean gives false and
    // spoils the message, so that false is not mistaken for a real value as long as ok() is asked
    // afterwards.
    std::optional<bool> maybe_flag(const char* key) {
        if (!find(key)) return std::nullopt;
        return flag(key, false);
    }

    std::optional<std::string> maybe_text(const char* key) {
        if (!find(key)) return std::nullopt;
        return text(key);
    }

    // The parser stores a whole number without a minus sign as unsigned, so 7 passes while -1 and
    // 7.0 spoil the message. An object built in code from a signed int is refused too, as it is
    // stored as a signed integer.
    std::uint64_t id() {
        const auto* value = find("id");
        if (!value || !value->is_number_unsigned()) return spoil(), 0;
        return value->get<std::uint64_t>();
    }

    int count(const char* key) {
        const auto* value = find(key);
        if (!value || !value->is_number_integer()) return spoil(), 0;
        // The range is checked in the type the number is stored in, before it is narrowed to int.
        // 0 and 100000 pass; -1 and 100001 spoil the message, and 800.0 was already refused above
        // as not an integer.
        if (value->is_number_unsigned() ? value->get<std::uint64_t>() > 100000
                                        : value->get<long long>() < 0 || value->get<long long>() > 100000) {
            return spoil(), 0;
        }
        return value->get<int>();
    }

    // No position is a valid answer; one that is there but that position_from refuses spoils the
    // message, so the caller can tell "not said" from "said wrongly" through ok().
    std::optional<WindowPosition> position() {
        const auto* value = find("position");
        if (!value) return std::nullopt;
        auto position = position_from(*value);
        if (!position) spoil();
        return position;
    }

    void spoil() { ok_ = false; }

private:
    void missing(bool required) {
        if (required) ok_ = false;
    }

    // A reference, not a copy: the message must outlive this reader and the pointers find()
    // returned.
    const nlohmann::json& message_;
    bool ok_ = true;
};

// The last step of the helpers below: lets the message through only if no field read until now was
// spoiled, so it must come after all reads.
template <typename Message>
std::optional<Message> checked(Message message, const Fields& fields) {
    if (!fields.ok()) return std::nullopt;
    return message;
}

// The fields that are not given stay as they were when the hello of an older app lacks them.
std::optional<Hello> hello_from(const nlohmann::json& message) {
    Fields fields(message);
    Hello hello;
    hello.version = fields.text("version");
    const auto* definition = fields.find("definition");
    auto read = definition ? window_definition_from(*definition) : std::nullopt;
    // A missing definition ends here just like an unreadable one, since there is no default for
    // what the window is.
    if (!read) return std::nullopt;
    hello.definition = *read;
    // The last argument makes the field optional; the value before it is the one the struct starts
    // with too.
    hello.maximized = fields.flag("maximized", false, false);
    hello.position = fields.position();
    if (const auto* origins = fields.find("navigable_origins")) {
        if (!origins->is_array()) return std::nullopt;
        for (const auto& origin : *origins) {
            // One origin that is not a string refuses the whole hello rather than being left out
            // of the list.
            if (!origin.is_string()) return std::nullopt;
            hello.navigable_origins.push_back(origin.get<std::string>());
        }
    }
    hello.clipboard_origin = fields.text("clipboard_origin", false);
    hello.content_security_policy = fields.text("content_security_policy", false);
    hello.identifier = fields.text("identifier", false);
    hello.taskbar = fields.flag("taskbar", true, false);
    if (const auto* menu = fields.find("menu")) {
        if (!menu->is_array()) return std::nullopt;
        hello.menu = menu_from(*menu);
    }
    return checked(std::move(hello), fields);
}

std::optional<AssetReply> asset_reply_from(const nlohmann::json& message) {
    Fields fields(message);
    AssetReply reply{fields.id(), std::nullopt};
    // The presence of "body" decides, not its length: no body means there is no such file, while
    // an empty body gives an empty file. Once there is a body, "mime" is required.
    if (fields.find("body")) {
        std::string body = fields.text("body");
        std::string mime = fields.text("mime");
        // Checked before decoding, so that a spoiled message costs no decoding and there is no
        // buffer to free on this way out.
        if (!fields.ok()) return std::nullopt;
        gsize size = 0;
        guchar* bytes = g_base64_decode(body.c_str(), &size);
        // The string is built with the decoded size, because a file may hold zero bytes that would
        // cut it short as a C string. It copies the bytes, so GLib's buffer can be freed right
        // after.
        reply.asset = BuiltinAsset{std::string(reinterpret_cast<const char*>(bytes), size), std::move(mime)};
        g_free(bytes);
    }
    return checked(std::move(reply), fields);
}

std::optional<Shown> shown_from(const nlohmann::json& message) {
    Fields fields(message);
    Shown shown{fields.flag("shown", false), std::nullopt};
    // Either size field is enough to expect a geometry, and count() then demands both:
    // {"shown":false,"width":800} is refused for its missing height.
    if (fields.find("width") || fields.find("height")) {
        Geometry geometry;
        geometry.width = fields.count("width");
        geometry.height = fields.count("height");
        geometry.maximized = fields.flag("maximized", false, false);
        geometry.position = fields.position();
        shown.geometry = geometry;
    }
    return checked(std::move(shown), fields);
}

std::optional<nlohmann::json> parse_object(std::string_view line) {
    // The false turns exceptions off: text that is not JSON comes back as a discarded value, which
    // the next line turns into nothing.
    auto message = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    return message;
}

// A missing "op" or one that is not a string gives an empty string, which matches no branch of the
// decoders and so ends in their final "nothing".
std::string op_of(const nlohmann::json& message) {
    auto found = message.find("op");
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Holds only what was given, so an empty object means no change. The item's id is not part of it;
// encode adds that.
nlohmann::json MenuChange::fields() const {
    nlohmann::json change = nlohmann::json::object();
    if (text) change["text"] = *text;
    if (checked) change["checked"] = *checked;
    if (enabled) change["enabled"] = *enabled;
    if (visible) change["visible"] = *visible;
    return change;
}

// More lenient than the decoder: a value of the wrong type is passed over and stays not given,
// where decode_to_window would refuse the whole message.
MenuChange MenuChange::of(std::string id, const nlohmann::json& change) {
    MenuChange typed{std::move(id)};
    auto text = change.find("text");
    if (text != change.end() && text->is_string()) typed.text = text->get<std::string>();
    // Each key is paired with a pointer to the member it fills, so the one assignment below writes
    // into `typed` itself.
    for (auto [key, mark] :
         {std::pair{"checked", &typed.checked}, {"enabled", &typed.enabled}, {"visible", &typed.visible}}) {
        if (auto on = change.find(key); on != change.end() && on->is_boolean()) *mark = on->get<bool>();
    }
    return typed;
}

// Visiting with one handler per type means that a new alternative in ToWindow does not compile
// until it gets a handler here. Messages without fields are written as fixed text.
std::string encode(const ToWindow& message) {
    return std::visit(Overloads{
                          [](const Hello& hello) {
                              nlohmann::json json{{"op", "hello"},
                                                  {"version", hello.version},
                                                  {"definition", window_definition_json(hello.definition)},
                                                  {"maximized", hello.maximized},
                                                  {"navigable_origins", hello.navigable_origins},
                                                  {"clipboard_origin", hello.clipboard_origin},
                                                  {"content_security_policy", hello.content_security_policy},
                                                  {"identifier", hello.identifier},
                                                  {"taskbar", hello.taskbar}};
                              // Left out when not set, not written as null: the decoder would take
                              // a null for a field of the wrong type and refuse the hello.
                              if (hello.menu) json["menu"] = menu_json(*hello.menu);
                              if (hello.position) json["position"] = position_json(*hello.position);
                              return line_of(json);
                          },
                          [](const Load& load) {
                              return line_of({{"op", "load"}, {"url", load.url}});
                          },
                          [](const Show& show) {
                              nlohmann::json json{{"op", "show"}};
                              // An empty token is left out, and the decoder reads a missing one as
                              // empty, so the message comes back equal.
                              if (!show.token.empty()) json["token"] = show.token;
                              return line_of(json);
                          },
                          [](const Hide&) { return std::string(R"({"op":"hide"})"); },
                          [](const Unminimize&) { return std::string(R"({"op":"unminimize"})"); },
                          [](const Focus&) { return std::string(R"({"op":"focus"})"); },
                          [](const Taskbar& taskbar) {
                              return line_of({{"op", "taskbar"}, {"shown", taskbar.shown}});
                          },
                          [](const MenuChange& change) {
                              nlohmann::json json = change.fields();
                              json["op"] = "menu_change";
                              json["id"] = change.id;
                              return line_of(json);
                          },
                          [](const Event& event) { return event_message_of_item(event.item); },
                          [](const Answer& answer) {
                              // The answer is itself JSON text but travels as a string, escaped
                              // once more, so the other end gets back the same text without having
                              // to parse it.
                              return line_of({{"op", "answer"}, {"id", answer.id}, {"answer", answer.answer}});
                          },
                          [](const AssetReply& reply) {
                              nlohmann::json json{{"op", "asset"}, {"id", reply.id}};
                              if (reply.asset) {
                                  // Base64, because a JSON string must be UTF-8 and a file's raw
                                  // bytes could be altered by line_of's replacement. The json
                                  // makes its own copy of the text, so GLib's buffer is freed
                                  // afterwards.
                                  gchar* body =
                                      g_base64_encode(reinterpret_cast<const guchar*>(reply.asset->body.data()),
                                                      reply.asset->body.size());
                                  json["body"] = body;
                                  json["mime"] = reply.asset->mime;
                                  g_free(body);
                              }
                              return line_of(json);
                          },
                          [](const Close&) { return std::string(R"({"op":"close"})"); },
                      },
                      message);
}

std::string encode(const ToApp& message) {
    return std::visit(Overloads{
                          [](const Call& call) {
                              return line_of({{"op", "call"},
                                              {"id", call.id},
                                              {"origin", call.origin},
                                              {"name", call.name},
                                              {"args", call.args}});
                          },
                          [](const AssetRequest& request) {
                              return line_of({{"op", "asset"}, {"id", request.id}, {"path", request.path}});
                          },
                          [](const CloseRequested&) { return std::string(R"({"op":"close_requested"})"); },
                          [](const Url& url) {
                              return line_of({{"op", "url"}, {"url", url.url}});
                          },
                          [](const MenuChosen& chosen) {
                              return line_of({{"op", "menu_chosen"}, {"id", chosen.id}});
                          },
                          [](const Shown& shown) {
                              nlohmann::json json{{"op", "shown"}, {"shown", shown.shown}};
                              // A geometry is written with its size as a whole or not at all,
                              // which is what shown_from expects; the position may still be
                              // missing within it.
                              if (shown.geometry) {
                                  json["width"] = shown.geometry->width;
                                  json["height"] = shown.geometry->height;
                                  json["maximized"] = shown.geometry->maximized;
                                  if (shown.geometry->position)
                                      json["position"] = position_json(*shown.geometry->position);
                              }
                              return line_of(json);
                          },
                          [](const OtherVersion& other) {
                              return line_of({{"op", "other_version"}, {"version", other.version}});
                          },
                      },
                      message);
}

std::optional<ToWindow> decode_to_window(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    std::string op = op_of(message);
    Fields fields(message);
    // The argument is built before this body runs, so its field reads have already marked
    // `fields`. For {"op":"load","url":5} a Load with an empty url is made first and then dropped
    // here.
    auto typed = [&](auto decoded) -> std::optional<ToWindow> {
        if (!fields.ok()) return std::nullopt;
        return ToWindow(std::move(decoded));
    };
    if (op == "hello") {
        // Goes round `typed`, because hello_from reads with a Fields of its own and has already
        // checked it; the `fields` here knows nothing of those reads.
        auto hello = hello_from(message);
        return hello ? std::optional<ToWindow>(std::move(*hello)) : std::nullopt;
    }
    if (op == "load") return typed(Load{fields.text("url")});
    if (op == "show") return typed(Show{fields.text("token", false)});
    if (op == "hide") return Hide{};
    if (op == "unminimize") return Unminimize{};
    if (op == "focus") return Focus{};
    if (op == "taskbar") return typed(Taskbar{fields.flag("shown", true)});
    if (op == "menu_change") {
        // Only the id is required. Each other field that is absent stays unset, so it is not
        // confused with a change to false or to an empty text.
        MenuChange change{fields.text("id")};
        change.text = fields.maybe_text("text");
        change.checked = fields.maybe_flag("checked");
        change.enabled = fields.maybe_flag("enabled");
        change.visible = fields.maybe_flag("visible");
        return typed(std::move(change));
    }
    if (op == "event") {
        std::string event = fields.text("event");
        const auto* payload = fields.find("payload");
        // An event without a payload is taken as one whose payload is null.
        return typed(Event{event_item(event, payload ? *payload : nlohmann::json())});
    }
    if (op == "answer") {
        std::uint64_t id = fields.id();
        return typed(Answer{id, fields.text("answer")});
    }
    if (op == "asset") {
        auto reply = asset_reply_from(message);
        return reply ? std::optional<ToWindow>(std::move(*reply)) : std::nullopt;
    }
    if (op == "close") return Close{};
    return std::nullopt;
}

std::optional<ToWindow> decode_to_window(std::string_view line) {
    // Tried before the parser, so that an event's text goes on to the page without being parsed
    // and written again. Any line it does not recognise takes the ordinary way below.
    if (auto item = event_item_of(line)) return Event{std::move(*item)};
    auto message = parse_object(line);
    return message ? decode_to_window(*message) : std::nullopt;
}

std::optional<ToApp> decode_to_app(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    std::string op = op_of(message);
    Fields fields(message);
    auto typed = [&](auto decoded) -> std::optional<ToApp> {
        if (!fields.ok()) return std::nullopt;
        return ToApp(std::move(decoded));
    };
    if (op == "call") {
        Call call{fields.id()};
        call.origin = fields.text("origin");
        call.name = fields.text("name");
        const auto* args = fields.find("args");
        // Checked by hand, since Fields has no reader for objects; this keeps the promise that a
        // decoded Call's args are an object, even for a command without arguments, which must send
        // {}.
        if (!args || !args->is_object()) return std::nullopt;
        call.args = *args;
        return typed(std::move(call));
    }
    // The same op name is used in both directions with different fields. A request given to
    // decode_to_window would pass as a reply without a file, so the caller must choose the decoder
    // by the direction of the channel.
    if (op == "asset") {
        std::uint64_t id = fields.id();
        return typed(AssetRequest{id, fields.text("path")});
    }
    if (op == "close_requested") return CloseRequested{};
    if (op == "url") return typed(Url{fields.text("url")});
    if (op == "menu_chosen") return typed(MenuChosen{fields.text("id")});
    if (op == "shown") {
        auto shown = shown_from(message);
        return shown ? std::optional<ToApp>(std::move(*shown)) : std::nullopt;
    }
    if (op == "other_version") return typed(OtherVersion{fields.text("version")});
    return std::nullopt;
}

std::optional<ToApp> decode_to_app(std::string_view line) {
    auto message = parse_object(line);
    return message ? decode_to_app(*message) : std::nullopt;
}

}  // namespace corvane::gtk::message
