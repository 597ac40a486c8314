#!/usr/bin/env bash
# The application on a virtual X display: a first start shows the usage pledge, which the
# keyboard accepts; later starts show HOME and the settings page in the classic theme, the glass
# theme and Arabic. Screenshots go to the folder given (kept for CI). Fails when the window
# does not appear, the pledge does not go away or the settings page does not open.
# Given the test server's wrapper, a link on the clipboard is then added through "Add URL" and
# Return, and must end Completed with the served bytes.
#
#   shell.sh PROGRAM SCREENSHOT_FOLDER [SERVE_GENERATED]
#
# Runs itself under xvfb-run; HOME and the XDG folders should be private (tests/run-isolated.sh).
set -euo pipefail

program=$1
shots=$2
serve_generated=${3:-}

if [ -z "${TOVARO_E2E_DISPLAY_READY:-}" ]; then
  export TOVARO_E2E_DISPLAY_READY=1
  # A display number of its own from a random start: other virtual displays on the machine
  # (another test run, a screenshot session) are not raced for the same number.
  # No server reset when the last client goes (a killed program is the last one at times): the
  # next start finds the display as it was. The server's messages are kept for a failure report.
  export TOVARO_E2E_XVFB_LOG="${TMPDIR:-/tmp}/xvfb.$$.log"
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -e "$TOVARO_E2E_XVFB_LOG" -s "-screen 0 1280x800x24 -noreset" bash "$0" "$@"
fi

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"

mkdir -p "$shots"
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
settings_file=$config_home/VodarideDovurir/Tovaro.conf
pid=""

log() { printf '[e2e] %s\n' "$*" >&2; }
server_pid=""
clip_pid=""
fail() {
  log "FAIL: $*"
  xvfb_report
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null
  exit 1
}

# Starts the program and waits for its visible window; sets pid and wid.
start_app() {
  QT_QPA_PLATFORM=xcb DM_HEADLESS_TEST=1 TOVARO_INTERCEPT_PORT=9 "$program" >"$shots/../e2e-app.log" 2>&1 &
  pid=$!
  main_window() { wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) && [ -n "$wid" ]; }
  wait_for main_window || fail "the main window did not appear"
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  wait_for drawn "$wid" || fail "the main window was not drawn"
}

# Ends the program as the system does at logout (SIGTERM) and waits for its end: a program
# killed instead would leave its session lock, and the next start would open with the crash
# prompt in front of what the script looks for.
stop_app() {
  kill "$pid" 2>/dev/null || true
  gone() { ! kill -0 "$pid" 2>/dev/null; }
  wait_for gone || { log "the program did not end after SIGTERM"; kill -9 "$pid" 2>/dev/null || true; }
  wait "$pid" 2>/dev/null || true
  pid=""
}

shot() {
  settled_screen "$shots/$1.png"
  log "screenshot $1.png"
}

# Writes the settings a start begins with (groups and keys as the program stores them).
write_settings() {
  mkdir -p "$(dirname "$settings_file")"
  printf '%s\n' "$@" >"$settings_file"
}

pledge_accepted() {
  grep -q '^pledgeAccepted=true' "$settings_file" 2>/dev/null
}

# Clicks the Settings button at the end of the toolbar (the start in right-to-left layout).
open_settings() {
  local rtl=$1 X Y WIDTH HEIGHT x y
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  y=$((Y + 79))
  if [ "$rtl" = 1 ]; then x=$((X + 62)); else x=$((X + WIDTH - 62)); fi
  xdotool mousemove "$x" "$y" click 1
}

# Takes screenshot NAME once it differs from screenshot BASE and has settled: a busy machine
# may draw the change late.
shot_differing() {
  local base=$1 name=$2
  changed_screen "$shots/$base.png" "$shots/$name.png" || { log "screenshot $name.png (unchanged)"; return 1; }
  log "screenshot $name.png"
}

# 1. First start: the pledge, accepted by keyboard.
rm -f "$settings_file"
start_app
shot pledge
pledge_accepted && fail "the pledge counts as accepted before it was"
xdotool key --window "$wid" space 2>/dev/null || xdotool key space
wait_for pledge_accepted || fail "the pledge did not go away after Space"
shot_differing pledge pledge-accepted || fail "the pledge is still on the screen"
stop_app

# 2. HOME and Settings in each look.
run_look() {
  local name=$1 rtl=$2
  shift 2
  write_settings "[app]" "pledgeAccepted=true" "$@" "[extension]" "storeInstalledPromptDismissed=true"
  start_app
  shot "$name-home"
  open_settings "$rtl"
  shot_differing "$name-home" "$name-settings" || fail "the settings page did not open ($name)"
  # The page has the keyboard focus: End shows its last cards.
  xdotool key --window "$wid" End 2>/dev/null || xdotool key End
  shot "$name-settings-end"
  stop_app
}

run_look classic 0 "language=en" "[theme]" "realGlass=false" "dark=true"
run_look classic-light 0 "language=en" "[theme]" "realGlass=false" "dark=false"
run_look glass 0 "language=en" "[theme]" "realGlass=true" "realGlassStyle=normal" "dark=true"
run_look arabic 1 "language=ar" "[theme]" "realGlass=false" "dark=true"
run_look arabic-glass 1 "language=ar" "[theme]" "realGlass=true" "realGlassStyle=gstyle" "gstyleWallpaper=forest" "dark=true"

