// WsClient is the benchmark driver's blocking WebSocket client: just enough of
// the client side of RFC 6455 to open a session with the helper, send masked
// text messages and read whole server messages. One thread uses one client at
// a time. Kept free of Beast so the driver builds in a second or two.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

class WsClient {
 public:
  WsClient() = default;
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Connects to ws://127.0.0.1:port/ and completes the opening handshake.
  bool Connect(int port, std::string* err);

  // Sends one text message. The frame goes out in a single write.
  bool SendText(std::string_view payload, std::string* err);

  // Reads the next whole data message (pings are answered, other control
  // frames skipped). Gives up after `timeout_ms`.
  bool ReadMessage(std::string* payload, int timeout_ms, std::string* err);

  // Sends a close frame (status 1000) and closes the socket.
  void Close();

  // Closes the socket without a close frame and forgets buffered bytes.
  void Reset();

 private:
  bool fill(int timeout_ms, std::string* err);  // appends at least one byte to in_
  bool writeAll(const std::string& bytes, std::string* err);
  std::string frame(uint8_t opcode, std::string_view payload);

  int fd_ = -1;
  std::string in_;  // bytes read but not yet parsed
  uint32_t mask_seed_ = 0x9e3779b9u;
};

}  // namespace bench
