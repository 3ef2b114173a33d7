// Desktop notices against a stand-in notification service on a private session bus: slow, hung or
// failing, it never holds up a caller, a tagged notice's steps reach it in order, and each notice
// names the app's icon and launcher.
#include "shell/gtk/tray_program/notifications.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>

#include "shell_harness.h"

namespace corvane::testing {
namespace {

// A bus daemon of this test program's own, so the stand-in hears no other program's notices
// and no real notification service is started for a name nobody owns.
class PrivateBus {
public:
    PrivateBus() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-notify-bus-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        auto socket = folder_ / "bus";
        auto config = folder_ / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        std::string config_argument = "--config-file=" + config.string();
        daemon_ = fork();
        if (daemon_ == 0) {
            execlp("dbus-daemon", "dbus-daemon", "--nofork", config_argument.c_str(), nullptr);
            _exit(127);
        }
        if (eventually([&] { return std::filesystem::exists(socket); }, 5s))
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    }
    ~PrivateBus() {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
    pid_t daemon_ = -1;
};

const PrivateBus private_bus;

const char* const SERVICE_XML = R"XML(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)XML";

// What the service was asked, in the order it was asked.
struct Received {
    std::string method;         // "Notify" or "CloseNotification"
    guint32 id = 0;             // Notify: replaces_id; CloseNotification: the id to close
    std::string summary;        // Notify's
    std::string app_name;       // Notify's
    std::string icon;           // Notify's app_icon
    std::string desktop_entry;  // Notify's "desktop-entry" hint
    bool operator==(const Received&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Received& call) {
    return out << call.method << "(" << call.id << ", \"" << call.summary << "\")";
}

Received notify_call(guint32 replaces_id, const std::string& summary) {
    return {"Notify", replaces_id, summary, {}, {}, {}};
}
Received close_call(guint32 id) {
    return {"CloseNotification", id, {}, {}, {}, {}};
}
// The calls with only what notify_call and close_call compare.
std::vector<Received> steps(std::vector<Received> calls) {
    for (auto& call : calls) call = {call.method, call.id, call.summary, {}, {}, {}};
    return calls;
}

// The stand-in org.freedesktop.Notifications, on a thread and bus connection of its own. It
// answers each call after `delay`, or holds the next calls it was told to hold and never
// answers them, or answers them with an error.
class StandInService {
public:
    StandInService() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return owned_; });
    }
    ~StandInService() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    bool owned() {
        std::lock_guard lock(mutex_);
        return owned_;
    }
    void answer_after(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }
    void hold_next(int count) {
        std::lock_guard lock(mutex_);
        hold_ = count;
    }
    void fail_next(int count) {
        std::lock_guard lock(mutex_);
        fail_ = count;
    }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    }
    // Calls answered so far.
    int answered() {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    bool wait_answered(int count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return answered_ >= count; });
    }

private:
    struct Later {
        StandInService* self;
        GDBusMethodInvocation* invocation;
        GVariant* value;
    };

    void serve() {
        g_main_context_push_thread_default(context_);
        const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        GDBusConnection* connection =
            address ? g_dbus_connection_new_for_address_sync(
                          address,
                          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, nullptr)
                    : nullptr;
        guint registration = 0, owner = 0;
        if (connection) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(SERVICE_XML, nullptr);
            static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
            registration = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                             node->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            owner = g_bus_own_name_on_connection(
                connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, gpointer self) {
                    auto* service = static_cast<StandInService*>(self);
                    std::lock_guard lock(service->mutex_);
                    service->owned_ = true;
                    service->changed_.notify_all();
                },
                nullptr, this, nullptr);
        }
        g_main_loop_run(loop_);
        for (auto* invocation : held_)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "stopped");
        held_.clear();
        if (owner) g_bus_unown_name(owner);
        if (registration) g_dbus_connection_unregister_object(connection, registration);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<StandInService*>(data)->take(method, parameters, invocation);
    }

    void take(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        Received call{method, 0, {}, {}, {}, {}};
        GVariant* value = nullptr;
        if (method == "Notify") {
            const gchar *app_name, *icon, *summary, *body;
            GVariant* hints = nullptr;
            g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", &app_name, &call.id, &icon, &summary, &body, nullptr,
                          &hints, nullptr);
            call.app_name = app_name;
            call.icon = icon;
            call.summary = summary;
            const gchar* entry = nullptr;
            if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
            g_variant_unref(hints);
        } else {
            g_variant_get(parameters, "(u)", &call.id);
        }
        std::chrono::milliseconds delay;
        bool hold = false, fail = false;
        {
            std::lock_guard lock(mutex_);
            if (method == "Notify") value = g_variant_new("(u)", call.id != 0 ? call.id : next_id_++);
            received_.push_back(call);
            hold = hold_ > 0 && hold_--;
            fail = !hold && fail_ > 0 && fail_--;
            delay = delay_;
            changed_.notify_all();
        }
        if (hold) {
            if (value) g_variant_unref(g_variant_ref_sink(value));
            held_.push_back(invocation);
            return;
        }
        if (fail) {
            if (value) g_variant_unref(g_variant_ref_sink(value));
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
            count_answer();
            return;
        }
        GSource* later = g_timeout_source_new(static_cast<guint>(delay.count()));
        g_source_set_callback(
            later,
            [](gpointer data) -> gboolean {
                auto* answer = static_cast<Later*>(data);
                g_dbus_method_invocation_return_value(answer->invocation, answer->value);
                answer->self->count_answer();
                return G_SOURCE_REMOVE;
            },
            new Later{this, invocation, value}, [](gpointer data) { delete static_cast<Later*>(data); });
        g_source_attach(later, context_);
        g_source_unref(later);
    }

    void count_answer() {
        std::lock_guard lock(mutex_);
        ++answered_;
        changed_.notify_all();
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    std::vector<GDBusMethodInvocation*> held_;  // the service's thread only

    std::mutex mutex_;
    std::condition_variable changed_;
    bool owned_ = false;
    std::vector<Received> received_;
    int answered_ = 0;
    int hold_ = 0;
    int fail_ = 0;
    std::chrono::milliseconds delay_{0};
    guint32 next_id_ = 41;  // not 0 or 1, so an id made up by the app would show
};

