#!/usr/bin/env bash
# The windows' cost, each figure beside its yardstick from the same run, on a virtual X display
# (Xvfb 1280x800 with its default OpenGL, llvmpipe), every program inside a network namespace
# that has only loopback. Yardsticks: for windows a bare Qt Quick window of the same size with
# one Rectangle; for the list a bare ListView over the same rows with a one-Text delegate. A
# busy machine weighs on both, so the ratios are what to judge; absolute figures are for an
# otherwise idle 8-core machine. Not run by CI.
#
#   bench/ui.sh                  every section, then the table
#   bench/ui.sh SECTION...       some of: start open cpu hidden tasklist starts day windows merges
#   bench/ui.sh intake           the intake benchmark instead (bench/intake.sh)
#
#   BENCH_RUNS      starts per start-up median (default 5)
#   BENCH_SECONDS   seconds of each CPU measurement (default 20)
#   BENCH_ROUNDS    openings of each window (default 10)
#   BENCH_TASKS     stored tasks of the large database (default 100000; 1000 unfinished)
#   BENCH_STARTS    downloads started one after another (default 50)
#   BENCH_DAY       downloads of the day's use (default 1000)
#   BENCH_WINDOWS   counts of progress windows open at once, one run each (default "50 120")
#   BENCH_WINDOW_ROWS completed rows beside the windows' failed ones (default 160)
#   BENCH_AFTER     seconds after the windows closed to measure what is left (default 10)
#   BENCH_MERGE_AFTER the same in "merges", the real batch with failing merges (default 100)
#   BENCH_MERGE_SIZE  bytes of each plain file and of each video page's two streams (default 1M)
#   BENCH_COVERED   glass progress windows covered by the main window in "cpu" (default 121)
#   BENCH_BATCH_FILES links of the batch after which "cpu" measures the idle window (default
#                   10000 files of 10 KiB from a loopback server)
#   TOVARO_BIN      an already built build folder's bin/ (default: built in build-bench)
#   BENCH_WRAP      a command put before each measured program, for diagnosis (a heap profiler,
#                   env with allocator or driver settings)
#   BENCH_KEEP      keep the temporary folder when set
set -euo pipefail
if [ "${1:-}" = intake ]; then
  shift
  exec bash "$(dirname "$0")/intake.sh" "$@"
fi
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_loopback_only "$@"

SECTIONS=${*:-start open cpu hidden tasklist starts day windows merges}
BENCH_RUNS=${BENCH_RUNS:-5}
BENCH_SECONDS=${BENCH_SECONDS:-20}
BENCH_ROUNDS=${BENCH_ROUNDS:-10}
BENCH_TASKS=${BENCH_TASKS:-100000}
BENCH_UNFINISHED=${BENCH_UNFINISHED:-1000}
BENCH_STARTS=${BENCH_STARTS:-50}
BENCH_DAY=${BENCH_DAY:-1000}
BENCH_WINDOWS=${BENCH_WINDOWS:-50 120}
BENCH_WINDOW_ROWS=${BENCH_WINDOW_ROWS:-160}
BENCH_AFTER=${BENCH_AFTER:-10}
BENCH_MERGE_AFTER=${BENCH_MERGE_AFTER:-100}
BENCH_MERGE_SIZE=${BENCH_MERGE_SIZE:-1M}
BENCH_COVERED=${BENCH_COVERED:-121}
BENCH_BATCH_FILES=${BENCH_BATCH_FILES:-10000}
TARGETS="tovaro-uibench tovaro-uitasklistbench tovaro-tasklist-state tovaro-tasklist-bench"

bash "$PROJECT_DIR/scripts/install-deps.sh"
if [ -n "${TOVARO_BIN:-}" ]; then
  BIN=$TOVARO_BIN
else
  # shellcheck disable=SC2086
  bench_build "the window benchmarks" $TARGETS
  BIN=$build/bin
fi
for target in $TARGETS; do
  [ -x "$BIN/$target" ] || die "no $target in $BIN"
done

bench_work tovaro-ui
RESULTS=$WORK/results.txt
: >"$RESULTS"
mkdir -p "$WORK/cache"

