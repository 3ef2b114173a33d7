/*
 * Decides whether an address points at this machine and, if so, whether this user's program holds
 * its port. The address is parsed first, and only loopback hosts lead to a port lookup.
 */
#include "base/socket_owner.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "base/origin.h"

namespace corvane {

bool is_loopback_ip(std::string_view ip) {
    if (ip.find('\0') != std::string_view::npos) return false;
    std::string text(ip);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return bytes[0] == 127;
    if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
    // Both patterns are in network byte order, as inet_pton writes them.
    static constexpr unsigned char LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(bytes, bytes + 16, LOOPBACK)) return true;
    return std::equal(bytes, bytes + 12, MAPPED) && bytes[12] == 127;
}

bool served_by_this_user(std::string_view uri) {
    auto origin = parse_origin(uri);
    if (!origin || origin->port <= 0) return true;
    // "localhost" may reach either loopback address: both must be this user's or free.
    if (origin->host == "localhost") {
        // With the IPv4 side ThisUser and the IPv6 side Unknown the answer is true; with both
        // Unknown it is false, since nobody is known to listen.
        auto v4 = port_holder("127.0.0.1", static_cast<std::uint16_t>(origin->port));
        auto v6 = port_holder("::1", static_cast<std::uint16_t>(origin->port));
        bool none_foreign = v4 != SocketOwner::OtherUser && v6 != SocketOwner::OtherUser;
        return none_foreign && (v4 == SocketOwner::ThisUser || v6 == SocketOwner::ThisUser);
    }
    if (!is_loopback_ip(origin->host)) return true;
    // Unknown counts as not this user's.
    return port_holder(origin->host, static_cast<std::uint16_t>(origin->port)) == SocketOwner::ThisUser;
}

}  // namespace corvane
