// Reading the kernel's TCP tables, and whose socket is at the other end of a loopback port.
#include <gtest/gtest.h>

#include <string>

#include "base/proc_net_tcp.h"

namespace corvane::proc_net_tcp {
namespace {

constexpr std::uint32_t ME = 1000;
constexpr std::uint32_t OTHER = 1001;

Endpoint at(const char* ip, std::uint16_t port) {
    auto address = address_of(ip);
    EXPECT_TRUE(address) << ip;
    return {address.value_or(Address{}), port};
}

// Rows as this machine's kernel writes them (x86-64), the uids changed.
const char* TCP = R"(  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 72804 1 00000000e13838e7 100 0 0 10 0
   1: 0100007F:98CE 0100007F:223D 01 00000000:00000000 00:00000000 00000000  1000        0 72806 2 00000000d7c47929 20 0 0 10 -1
   2: 0100007F:223D 0100007F:98CE 01 00000000:00000000 00:00000000 00000000  1000        0 72807 1 00000000185f8c26 20 0 0 10 -1
   3: 0100007F:BA18 0100007F:223E 01 00000000:00000000 00:00000000 00000000  1000        0 72808 2 00000000e395bbe3 20 0 0 10 -1
)";
const char* TCP6 =
    R"(  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 00000000000000000000000000000000:223E 00000000000000000000000000000000:0000 0A 00000000:00000002 00:00000000 00000000  1001        0 72805 3 00000000a7005b60 100 0 0 10 0
   1: 0000000000000000FFFF00000100007F:223E 0000000000000000FFFF00000100007F:BA18 01 00000000:00000000 00:00000000 00000000  1001        0 0 1 00000000e5dea098 20 0 0 10 -1
   2: 00000000000000000000000001000000:96BA 00000000000000000000000001000000:223E 01 00000000:00000000 00:00000000 00000000  1000        0 72809 2 00000000d4a5c798 20 0 0 10 -1
)";

