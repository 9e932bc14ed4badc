# The README's Building and Installing commands on a machine without GoogleTest:
# the configure step leaves the tests out, vesp builds and installs, and the
# installed binary runs. Asking for the tests there stops the configure step
# with a message that names what is missing.
source "$(dirname "$0")/common.sh" "$@"
need "$cmake"

# CMake's own switch for a package that is not there: find_package() then
# finds nothing, whatever this machine has installed.
no_gtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON

log=$tmp/configure.log
"$cmake" -S "$src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release "$no_gtest" \
    >"$log" 2>&1 ||
    fail "configure without GoogleTest failed:"$'\n'"$(cat "$log")"
grep -q "GoogleTest not found: building vesp without its tests" "$log" ||
    fail "configure did not say that the tests are left out:"$'\n'"$(cat "$log")"
"$cmake" --build "$tmp/build" -j4 >"$log" 2>&1 ||
    fail "build without GoogleTest failed:"$'\n'"$(cat "$log")"
[[ -x $tmp/build/vesp ]] || fail "the build made no vesp binary"
[[ -x $tmp/build/vesp-check ]] || fail "the build made no vesp-check binary"
[[ ! -e $tmp/build/tests ]] || fail "the build has a tests folder without GoogleTest"
"$cmake" --install "$tmp/build" --prefix "$tmp/prefix" >"$log" 2>&1 ||
    fail "install without GoogleTest failed:"$'\n'"$(cat "$log")"
usage=$("$tmp/prefix/bin/vesp" -?) || fail "the installed vesp -? failed"
[[ $usage == "Usage: vesp -u <port> "* ]] || fail "the installed vesp -? printed: $usage"
[[ -f $tmp/prefix/share/man/man1/vesp.1.gz ]] || fail "no manual page installed"

# Asked for explicitly, the tests need GoogleTest: a clear stop, not a build
# without them.
if "$cmake" -S "$src" -B "$tmp/asked" -DVESP_TESTS=ON "$no_gtest" >"$log" 2>&1; then
    fail "configure with -DVESP_TESTS=ON succeeded without GoogleTest"
fi
grep -q "VESP_TESTS=ON needs GoogleTest and GoogleMock, which were not found" "$log" ||
    fail "configure with -DVESP_TESTS=ON did not say why it stopped:"$'\n'"$(cat "$log")"

echo "without GoogleTest: vesp builds and installs, and the tests are left out"
