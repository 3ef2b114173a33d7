#pragma once
// Starting helper programs (the setup script, the removal shell) and reading their output.
// Safe in a multi-threaded process: children are started with posix_spawn, every descriptor of
// the app is closed in the child, and the child's signal mask and SIGPIPE are reset to defaults.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace corvane {

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error);

// Owns a file descriptor and closes it once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

enum class Stream {
    Inherit,  // the app's own
    Pipe,     // a pipe whose read end the app gets (standard output only)
    Null,     // /dev/null
};

struct SpawnOptions {
    Stream out = Stream::Inherit;
    Stream err = Stream::Inherit;
    // The child leads a new process group whose id is its pid, so one signal reaches everything
    // it starts.
    bool new_process_group = false;
};

struct Child {
    pid_t pid = -1;
    UniqueFd out;  // the read end of its standard output, when out is Stream::Pipe
};

// Starts argv[0] (an absolute path, not searched in PATH) with the app's environment, working
// directory and standard input. The error is the system's text.
Result<Child> spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options);

// How a child ended.
struct ChildEnd {
    bool waited = false;           // false when the wait itself failed
    std::optional<int> exit_code;  // 0..255; none when a signal ended it
};

// Waits until the child has ended without reaping it, so its pid (and process group id) cannot
// be reused until reap().
ChildEnd wait_unreaped(pid_t pid);
// The same, as the exit status 0..255, or -1 for a signal or a failed wait.
int wait_for_exit(pid_t pid);
// Collects an ended child.
void reap(pid_t pid);
// wait_for_exit then reap.
int wait_and_reap(pid_t pid);
// Reaps the child on a thread of its own whenever it ends, so it never lingers as a zombie.
void reap_when_done(pid_t pid);

// Reads `fd` through an 8 KiB buffer and calls on_line with each line as it was read, bytes
// unchecked: a line ends at LF, and the LF and one CR just before it are removed; a last line
// without LF counts too. Stops at the end, at the first read error, or when on_line answers false.
// Memory grows with the longest line only.
void split_lines(int fd, const std::function<bool(std::string& line)>& on_line);
// split_lines for text: stops at the first line that is not valid UTF-8 (which is not passed on).
void read_lines(int fd, const std::function<void(std::string line)>& on_line);
// Reads and discards the rest of `fd` until its end or a read error, so a writer is never cut
// short by a closed pipe.
void drain(int fd);

}  // namespace corvane
