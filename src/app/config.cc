/*
 * Works out the server key and the browser-origin list at start-up. LoadConfigFrom settles the two
 * settings separately, in the order command line, environment, file, and turns to the files only
 * while one of them is still open. loadConfigFile reads a candidate and hands its content to
 * ParseConfigText, which tries a streaming JSON parse when the text begins with a brace and
 * otherwise, or when that fails, reads key=value lines. The notes filled on the way let
 * loadConfigFile tell broken JSON from usable line text.
 */
#include "app/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cstdlib>
#include <filesystem>

#include "base/environment.h"
#include "base/fd.h"
#include "base/json_escapes.h"
#include "base/log.h"
#include "base/posix_error.h"
#include "base/utf8_text.h"

namespace orvanta {
namespace {

constexpr const char* kSystemConfigPath = "/etc/orvanta/helper.conf";
constexpr std::string_view kServerKeyName = "server_key";
constexpr std::string_view kAllowedOriginsName = "allowed_origins";

// Decodes the JSON form. Only the members of the top-level object are
// examined; "server_key" must hold a string or null, and an "allowed_origins"
// that holds anything else is passed over and noted in *originsNotText.
class ConfigJsonHandler {
 public:
  // The Boost.JSON parser takes these four limits from its handler. The largest value means no
  // limit here; for files, kMaxConfigFileBytes already bounds the input.
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  ConfigJsonHandler(HelperConfig* config, bool* originsNotText, std::string* wrongType)
      : config_(config), origins_not_text_(originsNotText), wrong_type_(wrongType) {}

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code& ec) { return nest(ec, "an object"); }
  bool on_object_end(std::size_t, boost::json::error_code&) { return unnest(); }
  bool on_array_begin(boost::json::error_code& ec) { return nest(ec, "a list"); }
  bool on_array_end(std::size_t, boost::json::error_code&) { return unnest(); }

  // The parser may deliver a long key in pieces: the earlier ones arrive here and the last one in
  // on_key, so both append to key_.
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 1) {
      key_.append(s.data(), s.size());
      // The name is compared only once it is complete. A member that appears twice is handled
      // twice, so the later string or null wins.
      std::string folded = FoldMemberName(key_);
      target_ = folded == kServerKeyName        ? Target::kServerKey
                : folded == kAllowedOriginsName ? Target::kAllowedOrigins
                                                : Target::kNone;
      key_.clear();
      value_.clear();
    }
    return true;
  }

  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    // Strings inside nested values are skipped by the depth test, so {"x": {"server_key": "a"}}
    // sets no key.
    if (depth_ == 1 && target_ != Target::kNone) value_.append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    if (depth_ == 1 && target_ != Target::kNone) {
      value_.append(s.data(), s.size());
      if (target_ == Target::kServerKey) {
        config_->ServerKey = SanitizeUtf8(value_);
      } else {
        config_->allowedOrigins = SanitizeUtf8(value_);
      }
      target_ = Target::kNone;
    }
    return true;
  }
  bool on_null(boost::json::error_code&) {
    if (depth_ == 1) {
      // A null undoes an earlier duplicate: the key becomes empty and the list becomes absent,
      // which is not the same as an empty list.
      if (target_ == Target::kServerKey) config_->ServerKey.clear();
      if (target_ == Target::kAllowedOrigins) config_->allowedOrigins.reset();
      target_ = Target::kNone;
    }
    return true;
  }

  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(int64_t, boost::json::string_view, boost::json::error_code& ec) { return scalar(ec, "a number"); }
  bool on_uint64(uint64_t, boost::json::string_view, boost::json::error_code& ec) { return scalar(ec, "a number"); }
  bool on_double(double, boost::json::string_view, boost::json::error_code& ec) { return scalar(ec, "a number"); }
  bool on_bool(bool value, boost::json::error_code& ec) { return scalar(ec, value ? "true" : "false"); }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  enum class Target { kNone, kServerKey, kAllowedOrigins };

  // A value of a wrong type fails the whole decoding for "server_key",
  // naming the type in *wrong_type_, and is passed over for
  // "allowed_origins".
  bool wrongType(boost::json::error_code& ec, const char* kind) {
    // The stored list is left alone, so after "allowed_origins": "a" a second "allowed_origins": 5
    // keeps "a" and only raises the flag.
    if (target_ == Target::kAllowedOrigins) {
      *origins_not_text_ = true;
      target_ = Target::kNone;
      return true;
    }
    *wrong_type_ = std::string(kServerKeyName) + " is " + kind + ", not a text";
    // Setting an error code is what stops the parser. Its generic message never reaches the log,
    // because ParseConfigJson prefers the text in *wrong_type_.
    ec = boost::json::error::syntax;
    return false;
  }
  bool scalar(boost::json::error_code& ec, const char* kind) {
    if (depth_ == 1 && target_ != Target::kNone) return wrongType(ec, kind);
    return true;
  }
  bool nest(boost::json::error_code& ec, const char* kind) {
    // The type check has to come before the depth changes, since it concerns a value that sits
    // directly in the top-level object. That object itself opens at depth 0 with no target and so
    // passes.
    if (depth_ == 1 && target_ != Target::kNone && !wrongType(ec, kind)) return false;
    ++depth_;
    return true;
  }
  bool unnest() {
    --depth_;
    return true;
  }

  HelperConfig* config_;
  bool* origins_not_text_;
  std::string* wrong_type_;
  // 0 outside the top-level object, 1 directly inside it, more within nested values. Members count
  // only at 1.
  int depth_ = 0;
  // The setting whose value is expected next; set by on_key and cleared once that value has been
  // dealt with.
  Target target_ = Target::kNone;
  std::string key_;
  std::string value_;
};

