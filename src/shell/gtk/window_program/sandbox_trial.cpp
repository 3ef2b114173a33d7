/*
 * Searches the PATH value for two helper programs, measures the runtime folder's path and sets
 * bwrap going on a harmless command, which leaves either a running child or a reason why there is
 * none. The caller gets the trial back without waiting; finish() later polls the child and turns
 * its exit status into a verdict, which settle() publishes through an atomic. The pid in pid_
 * stands for the duty to reap the child: whoever takes it out must wait for it, so finish() and
 * the destructor cannot both do so.
 */
#include "shell/gtk/window_program/sandbox_trial.h"

#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/child_process.h"

namespace corvane::gtk {
namespace {

constexpr auto LOOK_INTERVAL = std::chrono::milliseconds(2);
// The longest socket WebKit makes for its D-Bus proxies, under the runtime folder: the
// accessibility bus's proxy (six random characters).
constexpr std::string_view LONGEST_PROXY_SOCKET = "/webkitgtk/a11y-proxy-XXXXXX";
// The longest path a Unix socket can have: the address's path field, less its closing zero.
constexpr std::size_t SOCKET_PATH_MAX = sizeof(sockaddr_un::sun_path) - 1;

// The first match in list order wins. With "/usr/bin:/bin" (13 characters) the first entry ends at
// 8, the second starts at 9 and ends at 13, and the next start, 14, is past the size and ends the
// loop.
std::optional<std::string> find_program(const std::string& search_path, const std::string& name) {
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string::npos) end = search_path.size();
        std::string dir = search_path.substr(start, end - start);
        // An empty entry or a relative one would depend on the working folder: skipped.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string ended_text(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The negative pid signals the whole process group, which works because start() spawns the child
// in a group of its own. The wait afterwards is repeated when a signal interrupts it, else a
// zombie would remain.
void end_group(pid_t pid) {
    (void)kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

SandboxTrial SandboxTrial::start(const std::string& search_path, const std::string& runtime_dir) {
    SandboxTrial trial;
    auto bwrap = find_program(search_path, "bwrap");
    if (!bwrap) {
        trial.why_not_ = "bwrap is not installed (Debian: bubblewrap)";
        return trial;
    }
    if (!find_program(search_path, "xdg-dbus-proxy")) {
        trial.why_not_ = "xdg-dbus-proxy is not installed (Debian: xdg-dbus-proxy)";
        return trial;
    }
    // On Linux the path field has 108 bytes, so 107 characters are usable; the socket's name takes
    // 28 and leaves 79 for the folder. "/run/user/1000" needs 14 and fits.
    if (runtime_dir.size() + LONGEST_PROXY_SOCKET.size() > SOCKET_PATH_MAX) {
        trial.why_not_ = "the runtime folder's path (XDG_RUNTIME_DIR, " + std::to_string(runtime_dir.size()) +
                         " characters) is too long for WebKit's D-Bus proxy sockets (at most " +
                         std::to_string(SOCKET_PATH_MAX - LONGEST_PROXY_SOCKET.size()) + ")";
        return trial;
    }
    // What WebKit asks of bubblewrap: every namespace, user namespace included.
    SpawnOptions options{Stream::Null, Stream::Null, /*new_process_group=*/true};
    auto child = spawn_child({*bwrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "true"}, options);
    if (!child) {
        trial.why_not_ = "bwrap could not be started: " + child.error();
        return trial;
    }
    trial.pid_ = child.value().pid;
    return trial;
}

// The moved-from trial is left with -1, so its destructor does not kill the child that now belongs
// to this one.
SandboxTrial::SandboxTrial(SandboxTrial&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), why_not_(std::move(other.why_not_)) {}

SandboxTrial::~SandboxTrial() {
    if (pid_ > 0) end_group(pid_);
}

SandboxVerdict SandboxTrial::finish(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return {false, why_not_};
    // Taken out before any waiting: once the child is reaped its number may be given to another
    // process, which the destructor must not signal.
    pid_t pid = std::exchange(pid_, -1);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // With WNOHANG the result is 0 while the child still runs, and the loop goes on to the
        // deadline. The child is looked at before the clock, so one that has already ended counts
        // even with a limit of zero.
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) return {false, "the trial run of bwrap could not be waited for"};
        if (std::chrono::steady_clock::now() >= deadline) {
            end_group(pid);
            return {false, "the trial run of bwrap did not end within " + std::to_string(limit.count()) + " ms"};
        }
        std::this_thread::sleep_for(LOOK_INTERVAL);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, {}};
    return {false, "bwrap cannot make its namespaces here (" + ended_text(status) +
                       "; unprivileged user namespaces may be turned off)"};
}

void WebSandbox::settle(const SandboxVerdict& verdict) {
    usable_.store(verdict.usable);
    // A usable verdict returns before settled_ is touched. The first unusable one finds false
    // there and prints; later ones find true and stay silent.
    if (verdict.usable || settled_.exchange(true)) return;
    std::fprintf(stderr, "corvane-window: web pages run without WebKit's sandbox: %s\n", verdict.why_not.c_str());
}

}  // namespace corvane::gtk
