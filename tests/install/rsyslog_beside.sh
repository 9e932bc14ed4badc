# scripts/install-rsyslog.sh and scripts/install-packages.sh never remove a package and wait
# for the apt lock. Nothing on this machine is changed: apt runs on a copy of the dpkg status
# (DPKG_ADMINDIR, APT_CONFIG) in which rsyslog is not installed, once as it is and once with
# syslog-ng-core installed, which rsyslog conflicts with. apt's own resolver decides in a
# simulation; an apt-get first in PATH passes simulations to the real one, logs every call,
# serves downloads from packages this check builds, and installs nothing.
source "$(dirname "$0")/common.sh" "$@"
need apt-get dpkg-deb dpkg-query python3 timeout
[[ $(id -u) -eq 0 ]] || {
    echo "SKIP: apt-get takes its lock only for root"
    exit 77
}
real_apt=$(command -v apt-get)

# The machine's status without the rsyslog packages, and the same with syslog-ng-core.
status_without_rsyslog()
{
    awk -v RS= -v ORS='\n\n' \
        '!/^Package: (rsyslog|rsyslog-relp|rsyslog-openssl)\n/' /var/lib/dpkg/status
}
make_condition()
{
    local dir=$1 with_syslog_ng=$2
    mkdir -p "$dir/dpkg/updates" "$dir/dpkg/info" "$dir/archives/partial" "$dir/log"
    status_without_rsyslog >"$dir/dpkg/status"
    if [[ $with_syslog_ng == yes ]]; then
        cat >>"$dir/dpkg/status" <<'EOF'
Package: syslog-ng-core
Status: install ok installed
Priority: optional
Section: admin
Maintainer: nobody
Architecture: amd64
Version: 3.38.1-5+deb12u1
Provides: linux-kernel-log-daemon, system-log-daemon
Conflicts: linux-kernel-log-daemon, system-log-daemon
Description: the system log daemon of this condition

EOF
    fi
    # No cache, archive or log of apt's own is written outside the folder.
    cat >"$dir/apt.conf" <<EOF
Dir::State::status "$dir/dpkg/status";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Dir::Cache::Archives "$dir/archives";
Dir::Log "$dir/log";
EOF
}

# Stand-ins for the three packages: a daemon that says how it was started, and its modules.
debs=$tmp/debs
make_deb()
{
    local name=$1 depends=$2 root=$tmp/deb-$1
    shift 2
    mkdir -p "$root/DEBIAN" "$root/usr/lib/x86_64-linux-gnu/rsyslog"
    printf 'Package: %s\nVersion: 1.0\nArchitecture: all\nMaintainer: nobody\n' "$name" \
        >"$root/DEBIAN/control"
    printf 'Depends: %s\nDescription: stand-in\n' "$depends" >>"$root/DEBIAN/control"
    local module
    for module in "$@"; do
        : >"$root/usr/lib/x86_64-linux-gnu/rsyslog/$module"
    done
    mkdir -p "$debs"
    dpkg-deb --build "$root" "$debs/${name}_1.0_all.deb" >/dev/null ||
        fail "cannot build the stand-in $name"
}
make_deb rsyslog "libc6, vesp-test-library (>= 1)" imtcp.so
mkdir -p "$tmp/deb-rsyslog/usr/sbin"
printf '#!/bin/sh\necho "stand-in rsyslogd: $*"\n' >"$tmp/deb-rsyslog/usr/sbin/rsyslogd"
chmod 755 "$tmp/deb-rsyslog/usr/sbin/rsyslogd"
dpkg-deb --build "$tmp/deb-rsyslog" "$debs/rsyslog_1.0_all.deb" >/dev/null ||
    fail "cannot build the stand-in rsyslog"
make_deb rsyslog-relp "libc6, rsyslog (= 1.0)" imrelp.so omrelp.so
make_deb rsyslog-openssl "libc6, rsyslog (= 1.0)" lmnsd_ossl.so

mkdir -p "$tmp/bin"
cat >"$tmp/bin/apt-get" <<EOF
#!/bin/bash
echo "\$*" >>"\$APT_CALLS"
case " \$* " in
*" -s "*) exec "$real_apt" "\$@" ;;
*" download "*)
    shift
    for name in "\$@"; do
        cp "$debs/\${name}_"*.deb . || exit 100
    done
    ;;
esac
exit 0
EOF
chmod 755 "$tmp/bin/apt-get"

