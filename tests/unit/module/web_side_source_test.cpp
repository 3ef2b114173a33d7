// The window's way to its web side: a module that cannot be loaded, or a load that hangs in the
// GL driver, answers with the reason, and the next request tries again. The module is the
// bundle's real file, reached through a program path as the app reaches it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "shell/gtk/window_program/web_side_source.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path BUNDLE_MODULE = fs::path(CORVANE_BUNDLE_DIR) / "Contents/Frameworks/libcorvane-web.so";

class StubWebSide final : public gtk::WebSide {
public:
    std::unique_ptr<gtk::PageView> make_view(GtkWidget*, gtk::PageView::Settings) override { return nullptr; }
    void emit_item(std::string) override {}
    void answer(std::uint64_t, std::string) override {}
    void detach() override { detached = true; }
    bool detached = false;
};

struct Answer {
    int count = 0;
    gtk::WebSide* web = nullptr;
    std::string error;
};

struct Source {
    std::shared_ptr<gtk::MainThread> main = gtk::MainThread::create();
    std::function<const gtk::WebModule*(std::string&)> load;
    std::atomic<int> loads{0};
    int made = 0;
    std::unique_ptr<gtk::WebSideSource> source;

    explicit Source(std::chrono::milliseconds limit) {
        main->claim();
        source = std::make_unique<gtk::WebSideSource>(gtk::WebSideSource::Settings{
            main,
            [this](std::string& error) {
                ++loads;
                return load(error);
            },
            [this](const gtk::WebModule&) -> gtk::WebSide* {
                ++made;
                return new StubWebSide();
            },
            limit,
        });
    }

    ~Source() {
        source->finish(5s);
        main->close();
    }

    void request(Answer& answer) {
        source->request([&answer](gtk::WebSide* web, const std::string& error) {
            ++answer.count;
            answer.web = web;
            answer.error = error;
        });
    }
};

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

TEST(WebSideSource, AModuleThatCannotBeLoadedIsTriedAgainAtTheNextRequest) {
    fs::path bundle = fs::temp_directory_path() / ("corvane-module-" + std::to_string(getpid())) / "Corvane.app";
    fs::create_directories(bundle / "Contents/MacOS");
    std::string program = (bundle / "Contents/MacOS/corvane").string();
    Source source(20s);
    source.load = [program](std::string& error) { return gtk::load_web_module(program, error); };

    Answer first;
    source.request(first);
    ASSERT_TRUE(spin_until([&] { return first.count == 1; }));
    EXPECT_EQ(first.web, nullptr);
    EXPECT_NE(first.error.find("Frameworks/libcorvane-web.so"), std::string::npos) << first.error;

    fs::create_directories(bundle / "Contents/Frameworks");
    fs::copy_file(BUNDLE_MODULE, bundle / "Contents/Frameworks/libcorvane-web.so");
    Answer second;
    source.request(second);
    ASSERT_TRUE(spin_until([&] { return second.count == 1; }));
    EXPECT_NE(second.web, nullptr) << second.error;
    EXPECT_EQ(source.loads, 2);

    // Released, it is made again from the module already in the process.
    source.source->release();
    EXPECT_EQ(source.source->current(), nullptr);
    Answer third;
    source.request(third);
    EXPECT_EQ(third.count, 1) << "no worker needed";
    EXPECT_NE(third.web, nullptr);
    EXPECT_EQ(source.loads, 2);
    EXPECT_EQ(source.made, 2);
    fs::remove_all(bundle.parent_path());
}

TEST(WebSideSource, ALoadThatHangsAnswersAfterItsLimitAndTheSameWorkerIsWaitedForAgain) {
    std::atomic<bool> let_go{false};
    static const gtk::WebModule hung_module{[] {}, nullptr};
    Source source(200ms);
    source.load = [&](std::string&) -> const gtk::WebModule* {
        while (!let_go) g_usleep(1000);  // as a GL driver that does not answer
        return &hung_module;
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

    Answer third;
    source.request(third);
    let_go = true;
    ASSERT_TRUE(spin_until([&] { return third.count == 1; }, 5s));
    EXPECT_NE(third.web, nullptr) << third.error;
    EXPECT_EQ(source.loads, 1);
}

}  // namespace
}  // namespace corvane::testing
