// The page bridge through a real web view: calls, answers, refusals, events and frames.
#include <httplib.h>

#include <future>

#include "shell_harness.h"

namespace corvane::testing {
namespace {

// Each call passes through settle, which turns a refusal into a plain record, so one rejected call
// does not stop the ones after it. The calls are awaited one by one, which fixes the order in
// which the commands are recorded. Everything gathered in r leaves in the closing report; if a
// line before it throws, no report comes and the waiting test fails.
const char* const CALLS_SCRIPT = R"JS(
(async () => {
  const settle = (promise) => promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error, type: typeof error }));
  const r = {};
  r.echo = await settle(corvane.invoke('echo', { text: 'grüße ✓', n: 3, nested: { list: [1, null] } }));
  r.noArgs = await settle(corvane.invoke('echo'));
  r.fail = await settle(corvane.invoke('fail', { text: 'the engine said no' }));
  r.later = await settle(corvane.invoke('later'));
  r.refused = await settle(corvane.invoke('forbidden', {}));
  r.declined = await settle(corvane.invoke('no_such_command'));
  r.listArgs = await settle(corvane.invoke('echo', [1, 2]));
  r.numberName = await settle(corvane.invoke(42));
  r.handlerVisible = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane);
  r.relayVisible = typeof window.__corvaneRelay;
  r.inlineScriptRan = window.inlineScriptRan === true;
  r.scriptCopy = document.execCommand('copy');
  await corvane.invoke('report', { name: 'calls', value: r });
})();
)JS";

// The driver only waits for the page's report; the checks on its contents come after the shell has
// ended. A page that stays silent ends the run too, because the wait is bounded, and then leaves
// calls empty.
TEST(PageBridge, CallsAreAnsweredWithTheOriginTakenFromTheWindow) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    // The inline script goes into the body as the page's second script. The policy allows inline
    // styles but not inline scripts, so its flag should stay unset, and calls.js reads the flag
    // only after its awaited calls.
    run.pages["index.html"] = page_with_script("calls.js", "<script>window.inlineScriptRan = true;</script>");
    run.pages["calls.js"] = CALLS_SCRIPT;
    std::optional<nlohmann::json> calls;
    EXPECT_EQ(run.run([&] { calls = run.record.wait_for("report:calls"); }), 0);
    ASSERT_TRUE(calls) << "the page never reported";
    const nlohmann::json& r = *calls;

    // The text holds characters outside ASCII and the list holds a null, so the comparison shows
    // that both survive the way to the command and back. In the expected value, pairs that start
    // with a string become object members, while {1, nullptr} becomes the array [1, null].
    EXPECT_EQ(r["echo"],
              (nlohmann::json{{"ok", true},
                              {"value", {{"text", "grüße ✓"}, {"n", 3}, {"nested", {{"list", {1, nullptr}}}}}}}));
    // A call without arguments reaches the command as an empty object, not as null.
    EXPECT_EQ(r["noArgs"], (nlohmann::json{{"ok", true}, {"value", nlohmann::json::object()}}));
    // The page is rejected with the very string given to reply->fail, not with an Error object
    // around it.
    EXPECT_EQ(r["fail"], (nlohmann::json{{"ok", false}, {"error", "the engine said no"}, {"type", "string"}}));
    // The command returns at once and another thread answers 100 ms later, so a reply must stay
    // usable after the command that received it has returned.
    EXPECT_EQ(r["later"], (nlohmann::json{{"ok", true}, {"value", "late"}}));
    // The script passes no origin, so the one in this message, which ShellRun::command builds from
    // the call, was supplied by the shell.
    EXPECT_EQ(r["refused"]["error"], "command forbidden not allowed for origin corvane://localhost");
    // ShellRun::command returns false for a name it does not know and leaves the reply alone; the
    // refusal the page sees comes from the shell.
    EXPECT_EQ(r["declined"]["error"], "command no_such_command not found");
    // An array as arguments and a number as the name are both turned down. Only the failure is
    // checked here, not its wording.
    EXPECT_EQ(r["listArgs"]["ok"], false);
    EXPECT_EQ(r["numberName"]["ok"], false);
    // The native handler and the relay live in a world the page cannot see; the policy header
    // keeps inline scripts out.
    EXPECT_EQ(r["handlerVisible"], "undefined");
    EXPECT_EQ(r["relayVisible"], "undefined");
    EXPECT_EQ(r["inlineScriptRan"], false);
    EXPECT_EQ(r["scriptCopy"], true) << "the app's own pages may copy from script";

    // A "command" entry is written once the access check has passed and before the name is looked
    // at. That is why no_such_command is in the list and forbidden is not, and why echo appears
    // twice although the script calls it three times.
    std::vector<std::string> names;
    for (const auto& call : run.record.all("command")) {
        names.push_back(call["name"]);
        EXPECT_EQ(call["origin"], "corvane://localhost");
        EXPECT_EQ(call["window"], "main");
        EXPECT_EQ(call["main_thread"], false) << "commands run on a worker";
    }
    // Refused and malformed calls never reach a command.
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "echo", "fail", "later", "no_such_command", "report"}));
}

