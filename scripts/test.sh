#!/usr/bin/env bash
# Installs the dependencies, builds Tovaro and runs every test: first the platform, store and
# engine tests and the fuzz smoke runs under AddressSanitizer and UndefinedBehaviorSanitizer (the platform and store
# tests with LeakSanitizer as well), then the whole suite.
# Warnings are errors when TOVARO_WERROR=ON (.ci/run sets it) or CI is set; otherwise they stay
# warnings, so a newer compiler does not stop a first build. TOVARO_JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${TOVARO_JOBS:-$(nproc)}
werror=${TOVARO_WERROR:-OFF}
if [ -n "${CI:-}" ]; then werror=ON; fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVARO_SANITIZE=ON -DTOVARO_WERROR=$werror
cmake --build build-asan -j "$jobs"
# Leak detection is switched on per test (tests/CMakeLists.txt) for the libraries known clean.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L 'platform|store|engine|tasklist|orchestration|safari-extension|fuzz' --output-on-failure -j "$jobs" --timeout 900

# The update, reporting and telemetry services under the sanitizers as well.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L services --output-on-failure -j "$jobs" --timeout 900

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARO_WERROR=$werror
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