// "line L, column C" for a byte offset into `content` (both counted from 1;
// columns in bytes).
std::string TextPosition(std::string_view content, size_t offset) {
  offset = std::min(offset, content.size());
  std::string_view before = content.substr(0, offset);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t line_start = before.rfind('\n');
  const size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The JSON form over the whole content. Returns false, with where and why in
// *err, when the content is not one JSON value (malformed, or followed by more
// than white space) or "server_key" holds something other than a string or
// null.
bool ParseConfigJson(std::string_view content, HelperConfig* out, bool* originsNotText, std::string* err) {
  // Decoding goes into a local, so a parse that fails halfway leaves *out and *originsNotText as
  // they were.
  HelperConfig decoded;
  bool ignored = false;
  std::string wrong_type;
  boost::json::parse_options options;
  options.max_depth = 10000;
  // Bytes that are not UTF-8 and lone surrogate escapes each become U+FFFD
  // rather than costing the whole file.
  options.allow_invalid_utf8 = true;
  std::string repaired;
  // The content is replaced here, so the position in an error message is counted in the repaired
  // text.
  content = ReplaceLoneSurrogateEscapes(content, &repaired);
  boost::json::basic_parser<ConfigJsonHandler> parser(options, &decoded, &ignored, &wrong_type);
  boost::json::error_code ec;
  // The false says that no more input follows, so a truncated object is an error rather than a
  // pause. The parser stops after one complete value without complaint; comparing the used length
  // with the size is what catches trailing text, as in "{} x".
  size_t used = parser.write_some(false, content.data(), content.size(), ec);
  if (ec || used != content.size()) {
    const std::string why = !wrong_type.empty() ? wrong_type : ec ? ec.message() : "text after the object";
    *err = TextPosition(content, used) + ": " + why;
    return false;
  }
  *out = std::move(decoded);
  *originsNotText = ignored;
  return true;
}

// The line form; true when a line set a setting.
bool ParseConfigLines(std::string_view content, HelperConfig* out) {
  bool found = false;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = TrimUnicodeSpace(content.substr(0, nl));
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    // Only the first equals sign separates, so "server_key = ab=cd" gives the value "ab=cd".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimUnicodeSpace(line.substr(0, eq));
    std::string_view value = TrimUnicodeSpace(line.substr(eq + 1));
    if (key == kServerKeyName) {
      // The value is taken as written apart from the trimming: quotes stay and bytes are not
      // repaired as in the JSON form. A later line replaces an earlier one, and an empty value
      // still counts as a setting found.
      out->ServerKey = std::string(value);
      found = true;
    } else if (key == kAllowedOriginsName) {
      out->allowedOrigins = std::string(value);
      found = true;
    }
  }
  return found;
}

