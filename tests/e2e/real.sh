#!/usr/bin/env bash
# The full program (not its headless test mode) on a virtual X display, in a private home and a
# network namespace with loopback only, with the settings that keep it local: torrents on
# loopback (TOVARO_TORRENT_LOOPBACK_ONLY), the video thumbnails asked of a closed loopback port,
# no update or telemetry address (a source build has none and the private home sets none).
#
#   real.sh PART PROGRAM BRIDGE SERVE_GENERATED SCREENSHOT_FOLDER
#
# PART is one of:
#   tray     a tray host (trayer): a close goes to the tray, the tray menu's Show brings the
#            window back and its Quit ends the program, which leaves no session lock; then a
#            torrent started from the import window brings the torrent tray icon, drawn (not
#            blank), whose one menu item brings the window back
#   restore  a download handed over by the native-messaging bridge to the running program's
#            listener (answered {"ok":true}) and confirmed in the add-download window; the
#            program is killed (SIGKILL) in the middle, and the next start restores the download
#            and finishes it with the served bytes
#   looks    the language and the theme switched between starts (English and Arabic, classic
#            and glass): HOME, the add-download window of a link from the listener, confirmed;
#            while the download runs its progress window shows its details and the main window
#            is maximised and restored as a user does;
#            the download finishes with the served bytes and its progress window shows it; the
#            settings page; the program ends cleanly; screenshots kept
#   strace   the program under strace: a download, a magnet link with torrent support on, a
#            playlist in the playlist window; fails on any connect/sendto/sendmsg to an address
#            outside 127.0.0.0/8 and ::1, and on any lookup through systemd-resolved's or nscd's
#            socket
#   finished two torrents of three files each, handed over by a second start under a torrent
#            limit of one, one file unticked in the import window, each completed from a seed
#            that a loopback tracker names; after a quit (SIGTERM) and a start both meet their
#            seeds again and ask them for nothing, stay completed with their completion time,
#            and the unticked files are never created
# Every wait waits for its event (a window, a file, a row, a process end), up to a generous limit
# (TOVARO_E2E_WAIT seconds). TOVARO_E2E_LOOK=ar-glass runs one look only; TOVARO_E2E_KEEP keeps
# the work folder (the program's log) when run outside ctest.
set -euo pipefail

part=$1
program=$2
bridge=$3
serve_generated=$4
shots=$5
here=$(cd "$(dirname "$0")" && pwd)

# The network namespace first (tests/run-isolated.sh already made one under ctest), then the
# virtual display inside it.
if ! bash "$here/../../scripts/loopback-only.sh" --check; then
  exec bash "$here/../../scripts/loopback-only.sh" bash "$0" "$@"
fi
if [ -z "${TOVARO_E2E_DISPLAY_READY:-}" ]; then
  export TOVARO_E2E_DISPLAY_READY=1
  # No server reset when the last client goes (a killed program is the last one at times): the
  # next start finds the display as it was. The server's messages are kept for a failure report.
  export TOVARO_E2E_XVFB_LOG="${TMPDIR:-/tmp}/xvfb.$$.log"
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -e "$TOVARO_E2E_XVFB_LOG" -s "-screen 0 1280x800x24 -noreset" bash "$0" "$@"
fi

# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovaro-real.XXXXXX")
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
settings_file=$config_home/VodarideDovurir/Tovaro.conf
extension_origin=chrome-extension://gebjhfcloiakmpndgebjhfcloiakmpnd/
pid=""
launcher=""
helpers=()

