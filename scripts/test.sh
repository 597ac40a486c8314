#!/usr/bin/env bash
# Installs the dependencies, builds Tovaro and runs every test: first the store and engine
# tests and the fuzz smoke runs under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVARO_SANITIZE=ON -DTOVARO_WERROR=$werror
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L 'store|engine|fuzz' --output-on-failure -j "$jobs" --timeout 900

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARO_WERROR=$werror
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
