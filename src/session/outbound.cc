/*
 * Builds the outgoing payloads. An Encode function hands its members to a JsonObjectWriter, which
 * encodes each value at once; Finish then sorts the members, encodes their names and joins the
 * object. Names and string values alike go through AppendJsonString. Each call uses a writer of
 * its own, so calls share no state.
 */
#include "session/outbound.h"

#include <algorithm>
#include <cstdio>

#include "base/utf8_text.h"

namespace orvanta {
namespace {

void AppendUnicodeEscape(std::string* out, unsigned code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out->append(buf);
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view text) {
  out->push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up, and those would then
    // pass as ASCII.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out->append("\\\"");
          break;
        case '\\':
          out->append("\\\\");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\r':
          out->append("\\r");
          break;
        case '\t':
          out->append("\\t");
          break;
        case '\b':
          out->append("\\b");
          break;
        case '\f':
          out->append("\\f");
          break;
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      out->append("\\ufffd");
      ++i;
      continue;
    }
    std::string_view seq = text.substr(i, n);
    // Valid in JSON strings, but line ends to older JavaScript parsers.
    if (seq == "\xE2\x80\xA8") {
      out->append("\\u2028");
    } else if (seq == "\xE2\x80\xA9") {
      out->append("\\u2029");
    } else {
      out->append(seq);
    }
    i += n;
  }
  out->push_back('"');
}

void JsonObjectWriter::AddString(std::string name, std::string_view value) {
  std::string encoded;
  AppendJsonString(&encoded, value);
  members_.emplace_back(std::move(name), std::move(encoded));
}

void JsonObjectWriter::AddUint(std::string name, uint64_t value) {
  members_.emplace_back(std::move(name), std::to_string(value));
}

// Equal names are not merged: the stable sort keeps them in the order added and both are written.
// The writer is empty afterwards and can be filled again.
std::string JsonObjectWriter::Finish() {
  // Byte order of the names; std::string compares as unsigned char.
  std::stable_sort(members_.begin(), members_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : members_) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonString(&out, name);
    out.push_back(':');
    out.append(value);
  }
  out.append("}\n");
  members_.clear();
  return out;
}

std::string EncodeHello(std::string_view server_key) {
  JsonObjectWriter w;
  w.AddString("type", "hello");
  w.AddString("version", kHelperVersion);
  w.AddString("platform", std::string(kOsName) + "-" + kArchName);
  if (!server_key.empty()) w.AddString("serverKey", server_key);
  return w.Finish();
}

// The three counts share one type, so swapped arguments still compile: errors come first, then
// keys, then mouse.
std::string EncodeInputStats(uint64_t error_count, uint64_t key_count, uint64_t mouse_count) {
  JsonObjectWriter w;
  w.AddString("type", "input_stats");
  w.AddUint("mouseCount", mouse_count);
  w.AddUint("keyCount", key_count);
  w.AddUint("errorCount", error_count);
  return w.Finish();
}

std::string EncodeSystemEvent(std::string_view event, std::string_view message) {
  JsonObjectWriter w;
  w.AddString("type", "system");
  w.AddString("message", message);
  w.AddString("event", event);
  return w.Finish();
}

std::string EncodeLocalActivity() {
  JsonObjectWriter w;
  w.AddString("type", "local_activity");
  return w.Finish();
}

}  // namespace orvanta
