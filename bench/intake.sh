#!/usr/bin/env bash
# Intake benchmark, C++ side: a database of many tasks written through the store, then new
# downloads through the real application controller over it (links kept for later, downloads
# started at once from a loopback test server), with the longest block of the GUI thread.
# Not run by CI.
#
#   BENCH_TASKS       tasks in the database (default 100000)
#   BENCH_UNFINISHED  of which unfinished (default 10000)
#   BENCH_LATER       links added for later (default 1000)
#   BENCH_STARTED     downloads started at once, one after another (default 50)
#   BENCH_KEEP        keep the temporary folder (with the database) when set
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

BENCH_TASKS=${BENCH_TASKS:-100000}
BENCH_UNFINISHED=${BENCH_UNFINISHED:-10000}
BENCH_LATER=${BENCH_LATER:-1000}
BENCH_STARTED=${BENCH_STARTED:-50}

bash "$PROJECT_DIR/scripts/install-deps.sh"
build=${BENCH_BUILD_DIR:-$PROJECT_DIR/build-bench}
log "building the intake tools in $build"
buildlog=$(mktemp "$BENCH_TMP/tovaro-bench-build.XXXXXX")
if ! { cmake -S "$PROJECT_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARO_BUILD_TESTS=OFF &&
       cmake --build "$build" --target tovaro-tasklist-state tovaro-intake-bench; } >"$buildlog" 2>&1; then
  tail -n 40 "$buildlog" >&2
  rm -f "$buildlog"
  die "building the intake tools failed"
fi
rm -f "$buildlog"

WORK=$(mktemp -d "$BENCH_TMP/tovaro-bench.XXXXXX")
trap bench_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A private home: the tools find the database in its application data folder.
mkdir -p "$WORK/home" "$WORK/data" "$WORK/config" "$WORK/cache" "$WORK/runtime"
chmod 0700 "$WORK/runtime"
export HOME=$WORK/home XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache
export XDG_RUNTIME_DIR=$WORK/runtime
export QT_QPA_PLATFORM=offscreen

log "writing $BENCH_TASKS tasks ($BENCH_UNFINISHED unfinished)"
"$build/bin/tovaro-tasklist-state" --count "$BENCH_TASKS" --unfinished "$BENCH_UNFINISHED" >/dev/null
log "measuring"
"$build/bin/tovaro-intake-bench" --later "$BENCH_LATER" --started "$BENCH_STARTED" 2>"$WORK/bench.err" || {
  tail -n 20 "$WORK/bench.err" >&2
  die "tovaro-intake-bench failed"
}
