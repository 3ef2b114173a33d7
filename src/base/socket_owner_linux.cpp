// The Linux way of telling whose socket is at the other end: the owner the kernel keeps with each
// TCP socket, asked for over netlink, or read from /proc/net/tcp where netlink does not answer.
// Asked anew for every question; neither way ever blocks for long.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/proc_net_tcp.h"
#include "base/sock_diag.h"
#include "base/socket_owner.h"

namespace corvane {
namespace {

// Both tables: an IPv4 connection can end at an IPv6 socket that takes IPv4 too. A table that
// cannot be read adds nothing, which leaves the answer Unknown rather than trusting.
std::vector<proc_net_tcp::Row> proc_rows() {
    std::vector<proc_net_tcp::Row> rows;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(path, std::ios::binary);
        if (!file) continue;
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        auto more = proc_net_tcp::parse(text);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

}  // namespace

SocketOwner connection_peer_owner(std::string_view local_ip, std::uint16_t local_port, std::string_view peer_ip,
                                  std::uint16_t peer_port) {
    auto local = proc_net_tcp::address_of(local_ip);
    auto peer = proc_net_tcp::address_of(peer_ip);
    if (!local || !peer) return SocketOwner::Unknown;
    proc_net_tcp::Endpoint ours{*local, local_port}, theirs{*peer, peer_port};
    auto socket = sock_diag::tcp_socket_between(theirs, ours);
    auto rows = socket ? std::vector<proc_net_tcp::Row>{*socket} : proc_rows();
    return proc_net_tcp::peer_owner(rows, ours, theirs, getuid());
}

SocketOwner port_holder(std::string_view ip, std::uint16_t port) {
    auto address = proc_net_tcp::address_of(ip);
    if (!address) return SocketOwner::Unknown;
    auto rows = sock_diag::tcp_sockets_on_port(port);
    return proc_net_tcp::holder(rows ? *rows : proc_rows(), {*address, port}, getuid());
}

}  // namespace corvane
