/* The least a program can do to send one UDP datagram to 127.0.0.1:PORT;
 * the benchmark's lower bound. Usage: floor PORT MESSAGE */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0)
    return 1;
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons((unsigned short)atoi(argv[1]));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr *)&to, sizeof to) != 0)
    return 1;
  size_t len = strlen(argv[2]);
  if (send(fd, argv[2], len, 0) != (ssize_t)len)
    return 1;
  return 0;
}
