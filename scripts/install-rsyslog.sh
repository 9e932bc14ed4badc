#!/usr/bin/env bash
# Makes rsyslogd, with its RELP and OpenSSL modules, available to the tests without removing
# anything: installed with apt where it can go beside what is installed, else (a machine whose
# system log daemon is another one, such as syslog-ng, which rsyslog conflicts with) unpacked
# privately into DEST by unpack-rsyslog.sh. Says which on standard output.
#
# Usage: scripts/install-rsyslog.sh DEST
#
# Afterwards rsyslogd is installed, or DEST/bin/rsyslogd runs the private one: put DEST/bin
# first in PATH.
set -euo pipefail
here=$(dirname "$0")

[ "$#" -eq 1 ] || {
  echo "Usage: $0 DEST" >&2
  exit 2
}
packages=(rsyslog rsyslog-relp rsyslog-openssl)

# apt's own answer, without changing anything: a simulated install that would have to remove
# a package fails under --no-remove. (It also fails where the package lists do not know
# rsyslog yet; unpacking reads them afresh, so that case ends well too.)
if apt-get -s --no-remove install "${packages[@]}" >/dev/null 2>&1; then
  bash "$here/install-packages.sh" "${packages[@]}"
  exit 0
fi
echo "rsyslog cannot be installed beside the packages installed here without removing one:" \
  "unpacking it privately into $1"
bash "$here/unpack-rsyslog.sh" "$1"
