#!/usr/bin/env bash
# The native-messaging bridge and the real program on a virtual X display, in a network
# namespace that has only loopback. Each case hands tovaro-bridge one framed message with a
# link to a file the in-tree test server serves on loopback, as a Chromium browser would; the
# browser must hear {"ok":true}, the add-download window must open, and Return there must end
# in a completed download with the served bytes:
#   0. a fresh profile: the bridge starts the program in an empty home (with Chromium's
#      configuration folder only); the link waits behind the usage pledge, nothing is written
#      into the home or beside the program's own settings before the pledge is accepted (by the
#      keyboard); then the add-download window offers the link, only Chromium gets a manifest, and
#      the program becomes the handler of magnet links, but not again over the user's later choice;
#   1. cold start: the program is not running; the bridge starts it (COLD_RUNS times, 1 by default);
#   2. the program already running;
#   3. the program running but stopped (SIGSTOP) for 3 s while the bridge talks to it.
# The program runs for real (not in the headless test mode) in the private HOME the caller
# gives (tests/run-isolated.sh), with torrent support off. Screenshots go to the folder given.
#
#   bridge.sh PROGRAM BRIDGE SERVE_GENERATED SCREENSHOT_FOLDER [COLD_RUNS]
#
# Prints one line per cold start: "[e2e] cold start N: answered in MS ms".
set -euo pipefail

program=$1
bridge=$2
serve_generated=$3
shots=$4
cold_runs=${5:-1}

# Loopback only, whatever the caller's network: a namespace of our own with lo up and a resolver
# no lookup can reach (scripts/loopback-only.sh; as root, or in a user namespace of our own).
if [ -z "${TOVARO_E2E_NETNS:-}" ]; then
  export TOVARO_E2E_NETNS=1
  exec bash "$(dirname "$0")/../../scripts/loopback-only.sh" --new bash "$0" "$@"
fi
if [ -z "${TOVARO_E2E_DISPLAY_READY:-}" ]; then
  export TOVARO_E2E_DISPLAY_READY=1
  # No server reset when the last client goes (a killed program is the last one at times): the
  # next start finds the display as it was. The server's messages are kept for a failure report.
  export TOVARO_E2E_XVFB_LOG="${TMPDIR:-/tmp}/xvfb.$$.log"
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -e "$TOVARO_E2E_XVFB_LOG" -s "-screen 0 1280x800x24 -noreset" bash "$0" "$@"
fi

[ "$(dirname "$(readlink -f "$bridge")")" = "$(dirname "$(readlink -f "$program")")" ] \
  || { echo "[e2e] the bridge must lie beside the program" >&2; exit 1; }

mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovaro-bridge-e2e.XXXXXX")
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
settings_file=$config_home/VodarideDovurir/Tovaro.conf
origin="chrome-extension://gebjhfcloiakmpndgebjhfcloiakmpnd/"
pid=""
server_pid=""
bridge_pid=""

