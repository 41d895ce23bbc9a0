/*
 * Finds the user who owns the client's end of an accepted connection. FindPeerUser turns the
 * accepted socket's two addresses round into a ClientSocket, asks the kernel over netlink, and
 * reads the /proc tables only if that yields no uid. Both routes convert what they read to
 * TcpEndpoint, with IPv4 in mapped form, and accept a socket only when both ends are equal and
 * HasOwner agrees with its state. An empty uid comes with an error text; uid 0 is a real answer
 * and means root.
 */
#include "session/peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "base/fd.h"
#include "base/posix_error.h"

namespace orvanta {
namespace {

// The kernel's TCP states (include/net/tcp_states.h) whose socket has no
// owner of its own: the kernel reports uid 0 for them, or they are not a
// client's connected socket at all.
constexpr uint8_t kSynRecv = 3, kTimeWait = 6, kListen = 10, kNewSynRecv = 12;

// Both parsers ask this before they believe a uid. State 1 (established) passes; state 6
// (TIME_WAIT) does not, since its reported 0 would otherwise pass for root.
bool HasOwner(unsigned state) {
  return state != kSynRecv && state != kTimeWait && state != kListen && state != kNewSynRecv;
}

// The largest /proc/net/tcp table read: a busy machine's, many times over.
constexpr size_t kMaxProcTableBytes = 64 << 20;

// Returns false for any family but IPv4 and IPv6 and then leaves `out` untouched. Address bytes
// stay in network order; only the port is converted.
bool EndpointFromSockaddr(const sockaddr_storage& addr, TcpEndpoint* out) {
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    *out = Ipv4Endpoint(bytes, ntohs(in.sin_port));
    return true;
  }
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    std::memcpy(out->address.data(), &in6.sin6_addr, 16);
    out->port = ntohs(in6.sin6_port);
    return true;
  }
  return false;
}

// The endpoint a diag message names; `words` are its four address words.
TcpEndpoint EndpointFromDiag(uint8_t family, const __be32 words[4], __be16 port) {
  // Only the first word carries an IPv4 address. It is put into mapped form, so the result
  // compares equal to an endpoint read from an IPv6 socket on mapped addresses.
  if (family == AF_INET) {
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &words[0], 4);
    return Ipv4Endpoint(bytes, ntohs(port));
  }
  TcpEndpoint e;
  std::memcpy(e.address.data(), words, 16);
  e.port = ntohs(port);
  return e;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes one to eight digits, with no sign or prefix, so the shifts cannot push a digit out of the
// 32 bits. "D2E4" gives 53988. `value` is written only on success.
bool ParseHex(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// "0100007F:1F90" (IPv4) or 32 hex digits, ":" and the port (IPv6). The
// kernel prints each 32-bit word of the address as the host reads it from
// memory, so the word is stored back the same way.
bool ParseProcEndpoint(std::string_view text, TcpEndpoint* out) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view address = text.substr(0, colon);
  uint32_t port;
  if (!ParseHex(text.substr(colon + 1), &port) || port > 0xffff) return false;
  if (address.size() != 8 && address.size() != 32) return false;
  std::array<uint8_t, 16> bytes{};
  // One round for IPv4, four for IPv6.
  for (size_t i = 0; i * 8 < address.size(); ++i) {
    uint32_t word;
    if (!ParseHex(address.substr(i * 8, 8), &word)) return false;
    std::memcpy(bytes.data() + i * 4, &word, 4);
  }
  if (address.size() == 8) {
    *out = Ipv4Endpoint({bytes[0], bytes[1], bytes[2], bytes[3]}, static_cast<uint16_t>(port));
  } else {
    out->address = bytes;
    out->port = static_cast<uint16_t>(port);
  }
  return true;
}

// Splits at runs of blanks and tabs, without empty fields. The views point into `line` and are
// valid only as long as its text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// One SOCK_DIAG_BY_FAMILY request for exactly the client's socket.
PeerLookup AskSockDiag(const ClientSocket& client) {
  OwnedFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.Get() < 0) return {std::nullopt, PosixError("socket diagnostics", errno)};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  // The request follows the header directly, where the kernel looks for it, so the struct's size
  // is the message length. The zero initialization covers the fields not set here.
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without a dump flag this asks for a single socket, not for a listing.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  // Both ends IPv4 (or IPv4-mapped): the kernel finds IPv4 sockets and IPv6
  // ones that use mapped addresses alike under AF_INET.
  const bool v4 = IsIpv4Mapped(client.local) && IsIpv4Mapped(client.remote);
  message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
  message.request.sdiag_protocol = IPPROTO_TCP;
  // No state is left out here; OwnerFromDiagReply turns away those without an owner.
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(client.local.port);
  message.request.id.idiag_dport = htons(client.remote.port);
  // A mapped address has its IPv4 part in bytes 12 to 15, and AF_INET wants just these four in the
  // first word.
  const size_t skip = v4 ? 12 : 0, size = v4 ? 4 : 16;
  std::memcpy(message.request.id.idiag_src, client.local.address.data() + skip, size);
  std::memcpy(message.request.id.idiag_dst, client.remote.address.data() + skip, size);
  // The socket's cookie is not known, so the lookup goes by addresses and ports alone.
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (RetryOnEintr([&] {
        return ::sendto(fd.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
      }) < 0) {
    return {std::nullopt, PosixError("socket diagnostics: send", errno)};
  }
  // The kernel answers a single lookup before the send returns.
  alignas(nlmsghdr) uint8_t reply[8192];
  // MSG_DONTWAIT turns a missing reply into an error, and so into the /proc fallback, instead of
  // blocking the caller.
  ssize_t n = RetryOnEintr([&] { return ::recv(fd.Get(), reply, sizeof reply, MSG_DONTWAIT); });
  if (n < 0) return {std::nullopt, PosixError("socket diagnostics: receive", errno)};
  return OwnerFromDiagReply(reply, static_cast<size_t>(n), client);
}

