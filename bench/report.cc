/*
 * Turns measured figures into the text of the results table and describes the machine they came
 * from. The machine line is built from system calls and files under /proc, and its memory and load
 * figures go through the same formatter as the table cells.
 */
#include "report.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace bench {

// The format must consume exactly one double; text beyond 63 characters is cut off.
std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Takes a count of KiB as text, so "2048" gives "2.00 MiB"; an empty string gives "?".
std::string kib(const std::string& v) {
  if (v.empty()) return "?";
  return fmt("%.2f MiB", std::atof(v.c_str()) / 1024.0);
}

std::string machineLine() {
  long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::ifstream mi("/proc/meminfo");
  std::string line, mem = "?";
  while (std::getline(mi, line)) {
    if (line.compare(0, 9, "MemTotal:") == 0) {
      // atof skips the padding and stops at the unit: 16777216 kB gives "16.0 GiB".
      mem = fmt("%.1f GiB", std::atof(line.c_str() + 9) / 1024.0 / 1024.0);
      break;
    }
  }
  std::ifstream ci("/proc/cpuinfo");
  std::string model = "?";
  while (std::getline(ci, line)) {
    if (line.compare(0, 10, "model name") == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname u{};
  ::uname(&u);
  time_t t = ::time(nullptr);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&t));
  std::string group;
  std::ifstream ag("/proc/self/autogroup");
  std::getline(ag, group);  // "/autogroup-N nice K"
  // If the file cannot be read, group stays empty, nothing is found and only the process's own
  // nice value is reported.
  size_t at = group.find("nice ");
  std::string priority = "nice " + std::to_string(::getpriority(PRIO_PROCESS, 0));
  if (at != std::string::npos) priority += ", scheduling group " + group.substr(at);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  return std::string("Machine: ") + std::to_string(cores) + " cores (" + model + "), " + mem + " memory, Linux " +
         u.release + ". Date: " + date + ". Load average at the end: " + fmt("%.1f", load[0]) +
         ". Driver, helper and floor ran at " + priority + ".";
}

}  // namespace bench
