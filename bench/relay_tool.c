/* relay_tool: the least a separate process can do to turn a message from
 * another process into a run. It connects to 127.0.0.1:PORT, and for each line
 * "X Y" it reads there it runs `NOOP mousemove --screen 0 X Y` exactly as the
 * floor loop and the helper's runner do (posix_spawn by full path with one
 * shared descriptor of /dev/null as standard input, output and error, every
 * other descriptor closed, an empty signal mask and default dispositions,
 * all set up once; then waitpid), before reading the next line.
 *
 * Usage: relay_tool PORT NOOP
 * The driver compares the helper with it to tell the cost of the helper's
 * own work from the cost of being a separate process woken by a socket. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static posix_spawn_file_actions_t fa;
static posix_spawnattr_t attr;

static void setup(void) {
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd >= 0 && fd < 3) fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    perror("relay_tool: /dev/null");
    exit(1);
  }
  posix_spawn_file_actions_init(&fa);
  for (int target = 0; target <= 2; ++target) posix_spawn_file_actions_adddup2(&fa, fd, target);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

static void run(const char* noop, const char* x, const char* y) {
  char* args[] = {"xdotool", "mousemove", "--screen", "0", (char*)x, (char*)y, NULL};
  pid_t pid;
  int rc = posix_spawn(&pid, noop, &fa, &attr, args, environ);
  if (rc != 0) {
    fprintf(stderr, "relay_tool: posix_spawn %s: %s\n", noop, strerror(rc));
    exit(1);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: relay_tool PORT NOOP\n");
    return 2;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((unsigned short)atoi(argv[1]));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    perror("relay_tool: connect");
    return 1;
  }
  setup();
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buf[4096];
  size_t have = 0;
  for (;;) {
    char* nl;
    while ((nl = memchr(buf, '\n', have)) == NULL) {
      if (have == sizeof buf) return 1;
      ssize_t n = recv(fd, buf + have, sizeof buf - have, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      have += (size_t)n;
    }
    *nl = '\0';
    char x[32], y[32];
    if (sscanf(buf, "%31s %31s", x, y) == 2) run(argv[2], x, y);
    size_t used = (size_t)(nl + 1 - buf);
    memmove(buf, nl + 1, have - used);
    have -= used;
  }
}