log() { printf '[e2e] %s\n' "$*" >&2; }
cleanup() {
  [ -n "$pid" ] && kill -CONT "$pid" 2>/dev/null && kill "$pid" 2>/dev/null
  [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  log "FAIL: $*"
  [ -s "${TOVARO_E2E_XVFB_LOG:-}" ] && tail -n 20 "$TOVARO_E2E_XVFB_LOG" >&2
  local data
  data=$(find "${XDG_DATA_HOME:-$HOME/.local/share}" -name qml_debug.txt 2>/dev/null | head -n 1)
  [ -n "$data" ] && { log "program log:"; tail -n 40 "$data" >&2; }
  exit 1
}

# What the program inherits, also when the bridge starts it.
export QT_QPA_PLATFORM=xcb
export QT_QUICK_BACKEND=software
export TVQ_DISABLE_TELEMETRY=1
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export TOVARO_INTERCEPT_PORT=$port

served=$work/served
"$serve_generated" $((8 * 1024 * 1024)) 0 bridge-file.bin >"$served" &
server_pid=$!
for _ in $(seq 1 300); do
  [ "$(wc -l <"$served")" -ge 2 ] && break
  sleep 0.1
done
url=$(sed -n 1p "$served")
sha=$(sed -n 2p "$served")
[ -n "$url" ] && [ -n "$sha" ] || fail "the test server did not start"
message="{\"url\":\"$url\",\"filename\":\"bridge-file.bin\"}"

# Starts the bridge with the message in the background; its answer goes to $work/answer.
start_bridge() {
  /usr/bin/python3 -c 'import struct, sys; m = sys.argv[1].encode(); sys.stdout.buffer.write(struct.pack("=I", len(m)) + m)' \
    "$message" >"$work/frame"
  rm -f "$work/answer"
  "$bridge" "$origin" <"$work/frame" >"$work/answer" &
  bridge_pid=$!
}

# Waits for the bridge and checks that it answered {"ok":true}.
bridge_answered_ok() {
  wait "$bridge_pid" || fail "the bridge ended with an error"
  bridge_pid=""
  local answer
  answer=$(tail -c +5 "$work/answer")
  [ "$answer" = '{"ok":true}' ] || fail "the bridge answered '$answer'"
}

db_path() {
  find "${XDG_DATA_HOME:-$HOME/.local/share}" "$HOME" -name downloads.db 2>/dev/null | head -n 1
}

completed_tasks() {
  local db
  db=$(db_path)
  [ -n "$db" ] || { echo 0; return; }
  sqlite3 -cmd ".timeout 2000" "$db" "SELECT count(*) FROM tasks WHERE url = '$url' AND status = 7;" 2>/dev/null || echo 0
}

# The add-download window is up with the link: Return adds it, and one more download of the
# link must complete with the served bytes.
add_window_downloads() {
  local name=$1 before=$2 add_wid db file
  add_wid=$(timeout 120 xdotool search --sync --onlyvisible --name "Tovaro - ADD DOWNLOAD" 2>/dev/null | head -n 1) || true
  [ -n "$add_wid" ] || fail "the add-download window did not appear ($name)"
  [ -n "$pid" ] || pid=$(xdotool getwindowpid "$add_wid")
  sleep 1
  import -window root "$shots/bridge-$name.png"
  xdotool windowactivate --sync "$add_wid" 2>/dev/null || xdotool windowfocus --sync "$add_wid" 2>/dev/null || true
  xdotool key Return
  for _ in $(seq 1 900); do
    [ "$(completed_tasks)" -gt "$before" ] && break
    sleep 0.2
  done
  [ "$(completed_tasks)" -gt "$before" ] || fail "the download of the link did not complete ($name)"
  db=$(db_path)
  file=$(sqlite3 -cmd ".timeout 2000" "$db" \
    "SELECT save_path || '/' || filename FROM tasks WHERE url = '$url' AND status = 7 ORDER BY id DESC LIMIT 1;")
  [ -f "$file" ] || fail "the finished file is missing: $file ($name)"
  [ "$(sha256sum "$file" | cut -d' ' -f1)" = "$sha" ] || fail "the finished file differs from the served one ($name)"
  rm -f "$file"
}

stop_app() {
  [ -n "$pid" ] || return 0
  kill -CONT "$pid" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  pid=""
}

now_ms() { date +%s%3N; }

# What lies in the home, and in the configuration home beside the program's own settings folder.
foreign_entries() {
  {
    find "$HOME" -mindepth 1 2>/dev/null
    find "$config_home" -mindepth 1 -path "$config_home/VodarideDovurir" -prune -o -print 2>/dev/null
  } | sort
}

# 0. A fresh profile.
[ -z "$(foreign_entries)" ] || fail "the home is not empty before the first start: $(foreign_entries | head -n 5)"
mkdir -p "$config_home/chromium"
untouched=$(foreign_entries)
before=$(completed_tasks)
start_bridge
bridge_answered_ok
log "fresh profile: answered"
main_wid=$(timeout 120 xdotool search --sync --onlyvisible --name "HOME" 2>/dev/null | head -n 1) || true
[ -n "$main_wid" ] || fail "the main window did not appear (fresh profile)"
pid=$(xdotool getwindowpid "$main_wid")
sleep 1
import -window root "$shots/bridge-fresh-profile-pledge.png"
xdotool search --onlyvisible --name "Tovaro - ADD DOWNLOAD" >/dev/null 2>&1 \
  && fail "the add-download window opened over the usage pledge"
[ "$(foreign_entries)" = "$untouched" ] \
  || fail "written before the pledge was accepted: $(comm -13 <(echo "$untouched") <(foreign_entries) | head -n 5)"
grep -q '^pledgeAccepted=true' "$settings_file" 2>/dev/null && fail "the pledge counts as accepted before it was"
xdotool windowactivate --sync "$main_wid" 2>/dev/null || xdotool windowfocus --sync "$main_wid" 2>/dev/null || true
xdotool key --window "$main_wid" space 2>/dev/null || xdotool key space
add_window_downloads "fresh-profile" "$before"
[ -f "$config_home/chromium/NativeMessagingHosts/dez.azudiruveroraze.vevu.json" ] \
  || fail "Chromium got no manifest once the pledge was accepted"
for browser in google-chrome microsoft-edge BraveSoftware; do
  [ ! -e "$config_home/$browser" ] || fail "a folder was made for $browser, which is not installed"
done

# The first start after the pledge makes the program the handler of magnet links; a program the
# user chooses afterwards stays the handler when the program starts again.
program_log() {
  local file
  file=$(find "${XDG_DATA_HOME:-$HOME/.local/share}" -name qml_debug.txt 2>/dev/null | head -n 1)
  [ -n "$file" ] && cat "$file"
}
handler_checks() { program_log | grep -c "The desktop's handlers are set" || true; }
wait_for_handler_checks() {
  for _ in $(seq 1 600); do
    [ "$(handler_checks)" -ge "$1" ] && return 0
    sleep 0.2
  done
  fail "the desktop's handlers were not checked ($1)"
}
mimeapps=$config_home/mimeapps.list
wait_for_handler_checks 1
grep -q '^x-scheme-handler/magnet=com.vodaridedovurir.Tovaro.desktop' "$mimeapps" \
  || fail "the first start after the pledge did not take magnet links"
applications=${XDG_DATA_HOME:-$HOME/.local/share}/applications
printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=Other" "Exec=/bin/true %U" \
  "MimeType=x-scheme-handler/magnet;" >"$applications/other.desktop"
xdg-mime default other.desktop x-scheme-handler/magnet
stop_app
"$program" >"$work/app.log" 2>&1 &
pid=$!
wait_for_handler_checks 2
grep -q '^x-scheme-handler/magnet=other.desktop' "$mimeapps" || fail "a start took magnet links back from the user's choice"
stop_app

mkdir -p "$(dirname "$settings_file")"
printf '%s\n' "[app]" "pledgeAccepted=true" "language=en" "[engine]" "torrentSupportEnabled=false" \
  "[extension]" "storeInstalledPromptDismissed=true" >"$settings_file"

# 1. Cold starts.
for run in $(seq 1 "$cold_runs"); do
  before=$(completed_tasks)
  started=$(now_ms)
  start_bridge
  bridge_answered_ok
  log "cold start $run: answered in $(($(now_ms) - started)) ms"
  add_window_downloads "cold-start" "$before"
  stop_app
done

# 2. The program already running.
"$program" >"$work/app.log" 2>&1 &
pid=$!
wid=$(timeout 120 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) || true
[ -n "$wid" ] || fail "the main window did not appear"
for _ in $(seq 1 300); do
  /usr/bin/python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$port" \
    2>/dev/null && break
  sleep 0.1
done
before=$(completed_tasks)
start_bridge
bridge_answered_ok
log "running: answered"
add_window_downloads "running" "$before"

# 3. Running but stopped for 3 s while the bridge hands over the link. The program takes the
# same link twice within 2 s as one (a browser's double report): let that window pass first.
sleep 2.1
before=$(completed_tasks)
kill -STOP "$pid"
start_bridge
sleep 3
kill -CONT "$pid"
bridge_answered_ok
log "stopped for 3 s: answered"
add_window_downloads "stopped" "$before"
stop_app

log "all bridge cases passed; screenshots in $shots"
