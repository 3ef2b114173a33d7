// The shell's loop, main thread and main window, with the real toolkit.
#include <gtk/gtk.h>

#include "shell_harness.h"

namespace corvane::testing {
namespace {

GtkWindow* main_gtk_window() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (g_strcmp0(gtk_window_get_title(window), "Corvane") == 0) found = window;
    }
    g_list_free(windows);
    return found;
}

struct WindowLook {
    bool exists = false;
    bool has_web_view = false;
    bool visible = false;
    bool skips_taskbar = false;
    int default_width = 0;
    int default_height = 0;
    bool resizable = false;
};

WindowLook look() {
    WindowLook seen;
    GtkWindow* window = main_gtk_window();
    if (!window) return seen;
    seen.exists = true;
    seen.has_web_view = gtk_bin_get_child(GTK_BIN(window)) != nullptr;
    seen.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    seen.skips_taskbar = gtk_window_get_skip_taskbar_hint(window);
    gtk_window_get_default_size(window, &seen.default_width, &seen.default_height);
    seen.resizable = gtk_window_get_resizable(window);
    return seen;
}

TEST(GtkShell, TheMainWindowIsBuiltHiddenBeforeStartupAndObeysTheApp) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("none.js");
    run.load_page = false;
    WindowLook at_startup;
    bool exists_at_startup = false;
    std::optional<std::string> url_at_startup;
    bool toolkit_setting_left = true;
    run.on_startup = [&] {
        toolkit_setting_left = std::getenv("GDK_GL") != nullptr;
        at_startup = look();
        exists_at_startup = run.shell->window_exists("main");
        url_at_startup = run.shell->window_url("main");
    };
    auto window_is = [&](auto predicate) {
        return eventually([&] { return predicate(run.on_main<WindowLook>(look).value_or(WindowLook{})); });
    };
    int code = run.run([&] {
        EXPECT_FALSE(run.shell->window_exists("other"));
        EXPECT_EQ(run.shell->window_url("other"), std::nullopt);

        run.shell->show("main");
        EXPECT_TRUE(window_is([](const WindowLook& w) { return w.visible; }));
        run.shell->unminimize("main");
        run.shell->focus("main");
        run.shell->hide("main");
        // Hiding keeps the page: its scripts go on running.
        EXPECT_TRUE(window_is([](const WindowLook& w) { return !w.visible && w.has_web_view; }));

        run.shell->set_activation_policy(ActivationPolicy::Accessory);
        EXPECT_TRUE(window_is([](const WindowLook& w) { return w.skips_taskbar; }));
        run.shell->set_activation_policy(ActivationPolicy::Regular);
        EXPECT_TRUE(window_is([](const WindowLook& w) { return !w.skips_taskbar; }));

        // The app vetoes the close request: the window stays, and it hides it itself.
        run.shell->show("main");
        run.on_main<bool>([] {
            gtk_window_close(main_gtk_window());
            return true;
        });
        EXPECT_TRUE(run.record.wait_for("close main"));
        EXPECT_TRUE(window_is([](const WindowLook& w) { return w.exists && w.visible; }));
        EXPECT_TRUE(run.shell->window_exists("main"));
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(at_startup.exists);
    EXPECT_FALSE(at_startup.has_web_view) << "WebKit starts only when the window is first wanted";
    EXPECT_FALSE(at_startup.visible);
    EXPECT_FALSE(at_startup.skips_taskbar);
    EXPECT_EQ(at_startup.default_width, 1320);
    EXPECT_EQ(at_startup.default_height, 860);
    EXPECT_TRUE(at_startup.resizable);
    EXPECT_TRUE(exists_at_startup);
    EXPECT_FALSE(toolkit_setting_left) << "programs the app starts would inherit the toolkit's GL setting";
    EXPECT_EQ(url_at_startup, "corvane://localhost/index.html");
    auto names = run.record.names();
    std::vector<std::string> lifecycle;
    for (const auto& name : names) {
        if (name == "startup" || name.starts_with("run_event")) lifecycle.push_back(name);
    }
    EXPECT_EQ(lifecycle,
              (std::vector<std::string>{"startup", "run_event Ready", "run_event ExitRequested", "run_event Exit"}));
}

TEST(GtkShell, AClosedWindowIsGoneWhenTheAppDoesNotVeto) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("none.js");
    run.hooks.window_event = [](const std::string&, WindowEvent) { return false; };
    run.run([&] {
        run.shell->show("main");  // only a window on screen can be closed
        run.on_main<bool>([] {
            gtk_window_close(main_gtk_window());
            return true;
        });
        EXPECT_TRUE(eventually([&] { return !run.shell->window_exists("main"); }));
        EXPECT_EQ(run.shell->window_url("main"), std::nullopt);
        EXPECT_EQ(run.shell->navigate("main", "corvane://localhost/index.html"), "no window");
        run.shell->show("main");  // nothing to show; must not crash
        run.shell->emit("after-close", 1);
    });
}

