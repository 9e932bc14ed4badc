#!/usr/bin/env bash
# Shows that only platform/ (and the TLS library's own unit in net/tls/) includes a system
# header: a list of every other include of one, and a non-zero status when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='#include <(sys/|unistd\.h|netinet/|arpa/|poll\.h|fcntl\.h|termios\.h|dlfcn\.h|netdb\.h|signal\.h|pthread\.h|pty\.h|linux/|net/|windows\.h|winsock2\.h|ws2tcpip\.h|io\.h|bcrypt\.h)'
found=$(grep -rnE "$pattern" --include='*.cc' --include='*.h' \
          cli core intake net record run settings tally check main.cc || true)
if [ -n "$found" ]; then
  echo "System headers above platform/:"
  echo "$found"
  exit 1
fi
echo "No system header above platform/."