# A fresh state folder with the usage pledge accepted and the given settings lines ("group/key=value"
# of the program's settings store); prints its path.
make_state() {
  local dir line
  dir=$(mktemp -d "$WORK/state.XXXXXX")
  mkdir -p "$dir"/{home,config/VodarideDovurir,data,state,runtime,tmp}
  chmod 0700 "$dir/runtime"
  # The shared cache folder keeps Mesa's and Qt's shader and QML caches warm, as on a user's machine.
  ln -s "$WORK/cache" "$dir/cache"
  {
    printf '[app]\npledgeAccepted=true\nfirstLaunchPermissionsTriggered=true\n'
    printf '[startup]\ndefaultApplied=true\n[extension]\nstoreInstalledPromptDismissed=true\n'
    for line in "$@"; do
      printf '[%s]\n%s\n' "${line%%/*}" "${line#*/}"
    done
  } >"$dir/config/VodarideDovurir/Tovaro.conf"
  echo "$dir"
}

# Runs a program of BIN in the state folder $1 under its own Xvfb, inside the loopback-only
# namespace; the rest are its arguments. Its standard error goes to $WORK/last.err.
in_state() {
  local dir=$1 program=$2
  shift 2
  loopback_only env HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
    XDG_CACHE_HOME="$dir/cache" XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp" \
    DM_HEADLESS_TEST=1 TOVARO_INTERCEPT_PORT=9 QT_QPA_PLATFORM=xcb \
    timeout 3600 xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x800x24" \
    ${BENCH_WRAP:-} "$BIN/$program" "$@" 2>"$WORK/last.err"
}

# The value of the line "NAME = value" in standard input.
figure() { sed -n "s/^$1 = //p" | tail -n 1; }
# Records a result: key and value.
record() { printf '%s\t%s\n' "$1" "$2" >>"$RESULTS"; log "  $1 = $2"; }
result() { awk -F'\t' -v k="$1" '$1 == k { v = $2 } END { print v }' "$RESULTS"; }

CLASSIC=("theme/realGlass=false" "theme/dark=true")
GLASS=("theme/realGlass=true" "theme/realGlassStyle=normal" "theme/dark=true")

has() { [[ " $SECTIONS " == *" $1 "* ]]; }

# A database of BENCH_TASKS tasks in a state folder of its own (made once).
LARGE=""
large_state() {
  if [ -z "$LARGE" ]; then
    LARGE=$(make_state "${CLASSIC[@]}")
    loopback_only env HOME="$LARGE/home" XDG_CONFIG_HOME="$LARGE/config" XDG_DATA_HOME="$LARGE/data" \
      XDG_CACHE_HOME="$LARGE/cache" XDG_RUNTIME_DIR="$LARGE/runtime" TMPDIR="$LARGE/tmp" \
      "$BIN/tovaro-tasklist-state" --count "$BENCH_TASKS" --unfinished "$BENCH_UNFINISHED" >/dev/null
    log "$BENCH_TASKS tasks written"
  fi
  echo "$LARGE"
}

# Median first frame of BENCH_RUNS starts of `program args` in fresh copies of a state.
median_start() {
  local key=$1 state=$2 name=$3 program=$4
  shift 4
  local run copy ms file=$WORK/$key.txt
  : >"$file"
  for ((run = 0; run <= BENCH_RUNS; run++)); do
    copy=$(mktemp -d "$WORK/copy.XXXXXX")
    cp -a "$state/." "$copy/"
    ms=$(in_state "$copy" "$program" "$@" | figure "$name") || true
    rm -rf "$copy"
    [[ $ms =~ ^[0-9.]+$ ]] || die "$key: run $run gave no '$name' ($(tail -n 3 "$WORK/last.err" | tr '\n' ' '))"
    # The first start fills the caches (files, shaders, compiled QML); it is not counted.
    [ "$run" = 0 ] || echo "$ms" >>"$file"
  done
  record "$key" "$(median <"$file")"
}

