# "cpack -G DEB" makes vesp_<version>_<arch>.deb with the right control
# fields and files, the binary carries Debian's hardening, and the binary
# unpacked from it works: it prints the hint lines and sends "<14>hello" to
# a UDP receiver on 127.0.0.1.
source "$(dirname "$0")/common.sh" "$@"
need "$cpack" dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file gzip \
    readelf python3

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ $version =~ ^[0-9]+(\.[0-9]+)+$ ]] ||
    fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture) || fail "dpkg --print-architecture failed"

# Packed into a folder of our own, so that the check leaves no .deb behind.
log=$tmp/cpack.log
(cd "$build" && "$cpack" -G DEB -B "$tmp/out") >"$log" 2>&1 ||
    fail "cpack -G DEB failed:"$'\n'"$(cat "$log")"
deb=$tmp/out/vesp_${version}_${arch}.deb
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack made: $(ls "$tmp/out")"

info=$(dpkg-deb -I "$deb") || fail "dpkg-deb -I cannot read the package"
field()
{
    dpkg-deb -f "$deb" "$1"
}
# field|expected value
fields="Package|vesp
Version|$version
Architecture|$arch
Section|net
Priority|optional
Maintainer|vesp developers <vesp@example.org>
Homepage|https://vesp.example.org/"
while IFS='|' read -r name expected; do
    [[ $(field "$name") == "$expected" ]] ||
        fail "field $name is '$(field "$name")', expected '$expected'"$'\n'"$info"
done <<<"$fields"

# Depends comes from dpkg-shlibdeps, that is from the libraries the binary
# really links: the C runtime only, since the C++ runtime is linked in. To
# that come the libraries loaded with dlopen, which dpkg-shlibdeps cannot
# see: OpenSSL 3. RELP is vesp's own and needs no library.
depends=$(field Depends)
[[ $depends == *"libc6 (>= "* && $depends != *"libstdc++"* ]] ||
    fail "Depends is '$depends', not computed from the binary"$'\n'"$info"
listed=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | LC_ALL=C sort | paste -sd' ')
[[ $listed == "libc6 libssl3" ]] ||
    fail "Depends names '$listed', expected libc6 libssl3"

# A short summary on the first line and a long description below it.
description=$(field Description)
summary=${description%%$'\n'*}
[[ -n $summary && $(wc -l <<<"$description") -ge 3 ]] ||
    fail "no summary with a long description below it:"$'\n'"$description"
long=$(awk 'length > 80' <<<"$description")
[[ -z $long ]] || fail "description lines longer than 80 columns:"$'\n'"$long"

listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb -c cannot list the package"
for path in ./usr/bin/vesp ./usr/share/man/man1/vesp.1.gz \
    ./usr/share/bash-completion/completions/vesp \
    ./usr/bin/vesp-check ./usr/share/man/man1/vesp-check.1.gz \
    ./usr/share/bash-completion/completions/vesp-check \
    ./usr/share/doc/vesp/README.md ./usr/share/doc/vesp/copyright \
    ./usr/share/doc/vesp/changelog.gz; do
    grep -Eq " $path\$" <<<"$listing" ||
        fail "package lacks $path:"$'\n'"$listing"
done
for program in vesp vesp-check; do
    grep -Eq "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" <<<"$listing" ||
        fail "usr/bin/$program is not an executable owned by root:"$'\n'"$listing"
done

dpkg-deb -x "$deb" "$tmp/root" || fail "dpkg-deb -x failed"
doc=$tmp/root/usr/share/doc/vesp

# The changelog's latest entry is this version, so that a new version in
# CMakeLists.txt cannot ship without its entry.
gzip -dc "$doc/changelog.gz" >"$tmp/changelog" || fail "changelog.gz is no gzip file"
latest=$(dpkg-parsechangelog -l "$tmp/changelog" -S Version 2>&1)
[[ $latest == "$version" ]] ||
    fail "latest changelog entry is '$latest', the package is $version"

