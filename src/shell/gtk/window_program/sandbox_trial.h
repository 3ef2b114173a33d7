#pragma once
// Whether WebKit's sandbox can hold the web process here. WebKit runs the web process under
// bubblewrap, with xdg-dbus-proxy for its D-Bus connections, and ends it when bubblewrap fails
// (no unprivileged user namespaces, a seccomp or AppArmor rule against them): the window would
// show no page at all. So the sandbox is turned on only after a trial run of bubblewrap worked.
// WebKit's D-Bus proxies listen on sockets in the runtime folder (XDG_RUNTIME_DIR/webkitgtk/); a
// socket path longer than the system takes is cut short, bubblewrap cannot find the proxy's socket
// and WebKit ends the window program: a runtime folder with too long a path keeps the sandbox off.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>

namespace corvane::gtk {

struct SandboxVerdict {
    bool usable = false;
    std::string why_not;  // English, for standard error: what is missing or what failed
};

// One trial run of bubblewrap, started at once; it runs while the caller does other work.
class SandboxTrial {
public:
    // Looks for bwrap and xdg-dbus-proxy in `search_path` (a PATH value), checks that WebKit's
    // proxy sockets fit under `runtime_dir` (GLib's user runtime folder) and starts the trial.
    static SandboxTrial start(const std::string& search_path, const std::string& runtime_dir);

    SandboxTrial(SandboxTrial&& other) noexcept;
    SandboxTrial& operator=(SandboxTrial&&) = delete;
    SandboxTrial(const SandboxTrial&) = delete;
    SandboxTrial& operator=(const SandboxTrial&) = delete;
    // A trial that was not finished is ended and reaped.
    ~SandboxTrial();

    // Waits at most `limit` for the trial; one still running then is ended and counts as failed.
    // Blocks: call it on a worker thread.
    SandboxVerdict finish(std::chrono::milliseconds limit);

private:
    SandboxTrial() = default;

    pid_t pid_ = -1;
    std::string why_not_;  // set when no trial could start
};

// The verdict of the window program: settled once on the worker, read on the main thread when
// the web context is made. Says once on standard error when the pages go without the sandbox.
class WebSandbox {
public:
    void settle(const SandboxVerdict& verdict);
    bool usable() const { return usable_.load(); }

private:
    std::atomic<bool> usable_{false};
    std::atomic<bool> settled_{false};
};

}  // namespace corvane::gtk
