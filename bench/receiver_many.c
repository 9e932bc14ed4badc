/* The receiver of the many-connections benchmark: binds 127.0.0.1 on a port the kernel
 * picks, prints the port, takes CONNECTIONS TCP connections and reads each in a thread of
 * its own, so that the receiver is not what limits the senders; counts the line-feed ended
 * records of all of them and prints one line when every connection has ended.
 *
 * Usage: receiver_many CONNECTIONS
 * Output: "received N bytes B first_ns F last_ns L" (CLOCK_MONOTONIC). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_CONNECTIONS 64

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

struct reader {
  pthread_t thread;
  int fd;
  long long records, bytes, first_ns, last_ns;
};

static void *read_all(void *argument) {
  struct reader *r = argument;
  static __thread char buffer[1 << 18];
  for (;;) {
    ssize_t got = read(r->fd, buffer, sizeof buffer);
    if (got <= 0)
      break;
    long long t = now_ns();
    if (r->first_ns == 0)
      r->first_ns = t;
    r->last_ns = t;
    r->bytes += got;
    for (char *p = buffer; (p = memchr(p, '\n', (size_t)(buffer + got - p))) != NULL; ++p)
      r->records++;
  }
  close(r->fd);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  int connections = atoi(argv[1]);
  if (connections < 1 || connections > MAX_CONNECTIONS)
    return 2;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t length = sizeof address;
  if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
      listen(listener, MAX_CONNECTIONS) != 0 ||
      getsockname(listener, (struct sockaddr *)&address, &length) != 0)
    return 1;
  printf("%d\n", ntohs(address.sin_port));
  fflush(stdout);
  static struct reader readers[MAX_CONNECTIONS];
  for (int i = 0; i < connections; ++i) {
    readers[i].fd = accept(listener, NULL, NULL);
    if (readers[i].fd < 0)
      return 1;
    pthread_create(&readers[i].thread, NULL, read_all, &readers[i]);
  }
  long long records = 0, bytes = 0, first = 0, last = 0;
  for (int i = 0; i < connections; ++i) {
    pthread_join(readers[i].thread, NULL);
    records += readers[i].records;
    bytes += readers[i].bytes;
    if (readers[i].first_ns != 0 && (first == 0 || readers[i].first_ns < first))
      first = readers[i].first_ns;
    if (readers[i].last_ns > last)
      last = readers[i].last_ns;
  }
  printf("received %lld bytes %lld first_ns %lld last_ns %lld\n", records, bytes, first, last);
  return 0;
}