TEST(GtkShell, PostedTasksRunOnTheMainThreadInTheirOrder) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("none.js");
    constexpr int THREADS = 4, TASKS = 500;
    std::vector<std::vector<int>> seen(THREADS);  // touched on the main thread only
    bool always_main = true;
    run.run([&] {
        EXPECT_FALSE(run.shell->on_main_thread());
        std::vector<std::thread> posters;
        for (int t = 0; t < THREADS; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < TASKS; ++i) {
                    run.shell->post([&, t, i] {
                        always_main = always_main && run.shell->on_main_thread();
                        seen[t].push_back(i);
                    });
                }
            });
        }
        for (auto& poster : posters) poster.join();
        run.on_main<bool>([] { return true; });  // after every task above
    });
    EXPECT_TRUE(always_main);
    for (int t = 0; t < THREADS; ++t) {
        std::vector<int> expected(TASKS);
        for (int i = 0; i < TASKS; ++i) expected[i] = i;
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    }
}

TEST(GtkShell, TheFirstExitDecidesTheCode) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("none.js");
    int code = run.run([&] {
        run.shell->exit(7);
        run.shell->exit(3);
    });
    EXPECT_EQ(code, 7);
}

TEST(GtkShell, AFailedStartupEndsTheLoopWithAnError) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("none.js");
    run.hooks.startup = [](const std::vector<std::string>&) -> std::optional<std::string> {
        return "the tray item could not be built";
    };
    bool driven = false;
    EXPECT_EQ(run.run([&] { driven = true; }), 1);
    EXPECT_FALSE(driven);
    auto names = run.record.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "run_event Ready"), 0);
}

TEST(GtkShell, TheTrayItemIsBuiltOnTheMainThreadOnce) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("none.js");
    TrayDefinition definition{"main", "Corvane", "\x89PNG fake", {{"status", "Corvane: checking…", false, false}}, ""};
    run.run([&] {
        EXPECT_EQ(run.shell->create_tray(definition), std::nullopt);  // from a thread that is not the main one
        EXPECT_EQ(run.shell->create_tray(definition), "the tray item exists already");
        run.shell->set_menu_text("status", "Corvane: ready");
        run.shell->set_menu_text("unknown", "nothing");
    });
}

TEST(GtkShell, ARestartStartsTheProgramAgainOnceTheLoopEndedAndTheNameIsFree) {
    SKIP_WITHOUT_DISPLAY();
    EXPECT_EQ(run_child("Restart", {}), 42);
}

TEST(ChildProcess, Restart) {
    CHILD_PROCESS_ONLY("Restart");
    ShellRun run;
    run.pages["index.html"] = page_with_script("none.js");
    // The "new version" is a shell that answers 42 when nobody holds the app's name any more.
    std::string check =
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.NameHasOwner " +
        run.config.identifier + " | grep -q false && exit 42; exit 1";
    run.run([&] { run.shell->restart("/bin/sh"); }, {"corvane", "-c", check});
    ADD_FAILURE() << "the program was not replaced";
}

TEST(GtkShell, BuildingFailsWithoutADisplay) {
    // The toolkit reads the display once per process: the check runs in a child without one.
    EXPECT_EQ(run_child("NoDisplay", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}), 0);
}

TEST(ChildProcess, NoDisplay) {
    CHILD_PROCESS_ONLY("NoDisplay");
    ShellRun run;
    std::vector<std::string> errors;
    run.hooks.build_failed = [&](const std::string& text) { errors.push_back(text); };
    bool started = false;
    run.hooks.startup = [&](const std::vector<std::string>&) -> std::optional<std::string> {
        started = true;
        return std::nullopt;
    };
    EXPECT_EQ(run.shell->run(run.config, run.hooks, {"shell-test"}), 1);
    EXPECT_FALSE(started);
    EXPECT_EQ(errors, std::vector<std::string>{"cannot open the display"});
}

}  // namespace
}  // namespace corvane::testing
