/* The least a C program needs to push the throughput benchmark's records through a loopback
 * socket: record i is "<14>i TEXT", built with a hand-made number and one copy; over UDP one
 * send() per datagram, over TCP each ended by "\n" and written in 256 KiB writes.
 * Usage: floor_many udp|tcp PORT COUNT TEXT */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define WRITE_SIZE (256 * 1024)

/* Writes "<14>i TEXT" at out; returns its length. */
static size_t record(char *out, unsigned long long i, const char *text, size_t length) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + i % 10);
    i /= 10;
  } while (i != 0);
  memcpy(out, "<14>", 4);
  size_t at = 4;
  while (n > 0)
    out[at++] = digits[--n];
  out[at++] = ' ';
  memcpy(out + at, text, length);
  return at + length;
}

int main(int argc, char **argv) {
  if (argc != 5)
    return 2;
  int stream = strcmp(argv[1], "tcp") == 0;
  unsigned long long count = strtoull(argv[3], NULL, 10);
  const char *text = argv[4];
  size_t length = strlen(text);
  int fd = socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[2]));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (struct sockaddr *)&to, sizeof to) != 0)
    return 1;
  static char buffer[WRITE_SIZE + 8192];
  size_t held = 0;
  for (unsigned long long i = 1; i <= count; i++) {
    size_t n = record(buffer + held, i, text, length);
    if (!stream) {
      if (send(fd, buffer, n, 0) != (ssize_t)n)
        return 1;
      continue;
    }
    buffer[held + n] = '\n';
    held += n + 1;
    if (held >= WRITE_SIZE || i == count) {
      for (size_t sent = 0; sent < held;) {
        ssize_t w = write(fd, buffer + sent, held - sent);
        if (w <= 0)
          return 1;
        sent += (size_t)w;
      }
      held = 0;
    }
  }
  return close(fd) == 0 ? 0 : 1;
}
