// The kernel's answer over netlink names the same sockets, ends, states and owners as its /proc
// tables, for a port and for one connection: checked on real sockets, both families, a listener
// and the connection it took.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "base/child_process.h"
#include "base/proc_net_tcp.h"
#include "base/sock_diag.h"

namespace corvane {
namespace {

using proc_net_tcp::Row;

// Matches on the local port only, so for a listener it finds the listening socket and the
// connections it accepted. The client's own end of such a connection has this port as its remote
// one and is left out. Both tables are read because an IPv6 listener and what it accepts, even
// from an IPv4 client, are listed in tcp6.
std::vector<Row> proc_rows_on(std::uint16_t port) {
    std::vector<Row> found;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(path);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (const auto& row : proc_net_tcp::parse(text)) {
            // Connections already closed can linger in TIME_WAIT and would add rows beyond the
            // live sockets that the test counts.
            if (row.local.port == port && row.state != proc_net_tcp::TIME_WAIT) found.push_back(row);
        }
    }
    return found;
}

// Vector equality depends on order, and the two sources need not list sockets alike. Taking the
// rows by value leaves the caller's vector, and iterators into it, untouched.
std::vector<Row> sorted(std::vector<Row> rows) {
    auto key = [](const Row& row) {
        // The tuple holds references into the row and compares from left to right, so state and
        // uid only decide between rows with the same ends.
        return std::tie(row.local.address, row.local.port, row.remote.address, row.remote.port, row.state, row.uid);
    };
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
    return rows;
}

// A listener on `ip` (an IPv6 listener on "::" takes IPv4 too), one connection to it from
// `client_ip`, and that connection accepted.
struct Sockets {
    UniqueFd listener, client, accepted;
    // Stays or goes back to 0 when the listener or the connection could not be set up; the test
    // reads that as a skip or a failure.
    std::uint16_t port = 0;

    Sockets(int family, const char* ip, const char* client_ip) {
        listener = UniqueFd(socket(family, SOCK_STREAM, 0));
        sockaddr_storage address = address_of(family, ip, 0);
        // Starts as the length bind needs for this family, and is then passed to getsockname,
        // which reads it as the buffer size and writes back the length used.
        socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // The backlog lets the kernel finish the handshake before accept is called, so one thread
        // can connect and then accept.
        if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener.get(), 4) != 0)
            return;
        // The bind asked for port 0, so the number the kernel picked is known only from here on,
        // and the client needs it.
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
        int client_family = std::string(client_ip).find(':') == std::string::npos ? AF_INET : AF_INET6;
        client = UniqueFd(socket(client_family, SOCK_STREAM, 0));
        sockaddr_storage target = address_of(client_family, client_ip, port);
        socklen_t target_size = client_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (connect(client.get(), reinterpret_cast<sockaddr*>(&target), target_size) != 0) port = 0;
        accepted = UniqueFd(accept(listener.get(), nullptr, nullptr));
    }

    static sockaddr_storage address_of(int family, const char* ip, std::uint16_t port) {
        // Zeroed first, so the IPv6 flow and scope fields, which are not set below, are 0.
        sockaddr_storage storage{};
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            inet_pton(AF_INET, ip, &v4.sin_addr);
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            inet_pton(AF_INET6, ip, &v6.sin6_addr);
        }
        return storage;
    }
};

TEST(SockDiag, NamesTheSocketsOnAPortAsTheProcTablesDo) {
    struct Case {
        const char* name;
        int family;
        const char* listen_ip;
        const char* client_ip;
    };
    const Case cases[] = {
        {"IPv4 loopback", AF_INET, "127.0.0.1", "127.0.0.1"},
        {"IPv6 loopback", AF_INET6, "::1", "::1"},
        {"IPv6 wildcard taking IPv4", AF_INET6, "::", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        Sockets sockets(c.family, c.listen_ip, c.client_ip);
        // A failed IPv6 setup only skips its case, while a failed IPv4 setup reaches the assertion
        // below and ends the test.
        if (sockets.port == 0 && c.family == AF_INET6) {
            std::printf("%s: skipped, no IPv6 here\n", c.name);
            continue;
        }
        ASSERT_NE(sockets.port, 0) << c.name;
        auto asked = sock_diag::tcp_sockets_on_port(sockets.port);
        ASSERT_TRUE(asked) << c.name << ": the kernel did not answer over netlink";
        auto read = proc_rows_on(sockets.port);
        // One row in LISTEN and one for the accepted socket.
        EXPECT_EQ(read.size(), 2u) << c.name << ": the listener and the connection it took";
        EXPECT_EQ(sorted(*asked), sorted(read)) << c.name;
        // The comparison above would also pass if both sources were wrong in the same way; this
        // ties the answer to a state and a uid the test knows.
        bool listens = std::any_of(asked->begin(), asked->end(), [](const Row& row) {
            return row.state == proc_net_tcp::LISTEN && row.uid == getuid();
        });
        EXPECT_TRUE(listens) << c.name;

        // The client's own connection, looked up from its ends: the socket the listener took.
        auto taken =
            std::find_if(read.begin(), read.end(), [](const Row& row) { return row.state != proc_net_tcp::LISTEN; });
        ASSERT_NE(taken, read.end()) << c.name;
        // The ends are given as the accepted socket sees them: local is the listener's port,
        // remote is the client's.
        auto between = sock_diag::tcp_socket_between(taken->local, taken->remote);
        ASSERT_TRUE(between) << c.name;
        EXPECT_EQ(*between, *taken) << c.name;
        // Ends no socket has: nothing, not the listener the kernel's lookup falls back to.
        proc_net_tcp::Endpoint nobody = taken->remote;
        // XOR with a nonzero value cannot give the same port back: 40000 (0x9C40) becomes 51477
        // (0xC915).
        nobody.port = static_cast<std::uint16_t>(nobody.port ^ 0x5555);
        EXPECT_FALSE(sock_diag::tcp_socket_between(taken->local, nobody)) << c.name;
    }
}

TEST(SockDiag, APortNobodyListensOnAnyMoreHasNoSockets) {
    UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_storage address = Sockets::address_of(AF_INET, "127.0.0.1", 0);
    socklen_t size = sizeof(sockaddr_in);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener.get(), 4), 0);
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size);
    std::uint16_t port = ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    // No answer counts as an empty list here, so it fails the size check instead of dereferencing
    // an empty optional.
    ASSERT_EQ(sock_diag::tcp_sockets_on_port(port).value_or(std::vector<Row>{}).size(), 1u);
    // No client ever connected, so closing the listener leaves no connection behind on the port.
    listener.reset();
    auto asked = sock_diag::tcp_sockets_on_port(port);
    // An empty list must be the kernel's answer, not the lack of one.
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->empty()) << asked->size() << " sockets left on a closed port";
}

}  // namespace
}  // namespace corvane
