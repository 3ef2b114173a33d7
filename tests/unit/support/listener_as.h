#pragma once
// A loopback HTTP listener in a process of its own that runs as a given user: what another user
// of the computer could start on a free port. It writes down every byte it receives and answers
// each request with {"code":"c"}.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace corvane::testing {

inline constexpr uid_t NOBODY = 65534;

class ListenerAs {
public:
    // Listens on 127.0.0.1, on `port` or a free one when it is 0. Check started() before use:
    // running as another user needs root.
    explicit ListenerAs(uid_t uid, std::uint16_t port = 0);
    ~ListenerAs();
    ListenerAs(const ListenerAs&) = delete;
    ListenerAs& operator=(const ListenerAs&) = delete;

    bool started() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Ends the listener and answers everything it received.
    std::string stop();

private:
    pid_t child_ = -1;
    std::uint16_t port_ = 0;
    int stop_fd_ = -1;    // closing it ends the child
    int report_fd_ = -1;  // what the child received
    std::string received_;
};

}  // namespace corvane::testing
