#!/usr/bin/env bash
# Start-up benchmark: milliseconds from the start of the tovaro process to its main window's
# root object (after the controller's post-load step), offscreen, for a returning user (usage
# pledge accepted) with 0 and with 10,000 stored tasks (mostly finished, every tenth paused,
# none running). Every run starts from a fresh copy of its state.
#
#   BENCH_RUNS   runs per state (default 9); the figures are medians
#   BENCH_TASKS  stored tasks of the larger state (default 10000)
#   TOVARO_BIN   an already built build folder's bin/ (default: built in build-bench)
#   BENCH_KEEP   keep the temporary folder when set
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

BENCH_RUNS=${BENCH_RUNS:-9}
BENCH_TASKS=${BENCH_TASKS:-10000}

bash "$PROJECT_DIR/scripts/install-deps.sh"
if [ -n "${TOVARO_BIN:-}" ]; then
  BIN=$TOVARO_BIN
else
  bench_build "tovaro" tovaro tovaro-startup-state
  BIN=$build/bin
fi
[ -x "$BIN/tovaro" ] && [ -x "$BIN/tovaro-startup-state" ] || die "no tovaro and tovaro-startup-state in $BIN"

WORK=$(mktemp -d "$BENCH_TMP/tovaro-startup.XXXXXX")
cleanup() {
  if [ -n "${BENCH_KEEP:-}" ]; then log "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# Runs a command with the private folders of state `dir` as its home.
in_state() {
  local dir=$1
  shift
  env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" "$@"
}

make_state() {
  local dir=$1 tasks=$2
  mkdir -p "$dir"/{home,config,data,cache,state,runtime,tmp}
  chmod 0700 "$dir/runtime"
  in_state "$dir" "$BIN/tovaro-startup-state" "$tasks" || die "writing the state with $tasks tasks failed"
}

# A free loopback port for the instance's listener (never the real one). The torrent
# session the program starts stays on loopback (no discovery, no port mapping).
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# One start from a fresh copy of `template`; prints the program's figure.
one_start() {
  local template=$1 run=$WORK/run
  rm -rf "$run"
  cp -a "$template" "$run"
  in_state "$run" env QT_QPA_PLATFORM=offscreen TOVARO_PRINT_STARTUP_MS=1 TOVARO_INTERCEPT_PORT="$PORT" \
    TOVARO_TORRENT_LOOPBACK_ONLY=1 \
    timeout 60 "$BIN/tovaro" 2>/dev/null | tail -n 1
}

log "writing the states (0 and $BENCH_TASKS tasks)"
make_state "$WORK/state-0" 0
make_state "$WORK/state-n" "$BENCH_TASKS"
PORT=$(free_port)

# A first start of each fills the system's file cache; it is not counted.
one_start "$WORK/state-0" >/dev/null
one_start "$WORK/state-n" >/dev/null

: >"$WORK/empty.txt"
: >"$WORK/full.txt"
for ((run = 1; run <= BENCH_RUNS; run++)); do
  empty=$(one_start "$WORK/state-0")
  full=$(one_start "$WORK/state-n")
  [[ $empty =~ ^[0-9]+$ && $full =~ ^[0-9]+$ ]] || die "run $run gave no figure ('$empty', '$full')"
  log "run $run: $empty ms (0 tasks), $full ms ($BENCH_TASKS tasks)"
  echo "$empty" >>"$WORK/empty.txt"
  echo "$full" >>"$WORK/full.txt"
done

EMPTY=$(median <"$WORK/empty.txt")
FULL=$(median <"$WORK/full.txt")
printf 'startup scene ms (0 tasks) = %.0f\n' "$EMPTY"
printf 'startup scene ms (%s tasks) = %.0f\n' "$BENCH_TASKS" "$FULL"
printf 'startup scene ratio (%s/0) = %s\n' "$BENCH_TASKS" "$(ratio "$FULL" "$EMPTY")"
