#!/usr/bin/env bash
# Installs the compiler, CMake and the headers of the library vesp loads on first use
# (OpenSSL) if they are missing (Debian) and builds vesp as build/vesp.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh g++ cmake make libssl-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESP_TESTS=OFF
cmake --build build -j"$(nproc)"