// A tick is compared with count before count grows, so a lost, repeated or swapped event clears
// ordered for good. The second tick listener is removed before "listening" is reported, and that
// report comes after every listener is in place, so the test cannot emit too early.
const char* const EVENTS_SCRIPT = R"JS(
(async () => {
  let count = 0, ordered = true, batches = 0, inBatch = false, unlistened = 0;
  await corvane.listen('tick', ({ event, payload }) => {
    if (event !== 'tick' || payload.i !== count) ordered = false;
    count++;
    // Handlers of one evaluation run before any microtask: one microtask per batch.
    if (!inBatch) {
      inBatch = true;
      batches++;
      queueMicrotask(() => { inBatch = false; });
    }
  });
  const unlisten = await corvane.listen('tick', () => { unlistened++; });
  unlisten();
  await corvane.listen('done', () => {
    corvane.invoke('report', { name: 'events', value: { count, ordered, batches, unlistened } });
  });
  await corvane.invoke('report', { name: 'listening', value: true });
})();
)JS";

TEST(PageBridge, EventsArriveInOrderManyToABatch) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("events.js");
    run.pages["events.js"] = EVENTS_SCRIPT;
    // At 1000 events to a batch, 20000 ticks need at least 20 batches, enough to tell batching
    // from one evaluation per event.
    constexpr int TICKS = 20000;
    std::optional<nlohmann::json> events;
    run.run([&] {
        if (!run.record.wait_for("report:listening")) return;
        // Everything is emitted while the main thread is busy, as in a flood of setup output.
        std::promise<void> emitted;
        // The posted task holds the main thread until the promise is set, or for 30 seconds at
        // most. Emitting must therefore work without the main thread, or the two would wait for
        // each other until that limit. A shared future keeps the lambda copyable.
        run.shell->post([done = emitted.get_future().share()] { done.wait_for(30s); });
        for (int i = 0; i < TICKS; ++i) run.shell->emit("tick", {{"i", i}, {"line", "a line of setup output"}});
        // This goes last, so that with the order kept its handler reports the final counts.
        run.shell->emit("done", nullptr);
        emitted.set_value();
        events = run.record.wait_for("report:events", 30s);
    });
    ASSERT_TRUE(events) << "the page did not see every event";
    EXPECT_EQ((*events)["count"], TICKS);
    EXPECT_EQ((*events)["ordered"], true);
    EXPECT_EQ((*events)["unlistened"], 0);
    int batches = (*events)["batches"];
    // The bounds are 20 and 22: fewer than 20 would mean an overfull batch, and the two to spare
    // allow for batches that were sent before they were full.
    EXPECT_GE(batches, TICKS / 1000) << "a batch holds at most 1000 events";
    EXPECT_LE(batches, TICKS / 1000 + 2) << "events were not batched";
}

// A command that emits events and then answers: the page must have every one of them by the
// time the answer arrives, as a setup run's last records come before its exit code.
const char* const ANSWER_AFTER_EVENTS_SCRIPT = R"JS(
(async () => {
  let seen = 0;
  await corvane.listen('burst', () => { seen++; });
  const rounds = [];
  for (const n of [1, 10, 2500, 7000, 3]) {
    seen = 0;
    const answered = await corvane.invoke('burst', { n });
    rounds.push({ answered, seenAtAnswer: seen });
  }
  await corvane.invoke('report', { name: 'rounds', value: rounds });
})();
)JS";

