#!/usr/bin/env bash
# Cross-builds vesp.exe and vesp-check.exe for 64-bit Windows, static, into DIR, with a ZIP
# of both, the README and the licence beside them. Needs Debian's g++-mingw-w64-x86-64-posix
# (installed when missing). With VESP_WINDOWS_TESTS=ON the unit tests are built as well
# (GoogleTest from Debian's googletest sources), for ctest --test-dir DIR/build under wine.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 64
fi
cd "$(dirname "$0")/.."
mkdir -p "$1"
dir=$(cd "$1" && pwd)
bash scripts/install-packages.sh g++-mingw-w64-x86-64-posix cmake make
cmake -S . -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVESP_TESTS="${VESP_WINDOWS_TESTS:-OFF}"
cmake --build "$dir/build" -j"$(nproc)"
cp "$dir/build/vesp.exe" "$dir/build/vesp-check.exe" "$dir/"
(cd "$dir/build" && cpack -G ZIP -B "$dir/package" >/dev/null)
mv "$dir"/package/*.zip "$dir/"
rm -rf "$dir/package"
ls "$dir"/*.zip
