// The pure parts of accepting a browser connection: the canonical form of a
// request path and the WebSocket opening-handshake checks with the HTTP
// status each refusal gets (the Origin is OriginGate's). No I/O; the HTTP side
// (http_connection.cc) calls these on the I/O thread, and tests call them
// directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvanta {

// The canonical form of a URL path: "." and ".." segments resolved, repeated
// slashes collapsed, a leading "/" added, and a trailing "/" kept when the path
// had one (unless the result is "/"). An empty path becomes "/".
std::string CleanPath(std::string_view path);

// True when a comma-separated header value holds `token` (ASCII
// case-insensitive, white space around items ignored).
bool HeaderHasToken(std::string_view value, std::string_view token);

// True when `key` is the padded base64 form of exactly 16 bytes.
bool IsValidWebSocketKey(std::string_view key);

// The parts of an HTTP request that decide whether it may be upgraded. Header
// fields that occur several times are joined with ", ".
struct UpgradeRequest {
  std::string method;
  std::string connection;
  std::string upgrade;
  std::string version;  // Sec-WebSocket-Version
  std::string key;      // Sec-WebSocket-Key (first field only)
  std::optional<std::string> origin;
};

struct UpgradeVerdict {
  UpgradeVerdict() = default;
  UpgradeVerdict(int status_code, std::string why, std::string close_reason = "")
      : status(status_code), reason(std::move(why)), closeReason(std::move(close_reason)) {}

  int status = 0;      // 0: accept; otherwise the HTTP status of the refusal
  std::string reason;  // why it was refused, for the log
  // For a refusal that comes after the upgrade (the origin was asked
  // about): the reason of the close frame, for the page to show.
  std::string closeReason;
};

// Runs the checks in their fixed order: Connection/Upgrade tokens (400),
// method GET (405), version 13 (400), key (400). The origin comes after.
UpgradeVerdict CheckUpgrade(const UpgradeRequest& request);

// `text` for an HTML attribute value or element content: &, <, >, " and '
// become character references; everything else is kept as it is.
std::string EscapeHtml(std::string_view text);

}  // namespace orvanta