// Notifications on a main loop of their own, as the shell's main thread runs them.
class NoticeLoop {
public:
    explicit NoticeLoop(std::chrono::milliseconds call_limit)
        : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        on_loop([this, call_limit] {
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (!bus) return;
            notices_ = std::make_unique<gtk::Notifications>(
                bus, gtk::Notifications::Identity{"Corvane", "app.corvane.test", "app.corvane.test"}, call_limit);
            g_object_unref(bus);
        });
    }
    ~NoticeLoop() {
        on_loop([this] { notices_.reset(); });
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    bool ready() const { return notices_ != nullptr; }
    // Runs `step` with the notices on the loop's thread and waits for it (bounded).
    void with(const std::function<void(gtk::Notifications&)>& step) {
        on_loop([&] {
            if (notices_) step(*notices_);
        });
    }

private:
    void on_loop(const std::function<void()>& task) {
        struct Task {
            const std::function<void()>* task;
            std::mutex mutex;
            std::condition_variable done_changed;
            bool done = false;
        };
        auto shared = std::make_shared<Task>();
        shared->task = &task;
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                auto& run = **static_cast<std::shared_ptr<Task>*>(data);
                (*run.task)();
                std::lock_guard lock(run.mutex);
                run.done = true;
                run.done_changed.notify_all();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Task>(shared), [](gpointer data) { delete static_cast<std::shared_ptr<Task>*>(data); });
        std::unique_lock lock(shared->mutex);
        bool done = shared->done_changed.wait_for(lock, 10s, [&] { return shared->done; });
        ASSERT_TRUE(done) << "the notices' loop did not run the step";
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    std::unique_ptr<gtk::Notifications> notices_;  // the loop's thread only
};

class NoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no private bus (dbus-daemon missing?)";
        ASSERT_TRUE(service.owned()) << "the stand-in did not get its name";
    }
    StandInService service;
};

TEST_F(NoticesTest, ATaggedNoticeReplacedThenWithdrawnReachesASlowServiceInOrder) {
    service.answer_after(300ms);
    NoticeLoop loop(gtk::Notifications::CALL_LIMIT);
    ASSERT_TRUE(loop.ready());
    // All three asked before the service has answered the first.
    loop.with([](gtk::Notifications& notices) {
        notices.show_tagged("tag", "first", "body");
        notices.show_tagged("tag", "second", "body");
        notices.withdraw("tag");
    });
    ASSERT_TRUE(service.wait_for(3)) << ::testing::PrintToString(service.received());
    EXPECT_EQ(steps(service.received()),
              (std::vector<Received>{notify_call(0, "first"), notify_call(41, "second"), close_call(41)}));

    // A withdrawal that comes before the id: the notice is closed once the id arrives. Another
    // tag's notice goes its own way, and one with nothing shown is not closed.
    loop.with([](gtk::Notifications& notices) {
        notices.show_tagged("other", "third", "body");
        notices.withdraw("other");
        notices.withdraw("never shown");
        notices.withdraw("tag");  // closed already
    });
    ASSERT_TRUE(service.wait_for(5));
    ASSERT_TRUE(service.wait_answered(5));
    EXPECT_EQ(steps(service.received()),
              (std::vector<Received>{notify_call(0, "first"), notify_call(41, "second"), close_call(41),
                                     notify_call(0, "third"), close_call(42)}));
}

