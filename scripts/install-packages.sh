#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet,
# as root directly or through sudo. Never removes a package: one that would push out an
# installed one (--no-remove) stops the script. Waits up to five minutes for another apt or
# dpkg that holds the lock, instead of stopping at once.
set -euo pipefail

missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || {
    echo "Installing packages needs root: run as root, or install sudo" >&2
    exit 1
  }
  as_root=(sudo)
fi
apt_options=(-o DPkg::Lock::Timeout=300)
"${as_root[@]}" apt-get "${apt_options[@]}" update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get "${apt_options[@]}" install -y --no-install-recommends --no-remove "${missing[@]}"
