#!/usr/bin/env bash
# Installs the dependencies, builds Tovaro and runs every test: first the platform, store,
# engine, task-list, orchestration, browser, application and service tests and the fuzz smoke
# runs under AddressSanitizer and UndefinedBehaviorSanitizer (the platform and store tests with
# LeakSanitizer as well), then the whole suite.
# The sanitizer build folder builds only what those labels run. The tests run in a network
# namespace of their own that has only loopback (scripts/loopback-only.sh): nothing they start
# can reach beyond the machine, and their ports never meet another run's.
# Warnings are errors when TOVARO_WERROR=ON (.ci/run sets it) or CI is set; otherwise they stay
# warnings, so a newer compiler does not stop a first build. TOVARO_JOBS sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${TOVARO_JOBS:-$(nproc)}
werror=${TOVARO_WERROR:-OFF}
if [ -n "${CI:-}" ]; then werror=ON; fi

sanitized_labels=(platform store engine tasklist orchestration safari-extension fuzz services browser app)
label_regex=$(IFS='|'; echo "^(${sanitized_labels[*]})\$")

in_loopback_namespace() { bash scripts/loopback-only.sh "$@"; }
started=$SECONDS
stage() { printf '== %s (%d s so far)\n' "$*" $((SECONDS - started)); }

stage "sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVARO_SANITIZE=ON -DTOVARO_WERROR=$werror
cmake --build build-asan -j "$jobs" --target "${sanitized_labels[@]/#/tovaro_tests_}"
stage "sanitizer tests"
# Leak detection is switched on per test (tests/CMakeLists.txt) for the libraries known clean.
in_loopback_namespace env ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L "$label_regex" --output-on-failure -j "$jobs" --timeout 900

stage "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARO_WERROR=$werror
cmake --build build -j "$jobs"
stage "tests"
in_loopback_namespace ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
stage "done"
