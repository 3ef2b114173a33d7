// The channel between the app and its window process: events cross as text the window process
// hands on unparsed, in order with the parsed messages around them; a broken line ends it.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/gtk/channel/message_channel.h"
#include "shell/gtk/channel/window_protocol.h"
#include "shell/gtk/shared/main_thread.h"

namespace corvane::testing {
namespace {

using gtk::MessageChannel;

// Both ends of a channel on this thread's loop; the receiving end takes events by text.
struct ChannelPair {
    std::shared_ptr<gtk::MainThread> main = gtk::MainThread::create();
    std::shared_ptr<MessageChannel> app, window;
    std::vector<std::string> seen;  // "event <text>" or "message <op>", in arrival order
    bool closed = false;

    ChannelPair() {
        main->claim();
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        app = MessageChannel::open(UniqueFd(ends[0]), main, nullptr, nullptr);
        window = MessageChannel::open(
            UniqueFd(ends[1]), main,
            [this](const nlohmann::json& message) { seen.push_back("message " + gtk::text_field(message, "op")); },
            [this] { closed = true; });
        window->set_line_filter([this](std::string_view line) {
            auto item = gtk::event_item_of(line);
            if (item) seen.push_back("event " + *item);
            return item.has_value();
        });
    }

    ~ChannelPair() {
        app->close();
        window->close();
        main->close();
    }

    void run_until(std::size_t count) {
        gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (seen.size() < count && !closed && g_get_monotonic_time() < deadline)
            g_main_context_iteration(nullptr, FALSE);
    }
};

TEST(MessageChannel, EventsArriveAsTheTextThePageTakesInOrderWithOtherMessages) {
    ChannelPair pair;
    // Payloads whose text could be mistaken for the line's end or its framing.
    const nlohmann::json payloads[] = {
        nullptr,
        {{"line", "a \"quoted\" }\n{\"op\":\"close\"} line"}},
        {{"text", "caf\xc3\xa9 \xe2\x9c\x93"}, {"n", 5}},
        nlohmann::json::array({1, "}", nlohmann::json::object()}),
    };
    std::vector<std::string> expected;
    for (const auto& payload : payloads) {
        pair.app->send_line(gtk::event_message("node-line", payload));
        expected.push_back("event " + gtk::event_item("node-line", payload));
        pair.app->send_line(nlohmann::json{{"op", "answer"}, {"id", 1}, {"value", true}}.dump());
        expected.push_back("message answer");
    }
    pair.run_until(expected.size());
    EXPECT_EQ(pair.seen, expected);
    EXPECT_FALSE(pair.closed);
    for (const auto& payload : payloads) {
        auto item = nlohmann::json::parse(gtk::event_item("node-line", payload));
        EXPECT_EQ(item, (nlohmann::json{{"event", "node-line"}, {"payload", payload}}));
    }
}

TEST(MessageChannel, OnlyLinesWrittenAsEventsSkipTheParser) {
    const std::string not_events[] = {
        R"({"op":"event","payload":1,"event":"x"})",  // an event in another order: parsed as usual
        R"({"op":"eventually","event":"x"})",        R"({"op":"event",)", R"({"op":"answer","id":1})",
        R"({"op":"event","event":"x","payload":1)",  // cut short
    };
    for (const auto& line : not_events) EXPECT_FALSE(gtk::event_item_of(line)) << line;
    EXPECT_EQ(gtk::event_item_of(gtk::event_message("x", 1)), gtk::event_item("x", 1));
    // A well-formed event in another order still reaches the window process as an event.
    ChannelPair pair;
    pair.app->send_line(nlohmann::json{{"payload", 1}, {"event", "x"}, {"op", "event"}}.dump());
    pair.run_until(1);
    EXPECT_EQ(pair.seen, std::vector<std::string>{"message event"});
}

TEST(MessageChannel, ALineThatIsNotAJsonObjectEndsTheChannel) {
    ChannelPair pair;
    pair.app->send_line(gtk::event_message("first", 1));
    pair.app->send_line("not json");
    pair.app->send_line(gtk::event_message("after", 2));
    pair.run_until(3);
    EXPECT_TRUE(pair.closed);
    EXPECT_EQ(pair.seen, std::vector<std::string>{"event " + gtk::event_item("first", 1)});
}

}  // namespace
}  // namespace corvane::testing
