#!/usr/bin/env bash
# Main-window benchmark under a virtual X display (Xvfb, its default OpenGL): milliseconds from
# the start of the process to the window's first frame (empty data folder, median of
# BENCH_RUNS starts), and the process's CPU use at rest over BENCH_SECONDS in the classic
# theme, the glass theme and minimised. Targets: first frame <= 1000 ms; at rest <= 0.10 core
# classic, <= 0.35 core glass, <= 0.01 core minimised.
#
#   BENCH_RUNS     starts for the first-frame median (default 5)
#   BENCH_SECONDS  seconds of each CPU measurement (default 30)
#   TOVARO_BIN     an already built build folder's bin/ (default: built in build-bench)
#   BENCH_KEEP     keep the temporary folder when set
#
# `bench/ui.sh tasklist`: the HOME page over a large database instead (tovaro-tasklist-state
# writes it: BENCH_TASKS tasks, default 100000, BENCH_UNFINISHED of them unfinished, default
# 1000): first frame with rows and RSS; the list paged by scrolling to 10,000 and 100,000 rows
# (median and worst page, RSS); the status tick at each size; frame times flicking at 3,000 px/s
# through 2,000 rows. Targets: first frame <= 1 s; RSS <= 200 MiB at 100,000 rows; there a page
# <= 100 ms and a tick <= 20 ms; frames median <= 16.7 ms, 99th percentile <= 33 ms.
#
# `bench/ui.sh intake` runs the intake benchmark instead (bench/intake.sh, its own variables).
set -euo pipefail
if [ "${1:-}" = intake ]; then
  shift
  exec bash "$(dirname "$0")/intake.sh" "$@"
fi
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

MODE=${1:-window}
case $MODE in
  window) TARGETS="tovaro-uibench" ;;
  tasklist) TARGETS="tovaro-uitasklistbench tovaro-tasklist-state" ;;
  *) die "usage: bench/ui.sh [tasklist]" ;;
esac
BENCH_TASKS=${BENCH_TASKS:-100000}
BENCH_UNFINISHED=${BENCH_UNFINISHED:-1000}
BENCH_RUNS=${BENCH_RUNS:-5}
BENCH_SECONDS=${BENCH_SECONDS:-30}

bash "$PROJECT_DIR/scripts/install-deps.sh"
if [ -n "${TOVARO_BIN:-}" ]; then
  BIN=$TOVARO_BIN
else
  bench_build "$TARGETS" $TARGETS
  BIN=$build/bin
fi
for target in $TARGETS; do
  [ -x "$BIN/$target" ] || die "no $target in $BIN"
done

WORK=$(mktemp -d "$BENCH_TMP/tovaro-ui.XXXXXX")
cleanup() {
  if [ -n "${BENCH_KEEP:-}" ]; then log "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

# A fresh state folder with the usage pledge accepted and the look given (ini lines of the
# "theme" group); prints its path.
make_state() {
  local dir
  dir=$(mktemp -d "$WORK/state.XXXXXX")
  mkdir -p "$dir"/{home,config/VodarideDovurir,data,cache,state,runtime,tmp}
  chmod 0700 "$dir/runtime"
  { printf '[app]\npledgeAccepted=true\n[theme]\n'; printf '%s\n' "$@"; } >"$dir/config/VodarideDovurir/Tovaro.conf"
  echo "$dir"
}

# One run of the bench program in a fresh state (settings, data) that keeps the shared cache
# folder (Mesa's and Qt's shader and QML caches, warm as on a user's machine); prints its output.
run_bench() {
  local look=$1
  shift
  local dir
  # shellcheck disable=SC2086
  dir=$(make_state $look)
  mkdir -p "$WORK/cache"
  rm -rf "$dir/cache"
  ln -s "$WORK/cache" "$dir/cache"
  env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" \
    DM_HEADLESS_TEST=1 TOVARO_INTERCEPT_PORT=9 QT_QPA_PLATFORM=xcb \
    timeout $((BENCH_SECONDS + 120)) xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x800x24" "$BIN/tovaro-uibench" "$@" 2>/dev/null
}

figure() { sed -n "s/^$1 = //p" | tail -n 1; }

if [ "$MODE" = tasklist ]; then
  dir=$(make_state realGlass=false dark=true)
  mkdir -p "$WORK/cache"
  rm -rf "$dir/cache"
  ln -s "$WORK/cache" "$dir/cache"
  env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" \
    "$BIN/tovaro-tasklist-state" --count "$BENCH_TASKS" --unfinished "$BENCH_UNFINISHED" >/dev/null
  log "$BENCH_TASKS tasks written"
  run_tasklist() {
    env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
      XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" \
      DM_HEADLESS_TEST=1 TOVARO_INTERCEPT_PORT=9 QT_QPA_PLATFORM=xcb \
      timeout 1800 xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x800x24" "$BIN/tovaro-uitasklistbench" "$@" 2>/dev/null
  }
  # A first start fills the caches (files, shaders, compiled QML); it is not counted.
  run_tasklist --rows 0 --flick-rows 0 >/dev/null
  log "measuring"
  run_tasklist --rows "$BENCH_TASKS" | sed 's/^/ui tasklist /'
  exit "${PIPESTATUS[0]}"
fi

CLASSIC="realGlass=false dark=true"
GLASS="realGlass=true realGlassStyle=normal dark=true"

# A first start fills the system's file cache; it is not counted.
run_bench "$CLASSIC" --settle 0 --seconds 0 >/dev/null
: >"$WORK/first.txt"
for ((run = 1; run <= BENCH_RUNS; run++)); do
  ms=$(run_bench "$CLASSIC" --settle 0 --seconds 0 | figure "first frame ms")
  [[ $ms =~ ^[0-9]+$ ]] || die "run $run gave no first frame"
  log "run $run: first frame after $ms ms"
  echo "$ms" >>"$WORK/first.txt"
done

classic=$(run_bench "$CLASSIC" --seconds "$BENCH_SECONDS" | figure "cpu cores")
log "classic at rest: $classic cores"
glass=$(run_bench "$GLASS" --seconds "$BENCH_SECONDS" | figure "cpu cores")
log "glass at rest: $glass cores"
minimised=$(run_bench "$GLASS" --minimised --seconds "$BENCH_SECONDS" | figure "cpu cores")
log "minimised (glass) at rest: $minimised cores"

printf 'ui first frame ms = %.0f\n' "$(median <"$WORK/first.txt")"
printf 'ui cpu cores at rest (classic) = %s\n' "$classic"
printf 'ui cpu cores at rest (glass) = %s\n' "$glass"
printf 'ui cpu cores at rest (minimised) = %s\n' "$minimised"