if has start; then
  log "start-up: bare window, program with 0 tasks, program with $BENCH_TASKS tasks (alternating)"
  empty=$(make_state "${CLASSIC[@]}")
  large=$(large_state)
  : >"$WORK/s.bare" ; : >"$WORK/s.zero" ; : >"$WORK/s.large"; : >"$WORK/s.largerows"; : >"$WORK/s.barelist"
  for ((run = 0; run <= BENCH_RUNS; run++)); do
    a=$(in_state "$empty" tovaro-uibench start --bare | figure "first frame ms") || true
    copy=$(mktemp -d "$WORK/copy.XXXXXX"); cp -a "$empty/." "$copy/"
    b=$(in_state "$copy" tovaro-uibench start | figure "first frame ms") || true
    rm -rf "$copy"
    copy=$(mktemp -d "$WORK/copy.XXXXXX"); cp -a "$large/." "$copy/"
    out=$(in_state "$copy" tovaro-uitasklistbench --rows 0 --flick-rows 0 --ticks 1) || true
    rm -rf "$copy"
    c=$(figure "first frame ms" <<<"$out"); d=$(figure "first rows frame ms" <<<"$out")
    for v in "$a" "$b" "$c" "$d"; do
      [[ $v =~ ^[0-9.]+$ ]] || die "start-up run $run gave no figure ($(tail -n 3 "$WORK/last.err" | tr '\n' ' '))"
    done
    log "  run $run: bare $a, 0 tasks $b, $BENCH_TASKS tasks $c (rows $d)"
    [ "$run" = 0 ] && continue
    echo "$a" >>"$WORK/s.bare"; echo "$b" >>"$WORK/s.zero"; echo "$c" >>"$WORK/s.large"; echo "$d" >>"$WORK/s.largerows"
  done
  record start.bare "$(median <"$WORK/s.bare")"
  record start.zero "$(median <"$WORK/s.zero")"
  record start.large "$(median <"$WORK/s.large")"
  record start.largerows "$(median <"$WORK/s.largerows")"
fi

