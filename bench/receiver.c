/* The throughput benchmark's receiver: binds 127.0.0.1 on a port the kernel picks, prints
 * the port, then counts and checks what arrives and prints one line of results.
 *
 * Usage: receiver udp|tcp MODE COUNT TEXT
 *   MODE sequence: record i (from 1) must be "<14>i TEXT" (over TCP each ended by "\n"),
 *                  in order, byte for byte;
 *   MODE size:     only counted; over TCP the stream is cut into records of strlen(TEXT)
 *                  bytes each (for a sender whose records are all that long, unframed).
 *   MODE lines:    over TCP, only the records ended by "\n" are counted (any content);
 *   MODE octets:   over TCP, only the octet-counted frames ("LENGTH SP RECORD") are counted.
 *                  These two cost the receiver least, for senders faster than the checks.
 * UDP ends COUNT datagrams in, or 1 s after the last one; TCP at the end of the stream.
 * Output: "received N bytes B first_ns F last_ns L bad K first_bad I" (CLOCK_MONOTONIC). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define BATCH 256
#define DATAGRAM 4096

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static const char *text;
static size_t text_length;
static int sequence_mode, lines_mode, octets_mode;
static long long received, bad, first_bad = -1, bytes, first_ns, last_ns;

/* Checks record number `received + 1`. */
static void check(const char *record, size_t length) {
  received++;
  if (!sequence_mode)
    return;
  char expected[DATAGRAM + 32];
  int n = snprintf(expected, sizeof expected, "<14>%lld %s", received, text);
  if ((size_t)n != length || memcmp(expected, record, length) != 0) {
    bad++;
    if (first_bad < 0)
      first_bad = received;
  }
}

static void udp(int fd, long long count) {
  static char buffers[BATCH][DATAGRAM];
  struct mmsghdr messages[BATCH];
  struct iovec pieces[BATCH];
  for (int i = 0; i < BATCH; i++) {
    pieces[i].iov_base = buffers[i];
    pieces[i].iov_len = DATAGRAM;
    memset(&messages[i], 0, sizeof messages[i]);
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  struct pollfd entry = {fd, POLLIN, 0};
  while (received < count) {
    /* 10 s for the first datagram, then 1 s of silence ends it. */
    if (poll(&entry, 1, received == 0 ? 10000 : 1000) <= 0)
      break;
    int got = recvmmsg(fd, messages, BATCH, MSG_DONTWAIT, NULL);
    if (got <= 0)
      continue;
    last_ns = now_ns();
    if (first_ns == 0)
      first_ns = last_ns;
    for (int i = 0; i < got; i++) {
      bytes += messages[i].msg_len;
      check(buffers[i], messages[i].msg_len);
    }
  }
}

static void tcp(int listener) {
  struct pollfd entry = {listener, POLLIN, 0};
  if (poll(&entry, 1, 10000) <= 0)
    return;
  int fd = accept(listener, NULL, NULL);
  if (fd < 0)
    return;
  size_t size = 1 << 20;
  char *buffer = malloc(size + DATAGRAM);
  size_t held = 0; /* bytes of an unfinished record at the buffer's start */
  for (;;) {
    ssize_t n = read(fd, buffer + held, size - held);
    if (n <= 0)
      break;
    last_ns = now_ns();
    if (first_ns == 0)
      first_ns = last_ns;
    bytes += n;
    held += (size_t)n;
    size_t start = 0;
    if (lines_mode) {
      const char *p = buffer, *end = buffer + held, *feed;
      while ((feed = memchr(p, '\n', (size_t)(end - p))) != NULL) {
        received++;
        p = feed + 1;
      }
      start = (size_t)(p - buffer);
    } else if (octets_mode) {
      for (;;) {
        size_t at = start, frame = 0;
        while (at < held && buffer[at] >= '0' && buffer[at] <= '9')
          frame = frame * 10 + (size_t)(buffer[at++] - '0');
        if (at >= held || held - at - 1 < frame)
          break;
        if (buffer[at] != ' ' || at == start) { /* not a frame: count it bad, stop reading */
          bad++;
          start = held;
          break;
        }
        received++;
        start = at + 1 + frame;
      }
    } else if (sequence_mode) {
      char *feed;
      while ((feed = memchr(buffer + start, '\n', held - start)) != NULL) {
        check(buffer + start, (size_t)(feed - (buffer + start)));
        start = (size_t)(feed - buffer) + 1;
      }
    } else {
      while (held - start >= text_length) {
        check(buffer + start, text_length);
        start += text_length;
      }
    }
    memmove(buffer, buffer + start, held - start);
    held -= start;
    if (held >= size) { /* a record longer than the buffer: count it bad and drop it */
      bad++;
      held = 0;
    }
  }
  close(fd);
}

int main(int argc, char **argv) {
  if (argc != 5)
    return 2;
  int stream = strcmp(argv[1], "tcp") == 0;
  sequence_mode = strcmp(argv[2], "sequence") == 0;
  lines_mode = strcmp(argv[2], "lines") == 0;
  octets_mode = strcmp(argv[2], "octets") == 0;
  long long count = atoll(argv[3]);
  text = argv[4];
  text_length = strlen(text);
  int fd = socket(AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
  /* A large queue, so that a burst from a fast sender is not dropped by the receiver. */
  int queue = 256 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, (struct sockaddr *)&address, sizeof address) != 0 ||
      getsockname(fd, (struct sockaddr *)&address, &length) != 0 ||
      (stream && listen(fd, 1) != 0))
    return 1;
  printf("%d\n", ntohs(address.sin_port));
  fflush(stdout);
  if (stream)
    tcp(fd);
  else
    udp(fd, count);
  printf("received %lld bytes %lld first_ns %lld last_ns %lld bad %lld first_bad %lld\n",
         received, bytes, first_ns, last_ns, bad, first_bad);
  return 0;
}
