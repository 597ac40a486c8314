#!/usr/bin/env bash
# Resume soak: downloads the file from the capped location with tovaro-fetch, kills it with
# SIGKILL at a random moment, resumes, and repeats until it completes; then the same for
# aria2c (-x16 -s16 --auto-save-interval=1) under the same kill times. Reports corrupted
# results and the bytes served again per kill. See bench/README.md.
#
#   BENCH_SIZE      file size (default 1G; 64M for a quick run)
#   SOAK_ROUNDS     rounds (default 20)
#   SOAK_KILL_MIN   earliest kill, seconds after a start (default: a tenth of a clean run)
#   SOAK_KILL_MAX   latest kill (default: the wall time of a clean Tovaro run)
#   SOAK_MAX_KILLS  kills after which a round counts as not completing (default 40)
#   SOAK_SEED       seed of the kill times (default: from the clock)
#   SOAK_TOOLS      tools to soak (default "tovaro aria2")
#   BENCH_RATE, TOVARO_FETCH, BENCH_KEEP as for http.sh
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

SOAK_ROUNDS=${SOAK_ROUNDS:-20}
SOAK_MAX_KILLS=${SOAK_MAX_KILLS:-40}
SOAK_SEED=${SOAK_SEED:-$(date +%s)}
SOAK_TOOLS=${SOAK_TOOLS:-"tovaro aria2"}

SIZE=$(size_bytes "$BENCH_SIZE")
NAME=soak.bin

bench_prepare
log "making $SIZE random bytes in $WORK/files/$NAME"
make_random_file "$WORK/files/$NAME" "$SIZE"
SHA=$(sha_of "$WORK/files/$NAME")
start_nginx
URL=$(url_of capped "$NAME")
OUT=$WORK/out
STATE=$WORK/state

# Starts one attempt of `tool` in the background; sets ATTEMPT_PID.
start_attempt() {
  local tool=$1 fresh=$2
  case $tool in
    tovaro)
      if [ "$fresh" = yes ]; then
        "$FETCH" --state "$STATE" "$URL" "$OUT" >"$WORK/attempt.out" 2>"$WORK/attempt.err" &
      else
        "$FETCH" --state "$STATE" --resume "$URL" "$OUT" >"$WORK/attempt.out" 2>"$WORK/attempt.err" &
      fi
      ;;
    aria2)
      # Without a control file aria2c starts over; with one it continues.
      aria2c -x16 -s16 -k1M --auto-save-interval=1 -q --allow-overwrite=true --auto-file-renaming=false \
        -d "$OUT" -o "$NAME" "$URL" >"$WORK/attempt.out" 2>"$WORK/attempt.err" &
      ;;
  esac
  ATTEMPT_PID=$!
}

# Waits for the attempt, killing it with SIGKILL after `delay` seconds; sets ATTEMPT_RC and
# ATTEMPT_KILLED.
finish_attempt() {
  local delay=$1 killer
  ( sleep "$delay" && kill -KILL "$ATTEMPT_PID" 2>/dev/null ) &
  killer=$!
  set +e
  wait "$ATTEMPT_PID" 2>/dev/null
  ATTEMPT_RC=$?
  set -e
  kill "$killer" 2>/dev/null || true
  wait "$killer" 2>/dev/null || true
  ATTEMPT_KILLED=no
  [ "$ATTEMPT_RC" = 137 ] && ATTEMPT_KILLED=yes
  return 0
}

# One round of `tool` with the kill times in the file `delays`; appends to $RESULTS:
# round tool kills served sha-ok status
soak_round() {
  local round=$1 tool=$2 delays=$3
  local from kills=0 attempts=0 fresh=yes status=incomplete ok=no served delay target
  rm -rf "$OUT" "$STATE"
  mkdir -p "$OUT"
  sync
  from=$(log_lines)
  target=$OUT/$NAME
  while :; do
    attempts=$((attempts + 1))
    delay=$(sed -n "${attempts}p" "$delays")
    if [ -z "$delay" ] || [ "$kills" -ge "$SOAK_MAX_KILLS" ]; then
      status=too-many-kills
      break
    fi
    start_attempt "$tool" "$fresh"
    finish_attempt "$delay"
    if [ "$ATTEMPT_KILLED" = yes ]; then
      kills=$((kills + 1))
      # The driver saves its task row at once; only a kill before that leaves nothing stored.
      fresh=no
      continue
    fi
    case $tool:$ATTEMPT_RC in
      tovaro:0)
        target=$(tail -n 1 "$WORK/attempt.out")
        status=completed
        ;;
      tovaro:1)
        if grep -q "no unfinished task" "$WORK/attempt.err"; then
          # Killed before its first row was written (start afresh), or after the completed
          # row was written but before the driver could say so (the file is done).
          if [ -f "$target" ] && [ ! -e "$target.part" ]; then
            status=completed
          else
            fresh=yes
            continue
          fi
        else
          status=failed
        fi
        ;;
      tovaro:3) status=paused ;;
      aria2:0) status=completed ;;
      *) status=failed ;;
    esac
    break
  done
  served=$(served_since "$from")
  if [ "$status" = completed ] && [ -f "$target" ] && [ "$(sha_of "$target")" = "$SHA" ]; then
    ok=yes
  elif [ "$status" = completed ]; then
    status=corrupted
  fi
  if [ "$status" != completed ]; then
    log "  $tool round $round ended $status (exit $ATTEMPT_RC):"
    sed -n '1,15p' "$WORK/attempt.err" >&2 || true
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$round" "$tool" "$kills" "$served" "$ok" "$status" >>"$RESULTS"
  log "  $(printf 'round %-3s %-6s %3d kills  served %.3f x  again per kill %6.2f %%  %s' "$round" "$tool" \
    "$kills" "$(fcalc "$served / $SIZE")" \
    "$(awk -v s="$served" -v n="$SIZE" -v k="$kills" 'BEGIN { printf "%.2f", k ? 100 * (s - n) / n / k : 0 }')" \
    "$status")"
  rm -rf "$OUT" "$STATE"
}

