// The main window's first show: on screen at once, the web view and its page in later passes of
// the loop, whatever was asked for meanwhile. The test's thread is the toolkit's main thread.
#include <gtk/gtk.h>

#include "shell/gtk/main_window.h"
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

struct WebPartsOnHold {
    int asked = 0;
    std::function<void(MainWindow::WebParts)> answer;

    MainWindow::Settings settings() {
        MainWindow::Settings settings;
        settings.definition = {"main", "Corvane", 640, 480, 320, 240, "about:blank#first"};
        settings.request_web_parts = [this](std::function<void(MainWindow::WebParts)> ready) {
            ++asked;
            answer = std::move(ready);
        };
        return settings;
    }
};

struct WebParts {
    WebKitWebContext* context = webkit_web_context_new();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    ~WebParts() {
        g_object_unref(content);
        g_object_unref(context);
    }
    MainWindow::WebParts parts() const { return {context, content}; }
};

int visible_windows() {
    GList* windows = gtk_window_list_toplevels();
    int visible = 0;
    for (GList* item = windows; item; item = item->next) visible += gtk_widget_get_visible(GTK_WIDGET(item->data));
    g_list_free(windows);
    return visible;
}

std::string page_of(const MainWindow& window) {
    const char* uri = window.view() ? webkit_web_view_get_uri(window.view()) : nullptr;
    return uri ? uri : "";
}

TEST(MainWindow, ShowsAtOnceAndLoadsTheLastAskedPageOnceTheWebPartsAreReady) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebPartsOnHold hold;
    MainWindow window(nullptr, hold.settings(), std::make_shared<gtk::WindowState>("main"));

    window.show();
    EXPECT_EQ(visible_windows(), 1) << "the window must not wait for WebKit";
    EXPECT_EQ(window.view(), nullptr);
    window.load("about:blank#second");
    window.show();
    EXPECT_EQ(hold.asked, 1);
    spin_until([] { return false; }, 100ms);
    EXPECT_EQ(window.view(), nullptr) << "no view before its parts are ready";

    WebParts parts;
    hold.answer(parts.parts());
    EXPECT_EQ(window.view(), nullptr) << "the view is made in a pass of its own";
    ASSERT_TRUE(spin_until([&] { return window.view() != nullptr; }));
    EXPECT_TRUE(spin_until([&] { return page_of(window) == "about:blank#second"; })) << page_of(window);
    EXPECT_EQ(hold.asked, 1);
}

TEST(MainWindow, AWindowGoneBeforeItsWebPartsCameIsLeftAlone) {
    SKIP_WITHOUT_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    WebPartsOnHold hold;
    auto window = std::make_unique<MainWindow>(nullptr, hold.settings(), std::make_shared<gtk::WindowState>("main"));
    window->show();
    window.reset();
    WebParts parts;
    hold.answer(parts.parts());  // must not reach the destroyed window
    spin_until([] { return false; }, 200ms);
    EXPECT_EQ(visible_windows(), 0);
}

}  // namespace
}  // namespace corvane::testing
