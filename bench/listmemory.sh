#!/usr/bin/env bash
# Memory of the main window over time: resident memory, live QObjects and the JavaScript heap
# after the first 10 and after all of BENCH_RESETS list resets and BENCH_DOWNLOADS completed
# downloads (each with its progress window), with torrent support on and off. Not run by CI.
#
#   BENCH_RESETS      list resets (default 1000)
#   BENCH_DOWNLOADS   downloads from a loopback test server (default 1000)
#   BENCH_TORRENTS    torrent support in each run (default "on off")
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

BENCH_RESETS=${BENCH_RESETS:-1000}
BENCH_DOWNLOADS=${BENCH_DOWNLOADS:-1000}
BENCH_TORRENTS=${BENCH_TORRENTS:-on off}

bench_build "the memory benchmark" tovaro-listmemory-bench

bench_work
export QT_QPA_PLATFORM=offscreen
for torrents in $BENCH_TORRENTS; do
  log "measuring with torrent support $torrents"
  echo "torrent support $torrents"
  "$build/bin/tovaro-listmemory-bench" --resets "$BENCH_RESETS" --downloads "$BENCH_DOWNLOADS" \
      --torrents "$torrents" 2>"$WORK/bench.err" || {
    tail -n 20 "$WORK/bench.err" >&2
    die "tovaro-listmemory-bench failed"
  }
done