if has open; then
  log "opening windows ($BENCH_ROUNDS rounds each)"
  for look in classic glass; do
    if [ $look = classic ]; then state=$(make_state "${CLASSIC[@]}"); else state=$(make_state "${GLASS[@]}"); fi
    out=$(in_state "$state" tovaro-uibench open --rounds "$BENCH_ROUNDS") || die "open ($look) failed: $(tail -n 5 "$WORK/last.err")"
    for what in "add window" "add window from browser" "progress window" "bare window"; do
      key=open.$look.${what// /_}
      record "$key.median" "$(figure "open $what ms median" <<<"$out")"
      record "$key.worst" "$(figure "open $what ms worst" <<<"$out")"
    done
  done
fi

if has cpu; then
  log "CPU at rest: bare window, then 20 failed and 20 completed HOME rows (classic, glass)"
  state=$(make_state "${CLASSIC[@]}")
  record cpu.bare "$(in_state "$state" tovaro-uibench cpu --bare --seconds "$BENCH_SECONDS" | figure "cpu cores")"
  state=$(make_state "${CLASSIC[@]}")
  record cpu.classic "$(in_state "$state" tovaro-uibench cpu --failed 20 --completed 20 --seconds "$BENCH_SECONDS" | figure "cpu cores")"
  state=$(make_state "${GLASS[@]}")
  record cpu.glass "$(in_state "$state" tovaro-uibench cpu --failed 20 --completed 20 --seconds "$BENCH_SECONDS" | figure "cpu cores")"
  # The failed cards above sit below the view (the list keeps some of them ready beyond it);
  # the same rows with the Completed filter are their yardstick. Then one failed card in view.
  for look in classic glass; do
    if [ $look = classic ]; then settings=("${CLASSIC[@]}"); else settings=("${GLASS[@]}"); fi
    state=$(make_state "${settings[@]}")
    record "cpu.$look.completed" "$(in_state "$state" tovaro-uibench cpu --failed 20 --completed 20 --filter 2 --seconds "$BENCH_SECONDS" | figure "cpu cores")"
    state=$(make_state "${settings[@]}")
    record "cpu.$look.failedinview" "$(in_state "$state" tovaro-uibench cpu --failed 1 --completed 39 --scroll-end --seconds "$BENCH_SECONDS" | figure "cpu cores")"
  done
  # The progress windows of BENCH_COVERED failed downloads left open behind the main window
  # (Completed filter), beside the same rows without them.
  log "CPU at rest with $BENCH_COVERED glass progress windows covered by the main window"
  state=$(make_state "${GLASS[@]}")
  record cpu.covered.none "$(in_state "$state" tovaro-uibench cpu --failed "$BENCH_COVERED" --completed 40 --filter 2 --settle 10 --seconds "$BENCH_SECONDS" | figure "cpu cores")"
  state=$(make_state "${GLASS[@]}")
  record cpu.covered.windows "$(in_state "$state" tovaro-uibench cpu --failed "$BENCH_COVERED" --completed 40 --filter 2 --covered-windows "$BENCH_COVERED" --settle 10 --seconds "$BENCH_SECONDS" | figure "cpu cores")"
  # After a batch of many small files: every row Completed in the list, the last link's
  # progress window and the completions' toast open, nothing asking the program anything.
  log "CPU at rest after a batch of $BENCH_BATCH_FILES downloads (classic)"
  state=$(make_state "${CLASSIC[@]}")
  out=$(in_state "$state" tovaro-uibench cpu --batch "$BENCH_BATCH_FILES" --settle 5 --seconds "$BENCH_SECONDS") \
    || die "cpu after a batch failed: $(tail -n 5 "$WORK/last.err")"
  record cpu.afterbatch "$(figure "cpu cores" <<<"$out")"
  record cpu.afterbatch.frames "$(figure "main window frames per second" <<<"$out")"
fi

if has hidden; then
  log "CPU hidden in the tray with 4 downloads running, beside the same downloads without the window"
  state=$(make_state "${GLASS[@]}")
  record hidden.engine "$(in_state "$state" tovaro-uibench cpu --no-window --downloads 4 --failed 20 --completed 20 --seconds "$BENCH_SECONDS" | figure "cpu cores")"
  state=$(make_state "${GLASS[@]}")
  record hidden.window "$(in_state "$state" tovaro-uibench cpu --hidden --downloads 4 --failed 20 --completed 20 --seconds "$BENCH_SECONDS" | figure "cpu cores")"
  log "CPU hidden in the tray with nothing running: failed, completed and seeding rows, beside the same without the window"
  state=$(make_state "${GLASS[@]}")
  record resting.engine "$(in_state "$state" tovaro-uibench cpu --no-window --failed 20 --completed 20 --seeding 4 --seconds "$BENCH_SECONDS" | figure "cpu cores")"
  state=$(make_state "${GLASS[@]}")
  record resting.window "$(in_state "$state" tovaro-uibench cpu --hidden --failed 20 --completed 20 --seeding 4 --seconds "$BENCH_SECONDS" | figure "cpu cores")"
fi

if has tasklist; then
  large=$(large_state)
  for kind in bare home; do
    log "HOME list over $BENCH_TASKS tasks: $kind"
    flags=()
    [ $kind = bare ] && flags=(--bare)
    copy=$(mktemp -d "$WORK/copy.XXXXXX"); cp -a "$large/." "$copy/"
    # A first start fills the caches; not counted.
    in_state "$copy" tovaro-uitasklistbench --rows 0 --flick-rows 0 --ticks 1 "${flags[@]}" >/dev/null || true
    out=$(in_state "$copy" tovaro-uitasklistbench --rows "$BENCH_TASKS" "${flags[@]}") || die "tasklist ($kind) failed: $(tail -n 5 "$WORK/last.err")"
    rm -rf "$copy"
    record "list.$kind.rss" "$(figure "rss paged mib" <<<"$out")"
    record "list.$kind.flick.median" "$(figure "flick frame ms median" <<<"$out")"
    record "list.$kind.flick.p99" "$(figure "flick frame ms p99" <<<"$out")"
  done
  log "the C++ list alone (no QML)"
  copy=$(mktemp -d "$WORK/copy.XXXXXX"); cp -a "$large/." "$copy/"
  out=$(loopback_only env HOME="$copy/home" XDG_CONFIG_HOME="$copy/config" XDG_DATA_HOME="$copy/data" \
    XDG_CACHE_HOME="$copy/cache" XDG_RUNTIME_DIR="$copy/runtime" TMPDIR="$copy/tmp" QT_QPA_PLATFORM=offscreen \
    "$BIN/tovaro-tasklist-bench" --ticks 3 2>/dev/null) || die "tovaro-tasklist-bench failed"
  rm -rf "$copy"
  record list.cxx.rss "$(awk '$1 == "rss_end_mib" { print $2 }' <<<"$out")"
fi

if has starts; then
  log "$BENCH_STARTS downloads started one after another through the window"
  state=$(make_state "${CLASSIC[@]}")
  out=$(in_state "$state" tovaro-uibench starts --count "$BENCH_STARTS") || die "starts failed: $(tail -n 5 "$WORK/last.err")"
  record starts.median "$(figure "call to Downloading ms median" <<<"$out")"
  record starts.worst "$(figure "call to Downloading ms worst" <<<"$out")"
  record starts.block "$(figure "GUI thread longest block ms" <<<"$out")"
fi

if has day; then
  log "a day's use: $BENCH_DAY downloads through the window with list resets"
  state=$(make_state "${CLASSIC[@]}")
  out=$(in_state "$state" tovaro-uibench day --count "$BENCH_DAY" --size 65536) || die "day failed: $(tail -n 5 "$WORK/last.err")"
  record day.rss10 "$(figure "rss after 10 downloads mib" <<<"$out")"
  record day.rssend "$(figure "rss at end mib" <<<"$out")"
fi

if has windows; then
  for look in classic glass; do
    if [ $look = classic ]; then settings=("${CLASSIC[@]}"); else settings=("${GLASS[@]}"); fi
    log "a fresh start with $BENCH_WINDOW_ROWS completed rows ($look): the yardstick of what closing leaves"
    state=$(make_state "${settings[@]}")
    out=$(in_state "$state" tovaro-uibench windows --count 0 --completed "$BENCH_WINDOW_ROWS") || die "fresh ($look) failed: $(tail -n 5 "$WORK/last.err")"
    record "windows.$look.fresh" "$(figure "rss before mib" <<<"$out")"
    for count in $BENCH_WINDOWS; do
      log "$count progress windows of failed downloads open at once beside $BENCH_WINDOW_ROWS completed rows, then closed by Clear Error ($look)"
      state=$(make_state "${settings[@]}")
      out=$(in_state "$state" tovaro-uibench windows --count "$count" --completed "$BENCH_WINDOW_ROWS" --after "$BENCH_AFTER") \
        || die "windows ($look, $count) failed: $(tail -n 5 "$WORK/last.err")"
      record "windows.$look.$count.before" "$(figure "rss before mib" <<<"$out")"
      record "windows.$look.$count.open" "$(figure "rss with windows mib" <<<"$out")"
      record "windows.$look.$count.each" "$(figure "rss per window mib" <<<"$out")"
      record "windows.$look.$count.after" "$(figure "rss after closing mib" <<<"$out")"
      record "windows.$look.$count.frame" "$(figure "first frame ms median" <<<"$out")"
    done
  done
fi

if has merges; then
  for look in classic glass; do
    if [ $look = classic ]; then settings=("${CLASSIC[@]}"); else settings=("${GLASS[@]}"); fi
    for count in $BENCH_WINDOWS; do
      log "$BENCH_WINDOW_ROWS plain downloads and $count video pages whose merge fails, each added through the window, then Clear Error ($look)"
      state=$(make_state "${settings[@]}")
      out=$(in_state "$state" tovaro-uibench merges --good "$BENCH_WINDOW_ROWS" --failing "$count" \
        --size "$(size_bytes "$BENCH_MERGE_SIZE")" --after "$BENCH_MERGE_AFTER") \
        || die "merges ($look, $count) failed: $(tail -n 5 "$WORK/last.err")"
      log "  $(figure "failed rows" <<<"$out") failed, $(figure "completed rows" <<<"$out") completed, $(figure "windows" <<<"$out") windows"
      for what in held rss pss; do
        record "merges.$look.$count.$what.open" "$(figure "$what with windows mib" <<<"$out")"
        record "merges.$look.$count.$what.after" "$(figure "$what after closing mib" <<<"$out")"
      done
      record "merges.$look.$count.heap.after" "$(figure "heap in use after closing mib" <<<"$out")"
      gc=$(figure "held after gc and trim mib" <<<"$out")
      [ -z "$gc" ] || record "merges.$look.$count.held.gc" "$gc"
      # The yardstick: the same state folder started again, with the rows that stayed.
      out=$(in_state "$state" tovaro-uibench merges --fresh --after "$BENCH_MERGE_AFTER") \
        || die "merges fresh ($look, $count) failed: $(tail -n 5 "$WORK/last.err")"
      for what in held rss pss; do
        record "merges.$look.$count.$what.fresh" "$(figure "$what fresh mib" <<<"$out")"
      done
      record "merges.$look.$count.heap.fresh" "$(figure "heap in use fresh mib" <<<"$out")"
      gc=$(figure "held after gc and trim mib" <<<"$out")
      [ -z "$gc" ] || record "merges.$look.$count.held.fresh.gc" "$gc"
    done
  done
fi

# The table: figure, value, yardstick, ratio, target, met.
load=$(cut -d' ' -f1-3 /proc/loadavg)
printf '\nui: %s cores, load average %s at the end (figures beside yardsticks of the same run)\n' "$(nproc)" "$load"
printf '%-58s %10s %10s %7s  %-34s %s\n' figure value yardstick ratio target met
row() { # label value yardstick target-kind target-number
  local label=$1 value=$2 yard=$3 kind=$4 limit=$5 r="" met=""
  [ -n "$value" ] || return 0
  [ -n "$yard" ] && r=$(ratio "$value" "$yard")
  case $kind in
    ratio) met=$(awk -v r="$r" -v l="$limit" 'BEGIN { print (r != "n/a" && r + 0 <= l) ? "yes" : "no" }'); kind="<= $limit x yardstick" ;;
    abs) met=$(awk -v v="$value" -v l="$limit" 'BEGIN { print (v + 0 <= l) ? "yes" : "no" }'); kind="<= $limit" ;;
  esac
  printf '%-58s %10.3f %10s %7s  %-34s %s\n' "$label" "$value" "${yard:--}" "${r:--}" "$kind" "$met"
}
row "start to first frame, 0 tasks (ms)" "$(result start.zero)" "$(result start.bare)" ratio 1.5
row "start to first frame, $BENCH_TASKS tasks (ms; yardstick: 0 tasks)" "$(result start.large)" "$(result start.zero)" ratio 1.2
row "start to first frame with rows, $BENCH_TASKS tasks (ms; y: 0 tasks)" "$(result start.largerows)" "$(result start.zero)" ratio 1.2
for look in classic glass; do
  bare_m=$(result "open.$look.bare_window.median"); bare_w=$(result "open.$look.bare_window.worst")
  row "Add URL click to add window, $look, median (ms)" "$(result "open.$look.add_window.median")" "$bare_m" abs 100
  row "Add URL click to add window, $look, worst (ms)" "$(result "open.$look.add_window.worst")" "$bare_w" abs 250
  row "browser link to add window, $look, median (ms)" "$(result "open.$look.add_window_from_browser.median")" "$bare_m" abs 100
  row "browser link to add window, $look, worst (ms)" "$(result "open.$look.add_window_from_browser.worst")" "$bare_w" abs 250
  row "progress window, $look, median (ms)" "$(result "open.$look.progress_window.median")" "$bare_m" abs 150
  row "progress window, $look, worst (ms)" "$(result "open.$look.progress_window.worst")" "$bare_w" abs 150
