#!/usr/bin/env bash
# The engine, browser and application tests under ThreadSanitizer, in a build folder of their
# own (build-tsan), outside CI: where the transfer thread, the probe and verification threads,
# the auto-import threads, translations asked from workers and the listener meet the GUI thread.
# Reports go to the test output; tests/tsan.supp names the races inside the uninstrumented Qt,
# libtorrent and libcurl libraries that ThreadSanitizer cannot see the locks of.
#
#   scripts/tsan.sh [CTEST_REGEX]     (TOVARO_JOBS sets the parallelism)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${TOVARO_JOBS:-$(nproc)}
labels=(engine browser app)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOVARO_TSAN=ON
cmake --build build-tsan -j "$jobs" --target "${labels[@]/#/tovaro_tests_}"
regex=${1:-}
bash scripts/loopback-only.sh env \
  TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:history_size=4:suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan -L "^($(IFS='|'; echo "${labels[*]}"))\$" ${regex:+-R "$regex"} \
  --output-on-failure -j "$jobs" --timeout 1800
