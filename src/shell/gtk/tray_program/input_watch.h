#pragma once
// Whether the user is at the computer: input within a threshold. Measured inside the user's
// session from the desktop's own idle source, the first that answers of:
//   1. GNOME's org.gnome.Mutter.IdleMonitor (watches: no polling),
//   2. org.freedesktop.ScreenSaver.GetSessionIdleTime (KDE and others),
//   3. the X11 screen-saver extension, on an X11 display,
//   4. logind's IdleHint of this session (system bus).
// Sources without watches are asked at most every 10 s. Every D-Bus call is asynchronous. With no
// source the answer is "cannot tell", said once on standard error. Main thread only.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>

namespace corvane::gtk {

class InputWatch {
public:
    explicit InputWatch(std::function<void(std::optional<bool> active)> changed) : changed_(std::move(changed)) {}
    ~InputWatch();
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;

    // Starts or changes the threshold; nothing stops asking.
    void set_threshold(std::optional<std::chrono::milliseconds> threshold);

private:
    enum class Source { Unknown, Probing, Mutter, ScreenSaver, X11, Logind, None };

    void probe(Source next);
    void start_source();
    void stop_source();
    void report(std::optional<bool> active);
    void report_idle_ms(guint64 idle);
    // Mutter
    void add_mutter_watch(bool user_active);
    void on_watch_fired(guint id);
    // Polled sources
    void schedule_poll();
    void poll();
    void call(GBusType bus, const char* name, const char* path, const char* interface, const char* method,
              GVariant* parameters, std::function<void(GVariant* reply)> answer);

    std::function<void(std::optional<bool>)> changed_;
    std::optional<std::chrono::milliseconds> threshold_;
    Source source_ = Source::Unknown;
    GCancellable* cancellable_ = g_cancellable_new();
    GDBusConnection* session_ = nullptr;  // for Mutter's signal
    guint signal_ = 0;
    guint idle_watch_ = 0;
    guint active_watch_ = 0;
    guint timer_ = 0;
    unsigned generation_ = 0;  // answers of an earlier threshold are dropped
    bool said_missing_ = false;
};

}  // namespace corvane::gtk
