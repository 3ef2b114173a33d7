// The messages between the app and its window process: each reads back as written, and a line
// that is not a well-formed message of its direction reads as nothing, without throwing.
#include "shell/gtk/channel/window_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::gtk::message {
namespace {

// The id is copied, not moved, because the text is built from it: "open" gives "Item open". Toggle
// and checked are set so that a round trip which drops them fails the comparison.
MenuItemDefinition menu_item(std::string id, std::vector<MenuItemDefinition> submenu = {}) {
    MenuItemDefinition item;
    item.id = id;
    item.text = "Item " + id;
    item.toggle = MenuToggle::Radio;
    item.checked = true;
    item.submenu = std::move(submenu);
    return item;
}

// Fills the optional position and menu too. The negative x must survive, and taskbar is false
// because a hello that leaves it out reads as true, so a lost field would show. The "more" item
// nests another to cover submenus.
Hello full_hello() {
    Hello hello;
    hello.version = "1.2.3";
    hello.definition = {"main", "Corvane", 1320, 860, 960, 640, "corvane://localhost/index.html"};
    hello.maximized = true;
    hello.position = WindowPosition{-20, 300};
    hello.navigable_origins = {"corvane://localhost", "http://127.0.0.1:8765"};
    hello.clipboard_origin = "corvane://localhost";
    hello.content_security_policy = "default-src 'self'";
    hello.identifier = "app.corvane.test";
    hello.taskbar = false;
    hello.menu = std::vector<MenuItemDefinition>{menu_item("open"), menu_item("more", {menu_item("inner")})};
    return hello;
}

TEST(WindowMessages, EveryMessageToTheWindowReadsBackAsWritten) {
    // The edge values matter here. UINT64_MAX fails if an id passes through a signed or floating
    // type. The asset body starts with a NUL byte, so its length is given: 3 odd bytes plus the 6
    // of "<html>" make 9, and without it the string would be empty. An empty body and no asset at
    // all must stay different answers.
    std::vector<ToWindow> messages{
        full_hello(),
        Hello{"1.2.3", {"main", "", 0, 0, 0, 0, ""}},  // no position, no menu
        Load{"corvane://localhost/index.html"},
        Show{"token-1"},
        Show{},
        Hide{},
        Unminimize{},
        Focus{},
        Taskbar{false},
        MenuChange{"pause", "Pause ✓", true, std::nullopt, false},
        MenuChange{"quit"},
        Event{event_item("node-line", {{"text", "a \"quoted\"\nline"}})},
        Answer{7, R"({"ok":true,"value":{"n":1}})"},
        Answer{UINT64_MAX, R"({"ok":false,"error":"command x failed"})"},
        AssetReply{3, BuiltinAsset{std::string("\0\x01\xff<html>", 9), "text/html; charset=utf-8"}},
        AssetReply{4, BuiltinAsset{"", "text/plain"}},
        AssetReply{5, std::nullopt},
        Close{},
    };
    for (const auto& message : messages) {
        std::string line = encode(message);
        // A newline ends a message on the channel, so none may appear inside one. The event whose
        // text holds a line break tests this: it has to be written as an escape.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        auto back = decode_to_window(std::string_view(line));
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, message) << line;
    }
}

TEST(WindowMessages, EveryMessageToTheAppReadsBackAsWritten) {
    // Odd but well-formed values belong here: a call with an empty name and empty args, and an
    // empty url. Shown appears without geometry when true, and when false with a size, once with a
    // position and once without.
    std::vector<ToApp> messages{
        Call{1, "corvane://localhost", "run_node", {{"args", {"status", "--json"}}}},
        Call{2, "null", "", nlohmann::json::object()},
        AssetRequest{9, "index.html"},
        CloseRequested{},
        Url{"http://127.0.0.1:8765/studio"},
        Url{""},
        MenuChosen{"open"},
        Shown{true, std::nullopt},
        Shown{false, Geometry{1000, 700, true, WindowPosition{10, 20}}},
        Shown{false, Geometry{1000, 700, false, std::nullopt}},
        OtherVersion{"9.9.9"},
    };
    for (const auto& message : messages) {
        std::string line = encode(message);
        auto back = decode_to_app(std::string_view(line));
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, message) << line;
    }
}

// The event a line of another key order carries is the same event.
TEST(WindowMessages, AnEventReadsTheSameWhetherItTakesTheFastPathOrNot) {
    // The first line comes from event_message(), the second has the same content with payload
    // first and op last, so it can't match a fixed prefix and needs real parsing.
    auto fast = decode_to_window(std::string_view(event_message("tick", {{"i", 1}})));
    auto parsed = decode_to_window(std::string_view(R"({"payload":{"i":1},"event":"tick","op":"event"})"));
    ASSERT_TRUE(fast && parsed);
    EXPECT_EQ(*fast, *parsed);
    // The item is the event without its op, with event before payload. Both paths must give this
    // exact text, since items are compared as strings.
    EXPECT_EQ(std::get<Event>(*fast).item, R"({"event":"tick","payload":{"i":1}})");
}

