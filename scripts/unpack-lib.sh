# Shared by the scripts that make a Debian package runnable privately in a folder instead of
# installing it (one that conflicts with what the machine has, such as a second system log
# daemon): downloading the packages, and installing only the libraries they depend on, with
# apt, never removing a package. Sourced; expects `set -euo pipefail` and sets `log`, `work`,
# `as_root`, `limit` and a trap that removes the first two.

# Every network step ends in bounded time, also on a machine whose mirror hangs; apt waits
# for another apt or dpkg that holds the lock as long, instead of stopping at once.
limit=600
apt_options=(-o DPkg::Lock::Timeout=300)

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

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Downloads the packages named into $work. apt-get download reads the package lists; a fresh
# machine may have none yet. The folder is readable by apt's own user, so apt does not warn
# about the sandbox.
download_packages() {
  chmod 755 "$work"
  if ! (cd "$work" && timeout "$limit" apt-get download "$@") >>"$log" 2>&1; then
    timeout "$limit" "${as_root[@]}" apt-get "${apt_options[@]}" update >>"$log" 2>&1 ||
      fail "apt-get update failed"
    (cd "$work" && timeout "$limit" apt-get download "$@") >>"$log" 2>&1 ||
      fail "apt-get download $* failed"
  fi
}

# Installs the first choice of each dependency of the downloaded packages of which no choice
# is installed yet, leaving out the packages that are unpacked themselves.
install_dependencies() {
  local unpacked=" $* " needed=() deb dependency choice name first satisfied
  local -a depends choices
  for deb in "$work"/*.deb; do
    IFS=',' read -r -a depends <<<"$(dpkg-deb -f "$deb" Depends)"
    for dependency in "${depends[@]}"; do
      IFS='|' read -r -a choices <<<"$dependency"
      first=""
      satisfied=no
      for choice in "${choices[@]}"; do
        name=$(echo "$choice" | sed 's/(.*)//; s/:any//' | tr -d '[:space:]')
        [ -n "$first" ] || first=$name
        if installed "$name" || [[ $unpacked == *" $name "* ]]; then
          satisfied=yes
          break
        fi
      done
      [ "$satisfied" = yes ] || [[ " ${needed[*]} " == *" $first "* ]] || needed+=("$first")
    done
  done
  [ "${#needed[@]}" -gt 0 ] || return 0
  # --no-remove: a library that would push out another package stops the script.
  timeout "$limit" "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get "${apt_options[@]}" install -y --no-install-recommends --no-remove "${needed[@]}" \
    >>"$log" 2>&1 || fail "installing ${needed[*]} failed"
}