done
row "idle CPU, 20 failed + 20 completed rows, classic (cores)" "$(result cpu.classic)" "$(result cpu.bare)" abs 0.05
row "idle CPU, 20 failed + 20 completed rows, glass (cores)" "$(result cpu.glass)" "$(result cpu.bare)" abs 0.15
for look in classic glass; do
  row "idle CPU, failed below the view, $look (y: Completed filter)" "$(result "cpu.$look")" "$(result "cpu.$look.completed")" ratio 1.5
  row "idle CPU, one failed card in view, $look (y: bare window)" "$(result "cpu.$look.failedinview")" "$(result cpu.bare)" info ""
done
row "idle CPU after a batch of $BENCH_BATCH_FILES downloads, progress window open (cores)" "$(result cpu.afterbatch)" "$(result cpu.bare)" abs 0.05
row "  main window frames per second then" "$(result cpu.afterbatch.frames)" "" info ""
row "idle CPU, $BENCH_COVERED covered glass progress windows (y: without them)" "$(result cpu.covered.windows)" "$(result cpu.covered.none)" ratio 1.2
engine=$(result hidden.engine); window=$(result hidden.window)
if [ -n "$engine" ] && [ -n "$window" ]; then
  row "idle CPU hidden in tray, 4 downloads, above the engine's (cores)" "$(fcalc "$window - $engine")" "$engine" abs 0.02
