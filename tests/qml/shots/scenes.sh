#!/usr/bin/env bash
# Screenshots of QML scenes on a virtual X display: the QML runner RUNNER of the test build plays
# the scenes of SCENE_FILE (in this folder; each scene writes "<SHOT_DIR>/<scene>.ready" and
# waits for "<scene>.done") and this script takes a picture of the screen for each scene named,
# as "torrent-<scene>.png".
#
#   scenes.sh BUILD_DIR SHOT_DIR RUNNER SCENE_FILE SCENE...
#
#   SHOT_SCREEN   the virtual screen, e.g. "2560x1440" (default 1280x800); the scenes size their
#                 main window to fill it less a margin
set -euo pipefail

build=$1
shots=$2
runner_name=$3
scene_file=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${TOVARO_SHOTS_DISPLAY_READY:-}" ]; then
  export TOVARO_SHOTS_DISPLAY_READY=1
  exec xvfb-run -a -s "-screen 0 ${SHOT_SCREEN:-1280x800}x24" bash "$0" "$build" "$shots" "$runner_name" "$scene_file" "$@"
fi

log_name=$(basename "$scene_file" .qml).log
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
rm -f "$shots"/*.ready "$shots"/*.done
export SHOT_DIR=$shots
QT_QPA_PLATFORM=xcb bash "$here/../../run-isolated.sh" "$build/bin/$runner_name" -input "$here/$scene_file" \
  >"$shots/$log_name" 2>&1 &
runner=$!

for scene in "$@"; do
  for _ in $(seq 1 600); do
    [ -e "$shots/$scene.ready" ] && break
    kill -0 "$runner" 2>/dev/null || { tail -n 30 "$shots/$log_name" >&2; exit 1; }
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
