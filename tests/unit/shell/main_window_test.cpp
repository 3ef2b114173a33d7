// The main window's first show: on screen at once, the web view and its page in later passes of
// the loop, whatever was asked for meanwhile. The test's thread is the toolkit's main thread; the
// web side is the window program's own.
#include <gtk/gtk.h>

#include "shell/gtk/window_program/main_window.h"
#include "shell_harness.h"

namespace corvane::testing {
namespace {

using gtk::MainWindow;

// Runs the loop until `done`, at most `limit`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct WebSideOnHold {
    int asked = 0;
    std::function<void(gtk::WebSide*, const std::string&)> answer;

    MainWindow::Settings settings() {
        MainWindow::Settings settings;
        settings.definition = {"main", "Corvane", 640, 480, 320, 240, "about:blank#first"};
        settings.request_web_side = [this](std::function<void(gtk::WebSide*, const std::string&)> ready) {
            ++asked;
            answer = std::move(ready);
        };
        return settings;
    }
};

// The real web side, as the window program makes it once the GL driver is loaded: its pages'
// calls and built-in files would go to the app, which these tests do not need.
struct RealWebSide {
    std::shared_ptr<gtk::MainThread> main = gtk::MainThread::create();
    std::unique_ptr<gtk::WebSide> web;

    RealWebSide() {
        main->claim();
        web = gtk::make_web_side({"app.corvane.test",
                                  "main",
                                  TEST_CSP,
                                  main,
                                  {},
                                  [] { return std::string("null"); },
                                  [](const std::string&, auto done) { done(std::nullopt); }});
    }
};

int visible_windows() {
    GList* windows = gtk_window_list_toplevels();
    int visible = 0;
    for (GList* item = windows; item; item = item->next) visible += gtk_widget_get_visible(GTK_WIDGET(item->data));
    g_list_free(windows);
    return visible;
}

TEST(MainWindow, ShowsAtOnceAndLoadsTheLastAskedPageOnceTheWebSideIsReady) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebSideOnHold hold;
    MainWindow window(nullptr, hold.settings(), std::make_shared<gtk::WindowState>("main"));

    window.show();
    EXPECT_EQ(visible_windows(), 1) << "the window must not wait for WebKit";
    EXPECT_FALSE(window.has_page());
    window.load("about:blank#second");
    window.show();
    EXPECT_EQ(hold.asked, 1);
    spin_until([] { return false; }, 100ms);
    EXPECT_FALSE(window.has_page()) << "no view before the web side is ready";

    RealWebSide web;
    hold.answer(web.web.get(), "");
    EXPECT_FALSE(window.has_page()) << "the view is made in a pass of its own";
    ASSERT_TRUE(spin_until([&] { return window.has_page(); }));
    EXPECT_TRUE(spin_until([&] { return window.page_uri() == "about:blank#second"; })) << window.page_uri();
    EXPECT_EQ(hold.asked, 1);
}

// A navigate that comes between the pass that makes the view and the pass of its first load.
TEST(MainWindow, AnAddressAskedForJustAfterTheViewIsMadeIsTheOneShown) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebSideOnHold hold;
    MainWindow window(nullptr, hold.settings(), std::make_shared<gtk::WindowState>("main"));
    window.show();
    RealWebSide web;
    hold.answer(web.web.get(), "");
    while (!window.has_page()) ASSERT_TRUE(g_main_context_iteration(nullptr, TRUE));

    window.load("about:blank#latest");
    ASSERT_TRUE(spin_until([&] { return window.page_uri() == "about:blank#latest"; })) << window.page_uri();
    spin_until([] { return false; }, 300ms);
    EXPECT_EQ(window.page_uri(), "about:blank#latest");
}

TEST(MainWindow, AWindowGoneBeforeTheWebSideCameIsLeftAlone) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebSideOnHold hold;
    auto window = std::make_unique<MainWindow>(nullptr, hold.settings(), std::make_shared<gtk::WindowState>("main"));
    window->show();
    window.reset();
    RealWebSide web;
    hold.answer(web.web.get(), "");  // must not reach the destroyed window
    spin_until([] { return false; }, 200ms);
    EXPECT_EQ(visible_windows(), 0);
}

GtkWidget* window_content() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* child = windows ? gtk_bin_get_child(GTK_BIN(windows->data)) : nullptr;
    g_list_free(windows);
    return child;
}

TEST(MainWindow, AWindowWithoutItsPageSaysWhyAndAsksAgainAtItsNextShow) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebSideOnHold hold;
    MainWindow window(nullptr, hold.settings(), std::make_shared<gtk::WindowState>("main"));
    window.load("about:blank#asked");
    window.show();
    hold.answer(nullptr, "no module");
    GtkWidget* child = window_content();
    ASSERT_TRUE(child && GTK_IS_LABEL(child));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(child)), "This window cannot show its pages: no module");
    EXPECT_FALSE(window.has_page());

    window.show();
    ASSERT_EQ(hold.asked, 2);
    RealWebSide web;
    hold.answer(web.web.get(), "");
    ASSERT_TRUE(spin_until([&] { return window.has_page(); }));
    EXPECT_FALSE(GTK_IS_LABEL(window_content())) << "the reason goes once the page is there";
    EXPECT_TRUE(spin_until([&] { return window.page_uri() == "about:blank#asked"; })) << window.page_uri();
}

}  // namespace
}  // namespace corvane::testing
