// Helpers shared by the unit tests of every folder: a capture of the
// process-wide log and a temporary directory. Test code only; one test thread
// at a time uses a LogCapture (the logger's destination is process-wide).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.h"

namespace orvanta {

// Sends the logger's output to an anonymous temporary file for the life of
// the object.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { SetLogFd(fileno(file_)); }
  ~LogCapture() {
    SetLogFd(2);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, date-and-time prefixes included: the lines
  // queued before the call are written first.
  std::string Text() const {
    FlushLog(std::chrono::seconds(30));
    std::string all;
    char buf[4096];
    for (off_t offset = 0;;) {
      ssize_t n = ::pread(fileno(file_), buf, sizeof buf, offset);
      if (n <= 0) return all;
      all.append(buf, static_cast<size_t>(n));
      offset += n;
    }
  }

  // Every message so far, in order, without its date-and-time prefix.
  std::vector<std::string> Messages() const {
    std::string all = Text();
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = all.substr(start, nl - start);
      // "YYYY/MM/DD HH:MM:SS " or "YYYY/MM/DD HH:MM:SS.uuuuuu "
      size_t prefix = line.size() > 19 && line[19] == '.' ? 27 : 20;
      out.push_back(line.size() >= prefix ? line.substr(prefix) : line);
    }
    return out;
  }

 private:
  std::FILE* file_;
};

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/orvanta-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

  // Creates the directory `name` inside and returns its path.
  std::string MakeDir(const std::string& name) const {
    ::mkdir(Path(name).c_str(), 0755);
    return Path(name);
  }

  // Writes `content` to the file `name` inside, with `mode`, and returns its path.
  std::string Write(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    std::string p = Path(name);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

}  // namespace orvanta
