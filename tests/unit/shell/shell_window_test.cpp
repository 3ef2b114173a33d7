// The shell's loop, main thread and main window, with the real toolkit.
#include <gtk/gtk.h>

#include <algorithm>

#include "shell_harness.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::testing {
namespace {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;  // as the system shows it (cut to 15 characters)
};

std::vector<ProcessEntry> all_processes() {
    std::vector<ProcessEntry> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string id = entry.path().filename();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;  // self, net…
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        ProcessEntry process;
        rest >> state >> process.parent;
        process.pid = static_cast<pid_t>(std::stol(id));
        process.name = line.substr(open + 1, close - open - 1);
        found.push_back(std::move(process));
    }
    return found;
}

// The processes this program started (or, with `parent`, that one started) named `name`.
std::vector<pid_t> children_named(const std::string& name, pid_t parent = getpid()) {
    std::vector<pid_t> found;
    for (const auto& process : all_processes()) {
        if (process.parent == parent && process.name == name.substr(0, 15)) found.push_back(process.pid);
    }
    return found;
}

// Whether a process under `ancestor`, at any depth, is named `name`: WebKit's sandbox starts the
// web process under bubblewrap, two generations below the window process.
bool has_descendant_named(const std::string& name, pid_t ancestor) {
    auto processes = all_processes();
    std::vector<pid_t> under{ancestor};
    for (std::size_t i = 0; i < under.size(); ++i) {
        for (const auto& process : processes) {
            if (process.parent != under[i]) continue;
            if (process.name == name.substr(0, 15)) return true;
            under.push_back(process.pid);
        }
    }
    return false;
}

// The main window as the display shows it: a top-level window titled "Corvane" of the window
// process this program started.
struct WindowLook {
    bool exists = false;
    bool has_web_view = false;  // WebKit's web process runs for it
    bool visible = false;
    bool skips_taskbar = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool resizable = false;
    unsigned long id = 0;
};

long cardinal_property(Display* display, Window window, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1) {
        value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return value;
}

bool has_state(Display* display, Window window, const char* state) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    Atom wanted = XInternAtom(display, state, False);
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
    }
    if (data) XFree(data);
    return found;
}

WindowLook look() {
    WindowLook seen;
    auto hosts = children_named("corvane-window");
    if (hosts.empty()) return seen;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return seen;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        char* name = nullptr;
        long pid = cardinal_property(display, children[i], "_NET_WM_PID");
        if (std::find(hosts.begin(), hosts.end(), pid) == hosts.end()) continue;
        bool titled = XFetchName(display, children[i], &name) && name && std::string(name) == "Corvane";
        if (name) XFree(name);
        if (!titled) continue;
        XWindowAttributes attributes;
        XGetWindowAttributes(display, children[i], &attributes);
        seen.exists = true;
        seen.id = children[i];
        seen.visible = attributes.map_state == IsViewable;
        seen.x = attributes.x;
        seen.y = attributes.y;
        seen.width = attributes.width;
        seen.height = attributes.height;
        seen.skips_taskbar = has_state(display, children[i], "_NET_WM_STATE_SKIP_TASKBAR");
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(display, children[i], &hints, &supplied)) {
            seen.resizable = !(hints.flags & PMaxSize) || hints.max_width > hints.min_width;
        }
        seen.has_web_view = has_descendant_named("WebKitWebProcess", static_cast<pid_t>(pid));
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return seen;
}