# The kill window comes from one clean run of the driver.
if [ -z "${SOAK_KILL_MAX:-}" ]; then
  rm -rf "$OUT" "$STATE"
  mkdir -p "$OUT"
  RUN_OUT=$WORK/clean.out
  RUN_ERR=$WORK/clean.err
  timed_run "$FETCH" --state "$STATE" "$URL" "$OUT"
  [ "$RUN_RC" = 0 ] || { cat "$RUN_ERR" >&2; die "the clean run of tovaro-fetch failed (exit $RUN_RC)"; }
  SOAK_KILL_MAX=$RUN_WALL
  rm -rf "$OUT" "$STATE"
fi
SOAK_KILL_MAX=$(awk -v v="$SOAK_KILL_MAX" 'BEGIN { printf "%.3f", v }')
SOAK_KILL_MIN=$(awk -v v="${SOAK_KILL_MIN:-$(fcalc "$SOAK_KILL_MAX / 10")}" 'BEGIN { printf "%.3f", v }')
log "kill window ${SOAK_KILL_MIN}-${SOAK_KILL_MAX} s, $SOAK_ROUNDS rounds, seed $SOAK_SEED"

RESULTS=$WORK/soak.tsv
: >"$RESULTS"
for ((round = 1; round <= SOAK_ROUNDS; round++)); do
  delays=$WORK/delays.txt
  awk -v seed=$((SOAK_SEED + round)) -v lo="$SOAK_KILL_MIN" -v hi="$SOAK_KILL_MAX" -v n=$((SOAK_MAX_KILLS + 1)) \
    'BEGIN { srand(seed); for (i = 0; i < n; i++) printf "%.3f\n", lo + rand() * (hi - lo) }' >"$delays"
  for tool in $SOAK_TOOLS; do
    soak_round "$round" "$tool" "$delays"
  done
done

# Per tool: rounds, completed, corrupted, kills, and the median over rounds with kills of the
# bytes served beyond the file size per kill, as a percentage of the size.
per_kill() {
  awk -F'\t' -v t="$1" -v n="$SIZE" '$2 == t && $3 > 0 && $6 != "failed" && $6 != "paused" {
    printf "%.6f\n", 100 * ($4 - n) / n / $3 }' "$RESULTS" | median
}
count() { awk -F'\t' -v t="$1" -v s="$2" '$2 == t && $6 == s' "$RESULTS" | wc -l; }

echo
echo "Tovaro resume soak: $SIZE bytes ($BENCH_SIZE) from the capped location ($BENCH_RATE per connection),"
echo "$SOAK_ROUNDS rounds, SIGKILL $SOAK_KILL_MIN-$SOAK_KILL_MAX s after each start, seed $SOAK_SEED"
echo
printf '%-7s %7s %10s %10s %7s %7s %22s\n' tool rounds completed corrupted other kills "again per kill, median"
for tool in $SOAK_TOOLS; do
  rounds=$(awk -F'\t' -v t="$tool" '$2 == t' "$RESULTS" | wc -l)
  kills=$(awk -F'\t' -v t="$tool" '$2 == t { k += $3 } END { print k + 0 }' "$RESULTS")
  completed=$(count "$tool" completed)
  corrupted=$(count "$tool" corrupted)
  other=$((rounds - completed - corrupted))
  pk=$(per_kill "$tool")
  printf '%-7s %7s %10s %10s %7s %7s %21s%%\n' "$tool" "$rounds" "$completed" "$corrupted" "$other" "$kills" \
    "$(awk -v v="$pk" 'BEGIN { if (v == "nan") print "-"; else printf "%.2f", v }')"
done
echo
case " $SOAK_TOOLS " in *" tovaro "*) echo "soak corrupted tovaro = $(count tovaro corrupted)" ;; esac
if [[ " $SOAK_TOOLS " == *" tovaro "* && " $SOAK_TOOLS " == *" aria2 "* ]]; then
  echo "soak again-per-kill tovaro/aria2 = $(ratio "$(per_kill tovaro)" "$(per_kill aria2)")"
fi

# A corrupted or unfinished Tovaro round fails the script (after the report).
if awk -F'\t' '$2 == "tovaro" && $6 != "completed"' "$RESULTS" | grep -q .; then
  log "some Tovaro rounds did not end with a correct file"
  exit 1
fi
