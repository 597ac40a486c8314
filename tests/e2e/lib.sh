# Shared parts of the end-to-end scripts (sourced): waiting for an event rather than for a fixed
# time, on a virtual X display.
# shellcheck shell=bash

E2E_WAIT=${TOVARO_E2E_WAIT:-180} # seconds any one event may take on a busy machine

# Runs the command until it succeeds; false after E2E_WAIT seconds.
wait_for() {
  local deadline=$((SECONDS + E2E_WAIT))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# A window counts as drawn once its picture has more than a few colours.
drawn() {
  local colours
  colours=$(import -window "$1" -format '%k' info: 2>/dev/null || echo 0)
  [ "${colours:-0}" -gt 16 ]
}

# True when the two pictures differ in more than 1000 pixels.
pictures_differ() {
  local pixels
  pixels=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  [[ $pixels =~ ^[0-9]+$ ]] && [ "$pixels" -gt 1000 ]
}

# Writes the screen to PATH once it has stopped changing (two pictures in a row alike), so that a
# screenshot shows what a change drew rather than half of it. A screen that keeps moving (a
# running download) is taken as it is after E2E_SETTLE seconds: the picture decides nothing.
E2E_SETTLE=${TOVARO_E2E_SETTLE:-8}
settled_screen() {
  local path=$1 previous E2E_WAIT=$E2E_SETTLE
  previous=$(mktemp --suffix=.png)
  import -window root "$previous"
  still() {
    import -window root "$path"
    if pictures_differ "$previous" "$path"; then
      cp "$path" "$previous"
      return 1
    fi
  }
  wait_for still || true
  rm -f "$previous"
}

# Waits until the screen differs from the picture BASE, then until it settles, and writes it to
# PATH. False when nothing changed within E2E_WAIT seconds.
changed_screen() {
  local base=$1 path=$2
  differs_now() {
    import -window root "$path"
    pictures_differ "$base" "$path"
  }
  wait_for differs_now || return 1
  settled_screen "$path"
}

# The virtual display server's own messages, for a failure report (say, a display that could no
# longer be reached).
xvfb_report() {
  [ -s "${TOVARO_E2E_XVFB_LOG:-}" ] || return 0
  echo "virtual display server messages:" >&2
  tail -n 20 "$TOVARO_E2E_XVFB_LOG" >&2
}