// Asks the window to close, as its title bar's close button does.
void close_window(unsigned long id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, id, False, NoEventMask, &event);
    XCloseDisplay(display);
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
        exists_at_startup = run.shell->window_exists();
        url_at_startup = run.shell->window_url();
    };
    WindowLook last;
    auto window_is = [&](auto predicate) {
        return eventually([&] {
            last = look();
            return predicate(last);
        });
    };
    int code = run.run([&] {
        run.shell->show();
        EXPECT_TRUE(window_is([](const WindowLook& w) { return w.visible && w.has_web_view; }));
        EXPECT_EQ(last.width, 1320);
        EXPECT_EQ(last.height, 860);
        EXPECT_TRUE(last.resizable);
        EXPECT_FALSE(last.skips_taskbar);
        run.shell->unminimize();
        run.shell->focus();
        run.shell->hide();
        // Hiding keeps the page: its scripts go on running.
        EXPECT_TRUE(window_is([](const WindowLook& w) { return !w.visible && w.has_web_view; }));

        // The desktop reads the taskbar hint when the window maps.
        run.shell->set_activation_policy(ActivationPolicy::Accessory);
        run.shell->show();
        EXPECT_TRUE(window_is([](const WindowLook& w) { return w.visible && w.skips_taskbar; }));
        run.shell->hide();
        run.shell->set_activation_policy(ActivationPolicy::Regular);
        run.shell->show();
        EXPECT_TRUE(window_is([](const WindowLook& w) { return w.visible && !w.skips_taskbar; }));

        // The app vetoes the close request: the window stays, and it hides it itself.
        close_window(last.id);
        EXPECT_TRUE(run.record.wait_for("close main"));
        EXPECT_TRUE(window_is([](const WindowLook& w) { return w.exists && w.visible; }));
        EXPECT_TRUE(run.shell->window_exists());
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(at_startup.exists) << "the window process starts only when the window is first wanted";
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
    run.hooks.window_event = [](WindowEvent) { return false; };
    run.run([&] {
        run.shell->show();  // only a window on screen can be closed
        WindowLook shown;
        ASSERT_TRUE(eventually([&] { return (shown = look()).visible; }));
        close_window(shown.id);
        EXPECT_TRUE(eventually([&] { return !run.shell->window_exists(); }));
        EXPECT_TRUE(eventually([&] { return children_named("corvane-window").empty(); }))
            << "the window process ends with its window";
        EXPECT_EQ(run.shell->window_url(), std::nullopt);
        EXPECT_EQ(run.shell->navigate("corvane://localhost/index.html"), "no window");
        run.shell->show();  // nothing to show; must not crash
        run.shell->emit("after-close", 1);
        EXPECT_FALSE(eventually([&] { return look().exists; }, 1s));
    });
}

// A window process that crashes takes nothing else down: the app goes on, and the next show
// starts a new one with its page.
TEST(GtkShell, AKilledWindowProcessIsStartedAgainByTheNextShow) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("ready.js");
    run.pages["ready.js"] = "corvane.invoke('report', { name: 'ready', value: location.href });";
    run.run([&] {
        run.shell->show();
        ASSERT_TRUE(run.record.wait_for("report:ready"));
        auto hosts = children_named("corvane-window");
        ASSERT_EQ(hosts.size(), 1u);
        kill(hosts.front(), SIGKILL);
        EXPECT_TRUE(eventually([&] { return children_named("corvane-window").empty(); }));
        EXPECT_TRUE(run.shell->window_exists());
        auto answered = run.on_main<bool>([] { return true; });
        EXPECT_TRUE(answered) << "the main loop answers after the crash";

        run.shell->show();
        EXPECT_TRUE(eventually([&] { return run.record.all("report:ready").size() == 2; }, 20s));
        EXPECT_TRUE(eventually([&] { return look().visible; }));
    });
}

// A hidden window lets its process go when the app says so; the next show starts a new one, and
// the window opens at the size and the place the user left it.
TEST(GtkShell, AReleasedWindowComesBackAsTheUserLeftIt) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    std::atomic<int> hidden{0};
    run.hooks.window_shown = [&hidden](bool shown) {
        if (!shown) ++hidden;
    };
    run.pages["index.html"] = page_with_script("none.js");
    run.run([&] {
        run.shell->show();
        WindowLook shown;
        ASSERT_TRUE(eventually([&] { return (shown = look()).visible; }));
        Display* display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        XMoveResizeWindow(display, shown.id, 150, 120, 1000, 700);
        XCloseDisplay(display);
        ASSERT_TRUE(eventually([&] { return look().width == 1000 && look().x == 150; }));

        run.shell->release_window();
        EXPECT_FALSE(eventually([&] { return children_named("corvane-window").empty(); }, 1s))
            << "a window on screen keeps its process";
        run.shell->hide();
        ASSERT_TRUE(eventually([&] { return hidden.load() > 0; })) << "the app hears of the hide";
        run.shell->release_window();
        EXPECT_TRUE(eventually([&] { return children_named("corvane-window").empty(); }))
            << "the hidden window kept its process";
        EXPECT_TRUE(run.shell->window_exists());

        run.shell->show();
        WindowLook again;
        EXPECT_TRUE(eventually([&] { return (again = look()).visible && again.has_web_view; }, 20s));
        EXPECT_EQ(again.width, 1000);
        EXPECT_EQ(again.height, 700);
        EXPECT_EQ(again.x, 150);
        EXPECT_EQ(again.y, 120);

        // A place no monitor shows any more (the display is 1600 wide) is not used again.
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        XMoveWindow(display, again.id, 3000, 120);
        XCloseDisplay(display);
        ASSERT_TRUE(eventually([&] { return look().x == 3000; }));
        run.shell->hide();
        ASSERT_TRUE(eventually([&] { return hidden.load() > 1; }));
        run.shell->release_window();
        EXPECT_TRUE(eventually([&] { return children_named("corvane-window").empty(); }));
        run.shell->show();
        EXPECT_TRUE(eventually([&] { return (again = look()).visible; }, 20s));
        EXPECT_LT(again.x, 1600 - 100) << "the window came back off the screen";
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
        run.shell->change_menu("status", {.text = "Corvane: ready"});
        run.shell->change_menu("unknown", {.text = "nothing"});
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
