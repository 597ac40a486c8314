#!/usr/bin/env bash
# Screenshots of the torrent page in the real main window on a virtual X display, in English and
# Arabic (right to left), classic and glass: the QML runner of the test build (with the real task
# list) plays the scenes of torrentpage.qml and this script takes a picture of the screen for
# each one.
#
#   torrentpage.sh BUILD_DIR SHOT_DIR
set -euo pipefail

build=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${TOVARO_SHOTS_DISPLAY_READY:-}" ]; then
  export TOVARO_SHOTS_DISPLAY_READY=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi

mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
rm -f "$shots"/*.ready "$shots"/*.done
export SHOT_DIR=$shots
QT_QPA_PLATFORM=xcb bash "$here/../../run-isolated.sh" "$build/bin/tst_qml_tasks" -input "$here/torrentpage.qml" \
  >"$shots/torrentpage.log" 2>&1 &
runner=$!

for scene in en-classic en-classic-network en-glass en-glass-network \
             ar-classic ar-classic-network ar-glass ar-glass-network; do
  for _ in $(seq 1 600); do
    [ -e "$shots/$scene.ready" ] && break
    kill -0 "$runner" 2>/dev/null || { tail -n 30 "$shots/torrentpage.log" >&2; exit 1; }
    sleep 0.1
  done
  [ -e "$shots/$scene.ready" ] || { echo "no scene $scene" >&2; kill "$runner"; exit 1; }
  sleep 0.5
  import -window root "$shots/torrent-$scene.png"
  echo "screenshot torrent-$scene.png" >&2
  touch "$shots/$scene.done"
done
wait "$runner"
rm -f "$shots"/*.ready "$shots"/*.done
