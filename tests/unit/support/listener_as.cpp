/*
 * Runs a small HTTP listener in a forked child, tied to the test by three pipes. The child takes
 * on the wanted user, binds, and sends its port through `ready`; the constructor waits for that.
 * It then serves connections one after another and copies the bytes it reads into `report`.
 * Closing the parent's end of `stop` ends the child, after which stop() collects what was
 * reported.
 */
#include "support/listener_as.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace corvane::testing {
namespace {

// Content-Length must match the body: {"code":"c"} is 12 bytes. Change both together.
constexpr const char ANSWER[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    "{\"code\":\"c\"}";

// Groups and group id go first, because a process that has given up root may no longer change
// them. Setting the real, effective and saved ids leaves no way back. The group id gets the same
// number as the user id.
bool become(uid_t uid) {
    if (uid == getuid()) return true;
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0;
}

int listen_on(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) return -1;
    return fd;
}

// One connection: reads until the request's head has come (or 2 s of quiet, or the client
// closed), reports the bytes, answers.
void serve(int connection, int report) {
    char buffer[4096];
    std::size_t total = 0;
    // Holds the last four bytes across reads, so a blank line split as "\r\n" and "\r\n" over two
    // reads is still found.
    char tail[4] = {0, 0, 0, 0};
    for (;;) {
        pollfd wait{connection, POLLIN, 0};
        if (poll(&wait, 1, 2000) <= 0) break;
        ssize_t got = read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        // Bytes are reported before the answer is sent, so a client that has its answer knows the
        // request's head is already in the pipe.
        if (write(report, buffer, static_cast<std::size_t>(got)) < 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            std::memmove(tail, tail + 1, 3);
            tail[3] = buffer[i];
        }
        total += static_cast<std::size_t>(got);
        if (std::memcmp(tail, "\r\n\r\n", 4) == 0) {
            // A body, if one was announced, is small: let it arrive, then answer.
            if (poll(&wait, 1, 50) > 0 && (got = read(connection, buffer, sizeof buffer)) > 0)
                (void)!write(report, buffer, static_cast<std::size_t>(got));
            (void)!send(connection, ANSWER, sizeof ANSWER - 1, MSG_NOSIGNAL);
            break;
        }
    }
    close(connection);
}

[[noreturn]] void run_child(uid_t uid, std::uint16_t port, int ready, int stop, int report) {
    int listener = become(uid) ? listen_on(port) : -1;
    std::uint16_t bound = 0;
    if (listener >= 0) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // With port 0 the kernel picks the port, so the real number has to be asked for after
        // binding.
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // If no listener came up, `bound` stays 0 and is still sent, which the parent sees as not
        // started.
        bound = ntohs(address.sin_port);
    }
    (void)!write(ready, &bound, sizeof bound);
    close(ready);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process.
    if (listener < 0) _exit(1);
    for (;;) {
        pollfd waits[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
        // Nothing is written to `stop`; closing its other end shows up as a hang-up in revents,
        // which is why the test is for a nonzero value. The child also ends after 10 s without a
        // connection.
        if (poll(waits, 2, 10000) <= 0 || waits[1].revents) _exit(0);
        int connection = accept(listener, nullptr, nullptr);
        if (connection >= 0) serve(connection, report);
    }
}

}  // namespace

ListenerAs::ListenerAs(uid_t uid, std::uint16_t port) {
    int ready[2], stop[2], report[2];
    if (pipe(ready) != 0) return;
    if (pipe(stop) != 0) return;
    if (pipe(report) != 0) return;
    child_ = fork();
    if (child_ == 0) {
        // Only its own pipes: a copy of another listener's pipe or of a test's server socket
        // would keep those open after their owners close them.
        long last = std::min(sysconf(_SC_OPEN_MAX), 65536L);
        for (int fd = 3; fd < last; ++fd)
            if (fd != ready[1] && fd != stop[0] && fd != report[1]) close(fd);
        run_child(uid, port, ready[1], stop[0], report[1]);
    }
    // The parent must drop its copies of the child's ends. Otherwise the read of `ready` would
    // hang if the child died early, and the read in stop() would never see the end of `report`.
    close(ready[1]);
    close(stop[0]);
    close(report[1]);
    stop_fd_ = stop[1];
    report_fd_ = report[0];
    std::uint16_t bound = 0;
    // Blocks until the child is listening or has failed, so a client can connect as soon as the
    // constructor returns.
    if (child_ > 0 && read(ready[0], &bound, sizeof bound) == sizeof bound) port_ = bound;
    close(ready[0]);
}

std::string ListenerAs::stop() {
    if (child_ > 0) {
        // The order matters: closing tells the child to end, reading to the end empties the pipe,
        // and then the child is reaped. Waiting first could hang on a child blocked by a full
        // pipe. Setting child_ to -1 makes a second call, such as the destructor's, just return
        // the same bytes.
        close(stop_fd_);
        char buffer[4096];
        ssize_t got;
        while ((got = read(report_fd_, buffer, sizeof buffer)) > 0)
            received_.append(buffer, static_cast<std::size_t>(got));
        waitpid(child_, nullptr, 0);
        close(report_fd_);
        child_ = -1;
    }
    return received_;
}

ListenerAs::~ListenerAs() {
    stop();
}

}  // namespace corvane::testing
