#include "session/approved_origins.h"

#include <unistd.h>

#include <algorithm>

#include "base/state_file.h"

namespace orvanta {
namespace {

// Far more origins than anyone approves by hand; a larger file is not ours.
constexpr size_t kLargestFile = 1 << 20;

std::string_view TrimBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string ApprovedOriginsPath(const EnvironmentReader& getenv) {
  return StateFilePath(getenv, "approved-origins");
}

std::vector<std::string> ParseApprovedOrigins(std::string_view content) {
  std::vector<std::string> out;
  while (!content.empty()) {
    const size_t nl = content.find('\n');
    const std::string_view line = TrimBlanks(content.substr(0, nl));
    content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
    if (!line.empty() && line.front() != '#') out.emplace_back(line);
  }
  return out;
}

bool IsApprovedOrigin(const std::string& path, std::string_view origin) {
  std::string content;
  if (!ReadStateFile(path, kLargestFile, &content)) return false;
  const std::vector<std::string> origins = ParseApprovedOrigins(content);
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

bool AddApprovedOrigin(const std::string& path, const std::string& origin, std::string* err) {
  std::string content;
  // A missing file starts empty; one that cannot be read is kept, unchanged.
  if (!ReadStateFile(path, kLargestFile, &content) && ::access(path.c_str(), F_OK) == 0) {
    *err = "cannot read " + path;
    return false;
  }
  const std::vector<std::string> origins = ParseApprovedOrigins(content);
  if (std::find(origins.begin(), origins.end(), origin) != origins.end()) return true;
  if (!content.empty() && content.back() != '\n') content.push_back('\n');
  content += origin + "\n";
  return ReplacePrivateFile(path, content, err);
}

}  // namespace orvanta