// The rounds lie on both sides of the batch limit: 2500 events need at least three batches, and
// the answer must wait for the last. Since seen is reset before each call, an event that came late
// would be missing from its own round and could be counted in the next.
TEST(PageBridge, AnAnswerComesAfterTheEventsEmittedBeforeIt) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("burst.js");
    run.pages["burst.js"] = ANSWER_AFTER_EVENTS_SCRIPT;
    std::optional<nlohmann::json> rounds;
    run.run([&] { rounds = run.record.wait_for("report:rounds", 60s); });
    ASSERT_TRUE(rounds) << "the page never reported";
    // Without this check an empty list would pass the loop below.
    ASSERT_EQ(rounds->size(), 5u);
    for (const auto& round : *rounds) EXPECT_EQ(round["seenAtAnswer"], round["answered"]) << round.dump();
}

// A page of the studio's kind, served over HTTP, holding a frame of another origin.
class TwoOriginServer {
public:
    TwoOriginServer() {
        server_.Get("/top.html", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><html><body><iframe src=\"http://localhost:" + std::to_string(port) +
                                     "/frame.html\"></iframe><script src=\"/top.js\"></script></body></html>",
                                 "text/html");
        });
        server_.Get("/top.js", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"JS(
(async () => {
  const echo = await corvane.invoke('echo', { from: 'top' });
  const scriptCopy = document.execCommand('copy');
  await corvane.invoke('report', { name: 'top', value: { echo, scriptCopy } });
})();
)JS",
                                 "text/javascript");
        });
        server_.Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!doctype html><html><body><script src=\"/frame.js\"></script></body></html>",
                                 "text/html");
        });
        // Reading a property of a window of another origin throws, which the script notes as
        // 'blocked'. dispatchEvent returns false only when a listener cancelled the event, so
        // relayAnswered turns true if something in the frame took the request. The result goes
        // back by fetch to the frame's own server, so it arrives even though the bridge is out of
        // reach.
        server_.Get("/frame.js", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"JS(
const r = {};
r.corvane = typeof window.corvane;
r.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane);
try { r.parent = typeof parent.corvane; } catch (error) { r.parent = 'blocked'; }
try { r.top = typeof top.corvane.invoke; } catch (error) { r.top = 'blocked'; }
const request = JSON.stringify({ id: 1, name: 'report', args: { name: 'from-frame', value: 'reached' } });
r.relayAnswered = !document.dispatchEvent(new CustomEvent('corvane:invoke', { detail: request, cancelable: true }));
fetch('/frame-report', { method: 'POST', body: JSON.stringify(r) });
)JS",
                                 "text/javascript");
        });
        server_.Post("/frame-report", [this](const httplib::Request& request, httplib::Response&) {
            // Parsing without exceptions turns a broken body into a discarded value, which then
            // fails the test's comparison instead of throwing in the handler.
            record.add("frame", nlohmann::json::parse(request.body, nullptr, false));
        });
        server_.set_keep_alive_timeout(1);  // so stop() does not wait long for idle connections
        // Binding comes before the thread starts, so the port is known to whoever holds the
        // finished object.
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TwoOriginServer() {
        // Stopping makes listen_after_bind return; without it the join would wait forever.
        server_.stop();
        thread_.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    int port = 0;
    Recorder record;

private:
    httplib::Server server_;
    std::thread thread_;
};

