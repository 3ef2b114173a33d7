// The window's way to its web side: a GL driver that hangs answers with the reason, the next
// request waits for the same worker again, and a released web side is made again without it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "shell/gtk/window_program/web_side_source.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Makes no view and drops what it is given, so these tests need no window. Only detach() leaves a
// trace, which shows whether a release reached the object.
class StubWebSide final : public gtk::WebSide {
public:
    std::unique_ptr<gtk::PageView> make_view(GtkWidget*, gtk::PageView::Settings) override { return nullptr; }
    void emit_item(std::string) override {}
    void answer(std::uint64_t, std::string) override {}
    void detach() override { detached = true; }
    bool detached = false;
};

// The count tells "not answered yet" apart from "answered with a null web side"; on failure web is
// null and error holds the reason.
struct Answer {
    int count = 0;
    gtk::WebSide* web = nullptr;
    std::string error;
};

// The load callback runs on a worker, hence the atomic counter. Both callbacks capture this, so a
// Source must stay where it was built.
struct Source {
    std::shared_ptr<gtk::MainThread> main = gtk::MainThread::create();
    std::function<void()> warm = [] {};
    std::atomic<int> loads{0};
    int made = 0;
    std::unique_ptr<gtk::WebSideSource> source;

    explicit Source(std::chrono::milliseconds limit) {
        main->claim();
        source = std::make_unique<gtk::WebSideSource>(gtk::WebSideSource::Settings{
            main,
            [this] {
                ++loads;
                warm();
            },
            [this]() -> std::unique_ptr<gtk::WebSide> {
                ++made;
                return std::make_unique<StubWebSide>();
            },
            limit,
        });
    }

    // The source finishes while the main thread object is still open, so a worker that is just
    // ending can still hand over its result.
    ~Source() {
        source->finish(5s);
        main->close();
    }

    // The callback writes through a reference, possibly long after this returns, so the Answer
    // must outlive the request.
    void request(Answer& answer) {
        source->request([&answer](gtk::WebSide* web, const std::string& error) {
            ++answer.count;
            answer.web = web;
            answer.error = error;
        });
    }
};

// Answers arrive through the default GLib context, so waiting has to run it: each round drains
// what is pending without blocking, then sleeps 5 ms. The condition is tested before the deadline.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(5000);
    }
    return true;
}

TEST(WebSideSource, AReleasedWebSideIsMadeAgainWithTheDriverAlreadyLoaded) {
    Source source(20s);
    Answer first;
    source.request(first);
    ASSERT_TRUE(spin_until([&] { return first.count == 1; }));
    ASSERT_NE(first.web, nullptr) << first.error;
    // This plain pointer is read after release(); held keeps the object alive until then.
    auto* made_first = static_cast<StubWebSide*>(first.web);
    auto held = source.source->current();  // as a thread that still emits to it

    source.source->release();
    EXPECT_EQ(source.source->current(), nullptr);
    EXPECT_TRUE(made_first->detached) << "the released side stops talking to its page";
    Answer second;
    source.request(second);
    // There is no spin before this check: with the driver loaded, the callback runs inside
    // request() itself. The load count stays at 1 while the made count goes to 2.
    EXPECT_EQ(second.count, 1) << "no worker needed";
    EXPECT_NE(second.web, nullptr);
    EXPECT_EQ(source.loads, 1);
    EXPECT_EQ(source.made, 2);
}

TEST(WebSideSource, ALoadThatHangsAnswersAfterItsLimitAndTheSameWorkerIsWaitedForAgain) {
    // Declared before source, so it is destroyed after it: the worker's loop reads this flag while
    // ~Source waits.
    std::atomic<bool> let_go{false};
    Source source(200ms);
    source.warm = [&] {
        while (!let_go) g_usleep(1000);  // as a GL driver that does not answer
    };

    Answer first;
    source.request(first);
    ASSERT_TRUE(spin_until([&] { return first.count == 1; }, 5s));
    EXPECT_EQ(first.web, nullptr);
    EXPECT_NE(first.error.find("did not load within"), std::string::npos) << first.error;

    Answer second;
    source.request(second);
    ASSERT_TRUE(spin_until([&] { return second.count == 1; }, 5s));
    EXPECT_EQ(second.web, nullptr) << "still hung";
    EXPECT_EQ(source.loads, 1) << "a hung worker is not joined by another";

    // Asked while the worker still hangs, then let go. The loop looks at the flag about every 1
    // ms, well inside the 200 ms limit, so this request gets the web side from the first and only
    // load.
    Answer third;
    source.request(third);
    let_go = true;
    ASSERT_TRUE(spin_until([&] { return third.count == 1; }, 5s));
    EXPECT_NE(third.web, nullptr) << third.error;
    EXPECT_EQ(source.loads, 1);
}

}  // namespace
}  // namespace corvane::testing
