/*
 * Reports whether the user has been active within a threshold, using the first source of idle time
 * that answers. Setting a threshold probes Mutter, the screen saver interface, X11 and logind in
 * turn, and later thresholds reuse the source found. Mutter announces changes through watches and
 * a signal; the other sources are polled by a one-shot timer, set again after an answer. Results
 * reach changed_ as true for active, false for idle and empty for unknown. Bus replies come later,
 * so requests remember their generation, and set_threshold advances it to make older replies void.
 */
#include "shell/gtk/tray_program/input_watch.h"

#include "shell/gtk/tray_program/x11_idle.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace corvane::gtk {
namespace {

constexpr const char* MUTTER = "org.gnome.Mutter.IdleMonitor";
constexpr const char* MUTTER_PATH = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* SCREEN_SAVER = "org.freedesktop.ScreenSaver";
constexpr const char* SCREEN_SAVER_PATH = "/org/freedesktop/ScreenSaver";
constexpr const char* LOGIN = "org.freedesktop.login1";
constexpr const char* LOGIN_SESSION_PATH = "/org/freedesktop/login1/session/auto";
constexpr auto LONGEST_POLL = std::chrono::seconds(10);
// A service that stays silent for two seconds counts as an error, which moves a probe on to the
// next source.
constexpr int CALL_LIMIT_MS = 2000;

// Carries one request through both asynchronous steps, opening the bus and then the call. The
// strings are copies, so the caller's need not last that long.
struct Pending {
    InputWatch* watch;
    GCancellable* cancellable;
    std::string name, path, interface, method;
    GVariant* parameters;  // floating until sent
    std::function<void(GVariant*)> answer;
};

}  // namespace

InputWatch::~InputWatch() {
    // Cancelled callbacks still run later, and this flag is how they know not to touch the watch.
    // GIO's operations hold their own reference to the cancellable, so they can still read it
    // after the unref below.
    g_cancellable_cancel(cancellable_);
    stop_source();
    g_object_unref(cancellable_);
    if (session_) g_object_unref(session_);
}

// An asynchronous call on a bus that answers with the reply, or nullptr on any error. The answer
// is dropped when the watch has gone meanwhile.
void InputWatch::call(GBusType bus, const char* name, const char* path, const char* interface, const char* method,
                      GVariant* parameters, std::function<void(GVariant*)> answer) {
    auto* pending = new Pending{this, cancellable_, name, path, interface, method, parameters, std::move(answer)};
    g_bus_get(
        bus, cancellable_,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GDBusConnection* connection = g_bus_get_finish(result, nullptr);
            if (g_cancellable_is_cancelled(pending->cancellable)) {
                if (connection) g_object_unref(connection);
                // Nothing was sent, so nobody has taken the floating value: sinking it makes it
                // ours, and the unref then frees it.
                if (pending->parameters) g_variant_unref(g_variant_ref_sink(pending->parameters));
                return;
            }
            if (!connection) {
                if (pending->parameters) g_variant_unref(g_variant_ref_sink(pending->parameters));
                pending->answer(nullptr);
                return;
            }
            // Ownership passes to the inner callback, which frees the request on every path.
            auto* sent = pending.release();
            g_dbus_connection_call(
                connection, sent->name.c_str(), sent->path.c_str(), sent->interface.c_str(), sent->method.c_str(),
                sent->parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_LIMIT_MS, sent->cancellable,
                [](GObject* source, GAsyncResult* done, gpointer data) {
                    std::unique_ptr<Pending> call(static_cast<Pending*>(data));
                    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), done, nullptr);
                    // The answer only borrows the reply, which is freed right after; whoever needs
                    // it longer must take a reference.
                    if (!g_cancellable_is_cancelled(call->cancellable)) call->answer(reply);
                    if (reply) g_variant_unref(reply);
                },
                sent);
            g_object_unref(connection);
        },
        pending);
}

void InputWatch::set_threshold(std::optional<std::chrono::milliseconds> threshold) {
    // An unchanged threshold keeps the running watches or timer as they are.
    if (threshold == threshold_) return;
    stop_source();
    ++generation_;
    threshold_ = threshold;
    if (!threshold_) return;
    // A probe interrupted by a new threshold is still marked as probing, but its answers are now
    // void. It has to begin again from the first source, or no source would ever be chosen.
    if (source_ == Source::Unknown || source_ == Source::Probing) {
        probe(Source::Mutter);
    } else {
        start_source();
    }
}

