#!/usr/bin/env bash
# Task-list benchmark, C++ side: a database of many tasks written through the store, then the
# list model over it (the deferred start-up's first rows, paging to 10,000 and 100,000 rows,
# the main window's status tick at each size, resident memory, keyed sorts). Not run by CI.
#
#   BENCH_TASKS       tasks in the database (default 100000)
#   BENCH_UNFINISHED  of which unfinished (default 1000)
#   BENCH_LIVE        unfinished tasks adopted into the engine, as interrupted ones are (default 20)
#   BENCH_TICKS       status ticks measured at each size (default 21)
#   BENCH_KEEP        keep the temporary folder (with the database) when set
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"

BENCH_TASKS=${BENCH_TASKS:-100000}
BENCH_UNFINISHED=${BENCH_UNFINISHED:-1000}
BENCH_LIVE=${BENCH_LIVE:-20}
BENCH_TICKS=${BENCH_TICKS:-21}

bash "$PROJECT_DIR/scripts/install-deps.sh"
build=${BENCH_BUILD_DIR:-$PROJECT_DIR/build-bench}
log "building the task-list tools in $build"
buildlog=$(mktemp "$BENCH_TMP/tovaro-bench-build.XXXXXX")
if ! { cmake -S "$PROJECT_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVARO_BUILD_TESTS=OFF &&
       cmake --build "$build" --target tovaro-tasklist-state tovaro-tasklist-bench; } >"$buildlog" 2>&1; then
  tail -n 40 "$buildlog" >&2
  rm -f "$buildlog"
  die "building the task-list tools failed"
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

log "writing $BENCH_TASKS tasks ($BENCH_UNFINISHED unfinished)"
"$build/bin/tovaro-tasklist-state" --count "$BENCH_TASKS" --unfinished "$BENCH_UNFINISHED" >/dev/null
log "measuring"
"$build/bin/tovaro-tasklist-bench" --live "$BENCH_LIVE" --ticks "$BENCH_TICKS" 2>"$WORK/bench.err" || {
  tail -n 20 "$WORK/bench.err" >&2
  die "tovaro-tasklist-bench failed"
}