# 3. The extension prompt 1200 ms after a start that knows no extension; Escape dismisses it
# for good.
run_extension_prompt() {
  local name=$1
  shift
  write_settings "[app]" "pledgeAccepted=true" "$@"
  start_app
  # The prompt comes 1200 ms after the window loads; only a prompt on the screen takes Escape.
  # A slow machine may draw the window with the prompt already on it: then nothing changes any
  # more, and the settled screen shows the prompt.
  import -window root "$shots/$name-window.png"
  changed_screen "$shots/$name-window.png" "$shots/$name.png" || settled_screen "$shots/$name.png"
  log "screenshot $name.png"
  grep -q '^storeInstalledPromptDismissed=true' "$settings_file" && fail "the prompt counts as dismissed ($name)"
  xdotool key --window "$wid" Escape 2>/dev/null || xdotool key Escape
  dismissed() { grep -q '^storeInstalledPromptDismissed=true' "$settings_file" 2>/dev/null; }
  wait_for dismissed || true
  grep -q '^storeInstalledPromptDismissed=true' "$settings_file" || fail "Escape did not dismiss the prompt ($name)"
  shot_differing "$name" "$name-dismissed" || fail "the prompt is still on the screen ($name)"
  stop_app
}

# Drawn by the software renderer: on this virtual display the OpenGL renderer shows no frame
# while the blur behind an overlay is on (the pledge shot above is black there too).
export QT_QUICK_BACKEND=software
run_extension_prompt extension-prompt "language=en" "[theme]" "realGlass=false" "dark=true"
run_extension_prompt extension-prompt-arabic "language=ar" "[theme]" "realGlass=true" "realGlassStyle=normal" "dark=false"

# 3. A new download: the link on the clipboard, "Add URL", Return in the add-download window;
# the row ends Completed (status 7) with the served bytes and the title is back to HOME.
run_intake() {
  local served url sha db row status file sum title X Y WIDTH HEIGHT add_wid mid_shot=0
  served=$(mktemp)
  "$serve_generated" $((64 * 1024 * 1024)) $((1024 * 1024)) e2e-file.bin >"$served" &
  server_pid=$!
  server_ready() { [ "$(wc -l <"$served")" -ge 2 ]; }
  wait_for server_ready || true
  url=$(sed -n 1p "$served")
  sha=$(sed -n 2p "$served")
  [ -n "$url" ] && [ -n "$sha" ] || fail "the test server did not start"
  log "serving $url"

  write_settings "[app]" "pledgeAccepted=true" "language=en" "[theme]" "realGlass=false" "dark=true" "[extension]" "storeInstalledPromptDismissed=true"
  start_app
  printf '%s' "$url" | xclip -selection clipboard -loops 0 &
  clip_pid=$!
  on_clipboard() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$url" ]; }
  wait_for on_clipboard || fail "the link did not reach the clipboard"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove $((X + 60)) $((Y + 79)) click 1
  add_window() { add_wid=$(xdotool search --onlyvisible --name "Tovaro - ADD DOWNLOAD" 2>/dev/null | head -n 1) && [ -n "$add_wid" ]; }
  wait_for add_window || fail "the add-download window did not appear"
  wait_for drawn "$add_wid" || fail "the add-download window was not drawn"
  shot intake-add-window
  xdotool windowactivate --sync "$add_wid" 2>/dev/null || xdotool windowfocus --sync "$add_wid" 2>/dev/null || true
  xdotool key Return
  kill "$clip_pid" 2>/dev/null || true
  clip_pid=""

  db=""
  status=""
  for _ in $(seq 1 1800); do
    [ -n "$db" ] || db=$(find "${XDG_DATA_HOME:-$HOME/.local/share}" "$HOME" -name downloads.db 2>/dev/null | head -n 1)
    if [ -n "$db" ]; then
      status=$(sqlite3 -cmd ".timeout 2000" "$db" "SELECT status FROM tasks WHERE url = '$url' ORDER BY id DESC LIMIT 1;" 2>/dev/null || true)
      [ "$status" = 7 ] && break
      if [ -n "$status" ] && [ "$mid_shot" = 0 ]; then
        shot intake-downloading
        mid_shot=1
      fi
    fi
    sleep 0.2
  done
  [ "$status" = 7 ] || fail "the download did not complete (status '${status}')"
  row=$(sqlite3 -cmd ".timeout 2000" "$db" "SELECT save_path || '/' || filename FROM tasks WHERE url = '$url' ORDER BY id DESC LIMIT 1;")
  file=$row
  [ -f "$file" ] || fail "the finished file is missing: $file"
  sum=$(sha256sum "$file" | cut -d' ' -f1)
  [ "$sum" = "$sha" ] || fail "the finished file differs from the served one"
  title=""
  home_title() { title=$(xdotool getwindowname "$wid" 2>/dev/null || true); [ "$title" = "Tovaro — HOME" ]; }
  wait_for home_title || true
  [ "$title" = "Tovaro — HOME" ] || fail "the title is '$title' after the download"
  shot intake-finished
  stop_app
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  log "the download completed: $file"
}

if [ -n "$serve_generated" ]; then
  run_intake
fi

log "all screenshots in $shots"
