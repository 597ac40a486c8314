#!/usr/bin/env bash
# Intake benchmark, C++ side: a database of many tasks written through the store, then new
# downloads through the real application controller over it (links kept for later, downloads
# started at once from a loopback test server), with the longest block of the GUI thread.
# The history's completed torrents are real (their files in the downloads folder, their resume
# data in the database): with torrent support on they join the session and seed on loopback.
# Not run by CI.
#
#   BENCH_TASKS       tasks in the database (default 100000)
#   BENCH_UNFINISHED  of which unfinished (default 10000)
#   BENCH_LATER       links added for later (default 1000)
#   BENCH_LINKS       links of one Multiple Links batch kept for later (default 10000; 0 skips)
#   BENCH_STARTED     downloads started at once, one after another (default 50)
#   BENCH_TORRENTS    torrent support in each run (default "off on": one run each)
#   BENCH_IDLE        seconds at rest measured after the seeding torrents joined (default 30;
#                     0 skips); with both runs, their idle core use is compared at the end
#   BENCH_KEEP        keep the temporary folder (with the database) when set
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

BENCH_TASKS=${BENCH_TASKS:-100000}
BENCH_UNFINISHED=${BENCH_UNFINISHED:-10000}
BENCH_LATER=${BENCH_LATER:-1000}
BENCH_LINKS=${BENCH_LINKS:-10000}
BENCH_STARTED=${BENCH_STARTED:-50}
BENCH_TORRENTS=${BENCH_TORRENTS:-off on}
BENCH_IDLE=${BENCH_IDLE:-30}

bash "$PROJECT_DIR/scripts/install-deps.sh"
bench_build "the intake tools" tovaro-tasklist-state tovaro-intake-bench

bench_work
bench_private_home
export QT_QPA_PLATFORM=offscreen

log "writing $BENCH_TASKS tasks ($BENCH_UNFINISHED unfinished), the completed torrents ready to seed"
"$build/bin/tovaro-tasklist-state" --count "$BENCH_TASKS" --unfinished "$BENCH_UNFINISHED" --real-torrents >/dev/null
# Every run starts from the same database and settings.
cp -a "$WORK/data" "$WORK/data.start"
cp -a "$WORK/config" "$WORK/config.start"
for torrents in $BENCH_TORRENTS; do
  rm -rf "$WORK/data" "$WORK/config"
  cp -a "$WORK/data.start" "$WORK/data"
  cp -a "$WORK/config.start" "$WORK/config"
  log "measuring with torrent support $torrents"
  "$build/bin/tovaro-intake-bench" --later "$BENCH_LATER" --links "$BENCH_LINKS" --started "$BENCH_STARTED" --torrents "$torrents" \
      --idle "$BENCH_IDLE" 2>"$WORK/bench.err" | tee "$WORK/figures.$torrents" || {
    tail -n 20 "$WORK/bench.err" >&2
    die "tovaro-intake-bench failed"
  }
done

# The history's seeding torrents at rest against the same history without torrent support.
idle_of() { awk '/^idle core use /{print $NF}' "$WORK/figures.$1" 2>/dev/null || true; }
on=$(idle_of on)
off=$(idle_of off)
if [ -n "$on" ] && [ -n "$off" ]; then
  awk -v on="$on" -v off="$off" 'BEGIN {
    ratio = off > 0 ? on / off : 0
    printf "idle core use torrents on/off = %.2f (target <= 1.5: %s)\n", ratio, ratio <= 1.5 ? "met" : "NOT met"
  }'
fi
