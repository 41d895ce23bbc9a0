// HelperConfig and its resolution at start-up: the server key from the
// command line, ORVANTA_SERVER_KEY, helper.conf beside the executable or
// /etc/orvanta/helper.conf, and the browser-origin allow-list from the
// command line, ORVANTA_ALLOWED_ORIGINS or the first readable helper.conf.
// Runs once on the main thread before any other thread exists; the result is
// read-only afterwards. The key is never logged; origins may be.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"

namespace orvanta {

struct HelperConfig {
  std::string ServerKey;  // empty: no key configured
  // The allow-list exactly as its source wrote it (comma separated), or none
  // when no source gave one. See SplitOrigins.
  std::optional<std::string> allowedOrigins;
};

// Resolves the key and the allow-list, logging one "[CONFIG] " line naming the
// key's source and, when a list is found, one naming the list's source.
// `allowedOriginsOption` is the command-line value when the option was given
// (even empty). Never fails.
HelperConfig LoadConfig(const std::string& serverKeyOption,
                        const std::optional<std::string>& allowedOriginsOption = std::nullopt);

// The largest configuration file read; a longer one is refused.
constexpr size_t kMaxConfigFileBytes = 1 << 20;

// Reads one candidate file. Returns false with the reason (naming the file)
// in *err when the file cannot be read, is not a regular file, is longer than
// kMaxConfigFileBytes, or begins with "{" but is neither JSON (the reason then
// says where and why it fails) nor line-form text holding a setting; *missing,
// when given, then says whether the path names nothing at all. A readable file
// without a key gives an empty key. Logs "WARNING: allowed_origins in <path>
// is not a text; ignored" when the JSON form holds a list, a number or the
// like there.
bool loadConfigFile(const std::string& path, HelperConfig* config, std::string* err, bool* missing = nullptr);

// --- Pieces below are exposed for tests and for start-up's own use. ---------

// What LoadConfig consults: the environment and the candidate files in order.
struct ConfigSources {
  EnvironmentReader getenv;  // empty: the process environment
  std::vector<std::string> candidates;
};

// The shipped sources: ::getenv, helper.conf beside the running executable
// (skipped when its path cannot be determined), then /etc/orvanta/helper.conf.
ConfigSources DefaultConfigSources();

// LoadConfig over the given sources.
HelperConfig LoadConfigFrom(const std::string& serverKeyOption, const std::optional<std::string>& allowedOriginsOption,
                            const ConfigSources& sources);

// What ParseConfigText noticed besides the settings.
struct ConfigTextNotes {
  // The JSON form's "allowed_origins" held neither a string nor null.
  bool originsNotText = false;
  // The content began with "{" but did not decode as JSON: where and why
  // ("line 2, column 5: syntax error", "server_key is a number, not a text").
  // Empty when it decoded, or did not begin with "{".
  std::string jsonError;
  // The line form found a "server_key" or an "allowed_origins" line.
  bool lineSettings = false;
};

// The configuration-file content rules: a JSON object when the content,
// trimmed, begins with "{" and decodes; key=value lines otherwise. In the JSON
// form, each byte that is not UTF-8 inside a string and each lone surrogate
// escape becomes U+FFFD, and an "allowed_origins" that is neither a string nor
// null is passed over. What else was noticed goes to *notes when given.
HelperConfig ParseConfigText(std::string_view content, ConfigTextNotes* notes = nullptr);

// "helper.conf" in the directory of `executablePath`, normalised.
std::string ConfigPathBeside(const std::string& executablePath);

// Splits a comma-separated allow-list; entries are trimmed of blanks and empty
// entries dropped.
std::vector<std::string> SplitOrigins(const std::string& list);

}  // namespace orvanta