log() { printf '[real %s] %s\n' "$part" "$*" >&2; }
cleanup() {
  local p
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${TOVARO_E2E_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  log "FAIL: $*"
  program_report
  ended_report
  xvfb_report
  [ -f "$work/app.log" ] && tail -n 40 "$work/app.log" >&2 && cp "$work/app.log" "$shots/real-$part-app.log"
  if [ -s "$work/trace" ]; then
    log "the trace's last lines:"
    tail -n 20 "$work/trace" >&2
  fi
  exit 1
}

# The program's windows, their sizes and whether they are shown.
windows_report() {
  local w X Y WIDTH HEIGHT SCREEN WINDOW shown
  for w in $(xdotool search --pid "$pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    /usr/bin/python3 "$here/x11.py" mapped "$w" && shown=shown || shown=hidden
    log "window $w at $X,$Y size ${WIDTH}x$HEIGHT $shown"
  done
}

# Where a program still running stands: each thread's name, state and wait channel, and its
# windows, for a failure report.
program_report() {
  local t
  [ -n "$pid" ] && [ -d "/proc/$pid" ] || return 0
  log "the program ($pid) is running; its threads:"
  for t in /proc/"$pid"/task/*; do
    log "  $(cat "$t/comm" 2>/dev/null): $(sed 's/.*) //; s/ .*//' "$t/stat" 2>/dev/null) $(cat "$t/wchan" 2>/dev/null)"
  done
  windows_report
}

# How a program that is no longer running ended, for a failure report.
ended_report() {
  local status=0 waited=${launcher:-$pid}
  [ -n "$waited" ] && ! kill -0 "$pid" 2>/dev/null || return 0
  wait "$waited" 2>/dev/null || status=$?
  log "the program${pid:+ ($pid)}${launcher:+, started by $launcher,} is no longer running; exit status $status"
}

# Writes the settings a start begins with: the given groups and keys after those that keep the
# program local and quiet (no first-run overlays in the way).
write_settings() {
  mkdir -p "$(dirname "$settings_file")"
  printf '%s\n' "$@" "[ui]" "videoThumbnailBase=http://127.0.0.1:9/vi/" \
    "[extension]" "storeInstalledPromptDismissed=true" >"$settings_file"
}

# Starts the program (arguments: a command put before it, such as strace) and waits for its
# main window to be visible and drawn; sets pid and wid.
start_app() {
  env -u DM_HEADLESS_TEST -u TOVARO_INTERCEPT_PORT QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software \
    TOVARO_TORRENT_LOOPBACK_ONLY=1 "$@" "$program" >>"$work/app.log" 2>&1 &
  pid=$!
  launcher=""
  if [ $# -gt 0 ]; then
    # Started through another program (strace): the program is its child.
    launcher=$pid
    child() { pid=$(pgrep -P "$launcher" -n) && [ -n "$pid" ]; }
    wait_for child || fail "the program did not start under $1"
  fi
  wait_for main_window || fail "the main window did not appear"
  wait_for drawn "$wid" || fail "the main window was not drawn"
}

# Sets `found` to a visible window of the program at least MIN_WIDTH by MIN_HEIGHT that is not
# EXCEPT (window titles are translated, so windows are told apart by size).
program_window() {
  local min_width=$1 min_height=$2 except=${3:-} w WIDTH HEIGHT X Y SCREEN WINDOW
  for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    [ "$w" = "$except" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    if [ "${WIDTH:-0}" -ge "$min_width" ] && [ "${HEIGHT:-0}" -ge "$min_height" ]; then
      found=$w
      return 0
    fi
  done
  return 1
}

# The main window: the program's large visible window (the tray icon is a small one).
main_window() { program_window 400 300 && wid=$found; }

shot() {
  settled_screen "$shots/real-$1.png"
  log "screenshot real-$1.png"
}

running() { kill -0 "$pid" 2>/dev/null; }
gone() { ! kill -0 "$pid" 2>/dev/null; }

# Ends the program as the system does at logout (SIGTERM) and waits for it; its exit status is
# left in app_status.
stop_app() {
  kill "$pid" 2>/dev/null || true
  wait_for gone || { kill -9 "$pid" 2>/dev/null || true; }
  app_status=0
  wait "${launcher:-$pid}" 2>/dev/null || app_status=$?
  pid=""
  launcher=""
}

# The running program's listener: answers once it has bound 127.0.0.1:17832.
listening() { curl -s -o /dev/null -m 5 http://127.0.0.1:17832/ping; }

database() { find "$data_home" "$HOME" -name downloads.db 2>/dev/null | head -n 1; }
task_field() {
  local db
  db=$(database)
  [ -n "$db" ] || return 0
  sqlite3 -cmd ".timeout 5000" "$db" "SELECT $1 FROM tasks WHERE url = '$2' ORDER BY id DESC LIMIT 1;" 2>/dev/null || true
}
completed() { [ "$(task_field status "$1")" = 7 ]; }

# Serves a generated file; sets url and sha.
serve() {
  "$serve_generated" "$1" "$2" "$3" >"$work/served-$3" 2>>"$work/server.log" &
  helpers+=($!)
  served_file=$work/served-$3
  server_ready() { [ "$(wc -l <"$served_file")" -ge 2 ]; }
  wait_for server_ready || fail "the test server did not start"
  url=$(sed -n 1p "$work/served-$3")
  sha=$(sed -n 2p "$work/served-$3")
}

# Answers the add-download window once it shows: Return (start the download) or the key given.
confirm_add_window() {
  local add_wid="" key=${2:-Return}
  # The program's other large window.
  find_add() { program_window 300 200 "$wid" && add_wid=$found; }
  wait_for find_add || fail "the add-download window did not appear"
  wait_for drawn "$add_wid" || fail "the add-download window was not drawn"
  shot "$1"
  xdotool windowactivate --sync "$add_wid" 2>/dev/null || xdotool windowfocus --sync "$add_wid" 2>/dev/null || true
  xdotool key --window "$add_wid" "$key" 2>/dev/null || xdotool key "$key"
}

# A native-messaging frame (4-byte length in host order, then the JSON text) on standard output.
frame() {
  /usr/bin/python3 -c 'import struct, sys; m = sys.argv[1].encode(); sys.stdout.buffer.write(struct.pack("=I", len(m)) + m)' "$1"
}
unframe() { /usr/bin/python3 -c 'import sys; d = sys.stdin.buffer.read(); print(d[4:].decode(errors="replace"))'; }

intercept() {
  curl -s -m 30 -H "Origin: ${extension_origin%/}" -H 'Content-Type: application/json' --data "$1" \
    http://127.0.0.1:17832/intercept
}

part_tray() {
  local tray_pid icon menu shown X Y WIDTH HEIGHT SCREEN
  trayer --edge top --align right --widthtype request --height 32 --SetDockType false --transparent false \
    >"$work/trayer.log" 2>&1 &
  tray_pid=$!
  helpers+=("$tray_pid")
  wait_for /usr/bin/python3 "$here/x11.py" tray-owner || fail "trayer did not become the tray host"
  write_settings "[app]" "pledgeAccepted=true" "language=en" "closeToTray=true" "[theme]" "realGlass=false" "dark=true"
  start_app
  # The tray icon: the program's window that trayer embeds (small and square).
  find_icon() {
    local w
    for w in $(xdotool search --pid "$pid" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
      if [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ] && [ "$WIDTH" -ge 8 ] && /usr/bin/python3 "$here/x11.py" mapped "$w"; then
        icon=$w
        return 0
      fi
    done
    return 1
  }
  wait_for find_icon || fail "no tray icon appeared"
  shot tray-shown

  close_to_tray() {
    /usr/bin/python3 "$here/x11.py" close "$wid" || fail "the close could not be sent"
    hidden() { ! /usr/bin/python3 "$here/x11.py" mapped "$wid"; }
    wait_for hidden || fail "a close did not hide the window to the tray"
    running || fail "a close with a tray ended the program"
  }
  # The tray menu ("Show", a separator, "Quit"): opened with the right button on the icon. The
  # icon is looked up again each time (the tray may have moved or re-embedded it), and a click
  # that has not opened the menu after a while is given again, as a user clicks again.
  open_menu() {
    local asked
    right_click_icon() {
      wait_for find_icon || fail "the tray icon went away"
      eval "$(xdotool getwindowgeometry --shell "$icon")" || fail "the tray icon has no geometry"
      xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
      asked=$SECONDS
    }
    find_menu() {
      local w
      for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
        [ "$w" = "$wid" ] || [ "$w" = "$icon" ] && continue
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
        [ "$HEIGHT" -ge 30 ] && [ "$HEIGHT" -le 200 ] && { menu=$w; return 0; }
      done
      if [ $((SECONDS - asked)) -ge 10 ]; then
        log "no tray menu 10 s after a right click on the icon; clicking again"
        windows_report
        xdotool key Escape
        right_click_icon
      fi
      return 1
    }
    right_click_icon
    wait_for find_menu || fail "the tray menu did not open"
    wait_for drawn "$menu" || fail "the tray menu was not drawn"
    eval "$(xdotool getwindowgeometry --shell "$menu")"
  }

  close_to_tray
  shot tray-hidden
  open_menu
  shot tray-menu
  xdotool mousemove $((X + WIDTH / 2)) $((Y + 12)) click 1 # "Show"
  # Shown again (a hidden window may come back as a new native window).
  visible_again() { main_window; }
  wait_for visible_again || fail "Show did not bring the window back"
  wait_for drawn "$wid" || fail "the window came back undrawn"
  shot tray-show

  close_to_tray
  open_menu
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 12)) click 1 # "Quit"
  wait_for gone || fail "Quit did not end the program"
  local rc=0
  wait "$pid" || rc=$?
  pid=""
  [ "$rc" = 0 ] || fail "the program ended with $rc after Quit"
  [ -z "$(find "$data_home" "$HOME" -name session.lock 2>/dev/null)" ] || fail "Quit left the session lock behind"
  log "close to tray, Show and Quit worked"

  torrent_tray_icon
}

# Writes a single-file torrent of SIZE random bytes named NAME to PATH (its file is nowhere:
# a download of it waits for peers that never come).
make_torrent() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import hashlib, os, sys
path, name, size = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
data, piece = os.urandom(size), 16384
pieces = b"".join(hashlib.sha1(data[i:i + piece]).digest() for i in range(0, size, piece))
def enc(v):
    if isinstance(v, int):
        return b"i%de" % v
    if isinstance(v, bytes):
        return b"%d:%s" % (len(v), v)
    return b"d" + b"".join(enc(k) + enc(v[k]) for k in sorted(v)) + b"e"
with open(path, "wb") as f:
    f.write(enc({b"info": {b"length": size, b"name": name, b"piece length": piece, b"pieces": pieces}}))
PY
}

# Hands the torrent TORRENT over by a second start and waits for the import window over the main
# window; its screenshot is kept as NAME. The import window lies over the main window (560 by 480
# at most, centred): import_x and import_y are its top left corner.
open_import() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  import -window "$wid" "$work/before-import.png"
  env QT_QPA_PLATFORM=xcb TOVARO_TORRENT_LOOPBACK_ONLY=1 "$program" "$1" >>"$work/app.log" 2>&1 ||
    fail "the second start did not hand the torrent over"
  import_shown() {
    import -window "$wid" "$work/import.png"
    pictures_differ "$work/before-import.png" "$work/import.png"
  }
  wait_for import_shown || fail "the torrent import window did not appear"
  sleep 1 # its opening animation
  shot "$2"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import_x=$((X + WIDTH / 2 - 280))
  import_y=$((Y + HEIGHT / 2 - 240))
}

# Presses the import window's "Start Download", the last button of the row at its bottom.
start_import() { xdotool mousemove $((import_x + 560 - 80)) $((import_y + 480 - 36)) click 1; }

# A torrent handed over by a second start and started from the import window: the second tray
# icon appears with its picture drawn, and its menu's one item shows the window hidden in the
# tray.
torrent_tray_icon() {
  local torrent=$work/tray-check.torrent icons=() torrent_icon="" X Y WIDTH HEIGHT SCREEN WINDOW
  write_settings "[app]" "pledgeAccepted=true" "language=en" "closeToTray=true" "[theme]" "realGlass=false" "dark=true" \
    "[engine]" "torrentSupportEnabled=true"
  make_torrent "$torrent" tray-check.bin $((256 * 1024))
  start_app
  # The program's small mapped windows: its tray icons.
  tray_icons() {
    local w
    icons=()
    for w in $(xdotool search --pid "$pid" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
      if [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ] && [ "$WIDTH" -ge 8 ] && /usr/bin/python3 "$here/x11.py" mapped "$w"; then
        icons+=("$w")
      fi
    done
  }
  one_icon() { tray_icons; [ ${#icons[@]} -eq 1 ]; }
  wait_for one_icon || fail "the tray did not show the program's one icon"
  local first=${icons[0]}
  wait_for drawn "$wid" || fail "the main window was not drawn"
  open_import "$torrent" tray-torrent-import
  start_import
  second_icon() {
    local w
    tray_icons
    for w in "${icons[@]}"; do
      [ "$w" != "$first" ] && { torrent_icon=$w; return 0; }
    done
    return 1
  }
  wait_for second_icon || fail "no torrent tray icon appeared while the torrent is active"
  wait_for drawn "$torrent_icon" || fail "the torrent tray icon shows no picture"
  shot tray-torrent-icon

  # Its menu's one item ("Show Tovaro") brings back the window closed into the tray.
  /usr/bin/python3 "$here/x11.py" close "$wid" || fail "the close could not be sent"
  hidden_now() { ! /usr/bin/python3 "$here/x11.py" mapped "$wid"; }
  wait_for hidden_now || fail "a close did not hide the window to the tray"
  eval "$(xdotool getwindowgeometry --shell "$torrent_icon")" || fail "the torrent tray icon has no geometry"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  local menu=""
  torrent_menu() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      [ "$w" = "$torrent_icon" ] || [ "$w" = "$first" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
      [ "$HEIGHT" -ge 16 ] && [ "$HEIGHT" -le 80 ] && { menu=$w; return 0; }
    done
    return 1
  }
  wait_for torrent_menu || fail "the torrent tray icon's menu did not open"
  wait_for drawn "$menu" || fail "the torrent tray icon's menu was not drawn"
  shot tray-torrent-menu
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  wait_for main_window || fail "Show Tovaro did not bring the window back"
  stop_app
  log "the torrent tray icon is drawn and its Show Tovaro brings the window back"
}

part_restore() {
  local answer part_file
  serve $((48 * 1024 * 1024)) $((192 * 1024)) restore.bin
  write_settings "[app]" "pledgeAccepted=true" "language=en" "[theme]" "realGlass=false" "dark=true"
  start_app
  wait_for listening || fail "the listener did not answer"
  # The browser's native-messaging host hands the link over; the listener answers through it.
  answer=$(frame "{\"url\":\"$url\",\"filename\":\"restore.bin\"}" | timeout "$E2E_WAIT" "$bridge" "$extension_origin" | unframe)
  [ "$answer" = '{"ok":true}' ] || fail "the bridge's answer was '$answer'"
  confirm_add_window restore-add
  # Killed in the middle: once a part of the file is on disk and the progress record exists.
  part_file=""
  under_way() {
    local saved
    saved=$(task_field "save_path || '/' || filename" "$url")
    [ -n "$saved" ] || return 1
    part_file=$saved.part
    [ -f "$part_file.meta" ] && [ "$(du -k "$part_file" 2>/dev/null | cut -f1)" -ge 2048 ]
  }
  wait_for under_way || fail "the download did not get under way"
  completed "$url" && fail "the download finished before it could be interrupted"
  shot restore-downloading
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  log "killed during the download ($(du -k "$part_file" | cut -f1) KiB on disk)"

  start_app
  completed_now() { completed "$url"; }
  wait_for completed_now || fail "the restored download did not complete (status '$(task_field status "$url")')"
  local file
  file=$(task_field "save_path || '/' || filename" "$url")
  [ -f "$file" ] || fail "the finished file is missing: $file"
  [ "$(sha256sum "$file" | cut -d' ' -f1)" = "$sha" ] || fail "the finished file differs from the served one"
  [ ! -e "$file.part" ] || fail "the part file is left beside the finished one"
  shot restore-finished
  stop_app
  log "restored after SIGKILL and finished with the served bytes"
}

part_finished() {
  local peers=$here/../../bench/torrentpeers.py name i port requests uploaded connections ended
  local -A before completed_at
  # Per torrent (X and Y, three files each): a tracker that names its seed, the torrent announcing
  # to it, and the seed keeping its figures. The seed sends 16 KiB a second: the download lasts
  # long enough for the program to keep its progress on the way, as with a peer far away.
  for name in X Y; do
    mkdir -p "$work/src-$name/$name"
    for i in 0 1 2; do head -c $((40000 + 7 * i)) /dev/urandom >"$work/src-$name/$name/f$i.bin"; done
    /usr/bin/python3 "$peers" tracker "$work/$name-tracker.port" "$work/$name-seed.port" 2>>"$work/peers.log" &
    helpers+=($!)
    wait_for test -s "$work/$name-tracker.port" || fail "the tracker of $name did not start"
    port=$(cat "$work/$name-tracker.port")
    /usr/bin/python3 "$peers" make "$work/src-$name/$name" "$work/$name-plain.torrent" "$work/$name.torrent" \
      "http://127.0.0.1:$port/announce" || fail "the torrent $name was not made"
    /usr/bin/python3 "$peers" seed "$work/$name-plain.torrent" "$work/src-$name" "$work/$name-seed.port" \
      "$work/$name.stats" 16384 2>>"$work/peers.log" &
    helpers+=($!)
    wait_for test -s "$work/$name-seed.port" || fail "the seed of $name did not start"
  done
  seed_stats() { read -r requests uploaded connections ended <"$work/$1.stats" 2>/dev/null; }
  torrent_field() {
    local db
    db=$(database)
    [ -n "$db" ] || return 0
    sqlite3 -cmd ".timeout 5000" "$db" "SELECT $1 FROM tasks WHERE filename = '$2' ORDER BY id DESC LIMIT 1;" 2>/dev/null || true
  }
  # The chosen files hold the seed's bytes; the unticked one does not exist.
  files_as_chosen() {
    local folder
    folder=$(torrent_field save_path "$1")/$1
    if ! cmp -s "$work/src-$1/$1/f0.bin" "$folder/f0.bin" || ! cmp -s "$work/src-$1/$1/f2.bin" "$folder/f2.bin"; then
      fail "the chosen files of $1 differ from the seed's"
    fi
    [ ! -e "$folder/f1.bin" ] || fail "the unticked file of $1 was created"
  }

  # One torrent at a time may download.
  write_settings "[app]" "pledgeAccepted=true" "language=en" "[theme]" "realGlass=false" "dark=true" \
    "[engine]" "torrentSupportEnabled=true" "[torrent]" "maxActive=1"
  start_app
  for name in X Y; do
    open_import "$work/$name.torrent" "finished-import-$name"
    # The tree lists the folder (its row's middle 221 pixels below the window's top), then
    # f0.bin, f1.bin and f2.bin, 36 pixels a row: f1.bin's row is unticked.
    xdotool mousemove $((import_x + 200)) $((import_y + 221 + 2 * 36)) click 1
    shot "finished-unticked-$name"
    start_import
    finished_now() { [ "$(torrent_field status "$name")" = 7 ]; }
    wait_for finished_now || fail "the torrent $name did not complete (status '$(torrent_field status "$name")')"
    completed_at[$name]=$(torrent_field completed_at "$name")
    files_as_chosen "$name"
  done
  shot finished-completed
  stop_app
  [ "$app_status" = 0 ] || fail "the program ended with $app_status"
  # Every connection of the seeds has ended: their figures before the next start.
  for name in X Y; do
    all_ended() { seed_stats "$1" && [ "$ended" = "$connections" ]; }
    wait_for all_ended "$name" || fail "the seed of $name kept a connection after the program ended"
    before[$name]="$requests $uploaded $connections"
  done

  # Started again: the program announces each torrent and meets its seed, finished; the
  # connection ends without a request and the torrent stays as it was.
  start_app
  for name in X Y; do
    met_again() { seed_stats "$1" && [ "$connections" -gt "${before[$1]##* }" ] && [ "$ended" = "$connections" ]; }
    wait_for met_again "$name" || fail "the program did not meet the seed of $name again"
    [ "$requests $uploaded" = "${before[$name]% *}" ] ||
      fail "the seed of $name was asked for pieces after the restart ($requests $uploaded, before ${before[$name]})"
    [ "$(torrent_field status "$name")" = 7 ] || fail "the torrent $name is no longer completed (status '$(torrent_field status "$name")')"
    [ "$(torrent_field completed_at "$name")" = "${completed_at[$name]}" ] ||
      fail "the completion time of $name changed to '$(torrent_field completed_at "$name")'"
    files_as_chosen "$name"
  done
  shot finished-restarted
  stop_app
  [ "$app_status" = 0 ] || fail "the program ended with $app_status after the restart"
  log "two finished torrents with an unticked file stayed finished across a quit, under a limit of one"
}

# Clicks the Settings button at the end of the toolbar (the start in right-to-left layout) and
# waits for the page to change the picture.
open_settings() {
  local rtl=$1 X Y WIDTH HEIGHT SCREEN
  import -window "$wid" "$work/before.png"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  if [ "$rtl" = 1 ]; then
    xdotool mousemove $((X + 62)) $((Y + 79)) click 1
  else
    xdotool mousemove $((X + WIDTH - 62)) $((Y + 79)) click 1
  fi
  changed() {
    import -window "$wid" "$work/after.png"
    pictures_differ "$work/before.png" "$work/after.png"
  }
  wait_for changed || fail "the settings page did not open"
}

# Maximises or restores the main window as a user does (a double click on the empty middle of
# its title bar) and waits for its new size.
toggle_maximised() {
  local X Y WIDTH HEIGHT SCREEN before
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  before=${WIDTH}x$HEIGHT
  xdotool mousemove $((X + WIDTH / 2)) $((Y + 25)) click --repeat 2 --delay 80 1
  resized() {
    running || return 0
    eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)" || return 1
    [ "${WIDTH}x$HEIGHT" != "$before" ]
  }
  wait_for resized || fail "the main window kept its size $before"
  running || fail "the program ended while its window changed size from $before"
}

# Opens the details of the progress window PROGRESS_WID (its button at the start of the row of
# buttons) and waits for the window to grow; a download that finished first has no such button
# any more.
show_details() {
  local rtl=$1 X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$progress_wid")"
  if [ "$rtl" = 1 ]; then
    xdotool mousemove $((X + WIDTH - 72)) $((Y + 188)) click 1
  else
    xdotool mousemove $((X + 72)) $((Y + 188)) click 1
  fi
  taller() {
    running || return 0
    completed "$url" && return 0
    eval "$(xdotool getwindowgeometry --shell "$progress_wid" 2>/dev/null)" || return 1
    [ "${HEIGHT:-0}" -ge 400 ]
  }
  wait_for taller || fail "the progress window's details did not open"
  running || fail "the program ended while the progress window grew"
  [ "${HEIGHT:-0}" -ge 400 ] || log "the download finished before its details were opened"
}

part_looks() {
  local name rtl file progress_wid
  # Eight connections at 512 KiB/s each: the download runs for several seconds.
  serve $((32 * 1024 * 1024)) $((512 * 1024)) looks.bin
  for look in "en classic 0 realGlass=false dark=true" "en glass 0 realGlass=true dark=false" \
              "ar classic 1 realGlass=false dark=true" "ar glass 1 realGlass=true dark=true"; do
    set -- $look
    [ -z "${TOVARO_E2E_LOOK:-}" ] || [ "$1-$2" = "$TOVARO_E2E_LOOK" ] || continue
    name=$1-$2
    rtl=$3
    write_settings "[app]" "pledgeAccepted=true" "language=$1" "[theme]" "$4" "$5"
    start_app
    wait_for listening || fail "the listener did not answer ($name)"
    shot "$name-home"
    intercept "{\"url\":\"$url\",\"filename\":\"looks-$name.bin\"}" >/dev/null || fail "the listener did not take the link"
    confirm_add_window "$name-add"
    # The download's progress window opens and shows its details; meanwhile the main window
    # is maximised and restored: each a resize of every layout in the window.
    progress_window() {
      local WIDTH HEIGHT X Y SCREEN WINDOW
      program_window 500 200 "$wid" && eval "$(xdotool getwindowgeometry --shell "$found" 2>/dev/null)" &&
        [ "${WIDTH:-0}" = 540 ] && progress_wid=$found
    }
    wait_for progress_window || fail "no progress window came with the download ($name)"
    show_details "$rtl"
    toggle_maximised
    shot "$name-maximised"
    toggle_maximised
    finished() { running && completed "$url"; }
    wait_for finished || { running || fail "the program ended during the download ($name)"; fail "the download did not complete ($name)"; }
    file=$(task_field "save_path || '/' || filename" "$url")
    [ "$(sha256sum "$file" | cut -d' ' -f1)" = "$sha" ] || fail "the finished file differs from the served one ($name)"
    # The finished window comes forward on top (its picture is taken with the screen's).
    shot "$name-completed"
    open_settings "$rtl"
    shot "$name-settings"
    stop_app
    [ "$app_status" = 0 ] || fail "the program ended with $app_status ($name)"
  done
  log "the looks were shown"
}

part_strace() {
  local bin=$work/bin trace=$work/trace magnet answer
  command -v strace >/dev/null || fail "strace is not installed"
  # The program beside a stand-in extractor that answers with a playlist of two videos.
  mkdir -p "$bin"
  cp "$program" "$bin/tovaro"
  cat >"$bin/extractor" <<'PY'
#!/usr/bin/python3
import json, sys
print(json.dumps({"success": True, "is_playlist": True, "id": "PLlocal", "title": "Local list",
                  "url": sys.argv[-1], "formats": [], "entries": [
                      {"url": "https://www.youtube.com/watch?v=abcdefghijk", "title": "One", "id": "abcdefghijk"},
                      {"url": "https://www.youtube.com/watch?v=bcdefghijkl", "title": "Two", "id": "bcdefghijkl"}]}))
PY
  chmod +x "$bin/extractor"
  program=$bin/tovaro
  serve $((4 * 1024 * 1024)) $((1024 * 1024)) strace.bin
  write_settings "[app]" "pledgeAccepted=true" "language=en" "[theme]" "realGlass=false" "dark=true" \
    "[engine]" "torrentSupportEnabled=true"
  # Exits are traced too (-q, not -qq): a program that ends early says how in the report.
  start_app strace -f -q -e trace=connect,sendto,sendmsg -e signal=none -o "$trace"
  wait_for listening || fail "the listener did not answer"

  # A download.
  answer=$(intercept "{\"url\":\"$url\",\"filename\":\"strace.bin\"}")
  [ -n "$answer" ] || fail "the listener gave no answer"
  confirm_add_window strace-add
  done_now() { completed "$url"; }
  wait_for done_now || fail "the download did not complete"

  # A magnet link handed over by a second start: the torrent session works on it.
  magnet="magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=local"
  env QT_QPA_PLATFORM=xcb TOVARO_TORRENT_LOOPBACK_ONLY=1 "$program" "$magnet" >>"$work/app.log" 2>&1 ||
    fail "the second start did not hand the magnet link over"
  torrent_window() { xdotool search --onlyvisible --pid "$pid" --name 'orrent' >/dev/null 2>&1; }
  wait_for torrent_window || log "no torrent window by name; the screenshot shows what came"
  shot strace-magnet

  # A playlist from the browser: the playlist window with its thumbnail asked of loopback.
  intercept '{"url":"https://www.youtube.com/playlist?list=PLlocal","mediaType":"playlist"}' >/dev/null
  playlist_window() { xdotool search --onlyvisible --pid "$pid" --name 'laylist' >/dev/null 2>&1; }
  wait_for playlist_window || fail "the playlist window did not appear"
  thumbnail_asked() { grep -q 'htons(9)' "$trace"; }
  wait_for thumbnail_asked || fail "the playlist window asked for no thumbnail"
  shot strace-playlist
  stop_app

  # Every address the program or its children tried: loopback only.
  local outside
  outside=$(grep -E 'sa_family=AF_INET6?' "$trace" |
    grep -oE 'inet_addr\("[^"]+"\)|inet_pton\(AF_INET6, "[^"]+"' |
    grep -vE 'inet_addr\("127\.|inet_pton\(AF_INET6, "(::1|::ffff:127\.[0-9.]+)"' | sort | uniq -c || true)
  [ -z "$outside" ] || { log "addresses outside loopback:"; printf '%s\n' "$outside" >&2; fail "the program reached beyond loopback"; }
  # Nor a name lookup through a local resolver's socket, which no address shows: systemd-resolved
  # or nscd (glibc tries nscd's socket each time; it must not be there).
  local resolvers
  resolvers=$(grep -E 'sun_path="[^"]*(/run/systemd/resolve/io\.systemd\.Resolve|/nscd/socket)"' "$trace" |
    grep -v '= -1 ENOENT ' || true)
  [ -z "$resolvers" ] || { log "lookups through a local resolver:"; printf '%s\n' "$resolvers" >&2; fail "the program looked names up through a local resolver"; }
  grep -qE 'inet_addr\("127\.0\.0\.1"\)' "$trace" || fail "the trace shows no loopback traffic at all"
  log "$(grep -cE 'sa_family=AF_INET' "$trace") inet calls traced, all on loopback"
}

case $part in
  tray) part_tray ;;
  restore) part_restore ;;
  looks) part_looks ;;
  strace) part_strace ;;
  finished) part_finished ;;
  *) fail "unknown part '$part'" ;;
esac