TEST(WindowMessages, MalformedLinesReadAsNothing) {
    // Nearly every line has a single defect, so a failure points at one check. Ids must be
    // unsigned integers, which rules out -1, 1.5 and "1". An answer is JSON text inside a string,
    // not an object. An asset with a body needs its mime type as well. A position needs both
    // coordinates, and 99999 is out of range although -20 is accepted above. Flags must be real
    // booleans: neither 1 nor "yes" will do.
    const char* to_window[] = {
        "",
        "not json",
        "[1,2]",
        "\"hello\"",
        R"({"op":"answer","id":1,"answer":"x")",  // cut short
        R"({})",
        R"({"op":7})",
        R"({"op":"no_such_op"})",
        R"({"op":"call","id":1,"origin":"o","name":"n","args":{}})",  // the other direction's
        R"({"op":"load"})",
        R"({"op":"load","url":5})",
        R"({"op":"taskbar","shown":"yes"})",
        R"({"op":"menu_change","text":"no id"})",
        R"({"op":"menu_change","id":"a","checked":"true"})",
        R"({"op":"event","payload":1})",
        R"({"op":"answer","answer":"{}"})",
        R"({"op":"answer","id":-1,"answer":"{}"})",
        R"({"op":"answer","id":1.5,"answer":"{}"})",
        R"({"op":"answer","id":"1","answer":"{}"})",
        R"({"op":"answer","id":1,"answer":{"ok":true}})",
        R"({"op":"asset","id":1,"body":"aGk="})",
        R"({"op":"asset","id":1,"body":7,"mime":"text/plain"})",
        R"({"op":"hello","definition":{"label":"main"}})",
        R"({"op":"hello","version":"1"})",
        R"({"op":"hello","version":"1","definition":{"label":""}})",
        R"({"op":"hello","version":"1","definition":{"label":"main"},"navigable_origins":"x"})",
        R"({"op":"hello","version":"1","definition":{"label":"main"},"navigable_origins":[1]})",
        R"({"op":"hello","version":"1","definition":{"label":"main"},"position":{"x":1}})",
        R"({"op":"hello","version":"1","definition":{"label":"main"},"position":{"x":1,"y":99999}})",
        R"({"op":"hello","version":"1","definition":{"label":"main"},"menu":{}})",
        R"({"op":"hello","version":"1","definition":{"label":"main"},"maximized":1})",
    };
    // A refused line has to come back as an empty result; an exception would end the test here and
    // hide the remaining lines.
    for (const char* line : to_window) EXPECT_FALSE(decode_to_window(std::string_view(line))) << line;

    // A missing url is refused, while the empty one above is valid. A call needs id, origin, name
    // and args, with args an object even when empty. When shown is false, width and height must
    // both be there as numbers, -1 is refused, and a position is an object with x and y, not a
    // pair.
    const char* to_app[] = {
        "",
        "{\"op\":\"url\",\"url\":\"x\"",
        "null",
        R"({"op":"answer","id":1,"answer":"{}"})",  // the other direction's
        R"({"op":"call","origin":"o","name":"n","args":{}})",
        R"({"op":"call","id":1,"name":"n","args":{}})",
        R"({"op":"call","id":1,"origin":"o","args":{}})",
        R"({"op":"call","id":1,"origin":"o","name":"n"})",
        R"({"op":"call","id":1,"origin":"o","name":"n","args":[]})",
        R"({"op":"call","id":1,"origin":"o","name":["n"],"args":{}})",
        R"({"op":"asset","id":1})",
        R"({"op":"url"})",
        R"({"op":"menu_chosen","id":1})",
        R"({"op":"shown"})",
        R"({"op":"shown","shown":false,"width":100})",
        R"({"op":"shown","shown":false,"width":100,"height":"tall"})",
        R"({"op":"shown","shown":false,"width":-1,"height":100})",
        R"({"op":"shown","shown":false,"width":100,"height":100,"position":[1,2]})",
        R"({"op":"other_version"})",
    };
    for (const char* line : to_app) EXPECT_FALSE(decode_to_app(std::string_view(line))) << line;
}

// Fields a message does not name are left alone, so that a later app may add some.
TEST(WindowMessages, UnknownFieldsAndAShortHelloAreTaken) {
    auto load = decode_to_window(std::string_view(R"({"op":"load","url":"u","later":[1]})"));
    ASSERT_TRUE(load);
    EXPECT_EQ(std::get<Load>(*load).url, "u");

    // Version and a labelled definition are the least a hello can carry. Leaving out taskbar means
    // true, and leaving out the menu means none, whereas a menu of the wrong type refuses the
    // whole line.
    auto hello = decode_to_window(std::string_view(R"({"op":"hello","version":"1","definition":{"label":"main"}})"));
    ASSERT_TRUE(hello);
    EXPECT_EQ(std::get<Hello>(*hello).definition.label, "main");
    EXPECT_TRUE(std::get<Hello>(*hello).taskbar);
    EXPECT_FALSE(std::get<Hello>(*hello).menu);
}

TEST(WindowMessages, AMenuChangeKeepsOnlyTheFieldsItCanApply) {
    // A field of the wrong type is dropped here and the rest kept: enabled is "no", not a boolean,
    // so it stays unset, and the unknown "other" disappears. Decoding a line is stricter, as a
    // menu_change with checked "true" is refused outright. fields() then gives back only what was
    // set, without the id.
    auto change = MenuChange::of("pause", {{"text", "Pause"}, {"checked", true}, {"enabled", "no"}, {"other", 1}});
    EXPECT_EQ(change, (MenuChange{"pause", "Pause", true, std::nullopt, std::nullopt}));
    EXPECT_EQ(change.fields(), (nlohmann::json{{"text", "Pause"}, {"checked", true}}));
}

}  // namespace
}  // namespace corvane::gtk::message
