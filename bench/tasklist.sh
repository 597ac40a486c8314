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
bench_loopback_only "$@"

BENCH_TASKS=${BENCH_TASKS:-100000}
BENCH_UNFINISHED=${BENCH_UNFINISHED:-1000}
BENCH_LIVE=${BENCH_LIVE:-20}
BENCH_TICKS=${BENCH_TICKS:-21}

bash "$PROJECT_DIR/scripts/install-deps.sh"
bench_build "the task-list tools" tovaro-tasklist-state tovaro-tasklist-bench

bench_work
bench_private_home

log "writing $BENCH_TASKS tasks ($BENCH_UNFINISHED unfinished)"
"$build/bin/tovaro-tasklist-state" --count "$BENCH_TASKS" --unfinished "$BENCH_UNFINISHED" >/dev/null
log "measuring"
"$build/bin/tovaro-tasklist-bench" --live "$BENCH_LIVE" --ticks "$BENCH_TICKS" 2>"$WORK/bench.err" || {
  tail -n 20 "$WORK/bench.err" >&2
  die "tovaro-tasklist-bench failed"
}
