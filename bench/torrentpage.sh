#!/usr/bin/env bash
# A torrent of BENCH_FILES files (default 100,000) imported through the import window, started,
# shown on the torrent page and, after a restart, ticked while it is paused: the GUI thread's
# longest block in each of these, and, while it downloads, resident memory and the longest block
# with the page closed, with the page open on the torrent's files (after the first build of the
# tree, whose time it gives) and after leaving it. Not run by CI.
#
#   BENCH_FILES           files in the torrent (default 100000)
#   BENCH_SECONDS         seconds with the page open (default 600)
#   BENCH_CLOSED_SECONDS  seconds with the page closed (default 60)
#   BENCH_RATE            download rate in KiB/s (default 64: still downloading at the end)
#   BENCH_TICKS           file ticks after the restart (default 20)
set -euo pipefail
# Read before lib.sh, which gives BENCH_RATE a default of its own (an nginx rate).
rate_kib=${BENCH_RATE:-64}
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

bash "$PROJECT_DIR/scripts/install-deps.sh"
bench_build "the torrent page benchmark" tovaro-torrentpage-bench

bench_work
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The second run starts the program again over the first one's home.
"$build/bin/tovaro-torrentpage-bench" --home "$WORK/home" --files "${BENCH_FILES:-100000}" \
    --seconds "${BENCH_SECONDS:-600}" --closed-seconds "${BENCH_CLOSED_SECONDS:-60}" --rate "$rate_kib" \
    2>"$WORK/bench.err" || {
  tail -n 20 "$WORK/bench.err" >&2
  die "tovaro-torrentpage-bench failed"
}
"$build/bin/tovaro-torrentpage-bench" --home "$WORK/home" --restarted --ticks "${BENCH_TICKS:-20}" \
    2>"$WORK/restarted.err" || {
  tail -n 20 "$WORK/restarted.err" >&2
  die "tovaro-torrentpage-bench --restarted failed"
}
