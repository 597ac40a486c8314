#!/usr/bin/env bash
# HTTP benchmark: Tovaro's engine (through tovaro-fetch) beside aria2c, curl and wget, against
# a private nginx on 127.0.0.1. See bench/README.md.
#
#   BENCH_SIZE   file size (default 1G; 64M for a quick run)
#   BENCH_RUNS   runs per tool and location (default 5); the table shows medians
#   BENCH_RATE   per-connection cap of the capped location (default 25m, nginx syntax)
#   BENCH_TOOLS  tools to run (default "tovaro aria2 curl wget")
#   ARIA2_OPTS   extra aria2c options (default none)
#   TOVARO_FETCH an already built driver (default: built in build-bench)
#   BENCH_KEEP   keep the temporary folder when set
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

BENCH_RUNS=${BENCH_RUNS:-5}
BENCH_TOOLS=${BENCH_TOOLS:-"tovaro aria2 curl wget"}
ARIA2_OPTS=${ARIA2_OPTS:-}
LOCATIONS="plain capped noranges noranges-quiet"
RANGES=16

SIZE=$(size_bytes "$BENCH_SIZE")
RATE=$(rate_bytes "$BENCH_RATE")
NAME=bench.bin

bench_prepare
log "making $SIZE random bytes in $WORK/files/$NAME"
make_random_file "$WORK/files/$NAME" "$SIZE"
SHA=$(sha_of "$WORK/files/$NAME")
start_nginx

RESULTS=$WORK/results.tsv     # location tool run wall cpu rss served ok
LIMITS=$WORK/limits.tsv       # what run wall
: >"$RESULTS"
: >"$LIMITS"

# One download of `tool` from `location` into a fresh folder; appends a line to $RESULTS.
run_tool() {
  local location=$1 tool=$2 run=$3
  local url out state target from served ok=no
  url=$(url_of "$location" "$NAME")
  out=$WORK/out/$tool
  state=$WORK/state
  rm -rf "$out" "$state"
  mkdir -p "$out"
  sync
  target=$out/$NAME
  RUN_OUT=$WORK/run.out
  RUN_ERR=$WORK/run.err
  from=$(log_lines)
  case $tool in
    tovaro)
      timed_run "$FETCH" --state "$state" --connections "$RANGES" "$url" "$out"
      target=$(tail -n 1 "$RUN_OUT" 2>/dev/null || true)
      ;;
    aria2)
      # shellcheck disable=SC2086
      timed_run aria2c -x16 -s16 -k1M $ARIA2_OPTS -q --allow-overwrite=true --auto-file-renaming=false \
        -d "$out" -o "$NAME" "$url"
      ;;
    curl)
      timed_run curl -sS --fail -o "$target" "$url"
      ;;
    wget)
      timed_run wget -q -O "$target" "$url"
      ;;
  esac
  served=$(served_since "$from")
  if [ "$RUN_RC" = 0 ] && [ -n "$target" ] && [ -f "$target" ] && [ "$(sha_of "$target")" = "$SHA" ]; then
    ok=yes
  else
    log "  $tool $location run $run: exit $RUN_RC, result ${target:-none} does not match"
    sed -n '1,20p' "$RUN_ERR" >&2 || true
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$location" "$tool" "$run" "$RUN_WALL" "$RUN_CPU" "$RUN_RSS" \
    "$served" "$ok" >>"$RESULTS"
  log "  $(printf '%-15s %-6s run %s: %7.3f s  cpu %6.2f s  peak %7.1f MiB  served %.3f x  %s' \
    "$location" "$tool" "$run" "$RUN_WALL" "$RUN_CPU" "$(fcalc "$RUN_RSS / 1024")" \
    "$(fcalc "$served / $SIZE")" "$ok")"
  rm -rf "$out" "$state"
}

# The ideal capped client: 16 parallel ranges into /dev/null, one curl process (-Z).
run_ideal_capped() {
  local run=$1 url start k from to chunk args=()
  url=$(url_of capped "$NAME")
  chunk=$((SIZE / RANGES))
  for ((k = 0; k < RANGES; k++)); do
    from=$((k * chunk))
    to=$(((k + 1) * chunk - 1))
    if [ $k = $((RANGES - 1)) ]; then to=$((SIZE - 1)); fi
    if [ $k -gt 0 ]; then args+=(--next); fi
    args+=(-sS --fail -r "$from-$to" -o /dev/null "$url")
  done
  start=$(now)
  if ! curl -Z --parallel-max "$RANGES" "${args[@]}" 2>"$WORK/ideal.err"; then
    cat "$WORK/ideal.err" >&2
    die "the ideal capped client failed"
  fi
  printf 'ideal-capped\t%s\t%s\n' "$run" "$(elapsed_since "$start")" >>"$LIMITS"
}

run_curl_null() {
  local run=$1 start
  start=$(now)
  curl -sS --fail -o /dev/null "$(url_of plain "$NAME")"
  printf 'curl-null\t%s\t%s\n' "$run" "$(elapsed_since "$start")" >>"$LIMITS"
}

run_dd() {
  local run=$1 start
  start=$(now)
  dd if=/dev/zero of="$WORK/out/dd.bin" bs=1M count=$((SIZE / 1048576)) conv=fdatasync status=none
  printf 'dd\t%s\t%s\n' "$run" "$(elapsed_since "$start")" >>"$LIMITS"
  rm -f "$WORK/out/dd.bin"
}