TEST_F(NoticesTest, EachNoticeNamesTheAppItsIconAndItsLauncher) {
    NoticeLoop loop(gtk::Notifications::CALL_LIMIT);
    loop.with([](gtk::Notifications& notices) { notices.show("Corvane is up to date", "Version 1"); });
    ASSERT_TRUE(service.wait_for(1));
    auto call = service.received().front();
    EXPECT_EQ(call.method, "Notify");
    EXPECT_EQ(call.summary, "Corvane is up to date");
    EXPECT_EQ(call.app_name, "Corvane");
    EXPECT_EQ(call.icon, "app.corvane.test");
    EXPECT_EQ(call.desktop_entry, "app.corvane.test");
}

// A service that never answers costs each notice sent to it, said once on standard error, and
// nothing else: the notices after it are sent at once, and shown when it answers again.
TEST_F(NoticesTest, AHungServiceCostsOnlyItsNoticesAndIsSaidOnce) {
    NoticeLoop loop(300ms);
    service.hold_next(3);
    ::testing::internal::CaptureStderr();
    loop.with([](gtk::Notifications& notices) {
        notices.show("first", "body");
        notices.show("second", "body");
        notices.show_tagged("tag", "third", "body");
        notices.show_tagged("tag", "fourth", "body");  // waits for the third's answer
    });
    bool three_sent = service.wait_for(3);
    // The third's call runs out of time; the fourth follows, to a service that answers again.
    bool fourth_sent = service.wait_for(4);
    bool fourth_answered = service.wait_answered(1);
    loop.with([](gtk::Notifications& notices) { notices.withdraw("tag"); });
    bool closed = service.wait_for(5);
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(three_sent) << "a notice waited for the one before";
    ASSERT_TRUE(fourth_sent && fourth_answered && closed) << ::testing::PrintToString(service.received());
    EXPECT_EQ(steps(service.received()),
              (std::vector<Received>{notify_call(0, "first"), notify_call(0, "second"), notify_call(0, "third"),
                                     notify_call(0, "fourth"), close_call(44)}));
    std::size_t first = said.find("notification service");
    ASSERT_NE(first, std::string::npos) << "nothing said: " << said;
    EXPECT_EQ(said.find("notification service", first + 1), std::string::npos) << "said more than once: " << said;

    // Said again for a later failure, after the service had answered.
    service.fail_next(1);
    ::testing::internal::CaptureStderr();
    loop.with([](gtk::Notifications& notices) {
        notices.show("fifth", "body");
        notices.show_tagged("tag", "sixth", "body");
        notices.withdraw("tag");
    });
    // The refusal's answer came before the sixth's, which the withdrawal waited for.
    bool refused = service.wait_for(8);
    std::string said_again = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused) << ::testing::PrintToString(service.received());
    EXPECT_NE(said_again.find("refused"), std::string::npos) << said_again;
}

// The real shell, called from a thread of the app's as the update thread would: each call
// returns while the service holds every notice, and none waits for another.
TEST_F(NoticesTest, TheShellsNoticesNeverWaitForTheService) {
    SKIP_WITHOUT_DISPLAY();
    service.hold_next(100);
    ShellRun run;
    run.load_page = false;  // no window: only notices
    bool all_sent = false;
    ASSERT_EQ(run.run([&] {
        run.shell->notify("Could not check for updates", "the service hangs");
        run.shell->notify_tagged("no-tray-host", "Corvane is running", "body");
        run.shell->notify("Engine updated", "The engine now runs version 2");
        all_sent = service.wait_for(3);
    }),
              0);
    ASSERT_TRUE(all_sent) << ::testing::PrintToString(service.received());
    auto received = service.received();
    EXPECT_EQ(received[0].summary, "Could not check for updates");
    EXPECT_EQ(received[0].icon, run.config.identifier) << "the icon the app installs is named after it";
    EXPECT_EQ(received[0].desktop_entry, run.config.identifier) << "the launcher is named after it";
    EXPECT_EQ(received[0].app_name, "Corvane");
    EXPECT_EQ(service.answered(), 0);
}

}  // namespace
}  // namespace corvane::testing