// Tries the sources in order; the first that answers is used from then on.
void InputWatch::probe(Source next) {
    source_ = Source::Probing;
    unsigned generation = generation_;
    auto found = [this, generation, next](bool answered) {
        if (generation != generation_) return;
        if (answered) {
            source_ = next;
            start_source();
            return;
        }
        switch (next) {
            case Source::Mutter:
                probe(Source::ScreenSaver);
                break;
            case Source::ScreenSaver:
                probe(Source::X11);
                break;
            case Source::X11:
                probe(Source::Logind);
                break;
            default:
                source_ = Source::None;
                if (!said_missing_)
                    std::fprintf(stderr,
                                 "corvane: no idle time from the desktop: cannot tell whether this "
                                 "computer is in use\n");
                said_missing_ = true;
                report(std::nullopt);
        }
    };
    switch (next) {
        case Source::Mutter:
            call(G_BUS_TYPE_SESSION, MUTTER, MUTTER_PATH, MUTTER, "GetIdletime", nullptr,
                 [found](GVariant* reply) { found(reply != nullptr); });
            break;
        case Source::ScreenSaver:
            call(G_BUS_TYPE_SESSION, SCREEN_SAVER, SCREEN_SAVER_PATH, SCREEN_SAVER, "GetSessionIdleTime", nullptr,
                 [found](GVariant* reply) { found(reply != nullptr); });
            break;
        // X11 is asked directly rather than over the bus, so found runs before this call returns
        // and may start the logind probe from inside it.
        case Source::X11:
            found(x11_idle_ms().has_value());
            break;
        // Only whether logind answers matters here; poll() reads the values.
        default:
            call(G_BUS_TYPE_SYSTEM, LOGIN, LOGIN_SESSION_PATH, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.freedesktop.login1.Session", "IdleHint"),
                 [found](GVariant* reply) { found(reply != nullptr); });
    }
}

void InputWatch::start_source() {
    if (!threshold_) return;
    if (source_ != Source::Mutter) {
        poll();
        return;
    }
    if (!session_) session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // open since startup
    if (!session_) return;
    // Subscribed before the watches are requested, so that no firing is missed in between.
    signal_ = g_dbus_connection_signal_subscribe(
        session_, MUTTER, MUTTER, "WatchFired", MUTTER_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer watch) {
            guint id = 0;
            if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) g_variant_get(parameters, "(u)", &id);
            static_cast<InputWatch*>(watch)->on_watch_fired(id);
        },
        this, nullptr);
    add_mutter_watch(false);
    // Where the user is now: the idle watch only fires when the threshold is crossed.
    unsigned generation = generation_;
    call(G_BUS_TYPE_SESSION, MUTTER, MUTTER_PATH, MUTTER, "GetIdletime", nullptr, [this, generation](GVariant* reply) {
        if (generation != generation_ || !reply) return;
        guint64 idle = 0;
        g_variant_get(reply, "(t)", &idle);
        report_idle_ms(idle);
        // Already idle, so the next change to learn of is the user's return. With a threshold of
        // 60000 ms, an idle time of 90000 reports idle and adds this watch; 5000 reports active
        // and leaves the rest to the idle watch.
        if (idle >= static_cast<guint64>(threshold_->count())) add_mutter_watch(true);
    });
}

// An idle watch fires each time the idle time reaches the threshold; a user-active watch fires
// once, at the next input.
void InputWatch::add_mutter_watch(bool user_active) {
    unsigned generation = generation_;
    GVariant* parameters = user_active ? nullptr : g_variant_new("(t)", static_cast<guint64>(threshold_->count()));
    call(G_BUS_TYPE_SESSION, MUTTER, MUTTER_PATH, MUTTER, user_active ? "AddUserActiveWatch" : "AddIdleWatch",
         parameters, [this, generation, user_active](GVariant* reply) {
             if (!reply) return;
             guint id = 0;
             g_variant_get(reply, "(u)", &id);
             // The threshold changed while Mutter was making this watch. stop_source() could not
             // know its id, so it is removed here.
             if (generation != generation_) {
                 call(G_BUS_TYPE_SESSION, MUTTER, MUTTER_PATH, MUTTER, "RemoveWatch", g_variant_new("(u)", id),
                      [](GVariant*) {});
                 return;
             }
             (user_active ? active_watch_ : idle_watch_) = id;
         });
}

