/*
 * Starts a child from a list of descriptor actions and spawn attributes, then turns its output
 * into lines. With Stream::Pipe, spawn_child hands back the read end along with the pid; the
 * caller reads it through split_lines, read_lines or drain, and collects the pid through the
 * waiting functions. Waiting and reaping are separate steps, so a caller can still signal the pid
 * or its group between wait_unreaped and reap. The posix_spawn calls answer their error directly
 * while the others leave it in errno; spawn_child turns both into text.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/text.h"

extern char** environ;

namespace corvane {
namespace {

// strerror_r comes in two flavours: GNU answers the text, XSI fills the buffer.
[[maybe_unused]] const char* error_text(const char* gnu_result, const char*) {
    // GNU may answer a text of its own and leave the buffer untouched, so only the result counts.
    return gnu_result;
}
[[maybe_unused]] const char* error_text(int xsi_result, const char* buffer) {
    return xsi_result == 0 ? buffer : "Unknown error";
}

// Both ends close on exec and sit above the standard streams, so a dup2 onto 1 always
// creates a fresh descriptor even when the app was started with its standard streams closed.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
#ifdef __APPLE__
    // macOS has no pipe2: these two get close-on-exec only through the copies made below.
    if (pipe(fds) != 0) return Error{system_error_text(errno)};
#else
    if (pipe2(fds, O_CLOEXEC) != 0) return Error{system_error_text(errno)};
#endif
    UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (auto& end : ends) {
        // Takes the lowest free descriptor from 3 up: ends that came as 0 and 1 may become 3 and
        // 4, and the assignment closes the originals.
        int moved = fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return Error{system_error_text(errno)};
        end = UniqueFd(moved);
    }
    return std::pair{std::move(ends[0]), std::move(ends[1])};
}

// Ties init to destroy, so every early return of spawn_child frees the action list.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
    posix_spawnattr_t attributes;
    Attributes() { posix_spawnattr_init(&attributes); }
    ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

int redirect_to_null(posix_spawn_file_actions_t& actions, int fd) {
    return posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
}

// Only descriptors 0, 1 and 2 reach the child.
int close_app_descriptors(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes, short& flags,
                          const SpawnOptions& options) {
#ifdef __APPLE__
    (void)attributes;
    // With this flag the child keeps only descriptors that a file action names. Standard input and
    // inherited streams must therefore be listed, while a piped or discarded stream is already
    // named by its dup2 or open.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    int rc = posix_spawn_file_actions_addinherit_np(&actions, 0);
    if (rc == 0 && options.out == Stream::Inherit) rc = posix_spawn_file_actions_addinherit_np(&actions, 1);
    if (rc == 0 && options.err == Stream::Inherit) rc = posix_spawn_file_actions_addinherit_np(&actions, 2);
    return rc;
#else
    (void)attributes;
    (void)flags;
    (void)options;
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
}

}  // namespace

std::string system_error_text(int error) {
    char buffer[256] = {};
    return error_text(strerror_r(error, buffer, sizeof buffer), buffer);
}

// Without the self check, moving an object onto itself would close its descriptor and leave -1.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

Result<Child> spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return Error{system_error_text(EINVAL)};
    UniqueFd read_end, write_end;
    if (options.out == Stream::Pipe) {
        auto pipe = make_pipe();
        if (!pipe) return Error{pipe.error()};
        read_end = std::move(pipe.value().first);
        write_end = std::move(pipe.value().second);
    }

    FileActions actions;
    Attributes attributes;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    int rc = 0;
    // Actions run in the child in the order they are added. The pipe's write end is 3 or higher,
    // so this dup2 must come before the closing of everything from 3 up, or there would be nothing
    // left to copy.
    if (options.out == Stream::Pipe) rc = posix_spawn_file_actions_adddup2(&actions.actions, write_end.get(), 1);
    if (rc == 0 && options.out == Stream::Null) rc = redirect_to_null(actions.actions, 1);
    if (rc == 0 && options.err == Stream::Null) rc = redirect_to_null(actions.actions, 2);
    if (rc == 0) rc = close_app_descriptors(actions.actions, attributes.attributes, flags, options);

    // A clean signal state: nothing blocked, and a closed output pipe ends the child as it would
    // in a terminal instead of failing its writes.
    sigset_t none, pipe_signal;
    sigemptyset(&none);
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes.attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes.attributes, &pipe_signal);
    if (rc == 0 && options.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        rc = posix_spawnattr_setpgroup(&attributes.attributes, 0);
    }
    // Set last, because the steps above still add bits to flags.
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes.attributes, flags);
    if (rc != 0) return Error{system_error_text(rc)};

    // The pointers borrow the strings of argv, which outlive the call; the closing nullptr marks
    // the end of the list.
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawn(&pid, raw[0], &actions.actions, &attributes.attributes, raw.data(), environ);
    if (rc != 0) return Error{system_error_text(rc)};
    // write_end closes on return, leaving the child's side as the writer. If the app kept it open,
    // reading the pipe would never reach its end.
    return Child{pid, std::move(read_end)};
}

ChildEnd wait_unreaped(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return {};
    }
    // Only a normal exit has a code, cut to its low eight bits: 259 becomes 3. Any other end, such
    // as a signal, counts as waited but without a code.
    if (info.si_code == CLD_EXITED) return {true, info.si_status & 0xff};
    return {true, std::nullopt};
}

int wait_for_exit(pid_t pid) {
    return wait_unreaped(pid).exit_code.value_or(-1);
}

void reap(pid_t pid) {
    // Only an interrupted wait is tried again; another error, such as ECHILD for a pid already
    // collected, ends the loop.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

int wait_and_reap(pid_t pid) {
    int code = wait_for_exit(pid);
    reap(pid);
    return code;
}

void reap_when_done(pid_t pid) {
    try {
        std::thread([pid] { reap(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until the app exits, which harms nothing.
    }
}

void split_lines(int fd, const std::function<bool(std::string& line)>& on_line) {
    char buffer[8192];
    std::string line;
    // on_line may move the text out, since clear() makes the string usable again either way.
    auto deliver = [&] {
        bool more = on_line(line);
        line.clear();
        return more;
    };
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            // A failed read drops the partial line; only a real end of input reaches the delivery
            // after the loop.
            return;
        }
        if (count == 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(count));
        for (auto end = chunk.find('\n'); end != std::string_view::npos; end = chunk.find('\n')) {
            line.append(chunk.substr(0, end));
            chunk.remove_prefix(end + 1);
            // Checked on the joined line, not the chunk, as CR and LF may arrive apart: "ab\r"
            // then "\ncd" gives "ab", and "cd" stays for the next round.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!deliver()) return;
        }
        line.append(chunk);
    }
    if (!line.empty()) deliver();
}

void read_lines(int fd, const std::function<void(std::string line)>& on_line) {
    split_lines(fd, [&](std::string& line) {
        if (!is_valid_utf8(line)) return false;
        on_line(std::move(line));
        return true;
    });
}

void drain(int fd) {
    char buffer[8192];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
    }
}

}  // namespace corvane