fi
engine=$(result resting.engine); window=$(result resting.window)
if [ -n "$engine" ] && [ -n "$window" ]; then
  row "idle CPU hidden in tray, failed/completed/seeding rows, above the engine's" "$(fcalc "$window - $engine")" "$engine" abs 0.005
fi
barerss=$(result list.bare.rss)
row "HOME $BENCH_TASKS tasks paged to the end: RSS (MiB)" "$(result list.home.rss)" "$barerss" abs 250
row "  the same against the bare ListView over the same list (MiB)" "$(result list.home.rss)" "$barerss" ratio 1.3
row "  the C++ list alone, no QML (MiB, for reference)" "$(result list.cxx.rss)" "" info ""
row "HOME flick frame time, median (ms)" "$(result list.home.flick.median)" "$(result list.bare.flick.median)" ratio 1.5
row "HOME flick frame time, 99th percentile (ms)" "$(result list.home.flick.p99)" "$(result list.bare.flick.p99)" ratio 1.5
row "$BENCH_STARTS starts: call to Downloading, median (ms)" "$(result starts.median)" "" abs 50
row "$BENCH_STARTS starts: call to Downloading, worst (ms, for reference)" "$(result starts.worst)" "" info ""
row "$BENCH_STARTS starts: GUI thread longest block (ms)" "$(result starts.block)" "" abs 50
row "day's use: RSS after $BENCH_DAY downloads (MiB; y: after 10)" "$(result day.rssend)" "$(result day.rss10)" ratio 1.1
for look in classic glass; do
  for count in $BENCH_WINDOWS; do
    row "$count progress windows, $look: RSS per window (MiB)" "$(result "windows.$look.$count.each")" "" abs 10
    row "  RSS with them open (MiB; y: before)" "$(result "windows.$look.$count.open")" "$(result "windows.$look.$count.before")" info ""
    row "  RSS ${BENCH_AFTER} s after Clear Error closed them (MiB; y: fresh start)" "$(result "windows.$look.$count.after")" "$(result "windows.$look.fresh")" ratio 1.15
    row "  first frame of each, median (ms)" "$(result "windows.$look.$count.frame")" "" info ""
  done
done
for look in classic glass; do
  for count in $BENCH_WINDOWS; do
    row "$count failing merges among $BENCH_WINDOW_ROWS downloads, $look: held open (MiB)" "$(result "merges.$look.$count.held.open")" "$(result "merges.$look.$count.held.fresh")" info ""
    # Held: resident plus swapped out (a busy machine swaps some of it).
    row "  held ${BENCH_MERGE_AFTER} s after Clear Error (MiB; y: restart, same rows)" "$(result "merges.$look.$count.held.after")" "$(result "merges.$look.$count.held.fresh")" ratio 1.15
    for what in rss pss; do
      row "  ${what^^} then (MiB; y: restart)" "$(result "merges.$look.$count.$what.after")" "$(result "merges.$look.$count.$what.fresh")" info ""
    done
    row "  allocator's heap in use then (MiB; y: restart)" "$(result "merges.$look.$count.heap.after")" "$(result "merges.$look.$count.heap.fresh")" info ""
  done
done