bool ExecutablePath(std::string* path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return false;
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold only part of it. A path of 256 bytes fills the first buffer and is read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      *path = buf;
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

// The variable's value, or nothing when it is unset or empty.
std::optional<std::string> NonEmptyEnv(const ConfigSources& sources, const char* name) {
  std::string value = ReadEnvironment(sources.getenv, name);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

HelperConfig ParseConfigText(std::string_view content, ConfigTextNotes* notes) {
  HelperConfig config;
  ConfigTextNotes ignored;
  if (notes == nullptr) notes = &ignored;
  *notes = ConfigTextNotes();
  std::string_view trimmed = TrimUnicodeSpace(content);
  if (!trimmed.empty() && trimmed.front() == '{') {
    if (ParseConfigJson(content, &config, &notes->originsNotText, &notes->jsonError)) return config;
    // The line form starts from empty settings, but jsonError is kept for the caller to weigh
    // against lineSettings.
    config = HelperConfig();
    notes->originsNotText = false;
  }
  // Text such as "{" followed by a line "server_key = abc" fails as JSON yet sets the key here,
  // and loadConfigFile then accepts it.
  notes->lineSettings = ParseConfigLines(trimmed, &config);
  return config;
}

bool loadConfigFile(const std::string& path, HelperConfig* config, std::string* err, bool* missing) {
  *config = HelperConfig();
  std::string content;
  if (!ReadWholeFile(path, kMaxConfigFileBytes, &content, err, missing)) return false;
  ConfigTextNotes notes;
  // The result reaches *config only after the check below, so the caller sees empty settings
  // whenever false is returned.
  HelperConfig parsed = ParseConfigText(content, &notes);
  // Meant as JSON, and no line of it reads as a setting either: nothing in it
  // can be what its writer meant.
  if (!notes.jsonError.empty() && !notes.lineSettings) {
    *err = path + ": not valid JSON: " + notes.jsonError;
    return false;
  }
  *config = std::move(parsed);
  if (notes.originsNotText) Logf("WARNING: allowed_origins in %s is not a text; ignored", path.c_str());
  return true;
}

std::string ConfigPathBeside(const std::string& executablePath) {
  // The normalisation works on the text alone and does not consult the file system:
  // "/opt/a/../b/helper" gives "/opt/b/helper.conf".
  std::filesystem::path dir = std::filesystem::path(executablePath).parent_path();
  return (dir / "helper.conf").lexically_normal().string();
}

ConfigSources DefaultConfigSources() {
  ConfigSources sources;
  sources.getenv = [](const char* name) { return std::getenv(name); };
  std::string exe;
  // Order is precedence: the file beside the executable hides the system-wide one whenever it can
  // be used.
  if (ExecutablePath(&exe)) sources.candidates.push_back(ConfigPathBeside(exe));
  sources.candidates.push_back(kSystemConfigPath);
  return sources;
}

HelperConfig LoadConfigFrom(const std::string& serverKeyOption, const std::optional<std::string>& allowedOriginsOption,
                            const ConfigSources& sources) {
  // The first readable candidate, read at most once for both settings.
  bool searched = false;
  // Points into sources.candidates, which must outlive this call. fileConfig means something only
  // while this is not null.
  const std::string* filePath = nullptr;
  HelperConfig fileConfig;
  auto firstReadableFile = [&]() -> const std::string* {
    if (!searched) {
      // Set before the loop, so a search that finds nothing is not repeated for the second setting
      // and its warnings are logged once.
      searched = true;
      std::string err;
      for (const std::string& candidate : sources.candidates) {
        bool missing = false;
        if (loadConfigFile(candidate, &fileConfig, &err, &missing)) {
          filePath = &candidate;
          break;
        }
        // A file that is there but cannot be used is named with the reason;
        // one that is not there is the usual case.
        if (!missing) Logf("WARNING: configuration file not used: %s", err.c_str());
      }
    }
    return filePath;
  };

  HelperConfig config;
  // An empty key option counts as not given, and so does an empty environment variable; the next
  // source is then asked.
  if (!serverKeyOption.empty()) {
    LogLine("[CONFIG] Server key from command line");
    config.ServerKey = serverKeyOption;
  } else if (auto env = NonEmptyEnv(sources, "ORVANTA_SERVER_KEY")) {
    LogLine("[CONFIG] Server key from environment variable");
    config.ServerKey = *env;
  } else if (const std::string* path = firstReadableFile()) {
    Logf("[CONFIG] Loaded from %s", path->c_str());
    // The key may be empty here. A usable file ends the search even if it holds no key, so a key
    // in a later candidate is not picked up.
    config.ServerKey = fileConfig.ServerKey;
  } else {
    LogLine("[CONFIG] No configuration found (server key verification disabled)");
  }

  // The allow-list: a list written in a file counts whatever gave the key.
  if (allowedOriginsOption) {
    LogLine("[CONFIG] Allowed origins from command line");
    // Presence decides, not content: an empty option still yields a list and overrides the
    // environment and the file.
    config.allowedOrigins = *allowedOriginsOption;
  } else if (auto env = NonEmptyEnv(sources, "ORVANTA_ALLOWED_ORIGINS")) {
    LogLine("[CONFIG] Allowed origins from environment variable");
    config.allowedOrigins = env;
  } else if (const std::string* path = firstReadableFile(); path && fileConfig.allowedOrigins) {
    Logf("[CONFIG] Allowed origins from %s", path->c_str());
    config.allowedOrigins = fileConfig.allowedOrigins;
  }
  return config;
}

HelperConfig LoadConfig(const std::string& serverKeyOption, const std::optional<std::string>& allowedOriginsOption) {
  // The temporary sources live until the call returns, which is as long as LoadConfigFrom refers
  // to them.
  return LoadConfigFrom(serverKeyOption, allowedOriginsOption, DefaultConfigSources());
}

std::vector<std::string> SplitOrigins(const std::string& list) {
  std::vector<std::string> out;
  for (std::string_view item : SplitCommaList(list)) out.emplace_back(item);
  return out;
}

}  // namespace orvanta