log "size $SIZE bytes, $BENCH_RUNS runs, tools: $BENCH_TOOLS, per-connection cap $BENCH_RATE"
for ((run = 1; run <= BENCH_RUNS; run++)); do
  log "run $run of $BENCH_RUNS"
  run_ideal_capped "$run"
  run_curl_null "$run"
  run_dd "$run"
  for location in $LOCATIONS; do
    for tool in $BENCH_TOOLS; do
      run_tool "$location" "$tool" "$run"
    done
  done
done

# Median of one column (4 wall, 5 cpu, 6 rss KiB, 7 served) over the successful runs.
med() {
  awk -F'\t' -v l="$1" -v t="$2" -v c="$3" '$1 == l && $2 == t && $8 == "yes" { print $c }' "$RESULTS" | median
}
failures() { awk -F'\t' -v l="$1" -v t="$2" '$1 == l && $2 == t && $8 != "yes"' "$RESULTS" | wc -l; }
limit_med() { awk -F'\t' -v w="$1" '$1 == w { print $3 }' "$LIMITS" | median; }

echo
echo "Tovaro HTTP benchmark: $SIZE bytes ($BENCH_SIZE), medians of $BENCH_RUNS runs, loopback nginx"
echo
printf '%-15s %-7s %9s %8s %10s %9s %7s\n' location tool "wall s" "cpu s" "peak MiB" "served" failed
for location in $LOCATIONS; do
  for tool in $BENCH_TOOLS; do
    wall=$(med "$location" "$tool" 4)
    cpu=$(med "$location" "$tool" 5)
    rss=$(med "$location" "$tool" 6)
    served=$(med "$location" "$tool" 7)
    printf '%-15s %-7s %9s %8s %10s %9s %7s\n' "$location" "$tool" \
      "$(awk -v v="$wall" 'BEGIN { if (v == "nan") print "-"; else printf "%.3f", v }')" \
      "$(awk -v v="$cpu" 'BEGIN { if (v == "nan") print "-"; else printf "%.2f", v }')" \
      "$(awk -v v="$rss" 'BEGIN { if (v == "nan") print "-"; else printf "%.1f", v / 1024 }')" \
      "$(awk -v v="$served" -v s="$SIZE" 'BEGIN { if (v == "nan") print "-"; else printf "%.3fx", v / s }')" \
      "$(failures "$location" "$tool")"
  done
done

cap_time=$(fcalc "$SIZE / ($RANGES * $RATE)")
ideal=$(limit_med ideal-capped)
null=$(limit_med curl-null)
ddt=$(limit_med dd)
echo
echo "Physical limits (same run):"
printf '  %-48s %8.3f s\n' "$RANGES x $BENCH_RATE per connection (computed)" "$cap_time"
printf '  %-48s %8.3f s  (%.0f MiB/s)\n' "$RANGES parallel ranges, capped, curl -Z -> /dev/null" "$ideal" \
  "$(fcalc "$SIZE / 1048576 / $ideal")"
printf '  %-48s %8.3f s  (%.0f MiB/s)\n' "curl -> /dev/null, no limit" "$null" "$(fcalc "$SIZE / 1048576 / $null")"
printf '  %-48s %8.3f s  (%.0f MiB/s)\n' "dd $BENCH_SIZE conv=fdatasync" "$ddt" "$(fcalc "$SIZE / 1048576 / $ddt")"
echo

for location in $LOCATIONS; do
  for peer in aria2 curl; do
    case " $BENCH_TOOLS " in *" tovaro "*) ;; *) continue ;; esac
    case " $BENCH_TOOLS " in *" $peer "*) ;; *) continue ;; esac
    echo "$location wall tovaro/$peer = $(ratio "$(med "$location" tovaro 4)" "$(med "$location" "$peer" 4)")"
    echo "$location cpu tovaro/$peer = $(ratio "$(med "$location" tovaro 5)" "$(med "$location" "$peer" 5)")"
    if [ "$peer" = aria2 ]; then
      echo "$location peak tovaro/$peer = $(ratio "$(med "$location" tovaro 6)" "$(med "$location" "$peer" 6)")"
      echo "$location served tovaro/$peer = $(ratio "$(med "$location" tovaro 7)" "$(med "$location" "$peer" 7)")"
    fi
  done
done

# An engine download ends on disk, curl's in the page cache: the floor of a location is the
# larger of curl's wall time there and dd's synced write of the same size, both from this run.
floor_of() {
  awk -v c="$(med "$1" curl 4)" -v d="$ddt" 'BEGIN {
    if (c == "nan" || d == "nan") { print "nan"; exit }
    printf "%.6f\n", (c > d ? c : d) }'
}
case " $BENCH_TOOLS " in
  *" tovaro "*" curl "* | *" curl "*" tovaro "*)
    for location in plain noranges; do
      echo "$location wall tovaro/floor = $(ratio "$(med "$location" tovaro 4)" "$(floor_of "$location")")"
    done
    ;;
esac

# Every run has been reported above; a failed or mismatching one fails the script.
if awk -F'\t' '$8 != "yes"' "$RESULTS" | grep -q .; then
  log "some runs failed or gave a wrong file (see the failed column)"
  exit 1
fi
