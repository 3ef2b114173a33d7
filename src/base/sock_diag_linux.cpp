#include "base/sock_diag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/child_process.h"

namespace corvane::sock_diag {
namespace {

constexpr std::uint32_t ALL_STATES = 0xFFF;
constexpr std::uint32_t TIME_WAIT_STATE = 1u << proc_net_tcp::TIME_WAIT;
// A dump of a busy machine's sockets is many messages; more than this is not an answer.
constexpr int MAX_RECEIVES = 4096;
constexpr std::size_t RECEIVE_BUFFER = 32u << 10;

proc_net_tcp::Address address_of(std::uint8_t family, const std::uint32_t (&words)[4]) {
    if (family == AF_INET) return proc_net_tcp::v4_mapped(&words[0]);  // as the /proc tables are read
    proc_net_tcp::Address address{};
    std::memcpy(address.data(), words, 16);
    return address;
}

struct Question {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

Question question(std::uint8_t family, std::uint32_t sequence, std::uint16_t flags) {
    Question message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | flags;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ALL_STATES & ~TIME_WAIT_STATE;
    message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return message;
}

bool ask(int fd, const Question& message) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
           static_cast<ssize_t>(sizeof message);
}

// What one message of an answer says: a socket (kept in `rows` when it is on `port`), the end, or
// a failure (any error: the kernel says "no such socket" and "no such table" alike).
enum class Part { More, Done, Failed };

Part take_message(const nlmsghdr* header, std::uint32_t sequence, std::uint16_t port,
                  std::vector<proc_net_tcp::Row>& rows) {
    if (header->nlmsg_seq != sequence) return Part::More;  // not an answer to this question
    if (header->nlmsg_type == NLMSG_DONE) return Part::Done;
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return Part::Failed;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return Part::Failed;
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (ntohs(socket->id.idiag_sport) != port || socket->idiag_state == proc_net_tcp::TIME_WAIT) return Part::More;
    if (socket->idiag_family != AF_INET && socket->idiag_family != AF_INET6) return Part::More;
    rows.push_back({{address_of(socket->idiag_family, socket->id.idiag_src), ntohs(socket->id.idiag_sport)},
                    {address_of(socket->idiag_family, socket->id.idiag_dst), ntohs(socket->id.idiag_dport)},
                    socket->idiag_state,
                    socket->idiag_uid});
    return Part::More;
}

// Reads the answer to question `sequence` until its end; false when it failed or did not come.
// A single socket's answer has no end message: `single` stops after its one message.
bool take_answer(int fd, std::uint32_t sequence, std::uint16_t port, std::vector<proc_net_tcp::Row>& rows,
                 bool single) {
    alignas(nlmsghdr) char buffer[RECEIVE_BUFFER];
    for (int receive = 0; receive < MAX_RECEIVES; ++receive) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // an error, or no answer within the socket's time limit
        auto left = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            Part part = take_message(header, sequence, port, rows);
            if (part == Part::Done) return true;
            if (part == Part::Failed) return false;
            if (single && header->nlmsg_seq == sequence) return true;
        }
    }
    return false;
}

UniqueFd open_diag_socket() {
    UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) return fd;
    timeval limit{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// An address as the kernel's socket id holds it: IPv4 in the first word, IPv6 whole.
void put_address(const proc_net_tcp::Address& address, bool v4, std::uint32_t (&words)[4]) {
    if (v4)
        std::memcpy(&words[0], address.data() + 12, 4);
    else
        std::memcpy(words, address.data(), 16);
}

}  // namespace

std::optional<std::vector<proc_net_tcp::Row>> tcp_sockets_on_port(std::uint16_t port) {
    UniqueFd fd = open_diag_socket();
    if (fd.get() < 0) return std::nullopt;
    std::vector<proc_net_tcp::Row> rows;
    std::uint32_t sequence = 1;
    for (std::uint8_t family : {AF_INET, AF_INET6}) {
        if (!ask(fd.get(), question(family, sequence, NLM_F_DUMP))) return std::nullopt;
        if (!take_answer(fd.get(), sequence++, port, rows, false)) return std::nullopt;
    }
    return rows;
}

std::optional<proc_net_tcp::Row> tcp_socket_between(const proc_net_tcp::Endpoint& local,
                                                    const proc_net_tcp::Endpoint& remote) {
    UniqueFd fd = open_diag_socket();
    if (fd.get() < 0) return std::nullopt;
    // An IPv4 connection is looked up as IPv4, also when an IPv6 socket that takes IPv4 holds it.
    bool v4 = proc_net_tcp::is_v4_mapped(local.address) && proc_net_tcp::is_v4_mapped(remote.address);
    Question message = question(v4 ? AF_INET : AF_INET6, 1, 0);
    put_address(local.address, v4, message.request.id.idiag_src);
    put_address(remote.address, v4, message.request.id.idiag_dst);
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    std::vector<proc_net_tcp::Row> rows;
    if (!ask(fd.get(), message) || !take_answer(fd.get(), 1, local.port, rows, true)) return std::nullopt;
    // The kernel's lookup falls back to the port's listener when no connection matches.
    if (rows.size() != 1 || !(rows[0].local == local) || !(rows[0].remote == remote)) return std::nullopt;
    return rows[0];
}

}  // namespace corvane::sock_diag