void InputWatch::on_watch_fired(guint id) {
    // Zero marks an unset watch in both fields, and is also what a signal of an unexpected type
    // yields. Without this check it would match a watch that does not exist.
    if (id == 0) return;
    if (id == idle_watch_) {
        report(false);
        add_mutter_watch(true);
    } else if (id == active_watch_) {
        // This watch is spent, so its id is dropped and stop_source() will not ask for its
        // removal. The idle watch keeps its id because it fires again.
        active_watch_ = 0;
        report(true);
    }
}

void InputWatch::stop_source() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    if (signal_ && session_) g_dbus_connection_signal_unsubscribe(session_, signal_);
    signal_ = 0;
    for (guint* watch : {&idle_watch_, &active_watch_}) {
        // Sent without waiting for a reply and without the cancellable: the destructor has
        // cancelled that already, and the removal would be cancelled with it.
        if (*watch && session_)
            g_dbus_connection_call(session_, MUTTER, MUTTER_PATH, MUTTER, "RemoveWatch", g_variant_new("(u)", *watch),
                                   nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_LIMIT_MS, nullptr, nullptr, nullptr);
        *watch = 0;
    }
}

void InputWatch::schedule_poll() {
    // One timer at most. If changed_ sets a new threshold during a report, both the old and the
    // new poll can arrive here, and the second finds the timer set.
    if (!threshold_ || timer_) return;
    // A threshold of 3 s polls every 3 s, one of 60 s every 10 s, so a returning user is noticed
    // soon even with a long threshold.
    auto wait = std::min<std::chrono::milliseconds>(*threshold_, LONGEST_POLL);
    timer_ = g_timeout_add(
        static_cast<guint>(wait.count()),
        [](gpointer watch) {
            auto* self = static_cast<InputWatch*>(watch);
            // Cleared before polling, since X11 answers within poll() and schedule_poll() would
            // take the expiring timer for a live one, ending the polling.
            self->timer_ = 0;
            self->poll();
            return G_SOURCE_REMOVE;
        },
        this);
}

void InputWatch::poll() {
    unsigned generation = generation_;
    auto answered = [this, generation](std::optional<guint64> idle) {
        if (generation != generation_) return;
        if (idle)
            report_idle_ms(*idle);
        else
            report(std::nullopt);
        // Also after a failed answer, so a source that recovers is picked up again.
        schedule_poll();
    };
    switch (source_) {
        case Source::ScreenSaver:
            // Taken as milliseconds, as KDE answers; the interface has no written unit.
            call(G_BUS_TYPE_SESSION, SCREEN_SAVER, SCREEN_SAVER_PATH, SCREEN_SAVER, "GetSessionIdleTime", nullptr,
                 [answered](GVariant* reply) {
                     guint32 idle = 0;
                     if (reply && g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)")))
                         g_variant_get(reply, "(u)", &idle);
                     answered(reply ? std::optional<guint64>(idle) : std::nullopt);
                 });
            break;
        case Source::X11:
            answered(x11_idle_ms());
            break;
        case Source::Logind:
            call(G_BUS_TYPE_SYSTEM, LOGIN, LOGIN_SESSION_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                 g_variant_new("(s)", "org.freedesktop.login1.Session"), [answered](GVariant* reply) {
                     if (!reply) return answered(std::nullopt);
                     GVariant* properties = g_variant_get_child_value(reply, 0);
                     gboolean idle = FALSE;
                     guint64 since = 0;
                     g_variant_lookup(properties, "IdleHint", "b", &idle);
                     g_variant_lookup(properties, "IdleSinceHint", "t", &since);
                     g_variant_unref(properties);
                     // Idle since a time of day in microseconds; active means no idle time at all.
                     guint64 now = static_cast<guint64>(g_get_real_time());
                     // For example, a hint set 90000000 microseconds ago gives 90000 ms. The
                     // comparison keeps the unsigned subtraction from wrapping when the clock has
                     // been set back; that case counts as active.
                     answered(idle && since && now > since ? (now - since) / 1000 : 0);
                 });
            break;
        default:
            break;
    }
}

void InputWatch::report_idle_ms(guint64 idle) {
    // Reaching the threshold exactly is idle: at 60000 ms, 59999 is active and 60000 is not. The
    // threshold must be set here, which callers ensure by checking the generation first.
    report(idle < static_cast<guint64>(threshold_->count()));
}

// Repeated values are passed on too, so changed_ may hear the same state at every poll.
void InputWatch::report(std::optional<bool> active) {
    if (changed_) changed_(active);
}

}  // namespace corvane::gtk
