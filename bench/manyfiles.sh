#!/usr/bin/env bash
# Many small files: N links of S bytes each from a private nginx on 127.0.0.1, handed to the real
# program (tovaro-manyfiles-bench: the controller, Main.qml and the browser port) as one batch
# (with the window offscreen and on an X display of its own, an Xvfb the script starts) and as
# batches of 100, beside `aria2c -i list -j 16` in the same run. For each: wall
# and CPU seconds, bytes written to disk (/proc/PID/io write_bytes), peak memory, and for the
# program the longest answer of its browser port to a "/ping" every 20 ms (the longest GUI
# block). Every file is compared with the served one. A last row kills the program (SIGKILL) in
# the middle of a batch and starts it again: every download shown finished must still be
# Completed and byte-equal, and the others must finish. Not run by CI.
#
#   bench/manyfiles.sh                 10000 x 10K, then 1000 x 1M
#   bench/manyfiles.sh N S [N S]...    the given sizes (e.g. 1000 10K for a quick run)
#
#   BENCH_MODES    rows per size (default "one display batch100 aria2 kill"; "display" is
#                  "one" with the window on the Xvfb display (Qt's xcb platform, its default
#                  renderer), as on a machine where the program has drawn its window before:
#                  the display rows share one Mesa shader cache, filled by a start of the
#                  program on 20 links before the first of them; "display-cold" is "display"
#                  with an empty shader cache, as at the program's first start on a machine
#                  (llvmpipe compiles each shader the window draws with the first time it is
#                  drawn); "one-nowin" and "kill-nowin" run the same without Main.qml;
#                  "single" hands each link alone through addDownload, as single adds come in)
#   BENCH_BATCH    links per batch of the batch row (default 100)
#   BENCH_TIMEOUT  seconds one row may take (default 3600)
#   TOVARO_BIN     an already built build folder's bin/ (default: built in build-bench)
#   BENCH_WRAP     a command put before the program (e.g. "perf record -o /tmp/p.data")
#   BENCH_KEEP     keep the temporary folder when set
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

