// One running copy per user: later launches hand their arguments over and end.
#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "shell/gtk/tray_program/single_instance.h"
#include "shell_harness.h"

namespace corvane::testing {
namespace {

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheRunningCopy) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("none.js");
    run.hooks.second_launch = [&](const std::vector<std::string>& argv, const std::string& cwd) {
        run.record.add("second_launch", {{"argv", argv}, {"cwd", cwd}, {"main_thread", run.shell->on_main_thread()}});
    };
    auto folder = shell_environment().root / "launched from here";
    std::filesystem::create_directories(folder);
    int child = -2;
    std::optional<nlohmann::json> handed;
    run.run([&] {
        child = run_child("SecondLaunch", {{"CORVANE_TEST_IDENTIFIER", run.config.identifier}}, folder);
        handed = run.record.wait_for("second_launch", 5s);
    });
    EXPECT_EQ(child, 0) << "the second launch builds nothing and ends with 0";
    ASSERT_TRUE(handed);
    EXPECT_EQ((*handed)["argv"],
              (nlohmann::json{"/opt/Corvane.app/Contents/MacOS/corvane", "--hidden", "--open=/settings/engine"}));
    EXPECT_EQ((*handed)["cwd"], folder.string());
    EXPECT_EQ((*handed)["main_thread"], false) << "a busy main thread does not keep a launch waiting";
    EXPECT_EQ(run.record.all("second_launch").size(), 1u);
}

// The per-user installer asks the running copy to quit through its bus name before it replaces
// the bundle; the copy ends as its tray menu's Quit would end it, with 0.
TEST(SingleInstance, TheRunningCopyQuitsWhenAskedThroughItsName) {
    SKIP_WITHOUT_DISPLAY();
    ShellRun run;
    run.pages["index.html"] = page_with_script("none.js");
    bool asked = false;
    std::optional<nlohmann::json> exiting;
    int code = run.run([&] {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(bus);
        std::string path = "/" + run.config.identifier + "/SingleInstance";
        std::replace(path.begin(), path.end(), '.', '/');
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, run.config.identifier.c_str(), path.c_str(),
                                                      (run.config.identifier + ".SingleInstance").c_str(), "Quit",
                                                      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        asked = reply != nullptr;
        if (reply) g_variant_unref(reply);
        if (error) ADD_FAILURE() << error->message;
        g_clear_error(&error);
        g_object_unref(bus);
        // Only the request ends the loop: the harness's own exit comes after this returns.
        exiting = run.record.wait_for("run_event ExitRequested", 5s);
    });
    EXPECT_TRUE(asked);
    EXPECT_TRUE(exiting) << "the copy did not start to quit";
    EXPECT_EQ(code, 0);
}

TEST(ChildProcess, SecondLaunch) {
    CHILD_PROCESS_ONLY("SecondLaunch");
    ShellRun run;
    run.config.identifier = std::getenv("CORVANE_TEST_IDENTIFIER");
    bool started = false;
    run.hooks.startup = [&](const std::vector<std::string>&) -> std::optional<std::string> {
        started = true;
        return std::nullopt;
    };
    EXPECT_EQ(run.shell->run(run.config, run.hooks,
                             {"/opt/Corvane.app/Contents/MacOS/corvane", "--hidden", "--open=/settings/engine"}),
              0);
    EXPECT_FALSE(started);
}

// Holds the app's name on the bus without serving it: either no object at all, or one whose
// calls are never answered (its context never runs).
class NameHolder {
public:
    NameHolder(const std::string& name, bool serves) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        connection_ =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        g_free(address);
        if (serves) {
            std::string path = "/" + name + "/SingleInstance";
            std::replace(path.begin(), path.end(), '.', '/');
            std::string xml = "<node><interface name='" + name +
                              ".SingleInstance'><method name='SecondLaunch'><arg type='aay' direction='in'/>"
                              "<arg type='ay' direction='in'/></method></interface></node>";
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
            static const GDBusInterfaceVTable vtable{[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                        const gchar*, GVariant*, GDBusMethodInvocation*, gpointer) {},
                                                     nullptr,
                                                     nullptr,
                                                     {}};
            silent_ = g_main_context_new();
            g_main_context_push_thread_default(silent_);
            g_dbus_connection_register_object(connection_, path.c_str(), info->interfaces[0], &vtable, nullptr, nullptr,
                                              nullptr);
            g_main_context_pop_thread_default(silent_);
            g_dbus_node_info_unref(info);
        }
        GVariant* reply =
            g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name.c_str(), 4u),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            g_variant_get(reply, "(u)", &answer_);
            g_variant_unref(reply);
        }
    }
    ~NameHolder() {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        if (silent_) g_main_context_unref(silent_);
    }
    bool owns() const { return answer_ == 1; }

