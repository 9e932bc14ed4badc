# Helpers shared by the install checks. Each check is run by ctest as
#   bash CHECK.sh BUILD_DIR SOURCE_DIR
# and exits non-zero with a message on the first thing that is wrong.

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

# A tool that is not there fails the check: skipping would hide a gap in CI.
need()
{
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null ||
            fail "required tool '$tool' not found (install its Debian package)"
    done
}

(($# == 2)) || fail "usage: $0 BUILD_DIR SOURCE_DIR"
build=$(cd "$1" 2>/dev/null && pwd) || fail "no build folder '$1'"
src=$(cd "$2" 2>/dev/null && pwd) || fail "no source folder '$2'"
cmake=${CMAKE_COMMAND:-cmake}
cpack=${CPACK_COMMAND:-cpack}

tmp=$(mktemp -d) || fail "cannot make a temporary folder"
trap 'rm -rf "$tmp"' EXIT
