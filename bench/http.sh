#!/usr/bin/env bash
# HTTP benchmark: Tovaro's engine (through tovaro-fetch) beside aria2c, curl and wget, against
# a private nginx on 127.0.0.1. See bench/README.md.
#
#   BENCH_SIZE   file size (default 1G; 64M for a quick run)
#   BENCH_RUNS   runs per tool and location (default 5); the table shows medians
#   BENCH_RATE   per-connection cap of the capped location (default 25m, nginx syntax)
#   BENCH_TOOLS  tools to run (default "tovaro aria2 curl wget")
#   ARIA2_OPTS   extra aria2c options (default none)
#   BENCH_LIMIT  speed limit of the limited rows in KB/s (default 4096; 0 skips them)
#   BENCH_LIMIT_SECONDS  length of a limited download at that limit (default 20)
#   TOVARO_FETCH an already built driver (default: built in build-bench)
#   BENCH_KEEP   keep the temporary folder when set
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

BENCH_RUNS=${BENCH_RUNS:-5}
BENCH_TOOLS=${BENCH_TOOLS:-"tovaro aria2 curl wget"}
ARIA2_OPTS=${ARIA2_OPTS:-}
BENCH_LIMIT=${BENCH_LIMIT:-4096}
BENCH_LIMIT_SECONDS=${BENCH_LIMIT_SECONDS:-20}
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

# ---- the speed limit ----
# tovaro-fetch under a global limit of BENCH_LIMIT KB/s, with 16 connections and with one: set
# before the start ("limited"), and set before the start and halved halfway through
# ("halved"). From the driver's rate log (bytes every 250 ms): the achieved rate over each
# phase from its second second on, divided by the limit then in force (target 0.95-1.02); the
# lowest and highest rate over any 5 s window of the phase, divided likewise (target 0.9-1.1);
# and the longest time left the task showed.
LIMITED_FAILED=0
# Phase figures of a rate log: from_ms to_ms limit_bytes -> "ratio lowest highest".
phase_ratios() {
  awk -v from="$2" -v to="$3" -v lim="$4" '
    { t[NR] = $1; b[NR] = $2; n = NR }
    END {
      first = 0; last = 0
      for (i = 1; i <= n; i++) if (t[i] >= from && t[i] <= to) { if (!first) first = i; last = i }
      if (!first || t[last] <= t[first]) { print "nan nan nan"; exit }
      ratio = (b[last] - b[first]) / (t[last] - t[first]) * 1000 / lim
      lo = "nan"; hi = "nan"; j = first
      for (i = first; i <= last; i++) {
        while (j <= last && t[j] < t[i] + 5000) j++
        if (j > last) break
        r = (b[j] - b[i]) / (t[j] - t[i]) * 1000 / lim
        if (lo == "nan" || r < lo) lo = r
        if (hi == "nan" || r > hi) hi = r
      }
      printf "%.3f %s %s\n", ratio, (lo == "nan" ? lo : sprintf("%.3f", lo)), (hi == "nan" ? hi : sprintf("%.3f", hi))
    }' "$1"
}
run_limited() {
  local row=$1 connections=$2 halve=$3 url out state ratelog change=() limit half end changed_at
  limit=$((BENCH_LIMIT * 1024))
  url=$(url_of plain limited.bin)
  out=$WORK/out/limited
  state=$WORK/state
  ratelog=$WORK/rate-$row.log
  rm -rf "$out" "$state"
  mkdir -p "$out"
  if [ "$halve" = yes ]; then
    change=(--limit-change "$((BENCH_LIMIT_SECONDS / 2)):$((BENCH_LIMIT / 2))")
  fi
  RUN_OUT=$WORK/run.out
  RUN_ERR=$WORK/run.err
  timed_run "$FETCH" --state "$state" --connections "$connections" --limit "$BENCH_LIMIT" "${change[@]}" \
    --rate-log "$ratelog" "$url" "$out"
  if [ "$RUN_RC" != 0 ] || [ "$(sha_of "$out/limited.bin" 2>/dev/null || true)" != "$LIMITED_SHA" ]; then
    log "  $row: exit $RUN_RC or a wrong file"
    sed -n '1,20p' "$RUN_ERR" >&2 || true
    LIMITED_FAILED=1
    return
  fi
  # The end of the download: the first sample that shows every byte.
  end=$(awk -v s="$LIMITED_SIZE" '$2 >= s { print $1; exit }' "$ratelog")
  end=${end:-999999999}
  local eta
  eta=$(awk '$1 >= 1000 && $4 > m { m = $4 } END { print m + 0 }' "$ratelog")
  if [ "$halve" = yes ]; then
    changed_at=$((BENCH_LIMIT_SECONDS / 2 * 1000))
    read -r r1 lo1 hi1 < <(phase_ratios "$ratelog" 1000 "$changed_at" "$limit")
    read -r r2 lo2 hi2 < <(phase_ratios "$ratelog" $((changed_at + 1000)) "$end" $((limit / 2)))
    printf '%-22s %8.3f  %6s %6s %6s   then %6s %6s %6s   %7s s\n' "$row" "$RUN_WALL" "$r1" "$lo1" "$hi1" \
      "$r2" "$lo2" "$hi2" "$eta" >>"$WORK/limited.txt"
  else
    read -r r1 lo1 hi1 < <(phase_ratios "$ratelog" 1000 "$end" "$limit")
    printf '%-22s %8.3f  %6s %6s %6s   %-27s   %7s s\n' "$row" "$RUN_WALL" "$r1" "$lo1" "$hi1" "" "$eta" \
      >>"$WORK/limited.txt"
  fi
  log "  $(tail -n 1 "$WORK/limited.txt")"
  rm -rf "$out" "$state"
}
if [ "$BENCH_LIMIT" -gt 0 ]; then
  LIMITED_SIZE=$((BENCH_LIMIT * 1024 * BENCH_LIMIT_SECONDS))
  log "making $LIMITED_SIZE random bytes for the limited rows (limit $BENCH_LIMIT KB/s)"
  make_random_file "$WORK/files/limited.bin" "$LIMITED_SIZE"
  LIMITED_SHA=$(sha_of "$WORK/files/limited.bin")
  : >"$WORK/limited.txt"
  run_limited "limited x16" 16 no
  run_limited "limited x1" 1 no
  run_limited "halved x16" 16 yes
  run_limited "halved x1" 1 yes
  echo
  echo "Speed limit $BENCH_LIMIT KB/s, $LIMITED_SIZE bytes (halved: $((BENCH_LIMIT / 2)) KB/s after $((BENCH_LIMIT_SECONDS / 2)) s)."
  echo "rate/limit over the phase from its second second on (target 0.95-1.02), lowest and highest over 5 s windows"
  printf '%-22s %8s  %6s %6s %6s   %6s %6s %6s   %9s\n' row "wall s" rate "5s lo" "5s hi" "after" "5s lo" "5s hi" \
    "max eta"
  cat "$WORK/limited.txt"
fi

# Every run has been reported above; a failed or mismatching one fails the script.
if [ "$LIMITED_FAILED" != 0 ]; then
  log "a limited download failed or gave a wrong file"
  exit 1
fi
if awk -F'\t' '$8 != "yes"' "$RESULTS" | grep -q .; then
  log "some runs failed or gave a wrong file (see the failed column)"
  exit 1
fi
