#!/usr/bin/env bash
# Torrent benchmark: Tovaro's engine (through tovaro-fetch) beside a bare libtorrent client and
# aria2c, each fetching one torrent from a libtorrent seed on 127.0.0.1. See bench/README.md.
#
#   BENCH_SIZE   file size (default 256M)
#   BENCH_RUNS   runs per tool (default 5); the table shows medians
#   BENCH_TOOLS  tools to run (default "tovaro libtorrent aria2")
#   TOVARO_FETCH an already built driver (default: built in build-bench)
#   BENCH_KEEP   keep the temporary folder when set
set -euo pipefail
BENCH_SIZE=${BENCH_SIZE:-256M}
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

BENCH_RUNS=${BENCH_RUNS:-5}
BENCH_TOOLS=${BENCH_TOOLS:-"tovaro libtorrent aria2"}
PY=/usr/bin/python3
PEERS=$BENCH_DIR/torrentpeers.py
NAME=bench.bin
SIZE=$(size_bytes "$BENCH_SIZE")

SEED_PID=""
TRACKER_PID=""
stop_peers() {
  local pid
  for pid in "$SEED_PID" "$TRACKER_PID"; do
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  SEED_PID=""
  TRACKER_PID=""
}

# Waits until `file` holds a port number written by a helper process `pid`.
wait_port() {
  local file=$1 pid=$2
  for _ in $(seq 1 200); do
    if [ -s "$file" ]; then cat "$file"; return 0; fi
    kill -0 "$pid" 2>/dev/null || die "a peer process ended before it listened"
    sleep 0.05
  done
  die "a peer process did not listen"
}

bench_prepare
trap 'rc=$?; stop_peers; bench_cleanup; exit $rc' EXIT
"$PY" -c 'import libtorrent' 2>/dev/null || die "python3-libtorrent is missing (for $PY)"

log "making $SIZE random bytes and their torrent in $WORK/files"
make_random_file "$WORK/files/$NAME" "$SIZE"
SHA=$(sha_of "$WORK/files/$NAME")

# The tracker (for aria2c, which takes no peer) answers every announce with the seed.
"$PY" "$PEERS" tracker "$WORK/tracker.port" "$WORK/seed.port" &
TRACKER_PID=$!
TRACKER_PORT=$(wait_port "$WORK/tracker.port" "$TRACKER_PID")
"$PY" "$PEERS" make "$WORK/files/$NAME" "$WORK/plain.torrent" "$WORK/tracked.torrent" \
  "http://127.0.0.1:$TRACKER_PORT/announce"
"$PY" "$PEERS" seed "$WORK/plain.torrent" "$WORK/files" "$WORK/seed.port" &
SEED_PID=$!
SEED_PORT=$(wait_port "$WORK/seed.port" "$SEED_PID")
log "seed (pid $SEED_PID) on 127.0.0.1:$SEED_PORT, tracker (pid $TRACKER_PID) on 127.0.0.1:$TRACKER_PORT"

RESULTS=$WORK/results.tsv     # tool run wall cpu rss ok
: >"$RESULTS"

# One download of `tool` into a fresh folder; appends a line to $RESULTS.
run_tool() {
  local tool=$1 run=$2 out state target ok=no
  out=$WORK/out/$tool
  state=$WORK/state
  rm -rf "$out" "$state"
  mkdir -p "$out"
  sync
  target=$out/$NAME
  RUN_OUT=$WORK/run.out
  RUN_ERR=$WORK/run.err
  case $tool in
    tovaro)
      timed_run "$FETCH" --state "$state" --peer "127.0.0.1:$SEED_PORT" "$WORK/plain.torrent" "$out"
      ;;
    libtorrent)
      timed_run "$PY" "$PEERS" fetch "$WORK/plain.torrent" "$out" "127.0.0.1:$SEED_PORT"
      ;;
    aria2)
      timed_run aria2c -q --interface=127.0.0.1 --enable-dht=false --enable-dht6=false \
        --enable-peer-exchange=false --bt-enable-lpd=false --seed-time=0 \
        --allow-overwrite=true --auto-file-renaming=false -d "$out" "$WORK/tracked.torrent"
      ;;
  esac
  if [ "$RUN_RC" = 0 ] && [ -f "$target" ] && [ "$(sha_of "$target")" = "$SHA" ]; then
    ok=yes
  else
    log "  $tool run $run: exit $RUN_RC, $target does not match"
    sed -n '1,20p' "$RUN_ERR" >&2 || true
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$tool" "$run" "$RUN_WALL" "$RUN_CPU" "$RUN_RSS" "$ok" >>"$RESULTS"
  log "  $(printf '%-10s run %s: %7.3f s  cpu %6.2f s  peak %7.1f MiB  %s' \
    "$tool" "$run" "$RUN_WALL" "$RUN_CPU" "$(fcalc "$RUN_RSS / 1024")" "$ok")"
  rm -rf "$out" "$state"
}

log "size $SIZE bytes, $BENCH_RUNS runs, tools: $BENCH_TOOLS"
for ((run = 1; run <= BENCH_RUNS; run++)); do
  log "run $run of $BENCH_RUNS"
  for tool in $BENCH_TOOLS; do
    run_tool "$tool" "$run"
  done
done

# Median of one column (3 wall, 4 cpu, 5 rss KiB) over the successful runs.
med() { awk -F'\t' -v t="$1" -v c="$2" '$1 == t && $6 == "yes" { print $c }' "$RESULTS" | median; }
failures() { awk -F'\t' -v t="$1" '$1 == t && $6 != "yes"' "$RESULTS" | wc -l; }

echo
echo "Tovaro torrent benchmark: $SIZE bytes ($BENCH_SIZE), medians of $BENCH_RUNS runs, loopback libtorrent seed"
echo
printf '%-11s %9s %8s %10s %7s\n' tool "wall s" "cpu s" "peak MiB" failed
for tool in $BENCH_TOOLS; do
  wall=$(med "$tool" 3)
  cpu=$(med "$tool" 4)
  rss=$(med "$tool" 5)
  printf '%-11s %9s %8s %10s %7s\n' "$tool" \
    "$(awk -v v="$wall" 'BEGIN { if (v == "nan") print "-"; else printf "%.3f", v }')" \
    "$(awk -v v="$cpu" 'BEGIN { if (v == "nan") print "-"; else printf "%.2f", v }')" \
    "$(awk -v v="$rss" 'BEGIN { if (v == "nan") print "-"; else printf "%.1f", v / 1024 }')" \
    "$(failures "$tool")"
done
echo

case " $BENCH_TOOLS " in *" tovaro "*)
  for peer in libtorrent aria2; do
    case " $BENCH_TOOLS " in *" $peer "*) ;; *) continue ;; esac
    echo "torrent wall tovaro/$peer = $(ratio "$(med tovaro 3)" "$(med "$peer" 3)")"
  done
  ;;
esac

if awk -F'\t' '$6 != "yes"' "$RESULTS" | grep -q .; then
  log "some runs failed or gave a wrong file (see the failed column)"
  exit 1
fi
