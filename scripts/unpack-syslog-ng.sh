#!/usr/bin/env bash
# Makes syslog-ng and loggen runnable privately in DEST, beside an installed rsyslog: the
# Debian package syslog-ng-core conflicts with every other system log daemon, so it is
# unpacked rather than installed, and only the libraries it depends on are installed (with
# apt, never removing a package; see unpack-lib.sh). Does nothing when DEST already works;
# prints nothing on success and the captured output on failure.
#
# Usage: scripts/unpack-syslog-ng.sh DEST
#
# Afterwards:
#   DEST/bin/syslog-ng  the daemon, with its libraries and modules found in DEST
#   DEST/bin/loggen     the load generator, with its plugins found in DEST
#   DEST/USAGE          how to run the daemon privately (foreground, private files)
set -euo pipefail

[ "$#" -eq 1 ] || {
  echo "Usage: $0 DEST" >&2
  exit 2
}
mkdir -p "$1"
dest=$(cd "$1" && pwd)
package=syslog-ng-core

works() {
  "$dest/bin/syslog-ng" --version >/dev/null 2>&1 && "$dest/bin/loggen" --help >/dev/null 2>&1
}
works && exit 0

source "$(dirname "$0")/unpack-lib.sh"
download_packages "$package"
deb=("$work"/*.deb)
install_dependencies "$package"

rm -rf "${dest:?}/root" "${dest:?}/bin"
dpkg-deb -x "${deb[0]}" "$dest/root" >>"$log" 2>&1 || fail "dpkg-deb -x failed"
prefix=$dest/root/usr
modules=$(find "$prefix/lib/syslog-ng" -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' | head -n 1)
[ -n "$modules" ] || fail "no module folder in $prefix/lib/syslog-ng"

# The binaries look for their libraries in /usr/lib/syslog-ng (their RUNPATH), which
# LD_LIBRARY_PATH overrides; SYSLOGNG_PREFIX tells loggen where its plugins are.
mkdir -p "$dest/bin"
for program in sbin/syslog-ng bin/loggen; do
  name=$(basename "$program")
  extra=""
  [ "$name" = syslog-ng ] && extra="--module-path='$modules' "
  cat >"$dest/bin/$name" <<EOF
#!/bin/sh
# $name unpacked from $(basename "${deb[0]}"); see ../USAGE.
LD_LIBRARY_PATH='$prefix/lib/syslog-ng'\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH} \\
SYSLOGNG_PREFIX='$prefix' exec '$prefix/$program' $extra"\$@"
EOF
  chmod 755 "$dest/bin/$name"
done

cat >"$dest/USAGE" <<EOF
syslog-ng unpacked from $(basename "${deb[0]}").

Run a private daemon in the foreground (all paths absolute; the defaults are system files):

  $dest/bin/syslog-ng --foreground --no-caps --stderr \\
      --cfgfile=DIR/syslog-ng.conf --persist-file=DIR/syslog-ng.persist \\
      --pidfile=DIR/syslog-ng.pid --control=DIR/syslog-ng.ctl

with a configuration that starts with "@version: $(basename "$modules")" and uses only its own
sources (network(), syslog(), unix-dgram(), unix-stream() on loopback or in DIR); SIGTERM
stops it. The wrapper sets LD_LIBRARY_PATH and --module-path itself.

Generate load:  $dest/bin/loggen --inet --dgram --number=1000 127.0.0.1 PORT
EOF

works || {
  "$dest/bin/syslog-ng" --version >>"$log" 2>&1 || true
  fail "the unpacked syslog-ng does not run"
}
