#!/usr/bin/env bash
# The crash report on a virtual X display: a first run is aborted once its session lock exists;
# the next start shows the crash prompt (screenshot), the keyboard sends a report through the
# feedback form to a relay on loopback, and the relay's body must hold the first run's last log
# line. Core files are switched off first. Screenshots go to the folder given (kept for CI).
#
#   crash.sh PROGRAM SCREENSHOT_FOLDER [LANGUAGE]
#
# Runs itself under xvfb-run; HOME and the XDG folders should be private (tests/run-isolated.sh).
set -euo pipefail
ulimit -c 0

program=$1
shots=$2
language=${3:-en}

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
shots=$(cd "$shots" && pwd)
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
data_folder=${XDG_DATA_HOME:-$HOME/.local/share}/VodarideDovurir/Tovaro
settings_file=$config_home/VodarideDovurir/Tovaro.conf
work=$(mktemp -d)
pid=""
relay_pid=""

log() { printf '[e2e-crash] %s\n' "$*" >&2; }
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  log "FAIL: $*"
  xvfb_report
  exit 1
}

# The relay: records the body of every POST in body-N.json and answers 204.
cat >"$work/relay.py" <<'PY'
import http.server, itertools, sys
folder = sys.argv[1]
counter = itertools.count(1)
class Relay(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(f"{folder}/body-{next(counter)}.json", "wb") as f:
            f.write(body)
        self.send_response(204)
        self.end_headers()
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Relay)
with open(f"{folder}/port", "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
PY
python3 "$work/relay.py" "$work" &
relay_pid=$!
relay_ready() { [ -s "$work/port" ]; }
wait_for relay_ready || true
[ -s "$work/port" ] || fail "the relay did not start"
port=$(cat "$work/port")

mkdir -p "$(dirname "$settings_file")"
printf '%s\n' "[app]" "pledgeAccepted=true" "language=$language" \
  "[feedback]" "endpoint=http://127.0.0.1:$port/report" >"$settings_file"

start_app() {
  QT_QPA_PLATFORM=xcb DM_HEADLESS_TEST=1 TOVARO_INTERCEPT_PORT=9 "$program" >>"$shots/../e2e-crash-app.log" 2>&1 &
  pid=$!
  main_window() { wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) && [ -n "$wid" ]; }
  wait_for main_window || fail "the main window did not appear"
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  wait_for drawn "$wid" || fail "the main window was not drawn"
}

key() { xdotool key --window "$wid" "$@" 2>/dev/null || xdotool key "$@"; }

# 1. A run that aborts once it holds the session lock.
start_app
locked() { [ -f "$data_folder/session.lock" ]; }
wait_for locked || fail "no session lock appeared"
# The first frames drawn and their log lines written.
settled_screen "$work/first-run.png"
logged() { grep -q '[^[:space:]]' "$data_folder/qml_debug.txt" 2>/dev/null; }
wait_for logged || fail "the first run logged nothing"
kill -ABRT "$pid"
wait "$pid" 2>/dev/null || true
pid=""
[ -f "$data_folder/session.lock" ] || fail "the aborted run removed its session lock"
last_line=$(grep -v '^[[:space:]]*$' "$data_folder/qml_debug.txt" | tail -n 1)
[ -n "$last_line" ] || fail "the first run logged nothing"
log "first run's last line: $last_line"

# 2. The next start offers the report (1200 ms after load); Return on "Send report" opens the
#    form, the note is typed, Tab reaches "Send feedback" and Return sends it.
start_app
shot() { settled_screen "$shots/$1.png"; log "screenshot $1.png"; }
# The prompt comes 1200 ms after load; a slow machine may draw the window with it already on.
import -window root "$work/window.png"
changed_screen "$work/window.png" "$shots/crash-prompt-$language.png" || settled_screen "$shots/crash-prompt-$language.png"
log "screenshot crash-prompt-$language.png"
key Return
changed_screen "$shots/crash-prompt-$language.png" "$work/form.png" || fail "Return on the prompt opened no form"
xdotool type --delay 30 "it stopped"
shot "crash-form-$language"
key Tab
key Return
sent() { [ -f "$work/body-1.json" ]; }
wait_for sent || true
shot "crash-sent-$language"
[ -f "$work/body-1.json" ] || fail "no report reached the relay"
[ -f "$work/body-2.json" ] && fail "more than one report was sent"

python3 - "$work/body-1.json" "$last_line" "$HOME" <<'PY' || fail "the report does not hold the first run's last line"
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
line, home = sys.argv[2], sys.argv[3]
expected = line.replace(home, "~")
text = json.dumps(report, ensure_ascii=False)
strings = [v for v in report.values() if isinstance(v, str)]
if not any(expected in s for s in strings) or "it stopped" not in text:
    print("report:", text[-600:], file=sys.stderr)
    sys.exit(1)
PY
log "the report holds the first run's last line"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=""
