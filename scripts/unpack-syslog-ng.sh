#!/usr/bin/env bash
# Makes syslog-ng and loggen runnable privately in DEST, beside an installed rsyslog: the
# Debian package syslog-ng-core conflicts with every other system log daemon, so it is
# unpacked rather than installed, and only the libraries it depends on are installed (with
# apt, never removing a package). Does nothing when DEST already works; prints nothing on
# success and the captured output on failure.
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
# Every network step ends in bounded time, also on a machine whose mirror hangs.
limit=600

works() {
  "$dest/bin/syslog-ng" --version >/dev/null 2>&1 && "$dest/bin/loggen" --help >/dev/null 2>&1
}
works && exit 0

log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$log" "$work"' EXIT
fail() {
  cat "$log" >&2
  echo "$0: $*" >&2
  exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "installing the libraries needs root: run as root, or install sudo"
  as_root=(sudo)
fi

# apt-get download reads the package lists; a fresh machine may have none yet.
# The folder is readable by apt's own user, so apt does not warn about the sandbox.
chmod 755 "$work"
if ! (cd "$work" && timeout "$limit" apt-get download "$package") >>"$log" 2>&1; then
  timeout "$limit" "${as_root[@]}" apt-get update >>"$log" 2>&1 || fail "apt-get update failed"
  (cd "$work" && timeout "$limit" apt-get download "$package") >>"$log" 2>&1 ||
    fail "apt-get download $package failed"
fi
deb=("$work"/*.deb)

# The libraries: the first choice of each dependency of which no choice is installed yet.
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
needed=()
IFS=',' read -r -a depends <<<"$(dpkg-deb -f "${deb[0]}" Depends)"
for dependency in "${depends[@]}"; do
  IFS='|' read -r -a choices <<<"$dependency"
  first=""
  satisfied=no
  for choice in "${choices[@]}"; do
    name=$(echo "$choice" | sed 's/(.*)//; s/:any//' | tr -d '[:space:]')
    [ -n "$first" ] || first=$name
    if installed "$name"; then
      satisfied=yes
      break
    fi
  done
  [ "$satisfied" = yes ] || needed+=("$first")
done
if [ "${#needed[@]}" -gt 0 ]; then
  # --no-remove: a library that would push out another package (rsyslog) stops the script.
  timeout "$limit" "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends --no-remove "${needed[@]}" >>"$log" 2>&1 ||
    fail "installing ${needed[*]} failed"
fi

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