std::vector<Row> both_tables() {
    auto rows = parse(TCP);
    auto more = parse(TCP6);
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

TEST(ProcNetTcp, ReadsAddressesPortsStatesAndOwnersOfBothTables) {
    auto rows = both_tables();
    ASSERT_EQ(rows.size(), 7u) << "the two headings are no rows";
    EXPECT_EQ(rows[0].local, at("127.0.0.1", 8765));
    EXPECT_EQ(rows[0].remote, at("0.0.0.0", 0));
    EXPECT_EQ(rows[0].state, LISTEN);
    EXPECT_EQ(rows[0].uid, ME);
    EXPECT_EQ(rows[1].local, at("127.0.0.1", 39118));
    EXPECT_EQ(rows[4].local, at("::", 8766));
    EXPECT_EQ(rows[4].uid, OTHER);
    // An IPv4 connection taken by an IPv6 socket reads as the same IPv4 address.
    EXPECT_EQ(rows[5].local, at("127.0.0.1", 8766));
    EXPECT_EQ(rows[5].remote, at("127.0.0.1", 47640));
    EXPECT_EQ(rows[6].local, at("::1", 38586));
}

TEST(ProcNetTcp, LinesThatAreNotRowsAreSkipped) {
    const char* good = "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 1";
    ASSERT_EQ(parse(good).size(), 1u);
    const char* bad[] = {
        "",
        "garbage",
        "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000",                  // cut short
        "   0: 0100007F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000",        // no port
        "   0: 0100007G:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000",   // bad hex
        "   0: 100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000",    // 7 digits
        "   0: 0100007F:1223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000",  // port too long
        "   0: 0100007F:223D 00000000:0000 0A0 00000000:00000000 00:00000000 00000000  1000",  // state too long
        "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  -1",     // uid
        "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  99999999999",
        "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  10x0",
        "   x: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000",
    };
    for (const char* line : bad) EXPECT_TRUE(parse(line).empty()) << line;
    std::string mixed = std::string(bad[1]) + "\n" + good + "\n" + bad[4] + "\n" + good;
    EXPECT_EQ(parse(mixed).size(), 2u);
}

TEST(ProcNetTcp, ThePortsHolderIsEverySocketOnItListeningOrTaken) {
    auto row = [](const char* local, std::uint16_t port, int state, std::uint32_t uid) {
        return Row{at(local, port), at("127.0.0.1", 40000), state, uid};
    };
    const Row mine = row("127.0.0.1", 8765, LISTEN, ME);
    struct Case {
        const char* name;
        std::vector<Row> rows;
        const char* ip;
        SocketOwner holder;
    };
    const Case cases[] = {
        {"this user's listener", {mine}, "127.0.0.1", SocketOwner::ThisUser},
        {"nothing listens", {}, "127.0.0.1", SocketOwner::Unknown},
        {"another user's listener", {row("127.0.0.1", 8765, LISTEN, OTHER)}, "127.0.0.1", SocketOwner::OtherUser},
        {"another user's on every IPv4 address",
         {row("0.0.0.0", 8765, LISTEN, OTHER)},
         "127.0.0.1",
         SocketOwner::OtherUser},
        {"another user's on every IPv6 address", {row("::", 8765, LISTEN, OTHER)}, "127.0.0.1", SocketOwner::OtherUser},
        {"every IPv4 address does not take ::1", {row("0.0.0.0", 8765, LISTEN, OTHER)}, "::1", SocketOwner::Unknown},
        {"another address", {row("127.0.0.2", 8765, LISTEN, OTHER)}, "127.0.0.1", SocketOwner::Unknown},
        {"another port", {mine, row("127.0.0.1", 8766, LISTEN, OTHER)}, "127.0.0.1", SocketOwner::ThisUser},
        // A listener that took a connection and went away still answers on it.
        {"another user's connection beside this user's listener",
         {mine, row("127.0.0.1", 8765, 0x01, OTHER)},
         "127.0.0.1",
         SocketOwner::OtherUser},
        {"only another user's connection", {row("127.0.0.1", 8765, 0x01, OTHER)}, "127.0.0.1", SocketOwner::OtherUser},
        {"this user's connection without a listener",
         {row("127.0.0.1", 8765, 0x01, ME)},
         "127.0.0.1",
         SocketOwner::Unknown},
        {"a time-wait row has no owner",
         {mine, row("127.0.0.1", 8765, TIME_WAIT, 0)},
         "127.0.0.1",
         SocketOwner::ThisUser},
    };
    for (const auto& c : cases) EXPECT_EQ(holder(c.rows, at(c.ip, 8765), ME), c.holder) << c.name;

    auto rows = both_tables();
    EXPECT_EQ(holder(rows, at("127.0.0.1", 8765), ME), SocketOwner::ThisUser);
    EXPECT_EQ(holder(rows, at("127.0.0.1", 8765), OTHER), SocketOwner::OtherUser);
    EXPECT_EQ(holder(rows, at("127.0.0.1", 8766), ME), SocketOwner::OtherUser) << "through the IPv6 wildcard";
}

TEST(ProcNetTcp, ThePeerOfAConnectionIsTheSocketWithItsEndsSwapped) {
    auto rows = both_tables();
    struct Case {
        const char* name;
        Endpoint local;
        Endpoint peer;
        SocketOwner owner;
    };
    const Case cases[] = {
        {"this user's engine", at("127.0.0.1", 39118), at("127.0.0.1", 8765), SocketOwner::ThisUser},
        {"another user's, through an IPv6 socket", at("127.0.0.1", 47640), at("127.0.0.1", 8766),
         SocketOwner::OtherUser},
        {"the far end is not in the tables", at("::1", 38586), at("::1", 8766), SocketOwner::Unknown},
        {"a connection that is not ours", at("127.0.0.1", 39119), at("127.0.0.1", 8765), SocketOwner::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_owner(rows, c.local, c.peer, ME), c.owner) << c.name;

    Row closing{at("127.0.0.1", 8765), at("127.0.0.1", 39118), TIME_WAIT, ME};
    EXPECT_EQ(peer_owner({closing}, at("127.0.0.1", 39118), at("127.0.0.1", 8765), ME), SocketOwner::Unknown);
}

TEST(ProcNetTcp, AddressesAreReadAsTheKernelWritesThem) {
    EXPECT_EQ(address_of("127.0.0.1"), address_of("::ffff:127.0.0.1"));
    EXPECT_NE(address_of("127.0.0.1"), address_of("::1"));
    for (std::string bad : {"", "localhost", "127.0.0.1:8765", "[::1]", "300.0.0.1", "::1%lo"})
        EXPECT_FALSE(address_of(bad)) << bad;
    EXPECT_FALSE(address_of(std::string("127.0.0.1\0x", 11))) << "a text cut short at a zero byte";
}

}  // namespace
}  // namespace corvane::proc_net_tcp
