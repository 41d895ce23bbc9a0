// Which local user is at the other end of an accepted TCP connection: the
// owner of the client's socket, as the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) report it, or the /proc/net/tcp and tcp6 tables when
// those cannot be asked. The parsing of both answers is pure (free functions
// over plain bytes and text); FindPeerUser does the I/O. Any thread may call
// any of these.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// One end of a TCP connection. IPv4 addresses are held in their IPv4-mapped
// IPv6 form (::ffff:a.b.c.d), so that both families compare alike.
struct TcpEndpoint {
  std::array<uint8_t, 16> address{};  // network byte order
  uint16_t port = 0;                  // host byte order
  bool operator==(const TcpEndpoint&) const = default;
};

// The endpoint for an IPv4 address given as its four bytes in network order.
TcpEndpoint Ipv4Endpoint(std::array<uint8_t, 4> address, uint16_t port);
bool IsIpv4Mapped(const TcpEndpoint& endpoint);

// The client's socket of a connection, named by its own two ends: `local` is
// the client's address (the accepted socket's peer), `remote` the address it
// connected to (the accepted socket's own).
struct ClientSocket {
  TcpEndpoint local;
  TcpEndpoint remote;
};

// What a lookup found out.
struct PeerLookup {
  std::optional<uid_t> uid;  // the owner, when a live socket matched
  std::string error;         // otherwise why not, for the log
};

// Reads one NETLINK_SOCK_DIAG reply to a lookup of `client` (the bytes of one
// recv). A socket matches when its four-tuple is the client's and it is in a
// state that has an owner (not listening, not a pending request, not in
// TIME_WAIT, whose owner the kernel reports as 0).
PeerLookup OwnerFromDiagReply(const uint8_t* data, size_t size, const ClientSocket& client);

// Reads the text of /proc/net/tcp or /proc/net/tcp6 for the line of the
// client's socket (the same states as above count).
PeerLookup OwnerFromProcNetTcp(std::string_view table, const ClientSocket& client);

// The owner of the client's socket of the accepted connection `fd`, asked of
// the kernel's socket diagnostics, then of /proc/net/tcp and tcp6. Its
// `error` names what failed when no owner is found.
PeerLookup FindPeerUser(int fd);

}  // namespace orvanta
