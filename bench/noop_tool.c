/* A stand-in for the injection and probe programs in the benchmarks: it does
 * almost nothing, so a run costs what starting a process costs.
 *
 * When ORVANTA_BENCH_FIFO names a FIFO (kept open for reading by the driver),
 * each run writes one 40-byte record to it just before it exits: its start
 * time and the time of the write on CLOCK_MONOTONIC in nanoseconds, the last
 * two arguments read as integers (for "mousemove --screen 0 X Y" the pixel
 * position, or -1 when there are fewer than two), and its process id. The
 * write is smaller than PIPE_BUF, so records of concurrent runs never mix.
 *
 * When ORVANTA_BENCH_TOOL_SLEEP_MS holds a positive number, each run sleeps
 * that many milliseconds before its record, standing in for the time a real
 * tool spends on the X server (about 10 ms for xdotool's mousemove).
 *
 * Run under the name of a screen-size probe (xdpyinfo, xrandr, wlr-randr) it
 * prints that probe's usual line for a 1920x1080 screen at once.
 *
 * Linked statically so that no dynamic loader work is counted. */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int64_t parse_int(const char* s) {
  int64_t sign = 1, v = 0;
  if (*s == '-') {
    sign = -1;
    ++s;
  }
  while (*s >= '0' && *s <= '9') v = v * 10 + (*s++ - '0');
  return sign * v;
}

static void put(const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(1, text, n);
    if (w <= 0) return;
    text += w;
    n -= (size_t)w;
  }
}

int main(int argc, char** argv) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);

  const char* name = argc > 0 ? argv[0] : "";
  const char* slash = strrchr(name, '/');
  if (slash != NULL) name = slash + 1;
  if (strcmp(name, "xdpyinfo") == 0) {
    put("screen #0:\n  dimensions:    1920x1080 pixels (508x285 millimeters)\n");
  } else if (strcmp(name, "xrandr") == 0) {
    put("Screen 0: minimum 8 x 8, current 1920 x 1080, maximum 32767 x 32767\n"
        "   1920x1080     60.00*+\n");
  } else if (strcmp(name, "wlr-randr") == 0) {
    put("  1920x1080 px, 60.000000 Hz (preferred, current)\n");
  }

  const char* sleep_ms = getenv("ORVANTA_BENCH_TOOL_SLEEP_MS");
  if (sleep_ms != NULL && parse_int(sleep_ms) > 0) {
    int64_t ns = parse_int(sleep_ms) * 1000000;
    struct timespec d = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (nanosleep(&d, &d) != 0) {
    }
  }

  /* The record goes out last, so a driver that has read it knows the run is
   * as good as over: only exit and the parent's wait remain. */
  const char* fifo = getenv("ORVANTA_BENCH_FIFO");
  if (fifo != NULL && fifo[0] != '\0') {
    int64_t rec[5];
    rec[0] = (int64_t)start.tv_sec * 1000000000 + start.tv_nsec;
    rec[2] = argc >= 3 ? parse_int(argv[argc - 2]) : -1;
    rec[3] = argc >= 3 ? parse_int(argv[argc - 1]) : -1;
    rec[4] = (int64_t)getpid();
    int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct timespec end;
      clock_gettime(CLOCK_MONOTONIC, &end);
      rec[1] = (int64_t)end.tv_sec * 1000000000 + end.tv_nsec;
      if (write(fd, rec, sizeof rec) != (ssize_t)sizeof rec) {
        /* The driver notices the missing record. */
      }
      close(fd);
    }
  }
  return 0;
}
