#!/usr/bin/env bash
# Installs the compiler, CMake, the OpenSSL headers and the RELP header if they are missing
# (Debian) and builds vesp as build/vesp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh g++ cmake make libssl-dev librelp-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESP_TESTS=OFF
cmake --build build -j"$(nproc)"
