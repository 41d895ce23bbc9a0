/*
 * Tests the lookup on three levels: built netlink replies, written-out /proc tables, and a real
 * loopback connection. The first two need no kernel help and cover what is hard to bring about
 * live, such as TIME_WAIT, refusals and cut-off data. DiagReply lays out bytes as
 * OwnerFromDiagReply reads them, so the pair must agree on the message layout. The live case runs
 * FindPeerUser and then reads the table itself, since a working netlink lookup would leave the
 * fallback unused.
 */
#include "session/peer_user.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "base/fd.h"

namespace orvanta {
namespace {

TcpEndpoint V6(std::array<uint8_t, 16> address, uint16_t port) {
  TcpEndpoint e;
  e.address = address;
  e.port = port;
  return e;
}

constexpr std::array<uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// A client at 127.0.0.1:53988 connected to 127.0.0.1:9877.
const ClientSocket kClient4{Ipv4Endpoint({127, 0, 0, 1}, 53988), Ipv4Endpoint({127, 0, 0, 1}, 9877)};
// A client at [::1]:40000 connected to [::1]:9877.
const ClientSocket kClient6{V6(kLoopback6, 40000), V6(kLoopback6, 9877)};

// One socket as the kernel would report it. `family` is separate from the endpoints, because an
// AF_INET6 socket may hold mapped IPv4 addresses.
struct DiagEntry {
  uint8_t family;
  TcpEndpoint local, remote;
  uint8_t state;
  uint32_t uid;
};

// The reverse of the conversion in the parser: for AF_INET only the last four bytes of the mapped
// form go out, in the first word, and the other words stay as they were.
void PutAddress(uint8_t family, const TcpEndpoint& e, __be32 words[4]) {
  if (family == AF_INET) {
    std::memcpy(&words[0], e.address.data() + 12, 4);
  } else {
    std::memcpy(words, e.address.data(), 16);
  }
}

// The bytes of one netlink reply holding `entries`, then `error` (a
// negative errno) when it is not 0.
std::vector<uint8_t> DiagReply(const std::vector<DiagEntry>& entries, int error = 0) {
  std::vector<uint8_t> out;
  for (const DiagEntry& d : entries) {
    // NLMSG_SPACE includes the padding up to the next message while nlmsg_len below leaves it out;
    // the parser adds it again when it steps on. Without it a second entry could start at the
    // wrong place.
    std::vector<uint8_t> part(NLMSG_SPACE(sizeof(inet_diag_msg)));
    auto* header = reinterpret_cast<nlmsghdr*>(part.data());
    header->nlmsg_len = NLMSG_LENGTH(sizeof(inet_diag_msg));
    header->nlmsg_type = SOCK_DIAG_BY_FAMILY;
    auto* msg = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
    msg->idiag_family = d.family;
    msg->idiag_state = d.state;
    msg->id.idiag_sport = htons(d.local.port);
    msg->id.idiag_dport = htons(d.remote.port);
    PutAddress(d.family, d.local, msg->id.idiag_src);
    PutAddress(d.family, d.remote, msg->id.idiag_dst);
    msg->idiag_uid = d.uid;
    out.insert(out.end(), part.begin(), part.end());
  }
  // With no entries and no error the reply is empty, and the parser must give up before it reads a
  // header.
  if (error != 0) {
    std::vector<uint8_t> part(NLMSG_SPACE(sizeof(nlmsgerr)));
    auto* header = reinterpret_cast<nlmsghdr*>(part.data());
    header->nlmsg_len = NLMSG_LENGTH(sizeof(nlmsgerr));
    header->nlmsg_type = NLMSG_ERROR;
    static_cast<nlmsgerr*>(NLMSG_DATA(header))->error = error;
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(PeerUser, DiagReplies) {
  constexpr uint8_t kEstablished = 1, kCloseWait = 8, kTimeWait = 6, kListen = 10;
  const struct {
    const char* name;
    ClientSocket client;
    std::vector<DiagEntry> entries;
    int error;
    // nullopt means no owner may be named, which is different from 0: the root case expects a 0
    // that is present.
    std::optional<uid_t> uid;
  } cases[] = {
      {"IPv4 established", kClient4, {{AF_INET, kClient4.local, kClient4.remote, kEstablished, 1000}}, 0, 1000},
      {"IPv4 root", kClient4, {{AF_INET, kClient4.local, kClient4.remote, kEstablished, 0}}, 0, 0},
      {"client has closed its end", kClient4, {{AF_INET, kClient4.local, kClient4.remote, kCloseWait, 7}}, 0, 7},
      {"IPv6 established", kClient6, {{AF_INET6, kClient6.local, kClient6.remote, kEstablished, 1001}}, 0, 1001},
      {"an IPv6 socket on mapped addresses",
       kClient4,
       {{AF_INET6, kClient4.local, kClient4.remote, kEstablished, 1002}},
       0,
       1002},
      // TIME_WAIT sockets report uid 0: never taken for root.
      {"time-wait", kClient4, {{AF_INET, kClient4.local, kClient4.remote, kTimeWait, 0}}, 0, std::nullopt},
      {"a listener on the client's port",
       kClient4,
       {{AF_INET, kClient4.local, Ipv4Endpoint({0, 0, 0, 0}, 0), kListen, 1000}},
       0,
       std::nullopt},
      {"the server's own end",
       kClient4,
       {{AF_INET, kClient4.remote, kClient4.local, kEstablished, 1000}},
       0,
       std::nullopt},
      {"no such socket", kClient4, {}, -ENOENT, std::nullopt},
      {"not permitted", kClient4, {}, -EPERM, std::nullopt},
      {"empty reply", kClient4, {}, 0, std::nullopt},
  };
  // The listener and the server's own end fail on their addresses, the TIME_WAIT entry on its
  // state alone, as both its ends match.
  for (const auto& c : cases) {
    std::vector<uint8_t> reply = DiagReply(c.entries, c.error);
    PeerLookup found = OwnerFromDiagReply(reply.data(), reply.size(), c.client);
    EXPECT_EQ(found.uid, c.uid) << c.name;
    // An error text must be there exactly when no uid is.
    EXPECT_EQ(found.error.empty(), c.uid.has_value()) << c.name << ": " << found.error;
  }
  // A reply cut short is no answer, not a read past its end.
  std::vector<uint8_t> reply = DiagReply({{AF_INET, kClient4.local, kClient4.remote, kEstablished, 1000}});
  // The header still announces 88 bytes but only 80 are passed, so the message is not whole and is
  // not looked into.
  EXPECT_FALSE(OwnerFromDiagReply(reply.data(), reply.size() - 8, kClient4).uid);
}

TEST(PeerUser, ProcNetTcpTables) {
  // The rows below are written as a little-endian kernel prints them; a big-endian host would read
  // other addresses from the same digits.
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the table's words are little-endian here";
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  // 127.0.0.1 is 0100007F, port 53988 is D2E4 and 9877 is 2695.
  const std::string listener =
      "   0: 0100007F:2695 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n";
  // The same two ends as the client's row, the other way round, and with another uid, so that
  // mixing them up shows as 1000 instead of 1001.
  const std::string server_end =
      "   1: 0100007F:2695 0100007F:D2E4 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n";
  // The ends are exactly the client's, with state 06 and uid 0. Placed before the client's row, it
  // shows that the search goes on past it.
  const std::string time_wait =
      "   2: 0100007F:D2E4 0100007F:2695 06 00000000:00000000 03:00000F9C 00000000     0        0 0 3\n";
  const std::string client =
      "   3: 0100007F:D2E4 0100007F:2695 01 00000000:00000000 00:00000000 00000000  1001        0 3 1\n";
  // The last word of ::1 lies in memory as 00 00 00 01 and is printed as 01000000. 9C40 is port
  // 40000.
  const std::string client6 =
      "   0: 00000000000000000000000001000000:9C40 00000000000000000000000001000000:2695 01 "
      "00000000:00000000 00:00000000 00000000  1002        0 4 1\n";
  // The mapped prefix ends in the bytes 00 00 FF FF, printed as the word FFFF0000. The client is
  // given as IPv4 and must still match.
  const std::string mapped6 =
      "   1: 0000000000000000FFFF00000100007F:D2E4 0000000000000000FFFF00000100007F:2695 01 "
      "00000000:00000000 00:00000000 00000000  1003        0 5 1\n";
  // The garbage row has eight fields, enough to pass the count, and has to fail on its address
  // instead.
  const struct {
    const char* name;
    std::string table;
    ClientSocket client;
    std::optional<uid_t> uid;
  } cases[] = {
      {"IPv4 client", header + listener + server_end + client, kClient4, 1001},
      {"time-wait first is skipped", header + time_wait + client, kClient4, 1001},
      {"only time-wait", header + listener + time_wait, kClient4, std::nullopt},
      {"only the server's end", header + server_end, kClient4, std::nullopt},
      {"IPv6 client", header + client6, kClient6, 1002},
      {"IPv6 socket on mapped addresses", header + mapped6, kClient4, 1003},
      {"no trailing newline", header + client.substr(0, client.size() - 1), kClient4, 1001},
      {"garbage", "sl\n\n 0: zz:zz 0100007F:2695 01 a b c 5\n" + header, kClient4, std::nullopt},
      {"empty", "", kClient4, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OwnerFromProcNetTcp(c.table, c.client).uid, c.uid) << c.name;
}

// A real connection over loopback: the kernel names this process's user.
TEST(PeerUser, FindsThisProcessOnARealConnection) {
  // Each family is tried with a connection of its own, as the two take different request families
  // and different tables.
  for (int family : {AF_INET, AF_INET6}) {
    OwnedFd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(listener.Get(), 0);
    // The port stays 0, so bind picks a free one; getsockname further down writes the chosen port
    // back into `addr` for connect and for the table lookup.
    sockaddr_storage addr{};
    socklen_t size;
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(addr);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      size = sizeof in6;
    }
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), size) != 0) {
      // Only IPv6 may be absent. A failure to bind the IPv4 loopback fails the test instead of
      // skipping it.
      ASSERT_EQ(family, AF_INET6) << "cannot bind 127.0.0.1";
      continue;  // no IPv6 loopback on this machine
    }
    ASSERT_EQ(::listen(listener.Get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&addr), &size), 0);
    OwnedFd client(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The kernel completes the handshake through the listen backlog, so one thread can connect
    // first and accept afterwards.
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&addr), size), 0);
    OwnedFd accepted(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.Get(), 0);
    // The accepted end goes in, as in a server; the lookup has to work out the client's end from
    // it. Both ends belong to this process, so the uid alone would not tell them apart, which the
    // built replies above do.
    PeerLookup found = FindPeerUser(accepted.Get());
    EXPECT_EQ(found.uid, ::geteuid()) << family << ": " << found.error;

    // The kernel's table says the same (the fallback's reading of it).
    sockaddr_storage client_addr{};
    socklen_t client_size = sizeof client_addr;
    ASSERT_EQ(::getsockname(client.Get(), reinterpret_cast<sockaddr*>(&client_addr), &client_size), 0);
    // Put together from the client's side here: its own address is `local`, the listener's is
    // `remote`, without the exchange FindPeerUser makes.
    ClientSocket own;
    if (family == AF_INET) {
      const auto& local = reinterpret_cast<const sockaddr_in&>(client_addr);
      own.local = Ipv4Endpoint({127, 0, 0, 1}, ntohs(local.sin_port));
      own.remote = Ipv4Endpoint({127, 0, 0, 1}, ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port));
    } else {
      own.local = V6(kLoopback6, ntohs(reinterpret_cast<const sockaddr_in6&>(client_addr).sin6_port));
      own.remote = V6(kLoopback6, ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port));
    }
    std::string table;
    // Read while both sockets are still open; once the client is closed its row would lose its
    // owner or vanish.
    ASSERT_TRUE(ReadWholeFile(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6", 64 << 20, &table));
    EXPECT_EQ(OwnerFromProcNetTcp(table, own).uid, ::geteuid()) << family;
  }
}

}  // namespace
}  // namespace orvanta
