#pragma once
// The kernel's TCP sockets asked for over netlink (NETLINK_SOCK_DIAG), in the rows that
// /proc/net/tcp and /proc/net/tcp6 give. Reading those tables, or asking for every socket on a
// port, walks the whole connection table, a few milliseconds on a machine with much memory; the
// socket of one connection is looked up in its hash bucket, which is what a status poll needs.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/proc_net_tcp.h"

namespace corvane::sock_diag {

// The TCP sockets of both families whose local port is `port`, but for those in time-wait (which
// have no owner any more). Nothing when the kernel does not answer in full within a second, or
// answers with an error (a kernel without sock_diag or its TCP part, a sandbox that forbids
// netlink): the caller then reads /proc instead.
std::optional<std::vector<proc_net_tcp::Row>> tcp_sockets_on_port(std::uint16_t port);

// The TCP socket whose local end is `local` and remote end `remote` (the other side's socket of
// one's own connection). Nothing when the kernel does not name that very socket: there is none,
// or the kernel does not answer (its "no such socket" and "no such table" are the same error), so
// the caller reads /proc instead, which tells the two apart.
std::optional<proc_net_tcp::Row> tcp_socket_between(const proc_net_tcp::Endpoint& local,
                                                    const proc_net_tcp::Endpoint& remote);

}  // namespace corvane::sock_diag
