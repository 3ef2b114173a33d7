/*
 * Turns the text of a kernel TCP table into rows and works out from such rows whose socket sits at
 * an endpoint. Parsing goes from table to line to field to number, and a failure at any level
 * drops that one line. Addresses end up as 16 bytes, IPv4 in its mapped form, so table rows and
 * addresses read from text compare with plain equality. The two owner lookups only scan the rows
 * handed to them, and nothing is kept between calls.
 */
#include "base/proc_net_tcp.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string>

namespace corvane::proc_net_tcp {
namespace {

constexpr Address V4_MAPPED_ANY = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
constexpr Address V6_ANY = {};

template <class Number>
std::optional<Number> hex_number(std::string_view text) {
    Number value{};
    // Two hex digits a byte at most: as a 16-bit port "1F8D" reads as 8077, while "01F8D" is
    // refused although its value would fit.
    if (text.empty() || text.size() > 2 * sizeof(Number)) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops at the first character that is no digit without reporting an error, so
    // "1F8G" is caught only by the check of where it stopped.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The kernel prints an address as 32-bit words in the machine's byte order; read back as words,
// their bytes are the address in network order again.
std::optional<Address> table_address(std::string_view hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    Address address{};
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        auto value = hex_number<std::uint32_t>(hex.substr(word * 8, 8));
        if (!value) return std::nullopt;
        // On a little-endian machine "0100007F" is the number 0x0100007F, which lies in memory as
        // 7F 00 00 01, that is 127.0.0.1.
        std::memcpy(address.data() + word * 4, &*value, 4);
    }
    return hex.size() == 8 ? v4_mapped(address.data()) : address;
}

// "0100007F:1F8D"
std::optional<Endpoint> table_endpoint(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto address = table_address(text.substr(0, colon));
    auto port = hex_number<std::uint16_t>(text.substr(colon + 1));
    if (!address || !port) return std::nullopt;
    return Endpoint{*address, *port};
}

// A run of blanks counts as one separator, so leading padding gives no empty field. The views
// point into `line` and must not outlive its text.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        auto end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = line.size();
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// "  0: 0100007F:1F8D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 ..."
std::optional<Row> parse_row(std::string_view line) {
    auto fields = fields_of(line);
    // The uid is the eighth field, index 7, hence the minimum of 8. The heading fails here because
    // its first word has no colon at the end.
    if (fields.size() < 8 || fields[0].size() < 2 || !fields[0].ends_with(':')) return std::nullopt;
    if (!hex_number<std::uint32_t>(fields[0].substr(0, fields[0].size() - 1))) return std::nullopt;
    auto local = table_endpoint(fields[1]);
    auto remote = table_endpoint(fields[2]);
    auto state = hex_number<std::uint8_t>(fields[3]);
    std::uint32_t uid = 0;
    std::string_view uid_text = fields[7];
    auto [end, error] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid, 10);
    if (!local || !remote || !state || error != std::errc() || end != uid_text.data() + uid_text.size())
        return std::nullopt;
    return Row{*local, *remote, *state, uid};
}

// Whether a socket bound to `bound` takes connections made to `at`: the same address, the IPv4
// wildcard for an IPv4 address, or the IPv6 wildcard (which takes IPv4 too unless it is IPv6
// only, which the tables do not show; counting it errs on the side of distrust).
bool takes_connections_to(const Address& bound, const Address& at) {
    return bound == at || bound == V6_ANY || (bound == V4_MAPPED_ANY && is_v4_mapped(at));
}

}  // namespace

std::vector<Row> parse(std::string_view table) {
    std::vector<Row> rows;
    std::size_t at = 0;
    while (at < table.size()) {
        auto end = table.find('\n', at);
        if (end == std::string_view::npos) end = table.size();
        if (auto row = parse_row(table.substr(at, end - at))) rows.push_back(*row);
        // Steps over the newline. After a last line without one, `at` passes the table's size and
        // the loop ends.
        at = end + 1;
    }
    return rows;
}

Address v4_mapped(const void* four_bytes) {
    Address address{};
    address[10] = address[11] = 0xff;
    std::memcpy(address.data() + 12, four_bytes, 4);
    return address;
}

bool is_v4_mapped(const Address& address) {
    for (int i = 0; i < 10; ++i)
        if (address[i] != 0) return false;
    return address[10] == 0xff && address[11] == 0xff;
}

std::optional<Address> address_of(std::string_view ip) {
    if (ip.empty() || ip.size() > 45 || ip.find('\0') != std::string_view::npos) return std::nullopt;
    std::string text(ip);
    Address address{};
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4_mapped(v4);
    if (inet_pton(AF_INET6, text.c_str(), address.data()) == 1) return address;
    return std::nullopt;
}

SocketOwner peer_owner(const std::vector<Row>& rows, const Endpoint& local, const Endpoint& peer, std::uint32_t uid) {
    for (const auto& row : rows) {
        // The ends are swapped because the row is seen from the far side. When both sockets are on
        // this machine each has its own row, and matching unswapped would find our own socket and
        // report our own uid.
        if (row.state == TIME_WAIT || !(row.local == peer) || !(row.remote == local)) continue;
        return row.uid == uid ? SocketOwner::ThisUser : SocketOwner::OtherUser;
    }
    return SocketOwner::Unknown;
}

SocketOwner holder(const std::vector<Row>& rows, const Endpoint& at, std::uint32_t uid) {
    bool listening = false;
    for (const auto& row : rows) {
        if (row.state == TIME_WAIT || row.local.port != at.port) continue;
        if (!takes_connections_to(row.local.address, at.address)) continue;
        // One foreign socket settles the answer whatever the row order, so a listener of this user
        // seen earlier does not outweigh it. Returning at the first own row instead would miss a
        // foreign one further down.
        if (row.uid != uid) return SocketOwner::OtherUser;
        if (row.state == LISTEN) listening = true;
    }
    return listening ? SocketOwner::ThisUser : SocketOwner::Unknown;
}

}  // namespace corvane::proc_net_tcp
