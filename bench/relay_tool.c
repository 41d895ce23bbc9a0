/* relay_tool: the least a separate process can do to turn a message from
 * another process into a run. It connects to 127.0.0.1:PORT, and for each line
 * "X Y" it reads there it runs `NOOP mousemove --screen 0 X Y` exactly as the
 * floor loop does (posix_spawn by full path, standard input, output and error
 * on /dev/null, then waitpid), before reading the next line.
 *
 * Usage: relay_tool PORT NOOP
 * The driver compares the helper with it to tell the cost of the helper's
 * own work from the cost of being a separate process woken by a socket. */
#include <arpa/inet.h>
#include <errno.h>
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

static void run(const char* noop, const char* x, const char* y) {
  char* args[] = {"xdotool", "mousemove", "--screen", "0", (char*)x, (char*)y, NULL};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, noop, &fa, NULL, args, environ);
  posix_spawn_file_actions_destroy(&fa);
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
