#include "session/handshake.h"

#include <algorithm>
#include <vector>

#include "base/utf8_text.h"

namespace orvanta {
namespace {

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    if (seg.empty() || seg == ".") {
      // skipped
    } else if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else {
      segments.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out;
  for (std::string_view seg : segments) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return "/";
  // A trailing slash keeps the cleaned path a directory.
  bool trailing = !path.empty() && path.back() == '/';
  if (trailing) out.push_back('/');
  return out;
}

bool HeaderHasToken(std::string_view value, std::string_view token) {
  std::vector<std::string_view> items = SplitCommaList(value);
  return std::any_of(items.begin(), items.end(),
                     [&](std::string_view item) { return EqualIgnoringAsciiCase(item, token); });
}

bool IsValidWebSocketKey(std::string_view key) {
  // 16 bytes are 22 base64 characters and "==".
  if (key.size() != 24 || key.substr(22) != "==") return false;
  return std::all_of(key.begin(), key.begin() + 22, IsBase64Char);
}

UpgradeVerdict CheckUpgrade(const UpgradeRequest& request) {
  if (!HeaderHasToken(request.connection, "upgrade")) {
    return {400,
            "the client is not using the websocket protocol: "
            "'upgrade' token not found in 'Connection' header"};
  }
  if (!HeaderHasToken(request.upgrade, "websocket")) {
    return {400,
            "the client is not using the websocket protocol: "
            "'websocket' token not found in 'Upgrade' header"};
  }
  if (request.method != "GET") {
    return {405, "request method is not GET"};
  }
  if (!HeaderHasToken(request.version, "13")) {
    return {400, "unsupported version: 13 not found in 'Sec-Websocket-Version' header"};
  }
  if (!IsValidWebSocketKey(request.key)) {
    return {400,
            "not a websocket handshake: 'Sec-WebSocket-Key' header must be "
            "Base64 encoded value of 16-byte in length"};
  }
  return {};
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace orvanta