private:
    GDBusConnection* connection_ = nullptr;
    GMainContext* silent_ = nullptr;
    guint32 answer_ = 0;
};

TEST(SingleInstance, ALaunchThatCannotReachTheRunningCopyGoesOnAsAFirstLaunch) {
    SKIP_WITHOUT_DISPLAY();
    for (bool serves : {false, true}) {
        ShellRun run;
        run.pages["index.html"] = page_with_script("none.js");
        NameHolder holder(run.config.identifier, serves);
        ASSERT_TRUE(holder.owns());
        bool driven = false;
        EXPECT_EQ(run.run([&] { driven = true; }), 0) << (serves ? "owner never answers" : "owner serves nothing");
        EXPECT_TRUE(driven) << (serves ? "owner never answers" : "owner serves nothing");
    }
}

// What the running copy heard of one launch.
struct Handed {
    std::vector<std::string> argv;
    std::string token;
};

class Waiting {
public:
    gtk::SingleInstance::SecondLaunch hook() {
        return [this](const std::vector<std::string>& argv, const std::string&, const std::string& token) {
            std::lock_guard lock(mutex_);
            handed_.push_back({argv, token});
            changed_.notify_all();
        };
    }
    std::optional<Handed> next(std::size_t index) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 5s, [&] { return handed_.size() > index; })) return std::nullopt;
        return handed_[index];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Handed> handed_;
};

// A launch hands over the desktop's activation token, so the running copy can raise its window.
TEST(SingleInstance, ASecondLaunchHandsOverItsActivationToken) {
    SKIP_WITHOUT_DISPLAY();
    std::string identifier = "app.corvane.test.token" + std::to_string(getpid());
    Waiting running;
    gtk::SingleInstance primary(identifier, running.hook());
    ASSERT_EQ(primary.start({"corvane"}), gtk::SingleInstance::Outcome::Primary);

    struct Case {
        const char* xdg;      // XDG_ACTIVATION_TOKEN, or null
        const char* startup;  // DESKTOP_STARTUP_ID, or null
        std::string wanted;
    };
    const Case cases[] = {
        {"wayland-token-1", "x11-id_TIME42", "wayland-token-1"},
        {nullptr, "x11-id_TIME42", "x11-id_TIME42"},
        {nullptr, nullptr, ""},
        {"two words", nullptr, ""},  // not a token: dropped, the launch still counts
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        c.xdg ? setenv("XDG_ACTIVATION_TOKEN", c.xdg, 1) : unsetenv("XDG_ACTIVATION_TOKEN");
        c.startup ? setenv("DESKTOP_STARTUP_ID", c.startup, 1) : unsetenv("DESKTOP_STARTUP_ID");
        gtk::SingleInstance second(identifier, {});
        EXPECT_EQ(second.start({"corvane", "--open=/x"}), gtk::SingleInstance::Outcome::HandedOver);
        auto handed = running.next(index++);
        ASSERT_TRUE(handed) << c.wanted;
        EXPECT_EQ(handed->token, c.wanted);
        EXPECT_EQ(handed->argv, (std::vector<std::string>{"corvane", "--open=/x"}));
    }
    unsetenv("XDG_ACTIVATION_TOKEN");
    unsetenv("DESKTOP_STARTUP_ID");

    // A launch of an older version sends the arguments alone, and is still understood.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    std::string path = "/" + identifier + "/SingleInstance";
    std::replace(path.begin(), path.end(), '.', '/');
    const gchar* old_argv[] = {"corvane", "--hidden"};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, identifier.c_str(), path.c_str(), (identifier + ".SingleInstance").c_str(), "SecondLaunch",
        g_variant_new("(@aay@ay)", g_variant_new_bytestring_array(old_argv, 2), g_variant_new_bytestring("/")), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(reply) << (error ? error->message : "");
    g_variant_unref(reply);
    g_object_unref(bus);
    auto handed = running.next(index);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->argv, (std::vector<std::string>{"corvane", "--hidden"}));
    EXPECT_EQ(handed->token, "");
}

}  // namespace
}  // namespace corvane::testing