BENCH_MODES=${BENCH_MODES:-one display batch100 aria2 kill}
BENCH_BATCH=${BENCH_BATCH:-100}
BENCH_TIMEOUT=${BENCH_TIMEOUT:-3600}
if [ $# -eq 0 ]; then
  set -- 10000 10K 1000 1M
fi
[ $(($# % 2)) -eq 0 ] || die "give the sizes as pairs: N S [N S]..."

if [ -n "${TOVARO_BIN:-}" ]; then
  BIN=$TOVARO_BIN
else
  bench_build "tovaro-manyfiles-bench" tovaro-manyfiles-bench
  BIN=$build/bin
fi
[ -x "$BIN/tovaro-manyfiles-bench" ] || die "no tovaro-manyfiles-bench in $BIN"
command -v aria2c >/dev/null || die "aria2c is missing"

bench_work tovaro-manyfiles
mkdir -p "$WORK/files"
start_nginx
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

# The X display of the "display" rows: an Xvfb of the script's own (1280x800, as the tests'
# windows have), started once and stopped at the end. Its CPU seconds per row are told apart
# from the program's (the "X cpu s" column): the pixels are drawn in the program (llvmpipe),
# the server only takes them.
XVFB_PID=""
start_xvfb() {
  [ -n "$XVFB_PID" ] && return 0
  command -v Xvfb >/dev/null || die "Xvfb is missing"
  local n
  for n in $(shuf -i 100-899 -n 20); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do
      [ -S "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [ -S "/tmp/.X11-unix/X$n" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
      XVFB_DISPLAY=":$n"
      trap 'kill "$XVFB_PID" 2>/dev/null; bench_cleanup' EXIT
      return 0
    fi
    kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  done
  die "no Xvfb could be started ($(tail -n 2 "$WORK/xvfb.log"))"
}
# CPU seconds the Xvfb has used so far.
xvfb_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$XVFB_PID/stat"; }

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A fresh private home with the usage pledge accepted; prints its path.
make_state() {
  local dir
  dir=$(mktemp -d "$WORK/state.XXXXXX")
  mkdir -p "$dir"/{home,config/VodarideDovurir,data,cache,state,runtime,tmp}
  chmod 0700 "$dir/runtime"
  printf '[app]\npledgeAccepted=true\nfirstLaunchPermissionsTriggered=true\n[startup]\ndefaultApplied=true\n[extension]\nstoreInstalledPromptDismissed=true\n' \
    >"$dir/config/VodarideDovurir/Tovaro.conf"
  echo "$dir"
}
# The environment of the program in state folder $1, as a command prefix in STATE_ENV; with a
# second argument "display" the window goes to the Xvfb display instead of offscreen, with the
# run's shared shader cache ("display-cold": the state's own, empty one).
SHADER_CACHE=""
state_env() {
  local dir=$1 platform=(QT_QPA_PLATFORM=offscreen)
  case ${2:-} in
    display) platform=(QT_QPA_PLATFORM=xcb DISPLAY="$XVFB_DISPLAY" MESA_SHADER_CACHE_DIR="$SHADER_CACHE") ;;
    display-cold) platform=(QT_QPA_PLATFORM=xcb DISPLAY="$XVFB_DISPLAY" MESA_SHADER_CACHE_DIR="$dir/cache/mesa") ;;
  esac
  STATE_ENV=(env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache"
    XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" "${platform[@]}"
    TOVARO_TORRENT_LOOPBACK_ONLY=1)
}
figure() { awk -F' = ' -v k="$1" '$1 == k { print $2 }' "$2"; }

# Fills the shared shader cache of the display rows once: the program draws its window and the
# first rows of a batch of 20 links of the list $1 (not measured).
warm_shaders() {
  [ -n "$SHADER_CACHE" ] && return 0
  SHADER_CACHE=$WORK/mesa-shaders
  mkdir -p "$SHADER_CACHE" "$WORK/warm"
  local state
  state=$(make_state)
  head -n 20 "$1" >"$WORK/warm.list"
  state_env "$state" display
  log "filling the shader cache of the display rows (a start on 20 links)"
  "${STATE_ENV[@]}" "$BIN/tovaro-manyfiles-bench" --list "$WORK/warm.list" --folder "$WORK/warm" \
    --port "$(free_port)" --batch 0 --timeout 300 >"$WORK/warm.out" 2>"$WORK/warm.err" \
    || log "  the start that fills the shader cache ended with $?: $(tail -n 3 "$WORK/warm.err")"
  rm -rf "$state" "$WORK/warm"
}

# Every file of the set in `folder`, byte-equal: prints the number that are not.
count_unequal() {
  local folder=$1 n=$2 bad=0 i
  for ((i = 0; i < n; i++)); do
    cmp -s "$WORK/files/$SET/f$i.bin" "$folder/f$i.bin" || bad=$((bad + 1))
  done
  echo "$bad"
}

TABLE=$WORK/table.txt
: >"$TABLE"
row() { printf '%-24s %-15s %9s %9s %8s %12s %9s %10s %8s %7s\n' "$@" | tee -a "$TABLE"; }
row set tool "wall s" "cpu s" "X cpu s" "written MB" "peak MiB" "block ms" ">200ms" unequal

while [ $# -gt 0 ]; do
  N=$1
  BYTES=$(size_bytes "$2")
  SET="${N}x$2"
  shift 2
  log "making $N files of $BYTES bytes"
  mkdir -p "$WORK/files/$SET"
  # One random block, each file a distinct slice of it: quick to make, all differ.
  /usr/bin/python3 -c '
import os, sys
n, size, folder = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
seed = os.urandom(size + n * 64)
for i in range(n):
    with open(os.path.join(folder, "f%d.bin" % i), "wb") as f:
        f.write(seed[i * 64:i * 64 + size])
' "$N" "$BYTES" "$WORK/files/$SET"
  LIST=$WORK/list-$SET.txt
  for ((i = 0; i < N; i++)); do url_of plain "$SET/f$i.bin"; done >"$LIST"
  sync

  for mode in $BENCH_MODES; do
    out=$WORK/out-$SET-$mode
    rm -rf "$out"
    mkdir -p "$out"
    case $mode in
      aria2)
        log "$SET: aria2c -j 16"
        RUN_OUT=$WORK/aria2.out RUN_ERR=$WORK/aria2.err
        # /proc/PID/io of the child, read just before it ends, through a wrapper that waits for it.
        timed_run bash -c 'aria2c -q -i "$1" -j 16 -d "$2" --allow-overwrite=true --auto-file-renaming=false \
            --file-allocation=none --console-log-level=error & pid=$!; written=0
          while kill -0 $pid 2>/dev/null; do
            w=$(awk "/^write_bytes:/ { print \$2 }" /proc/$pid/io 2>/dev/null || true); [ -n "$w" ] && written=$w
            sleep 0.05; done; wait $pid; rc=$?; echo "$written" >"$3"; exit $rc' _ "$LIST" "$out" "$WORK/aria2.written"
        row "$SET" aria2c "$RUN_WALL" "$RUN_CPU" - "$(awk -v b="$(cat "$WORK/aria2.written")" 'BEGIN { printf "%.1f", b / 1e6 }')" \
          "$(awk -v k="$RUN_RSS" 'BEGIN { printf "%.0f", k / 1024 }')" - - "$(count_unequal "$out" "$N")"
        ;;
      one|one-nowin|display|display-cold|batch*|single)
        state=$(make_state)
        platform=offscreen xcpu=-
        if [ "$mode" = display ] || [ "$mode" = display-cold ]; then
          start_xvfb
          [ "$mode" = display ] && warm_shaders "$LIST"
          platform=$mode xcpu=$(xvfb_cpu)
        fi
        batch=0
        case $mode in batch*) batch=$BENCH_BATCH ;; esac
        nowin=()
        [ "$mode" = one-nowin ] && nowin=(--no-window)
        [ "$mode" = single ] && nowin=(--single)
        log "$SET: tovaro, $([ "$batch" = 0 ] && echo "one batch" || echo "batches of $batch"), $platform"
        RUN_OUT=$WORK/tovaro.out RUN_ERR=$WORK/tovaro-$SET-$mode.err
        state_env "$state" "$platform"
        # shellcheck disable=SC2086 # BENCH_WRAP is a command prefix, split on purpose
        timed_run "${STATE_ENV[@]}" ${BENCH_WRAP:-} "$BIN/tovaro-manyfiles-bench" --list "$LIST" --folder "$out" \
          --port "$(free_port)" --batch "$batch" --timeout $((BENCH_TIMEOUT - 10)) "${nowin[@]}"
        [ "$RUN_RC" = 0 ] || log "  ended with $RUN_RC: $(tail -n 3 "$RUN_ERR")"
        [ "$xcpu" = - ] || xcpu=$(awk -v a="$(xvfb_cpu)" -v b="$xcpu" 'BEGIN { printf "%.2f", a - b }')
        cat "$RUN_OUT" >"$WORK/figures-$SET-$mode"
        # The wall time leaves out the wait for the window to be up before the batch is handed
        # over (the CPU seconds keep the start).
        wall=$(awk -v w="$RUN_WALL" -v s="$(figure "start waited ms" "$RUN_OUT")" 'BEGIN { printf "%.2f", w - s / 1000 }')
        row "$SET" "tovaro $mode" "$wall" "$RUN_CPU" "$xcpu" \
          "$(awk -v b="$(figure "write bytes" "$RUN_OUT")" 'BEGIN { printf "%.1f", b / 1e6 }')" \
          "$(awk -v k="$RUN_RSS" 'BEGIN { printf "%.0f", k / 1024 }')" "$(figure "ping worst ms" "$RUN_OUT")" \
          "$(figure "pings over 200 ms" "$RUN_OUT")" "$(count_unequal "$out" "$N")"
        rm -rf "$state"
        ;;
      kill|kill-nowin)
        state=$(make_state)
        nowin=()
        [ "$mode" = kill-nowin ] && nowin=(--no-window)
        half=$((N / 2))
        log "$SET: tovaro killed after $half completions shown, then started again"
        RUN_OUT=$WORK/kill.out RUN_ERR=$WORK/kill-$SET.err
        state_env "$state"
        # shellcheck disable=SC2086 # BENCH_WRAP is a command prefix, split on purpose
        timed_run "${STATE_ENV[@]}" ${BENCH_WRAP:-} "$BIN/tovaro-manyfiles-bench" --list "$LIST" --folder "$out" \
          --port "$(free_port)" --kill-after "$half" --shown "$WORK/shown-$SET" --timeout "$BENCH_TIMEOUT" "${nowin[@]}"
        shown=$(wc -l <"$WORK/shown-$SET")
        # Every file shown finished is whole before the restart touches anything.
        bad_before=0
        while IFS=$'\t' read -r _ path; do
          cmp -s "$WORK/files/$SET/$(basename "$path")" "$path" || bad_before=$((bad_before + 1))
        done <"$WORK/shown-$SET"
        RUN_OUT=$WORK/resume.out RUN_ERR=$WORK/resume-$SET.err
        state_env "$state"
        # shellcheck disable=SC2086 # BENCH_WRAP is a command prefix, split on purpose
        timed_run "${STATE_ENV[@]}" ${BENCH_WRAP:-} "$BIN/tovaro-manyfiles-bench" --resume --shown "$WORK/shown-$SET" \
          --port "$(free_port)" --timeout "$BENCH_TIMEOUT" "${nowin[@]}"
        lost=$(figure "shown finished not completed after restart" "$RUN_OUT")
        echo "kill row $SET: killed (rc $((128 + 9))?) after $shown shown finished; shown but not byte-equal" \
          "before restart: $bad_before; shown but not Completed after restart: ${lost:-?};" \
          "restart finished the rest in ${RUN_WALL}s (rc $RUN_RC), files not byte-equal: $(count_unequal "$out" "$N")" |
          tee -a "$WORK/killrows.txt"
        rm -rf "$state"
        ;;
      *) die "unknown mode $mode" ;;
    esac
    rm -rf "$out"
  done
  rm -rf "${WORK:?}/files/$SET"
done

echo
cat "$TABLE"
[ -f "$WORK/killrows.txt" ] && cat "$WORK/killrows.txt"
exit 0
