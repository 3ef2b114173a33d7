#pragma once
// Whose program is at the other end of a loopback connection. Any local user may listen on a
// loopback port that is free, for instance the engine's while the engine is stopped, so the app
// sends the engine token, and trusts pages, only where this user's own program listens.
//
// Linux asks the kernel over netlink (sock_diag), or reads /proc/net/tcp and /proc/net/tcp6 where
// netlink does not answer (socket_owner_linux.cpp). A macOS
// backend would use libproc: proc_listpids for this user's processes, proc_pidinfo with
// PROC_PIDLISTFDS and proc_pidfdinfo with PROC_PIDFDSOCKETINFO to find the socket whose local
// address is the port (and, for a connection, whose foreign address is our end); a socket that no
// process of this user holds belongs to another user (macOS does not show other users' sockets to
// proc_pidfdinfo). LOCAL_PEERCRED names the peer of Unix-domain sockets only, not of TCP.
#include <cstdint>
#include <string_view>

namespace corvane {

enum class SocketOwner {
    ThisUser,
    OtherUser,
    Unknown,  // no such socket, or its owner cannot be read
};

// The owner of the socket at the far end of this process's connection from local_ip:local_port
// to peer_ip:peer_port (addresses as text, "127.0.0.1" or "::1").
SocketOwner connection_peer_owner(std::string_view local_ip, std::uint16_t local_port, std::string_view peer_ip,
                                  std::uint16_t peer_port);

// Who holds ip:port, that is the program a connection there reaches: ThisUser when this user's
// program listens there and every socket on it (the listener and the connections it took) is
// this user's; OtherUser when any of them is another user's; Unknown when nothing listens.
SocketOwner port_holder(std::string_view ip, std::uint16_t port);

// Whether `ip` is a loopback address (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104).
bool is_loopback_ip(std::string_view ip);

// Whether a page at `uri` can be trusted as this user's: true unless its host is a loopback
// address (or "localhost") whose port is not held by this user.
bool served_by_this_user(std::string_view uri);

}  // namespace corvane