# The copyright file holds the licence of LICENSE word for word, as a
# machine-readable copyright file writes it: indented, "." for empty lines.
holder=$(sed -n 's/^Copyright (c) //p' "$src/LICENSE")
licence=$(sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" | sed 's/^$/./; s/^/ /')
copyright=$(cat "$doc/copyright")
[[ $copyright == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"* &&
    $copyright == *$'\nCopyright: '"$holder"$'\nLicense: Expat\n'"$licence" ]] ||
    fail "copyright is not DEP-5 with '$holder' and the text of LICENSE:"$'\n'"$copyright"

vesp=$tmp/root/usr/bin/vesp
# Both programs of the package, each stripped and hardened alike.
for binary in "$vesp" "$tmp/root/usr/bin/vesp-check"; do
kind=$(file -b "$binary")
[[ $kind == ELF*executable* && $kind != *"not stripped"* ]] ||
    fail "packed $(basename "$binary") is not a stripped ELF executable: $kind"

# Debian's hardening, read from the binary itself: what readelf must show|
# what it stands for. The build says what it carries (run by hand: all of
# it): none with -DVESP_HARDENING=OFF, no fortify in a sanitizer build.
elf=$(readelf -W --file-header --program-headers --dynamic --sections --dyn-syms "$binary") ||
    fail "readelf cannot read the packed $(basename "$binary")"
hardening='Type: +DYN |position-independent executable
Flags: .*PIE|position-independent executable
^ *GNU_RELRO |RELRO
\(FLAGS\) +BIND_NOW|immediate binding (full RELRO)
 UND __stack_chk_fail|the stack protector'
[[ ${VESP_FORTIFIED:-ON} == OFF ]] || hardening+=$'\n'' UND __[a-z]+_chk@|fortified functions'
[[ ${VESP_HARDENED:-ON} == OFF ]] && hardening=
while IFS='|' read -r pattern meaning; do
    [[ -z $pattern ]] || grep -Eq "$pattern" <<<"$elf" ||
        fail "packed $(basename "$binary") lacks $meaning ('$pattern')"
done <<<"$hardening"
! grep -Eq ' \.comment ' <<<"$elf" || fail "packed $(basename "$binary") keeps its .comment section"
done

out=$("$vesp" 2>"$tmp/err")
rc=$?
expected="For usage details, try $vesp -?
For software details, try $vesp -c
For priority names, try $vesp -d"
[[ $rc == 0 && $out == "$expected" && ! -s $tmp/err ]] ||
    fail "without arguments: status $rc, output:"$'\n'"$out"$'\n'"errors: $(cat "$tmp/err")"

# The receiver is bound before vesp starts, so the datagram waits in its
# queue; vesp runs in a session of its own, without a terminal to poll.
python3 - "$vesp" <<'PY' || fail "UDP send from the packed binary failed"
import socket, subprocess, sys

with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as receiver:
    receiver.bind(("127.0.0.1", 0))
    port = receiver.getsockname()[1]
    run = subprocess.run([sys.argv[1], "-u", str(port), "-m", "hello"],
                         stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=20, start_new_session=True)
    if run.returncode != 0 or run.stdout or run.stderr:
        sys.exit(f"vesp -u {port} -m hello: status {run.returncode}, "
                 f"output {run.stdout!r}, errors {run.stderr!r}")
    receiver.settimeout(5)
    try:
        record = receiver.recv(65536)
    except socket.timeout:
        sys.exit(f"no datagram on port {port} within 5 seconds")
    receiver.setblocking(False)
    more = []
    for _ in range(10):
        try:
            more.append(receiver.recv(65536))
        except BlockingIOError:
            break
    if record != b"<14>hello" or more:
        sys.exit(f"received {[record] + more!r}, expected [b'<14>hello']")
PY

check_version=$("$tmp/root/usr/bin/vesp-check" --version 2>&1) ||
    fail "the packed vesp-check --version failed: $check_version"
[[ $check_version == "vesp-check $version" ]] ||
    fail "the packed vesp-check --version printed: $check_version"

echo "package: $(basename "$deb") with Depends: $depends"
