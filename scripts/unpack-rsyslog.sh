#!/usr/bin/env bash
# Makes rsyslogd runnable privately in DEST, with its RELP and OpenSSL modules, on a machine
# whose system log daemon is another one (syslog-ng): rsyslog conflicts with every other
# system log daemon, so it is unpacked rather than installed, and only the libraries it
# depends on are installed (with apt, never removing a package; see unpack-lib.sh). Does
# nothing when DEST already works; prints nothing on success and the captured output on
# failure.
#
# Usage: scripts/unpack-rsyslog.sh DEST
#
# Afterwards DEST/bin/rsyslogd is the daemon, finding its modules in DEST: put DEST/bin first
# in PATH for the tests, which run it in the foreground with configurations of their own.
set -euo pipefail

[ "$#" -eq 1 ] || {
  echo "Usage: $0 DEST" >&2
  exit 2
}
mkdir -p "$1"
dest=$(cd "$1" && pwd)
packages=(rsyslog rsyslog-relp rsyslog-openssl)

works() {
  "$dest/bin/rsyslogd" -v >/dev/null 2>&1 && [ -f "$(cat "$dest/MODULES" 2>/dev/null)/imrelp.so" ]
}
works && exit 0

source "$(dirname "$0")/unpack-lib.sh"
download_packages "${packages[@]}"
install_dependencies "${packages[@]}"

rm -rf "${dest:?}/root" "${dest:?}/bin" "${dest:?}/MODULES"
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$dest/root" >>"$log" 2>&1 || fail "dpkg-deb -x $(basename "$deb") failed"
done
modules=$(dirname "$(find "$dest/root/usr/lib" -name imtcp.so | head -n 1)")
[ -f "$modules/imtcp.so" ] || fail "no module folder in $dest/root/usr/lib"
echo "$modules" >"$dest/MODULES"

# -M: the modules (imtcp, imrelp, lmnsd_ossl, ...) from DEST instead of the system's folder.
mkdir -p "$dest/bin"
cat >"$dest/bin/rsyslogd" <<WRAPPER
#!/bin/sh
# rsyslogd unpacked from $(cd "$work" && echo rsyslog_*.deb).
exec '$dest/root/usr/sbin/rsyslogd' -M '$modules' "\$@"
WRAPPER
chmod 755 "$dest/bin/rsyslogd"

works || {
  "$dest/bin/rsyslogd" -v >>"$log" 2>&1 || true
  fail "the unpacked rsyslogd does not run"
}
