#pragma once
// One running copy per user. The first launch owns the D-Bus name of the app's identifier; a
// later launch hands its arguments and working folder to that copy and ends. The running copy
// answers on a thread of its own, so a busy main thread does not keep a second launch waiting.
// Every call has a time limit: a launch that cannot reach the running copy goes on alone.
//
// A launch also hands over the activation token the desktop gave it (XDG_ACTIVATION_TOKEN, or
// DESKTOP_STARTUP_ID on X11), so the running copy may raise its window in its stead. The token
// travels in a second method beside the first one's (argv, cwd): a copy of an older version
// still understands a newer launch, and a newer copy an older launch.
//
// A third method, Quit, asks the running copy to end as its tray menu's Quit would: the per-user
// installer uses it before it replaces the bundle that the copy runs from.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace corvane::gtk {

class SingleInstance {
public:
    // `activation_token` is empty when the launch had none.
    using SecondLaunch = std::function<void(const std::vector<std::string>& argv, const std::string& cwd,
                                            const std::string& activation_token)>;

    enum class Outcome {
        Primary,     // this copy runs and receives later launches
        HandedOver,  // another copy got the arguments; this one ends
        Alone,       // no D-Bus session or no answer: this copy runs without the name
    };

    using QuitRequested = std::function<void()>;

    SingleInstance(std::string identifier, SecondLaunch second_launch, QuitRequested quit_requested = {});
    ~SingleInstance();  // gives the name up
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Outcome start(const std::vector<std::string>& argv);
    // Gives the name up now, before the program replaces itself.
    void release();

private:
    bool serve();
    void stop_serving();
    enum class Claim { Owner, Taken, Failed };
    Claim claim_name();
    enum class Handover { Done, OwnerGone, Failed };
    Handover hand_over(const std::vector<std::string>& argv);
    GVariant* call_running_copy(const char* method, GVariant* parameters, GError** error);
    static void on_method_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               gpointer self);

    std::string name_;
    std::string object_path_;
    std::string interface_;
    SecondLaunch second_launch_;
    QuitRequested quit_requested_;
    GDBusConnection* connection_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint registration_ = 0;
    std::thread thread_;
};

}  // namespace corvane::gtk
