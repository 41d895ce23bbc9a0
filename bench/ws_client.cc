/*
 * Speaks the client side of WebSocket over a blocking loopback TCP socket. Connect must succeed
 * first; SendText and ReadMessage then share fd_, and Close or Reset ends the session. All
 * outgoing bytes pass through writeAll, and all incoming bytes through fill, which gathers them in
 * in_ until the handshake or frame parser can take a complete piece. Failures come back as false
 * with a text in err.
 */
#include "ws_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

namespace {

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

WsClient::~WsClient() {
  if (fd_ >= 0) ::close(fd_);
}

// The socket stays in fd_ even when this fails, so Reset has to run before another attempt, which
// would otherwise overwrite the descriptor.
bool WsClient::Connect(int port, std::string* err) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *err = errnoText("socket");
    return false;
  }
  // Without TCP_NODELAY a small frame could wait for the acknowledgement of the previous one,
  // which would show up in the measured latencies.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *err = errnoText("connect");
    return false;
  }
  std::string request =
      "GET / HTTP/1.1\r\n"
      "Host: 127.0.0.1:" +
      std::to_string(port) +
      "\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "\r\n";
  if (!writeAll(request, err)) return false;
  size_t end;
  while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(10000, err)) return false;
  }
  std::string head = in_.substr(0, end);
  // Only the response head is removed: the server's first frame may arrive in the same read and
  // must stay for ReadMessage.
  in_.erase(0, end + 4);
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
    *err = "handshake refused: " + head.substr(0, head.find('\r'));
    return false;
  }
  return true;
}

std::string WsClient::frame(uint8_t opcode, std::string_view payload) {
  std::string out;
  // 14 is the largest header: 2 fixed bytes, 8 of extended length and 4 of mask.
  out.reserve(payload.size() + 14);
  out.push_back(static_cast<char>(0x80 | opcode));
  size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    // 126 announces a 16-bit big-endian length: 300 bytes give 126, 1, 44.
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  // A cheap changing mask (xorshift); the server only needs it to be there.
  mask_seed_ ^= mask_seed_ << 13;
  mask_seed_ ^= mask_seed_ >> 17;
  mask_seed_ ^= mask_seed_ << 5;
  unsigned char mask[4];
  // The same four bytes are sent and used for the XOR, so the machine's byte order doesn't matter.
  std::memcpy(mask, &mask_seed_, 4);
  out.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i & 3]));
  return out;
}

bool WsClient::SendText(std::string_view payload, std::string* err) { return writeAll(frame(0x1, payload), err); }

// The timeout applies to each wait for more bytes, not to the whole message.
bool WsClient::ReadMessage(std::string* payload, int timeout_ms, std::string* err) {
  payload->clear();
  for (;;) {
    while (in_.size() < 2) {
      if (!fill(timeout_ms, err)) return false;
    }
    // Reads in_ afresh on each call, so it stays valid after fill grows the buffer; the unsigned
    // cast keeps bytes from 0x80 up from turning negative.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(in_[i]); };
    bool fin = byte(0) & 0x80;
    uint8_t opcode = byte(0) & 0x0f;
    bool masked = byte(1) & 0x80;
    uint64_t len = byte(1) & 0x7f;
    size_t header = 2;
    if (len == 126) header = 4;
    if (len == 127) header = 10;
    if (masked) header += 4;
    while (in_.size() < header) {
      if (!fill(timeout_ms, err)) return false;
    }
    if (len == 126) len = (uint64_t{byte(2)} << 8) | byte(3);
    if (len == 127) {
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | byte(2 + i);
    }
    while (in_.size() < header + len) {
      if (!fill(timeout_ms, err)) return false;
    }
    std::string data = in_.substr(header, len);
    if (masked) {
      for (size_t i = 0; i < data.size(); ++i) data[i] ^= in_[header - 4 + (i & 3)];
    }
    // Consumed before the opcode is examined, so control frames leave the buffer too.
    in_.erase(0, header + len);
    if (opcode == 0x8) {
      *err = "connection closed by the server";
      return false;
    }
    if (opcode == 0x9) {
      if (!writeAll(frame(0xA, data), err)) return false;
      continue;
    }
    // Control frames may come between fragments; continuing keeps what payload already holds.
    if (opcode == 0xA) continue;
    payload->append(data);
    if (fin) return true;
  }
}

void WsClient::Close() {
  if (fd_ < 0) return;
  std::string err;
  // Status 1000 in network order is the bytes 3 and 232.
  const char code[2] = {static_cast<char>(1000 >> 8), static_cast<char>(1000 & 0xff)};
  // A failed send is ignored, since the socket is closed either way.
  writeAll(frame(0x8, std::string_view(code, 2)), &err);
  ::close(fd_);
  fd_ = -1;
}

void WsClient::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
}

bool WsClient::fill(int timeout_ms, std::string* err) {
  pollfd p{fd_, POLLIN, 0};
  int r;
  // A signal restarts the wait with the full timeout.
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r == 0) {
    *err = "timed out reading from the helper";
    return false;
  }
  if (r < 0) {
    *err = errnoText("poll");
    return false;
  }
  char buf[4096];
  ssize_t n;
  do {
    n = ::read(fd_, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    *err = "connection closed";
    return false;
  }
  if (n < 0) {
    *err = errnoText("read");
    return false;
  }
  in_.append(buf, static_cast<size_t>(n));
  return true;
}

bool WsClient::writeAll(const std::string& bytes, std::string* err) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = errnoText("send");
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace bench