# Runs install-rsyslog.sh into DIR/private under the condition of DIR.
run_in()
{
    local dir=$1
    : >"$dir/calls"
    PATH=$tmp/bin:$PATH DPKG_ADMINDIR=$dir/dpkg APT_CONFIG=$dir/apt.conf APT_CALLS=$dir/calls \
        bash "$src/scripts/install-rsyslog.sh" "$dir/private" >"$dir/out" 2>&1
}
# Every call that could change the machine carries --no-remove and the lock's wait, and none
# removes.
check_calls()
{
    local dir=$1 call
    ! grep -Eq '(^| )(remove|purge|autoremove)( |$)' "$dir/calls" ||
        fail "apt-get was asked to remove:"$'\n'"$(cat "$dir/calls")"
    while read -r call; do
        case " $call " in
        *" install "*) [[ $call == *" -s "* || $call == *"--no-remove"* ]] ||
            fail "an install without --no-remove: $call" ;;
        esac
        case " $call " in
        *" -s "* | *" download "*) ;;
        *) [[ $call == *"-o DPkg::Lock::Timeout=300"* ]] ||
            fail "a call that does not wait for the lock: $call" ;;
        esac
    done <"$dir/calls"
}

# A machine without another log daemon: rsyslog is installed, nothing is unpacked.
plain=$tmp/plain
make_condition "$plain" no
run_in "$plain" || fail "install-rsyslog.sh failed:"$'\n'"$(cat "$plain/out")"
grep -q -- "install -y --no-install-recommends --no-remove rsyslog rsyslog-relp rsyslog-openssl" \
    "$plain/calls" || fail "rsyslog was not installed:"$'\n'"$(cat "$plain/calls")"
[[ ! -e $plain/private ]] || fail "rsyslog was unpacked although it can be installed"
check_calls "$plain"

# A machine whose log daemon is syslog-ng: apt itself says that rsyslog would remove it.
beside=$tmp/syslog-ng
make_condition "$beside" yes
simulated=$(DPKG_ADMINDIR=$beside/dpkg APT_CONFIG=$beside/apt.conf \
    "$real_apt" -s --no-remove install rsyslog rsyslog-relp rsyslog-openssl 2>&1) &&
    fail "apt would install rsyslog beside syslog-ng-core:"$'\n'"$simulated"
[[ $simulated == *"Packages need to be removed but remove is disabled"* ]] ||
    fail "apt refused rsyslog for another reason:"$'\n'"$simulated"
run_in "$beside" || fail "install-rsyslog.sh failed:"$'\n'"$(cat "$beside/out")"
grep -q "unpacking it privately" "$beside/out" || fail "no word of unpacking:"$'\n'"$(cat "$beside/out")"
! grep -Ev '(^| )(-s|download) ' "$beside/calls" | grep -q rsyslog ||
    fail "rsyslog was installed beside syslog-ng:"$'\n'"$(cat "$beside/calls")"
# Only the library that no package here provides is installed, never the unpacked packages.
grep -Eq -- "install -y --no-install-recommends --no-remove vesp-test-library$" "$beside/calls" ||
    fail "the missing library was not installed alone:"$'\n'"$(cat "$beside/calls")"
check_calls "$beside"
modules=$beside/private/root/usr/lib/x86_64-linux-gnu/rsyslog
for module in imtcp.so imrelp.so omrelp.so lmnsd_ossl.so; do
    [[ -f $modules/$module ]] || fail "the private rsyslog has no $module"
done
started=$("$beside/private/bin/rsyslogd" -n -f conf) || fail "the private rsyslogd does not run"
[[ $started == "stand-in rsyslogd: -M $modules -n -f conf" ]] ||
    fail "the private rsyslogd was started as: $started"

# The lock's wait itself: apt-get on the copy of the status waits while another holds the
# lock, and stops at once without the option.
# apt locks with fcntl(), so the holder does too; it says when it holds the lock.
lock=$plain/dpkg/lock-frontend
python3 -c 'import fcntl, sys, time
held = open(sys.argv[1], "w")
fcntl.lockf(held, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(3)' "$lock" "$tmp/held" &
holder=$!
for _ in $(seq 50); do
    [[ -e $tmp/held ]] && break
    sleep 0.1
done
[[ -e $tmp/held ]] || fail "the lock holder did not start"
if DPKG_ADMINDIR=$plain/dpkg APT_CONFIG=$plain/apt.conf timeout 20 \
    "$real_apt" install -y bash >"$tmp/nowait" 2>&1; then
    fail "apt-get got the lock that another held"
fi
grep -q "Could not get lock" "$tmp/nowait" || fail "apt-get stopped for another reason:"$'\n'"$(cat "$tmp/nowait")"
DPKG_ADMINDIR=$plain/dpkg APT_CONFIG=$plain/apt.conf timeout 20 \
    "$real_apt" -o DPkg::Lock::Timeout=300 install -y bash >"$tmp/wait" 2>&1 ||
    fail "apt-get did not wait for the lock:"$'\n'"$(cat "$tmp/wait")"
kill -0 "$holder" 2>/dev/null &&
    fail "apt-get got the lock while the holder still held it:"$'\n'"$(cat "$tmp/wait")"
wait "$holder"

echo "rsyslog: installed where it can be, unpacked beside syslog-ng; nothing removed; the lock is waited for"
