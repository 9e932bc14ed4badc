#!/usr/bin/env bash
# Installs what the tests need (Debian packages, and a private syslog-ng), builds vesp and
# runs the whole test suite: the unit, black-box, terminal, rsyslog, syslog-ng, Chromium,
# Prometheus, container and install tests, then the Windows build under wine, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, the valgrind check, the fuzz targets
# and a short benchmark run. Any failure stops the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ clang libclang-rt-14-dev cmake make libgtest-dev libgmock-dev
  # librelp-dev: only for the benchmark's comparison with librelp's own client.
  python3 netbase librelp-dev valgrind strace time bsdutils util-linux mount
  groff-base man-db bash-completion dpkg-dev file lintian binutils
  # TLS: the headers to build with, the library, the command that makes the test
  # certificates. rsyslog and its RELP and TLS modules come from scripts/install-rsyslog.sh.
  libssl-dev libssl3 openssl
  # The container image and its test: podman with the runtime that works on this kernel,
  # the init of kube play's pods, and the certificates the image carries.
  podman runc catatonit ca-certificates
  # The libraries of syslog-ng-core, which scripts/unpack-syslog-ng.sh computes from its
  # Depends (and installs itself when missing); the daemon itself conflicts with rsyslog.
  libivykis0 libnet1 libwrap0
  # vesp-check's report page: headless Chromium renders it, zlib reads its screenshots.
  chromium zlib1g-dev
  # The Windows build: the cross compiler, GoogleTest's sources, and wine to run both.
  g++-mingw-w64-x86-64-posix googletest wine64
  # A real Prometheus server scrapes --metrics of both programs in the tests.
  prometheus
)

bash scripts/install-packages.sh "${packages[@]}"
# rsyslog conflicts with every other system log daemon: where one is installed it is unpacked
# privately instead, and the tests find that rsyslogd first. Nothing is ever removed.
bash scripts/install-rsyslog.sh build-rsyslog
if [ -x build-rsyslog/bin/rsyslogd ]; then
  export PATH="$PWD/build-rsyslog/bin:$PATH"
fi
# A private syslog-ng and loggen, where the interoperability tests look for them.
bash scripts/unpack-syslog-ng.sh build-syslog-ng

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

echo "== Build and test suite"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESP_TESTS=ON
cmake --build build -j"$jobs"
# The timing tests sleep rather than compute, so a few at a time is safe.
ctest --test-dir build --output-on-failure -j4 | tee "$logs/suite"

echo "== No system header above platform/"
bash scripts/check-system-headers.sh

echo "== The Windows build under wine: its unit tests, then its programs against the receivers"
VESP_WINDOWS_TESTS=ON bash scripts/build-windows.sh build-windows
# A prefix of its own, and its wineserver started first, apart from every captured pipe: one
# started by the first test would hold ctest's pipe open. Debian puts wine off PATH.
wine_prefix=$(mktemp -d)
(
  export WINEPREFIX="$wine_prefix" WINEDEBUG=-all
  setsid /usr/lib/wine/wineserver64 -f -p </dev/null >/dev/null 2>&1 &
  /usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
  status=0
  ctest --test-dir build-windows/build --output-on-failure -j4 || status=$?
  /usr/lib/wine/wineserver64 -k || true
  exit $status
)
rm -rf "$wine_prefix"
cmake -S . -B build -DVESP_WINDOWS_DIR="$PWD/build-windows"
cmake --build build -j"$jobs" --target vesp_windows_tests
ctest --test-dir build --output-on-failure -j4 -L windows

echo "== The same suite under AddressSanitizer and UndefinedBehaviorSanitizer"
bash tests/sanitize.sh build-sanitize | tee "$logs/sanitized"

echo "== The binary's main paths under valgrind"
bash tests/valgrind.sh build

# VESP_FUZZ_SECONDS runs the fuzz targets longer than the minute each that CI gives them.
echo "== Fuzz targets"
bash fuzz/run.sh "${VESP_FUZZ_SECONDS:-60}" build-fuzz

# Proves only that the benchmarks still work: a few rounds, no figure can fail them.
echo "== Benchmark, short run"
python3 bench/run.py --short --vesp build/vesp
python3 bench/throughput.py --short --vesp build/vesp --loggen build-syslog-ng/bin/loggen
python3 bench/relp.py --short --vesp build/vesp
python3 bench/check_throughput.py --short --vesp build/vesp --check build/vesp-check
python3 bench/connections.py --short --vesp build/vesp --loggen build-syslog-ng/bin/loggen
python3 bench/speed.py --short --vesp build/vesp --check build/vesp-check
python3 bench/tally_memory.py --short --bench build/bench/tally_memory

# One closing line for both runs of the suite; every other step has passed to get here.
count() { sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -n 1; }
read -r failed total < <(count "$logs/suite")
read -r sanitized_failed sanitized_total < <(count "$logs/sanitized")
echo "== All steps passed"
echo "tests: $((total - failed + sanitized_total - sanitized_failed)) passed, $((failed + sanitized_failed)) failed"