TEST(PageBridge, AFrameOfAnotherOriginCannotReachIt) {
    SKIP_WITHOUT_DISPLAY();
    TwoOriginServer server;
    ShellRun run;
    // None of the pages is called none.js, so the start page makes no calls and the commands
    // recorded below come from the server's pages.
    run.pages["index.html"] = page_with_script("none.js");
    // Two separate gates: this list lets the window show the origin, the next one lets its pages
    // run commands.
    run.config.navigable_origins.push_back(server.origin());
    run.allowed_origins.push_back(server.origin());
    std::optional<nlohmann::json> top, frame;
    run.run([&] {
        EXPECT_EQ(run.shell->navigate(server.origin() + "/top.html"), std::nullopt);
        top = run.record.wait_for("report:top");
        // The frame's findings are in the server's recorder, not in the run's.
        frame = server.record.wait_for("frame");
    });
    ASSERT_TRUE(top) << "the top page of the allowed origin could not call";
    EXPECT_EQ((*top)["echo"], (nlohmann::json{{"from", "top"}}));
    EXPECT_EQ((*top)["scriptCopy"], false) << "other pages reach the clipboard only on a gesture";
    for (const auto& call : run.record.all("command")) EXPECT_EQ(call["origin"], server.origin());

    ASSERT_TRUE(frame) << "the frame did not load or report";
    EXPECT_EQ(*frame, (nlohmann::json{{"corvane", "undefined"},
                                      {"handler", "undefined"},
                                      {"parent", "blocked"},
                                      {"top", "blocked"},
                                      {"relayAnswered", false}}));
    EXPECT_FALSE(run.record.wait_for("report:from-frame", 500ms));
}

// The page does what the "go" event asks, so the test drives it after it has loaded.
const char* const NAVIGATION_SCRIPT = R"JS(
(async () => {
  await corvane.listen('go', ({ payload }) => {
    if (payload.kind === 'link') location.href = payload.url;
    if (payload.kind === 'blank') {
      const link = document.createElement('a');
      link.href = payload.url;
      link.target = '_blank';
      document.body.appendChild(link);
      link.click();
    }
  });
  await corvane.listen('ping', ({ payload }) => corvane.invoke('report', { name: 'pong-' + payload, value: location.href }));
  await corvane.invoke('report', { name: 'loaded-' + location.pathname, value: location.href });
})();
)JS";

TEST(MainWindow, OtherOriginsOpenInTheBrowserNotInTheWindow) {
    SKIP_WITHOUT_DISPLAY();
    TwoOriginServer server;  // an origin the window may not show
    ShellRun run;
    run.pages["index.html"] = page_with_script("nav.js");
    run.pages["second.html"] = page_with_script("nav.js");
    run.pages["nav.js"] = NAVIGATION_SCRIPT;
    const std::string start = "corvane://localhost/index.html";
    const std::string elsewhere = server.origin() + "/top.html";
    const std::string popup = server.origin() + "/popup";
    auto opened = [&](const std::string& url) {
        return eventually([&] {
            auto links = shell_environment().links();
            return std::find(links.begin(), links.end(), url) != links.end();
        });
    };
    run.run([&] {
        ASSERT_TRUE(run.record.wait_for("report:loaded-/index.html"));

        run.shell->emit("go", {{"kind", "link"}, {"url", elsewhere}});
        EXPECT_TRUE(opened(elsewhere)) << "a link to another origin goes to the system's browser";
        // An answer shows that the page's script is still alive after the link was followed, and
        // it carries the address the page has now.
        run.shell->emit("ping", 1);
        EXPECT_EQ(run.record.wait_for("report:pong-1"), nlohmann::json(start)) << "the page stayed";
        EXPECT_EQ(run.shell->window_url(), start);

        run.shell->emit("go", {{"kind", "blank"}, {"url", popup}});
        EXPECT_TRUE(opened(popup)) << "a new window goes to the system's browser";
        // A new number is needed, because wait_for returns the first entry of a name and would
        // find the earlier pong at once.
        run.shell->emit("ping", 2);
        EXPECT_TRUE(run.record.wait_for("report:pong-2"));
        EXPECT_EQ(run.shell->navigate("corvane://localhost/second.html"), std::nullopt);
        EXPECT_TRUE(run.record.wait_for("report:loaded-/second.html"));
        EXPECT_EQ(run.shell->window_url(), "corvane://localhost/second.html");
    });
    EXPECT_TRUE(run.record.all("report:from-frame").empty());
    EXPECT_FALSE(server.record.wait_for("frame", 0ms)) << "the other origin's page never ran in the window";
}

}  // namespace
}  // namespace corvane::testing
