#pragma once
// The TCP socket tables Linux shows in /proc/net/tcp and /proc/net/tcp6, read defensively, and
// the owner of a socket found in them.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/socket_owner.h"

namespace corvane::proc_net_tcp {

// An IPv6 address in network byte order; an IPv4 address is held as ::ffff:a.b.c.d, so that a
// connection shows the same way in both tables.
using Address = std::array<std::uint8_t, 16>;

struct Endpoint {
    Address address{};
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

struct Row {
    Endpoint local;
    Endpoint remote;
    int state = 0;  // the kernel's TCP state: 0x0A listening, 0x06 time-wait, ...
    std::uint32_t uid = 0;
    bool operator==(const Row&) const = default;
};

inline constexpr int LISTEN = 0x0A;
inline constexpr int TIME_WAIT = 0x06;  // has no owner any more; the table shows uid 0

// The rows of either table. A line that does not read as a row (the heading, a cut line, bad
// hex) is skipped.
std::vector<Row> parse(std::string_view table);

// An IPv4 address, given as its 4 bytes in network order, as an Address (::ffff:a.b.c.d).
Address v4_mapped(const void* four_bytes);
bool is_v4_mapped(const Address& address);

// "127.0.0.1" or "::1" as an Address; nothing for text that is not an address.
std::optional<Address> address_of(std::string_view ip);

// The owner of the socket whose local end is `peer` and remote end `local`: the far end of a
// connection from `local`. Unknown when no such socket is in the rows.
SocketOwner peer_owner(const std::vector<Row>& rows, const Endpoint& local, const Endpoint& peer, std::uint32_t uid);

// Who holds `at`: the sockets whose local end is `at`, or the wildcard address of a family that
// takes connections to `at`, with its port. OtherUser when any of them is not `uid`'s, ThisUser
// when one of them listens and all are `uid`'s, Unknown when none listens.
SocketOwner holder(const std::vector<Row>& rows, const Endpoint& at, std::uint32_t uid);

}  // namespace corvane::proc_net_tcp
