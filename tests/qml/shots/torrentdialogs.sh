#!/usr/bin/env bash
# Screenshots of the torrent dialogs in the real main window on a virtual X display, in English
# and Arabic (right to left): the QML runner of the test build plays the scenes of
# torrentdialogs.qml and this script takes a picture of the screen for each one.
#
#   torrentdialogs.sh BUILD_DIR SHOT_DIR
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
QT_QPA_PLATFORM=xcb bash "$here/../../run-isolated.sh" "$build/bin/tst_qml_shell" -input "$here/torrentdialogs.qml" \
  >"$shots/torrentdialogs.log" 2>&1 &
runner=$!

for scene in en-import en-import-edited en-import-invalid en-import-magnet en-delete \
             ar-import ar-import-edited ar-import-invalid ar-import-magnet ar-delete; do
  for _ in $(seq 1 600); do
    [ -e "$shots/$scene.ready" ] && break
    kill -0 "$runner" 2>/dev/null || { tail -n 30 "$shots/torrentdialogs.log" >&2; exit 1; }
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
