/*
 * Scans a process's status in /proc for one field, giving an empty string when the process or the
 * field is absent.
 */
#include "helper_process.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

std::string procStatusField(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      std::istringstream s(line.substr(n + 1));
      std::string v;
      // Takes the first word only: "3120 kB" gives "3120".
      s >> v;
      return v;
    }
  }
  return "";
}

}  // namespace bench