// The second table is needed for IPv4 clients too, because an IPv6 socket on mapped addresses is
// listed in tcp6. An unreadable table does not stop the search; if neither gives an owner, read
// failures are reported in preference to the plain "no socket" text.
PeerLookup AskProcNetTcp(const ClientSocket& client) {
  std::string failures;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string table, err;
    if (!ReadWholeFile(path, kMaxProcTableBytes, &table, &err)) {
      failures += (failures.empty() ? "" : "; ") + err;
      continue;
    }
    PeerLookup found = OwnerFromProcNetTcp(table, client);
    if (found.uid) return found;
  }
  return {std::nullopt, failures.empty() ? "no socket of the connection in /proc/net/tcp or tcp6" : failures};
}

}  // namespace

TcpEndpoint Ipv4Endpoint(std::array<uint8_t, 4> address, uint16_t port) {
  TcpEndpoint e;
  e.address[10] = 0xff;
  e.address[11] = 0xff;
  std::memcpy(e.address.data() + 12, address.data(), 4);
  e.port = port;
  return e;
}

bool IsIpv4Mapped(const TcpEndpoint& endpoint) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(endpoint.address.data(), kPrefix, sizeof kPrefix) == 0;
}

// NLMSG_OK with its comparisons in one signedness: the macro compares the
// header's unsigned length with an int.
static bool WholeMessage(const nlmsghdr* header, int left) {
  // `left` is tested first, since the header may be read only when it lies wholly in the buffer.
  // It is signed because NLMSG_NEXT subtracts the padded length and can take it below zero, which
  // must end the loop.
  return left >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
         header->nlmsg_len <= static_cast<unsigned int>(left);
}

// `data` must be aligned for nlmsghdr, as it is read in place. Messages about other sockets are
// passed over; the first one that matches both ends decides.
PeerLookup OwnerFromDiagReply(const uint8_t* data, size_t size, const ClientSocket& client) {
  const auto* header = reinterpret_cast<const nlmsghdr*>(data);
  int left = static_cast<int>(size);
  for (; WholeMessage(header, left); header = NLMSG_NEXT(header, left)) {
    if (header->nlmsg_type == NLMSG_ERROR) {
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      // Error 0 is an acknowledgement and carries no result. Real errors arrive as negative errno
      // values, hence the sign change below.
      if (failure->error == 0) continue;
      if (failure->error == -ENOENT) return {std::nullopt, "socket diagnostics: no socket of the connection"};
      return {std::nullopt, PosixError("socket diagnostics", -failure->error)};
    }
    if (header->nlmsg_type == NLMSG_DONE) break;
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    const TcpEndpoint local = EndpointFromDiag(found->idiag_family, found->id.idiag_src, found->id.idiag_sport);
    const TcpEndpoint remote = EndpointFromDiag(found->idiag_family, found->id.idiag_dst, found->id.idiag_dport);
    // Over loopback the server's own socket has the same two ends the other way round; comparing
    // each end in its place keeps its owner from being reported.
    if (local != client.local || remote != client.remote) continue;
    // Ends the lookup without a uid rather than passing on the 0 such a socket reports.
    if (!HasOwner(found->idiag_state)) {
      return {std::nullopt, "socket diagnostics: the connection's socket has no owner (state " +
                                std::to_string(found->idiag_state) + ")"};
    }
    return {static_cast<uid_t>(found->idiag_uid), ""};
  }
  return {std::nullopt, "socket diagnostics: no answer about the connection"};
}

PeerLookup OwnerFromProcNetTcp(std::string_view table, const ClientSocket& client) {
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    std::vector<std::string_view> f = Fields(table.substr(start, end - start));
    // Moved on before the checks below, so that each `continue` goes to the next line instead of
    // repeating this one.
    start = end + 1;
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    if (f.size() < 8 || f[0] == "sl") continue;
    TcpEndpoint local, remote;
    uint32_t state;
    if (!ParseProcEndpoint(f[1], &local) || !ParseProcEndpoint(f[2], &remote) || !ParseHex(f[3], &state)) continue;
    // A row without an owner is skipped, not final: a TIME_WAIT row may stand before the live
    // socket with the same two ends.
    if (local != client.local || remote != client.remote || !HasOwner(state)) continue;
    uint32_t uid = 0;
    auto [uid_end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid);
    // The whole field must be a number that fits 32 bits; "12x" or an overflow drops the row.
    if (ec != std::errc() || uid_end != f[7].data() + f[7].size()) continue;
    return {static_cast<uid_t>(uid), ""};
  }
  return {std::nullopt, "no socket of the connection in the table"};
}

PeerLookup FindPeerUser(int fd) {
  sockaddr_storage own{}, peer{};
  socklen_t own_size = sizeof own, peer_size = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0) {
    return {std::nullopt, PosixError("getsockname", errno)};
  }
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return {std::nullopt, PosixError("getpeername", errno)};
  }
  ClientSocket client;
  // The ends change places: the accepted socket's peer address is the client's local one. A
  // Unix-domain socket, for example, ends here.
  if (!EndpointFromSockaddr(peer, &client.local) || !EndpointFromSockaddr(own, &client.remote)) {
    return {std::nullopt, "not a TCP/IP connection"};
  }
  PeerLookup diag = AskSockDiag(client);
  // Tests whether a uid is present, not its value, so root's 0 counts as found.
  if (diag.uid) return diag;
  PeerLookup proc = AskProcNetTcp(client);
  if (proc.uid) return proc;
  return {std::nullopt, diag.error + "; " + proc.error};
}

}  // namespace orvanta
