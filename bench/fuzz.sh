#!/usr/bin/env bash
# libFuzzer runs of the two intercept-protocol harnesses (HTTP form, line form), built with
# Debian's clang 14 under AddressSanitizer and UndefinedBehaviorSanitizer in a build folder of
# their own. Each harness also checks that input in chunks parses as whole, that a body is its
# content length and that every answer re-parses. See README.md.
#
#   FUZZ_RUNS    runs per harness (default 10000000)
#   FUZZ_SEED    libFuzzer's seed (default 1)
#   FUZZ_FORMS   harnesses to run (default "http line")
#   BENCH_FUZZ_BUILD_DIR  the build folder (default build-fuzz); the growing corpus and any
#                findings stay there, under fuzz-corpus/ and fuzz-findings/
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
PROJECT_DIR=$(dirname "$BENCH_DIR")
FUZZ_RUNS=${FUZZ_RUNS:-10000000}
FUZZ_SEED=${FUZZ_SEED:-1}
FUZZ_FORMS=${FUZZ_FORMS:-"http line"}
build=${BENCH_FUZZ_BUILD_DIR:-$PROJECT_DIR/build-fuzz}

log() { printf '%s\n' "$*" >&2; }

bash "$PROJECT_DIR/scripts/install-deps.sh"
bash "$PROJECT_DIR/scripts/install-bench-deps.sh"
# Everything after the package install runs in a network namespace with loopback only.
bash "$PROJECT_DIR/scripts/loopback-only.sh" --check || exec bash "$PROJECT_DIR/scripts/loopback-only.sh" bash "$0" "$@"

targets=()
for form in $FUZZ_FORMS; do targets+=("fuzz_intercept_$form"); done
log "building ${targets[*]} with clang 14 in $build"
cmake -S "$PROJECT_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTOVARO_SANITIZE=ON -DTOVARO_LIBFUZZER=ON >/dev/null
cmake --build "$build" --target "${targets[@]}" >/dev/null

status=0
printf '%-6s %12s %10s %9s %9s\n' form runs 'runs/s' seconds findings
for form in $FUZZ_FORMS; do
  corpus=$build/fuzz-corpus/$form
  findings=$build/fuzz-findings/$form
  mkdir -p "$corpus" "$findings"
  logfile=$build/fuzz-$form.log
  set +e
  # A small quarantine keeps ten million runs within the memory limit.
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:quarantine_size_mb=32 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz_intercept_$form" -runs="$FUZZ_RUNS" -seed="$FUZZ_SEED" -max_len=8192 -rss_limit_mb=4096 \
    -artifact_prefix="$findings/" -print_final_stats=1 \
    "$corpus" "$PROJECT_DIR/tests/browser/fuzz/corpus/$form" >"$logfile" 2>&1
  rc=$?
  set -e
  runs=$(awk '/stat::number_of_executed_units:/ { print $2 }' "$logfile" | tail -n 1)
  seconds=$(awk '/Done [0-9]+ runs in [0-9]+ second/ { print $5 }' "$logfile" | tail -n 1)
  speed=$(awk '/stat::average_exec_per_sec:/ { print $2 }' "$logfile" | tail -n 1)
  count=$(find "$findings" -type f | wc -l)
  printf '%-6s %12s %10s %9s %9s\n' "$form" "${runs:-?}" "${speed:-?}" "${seconds:-?}" "$count"
  if [ "$rc" != 0 ] || [ "$count" != 0 ]; then
    status=1
    log "$form: findings in $findings (log: $logfile)"
    grep -E 'FUZZ FINDING|ERROR: |input \(' "$logfile" | head -n 5 >&2 || true
  fi
done
exit $status
