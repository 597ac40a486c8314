#!/usr/bin/env bash
# Screenshots of the texts that tell why and what (texts.qml) in the real main window on a
# virtual X display, in English and Arabic (right to left), classic and glass.
#
#   texts.sh BUILD_DIR SHOT_DIR
#
#   SHOT_SCREEN     the virtual screen (default 1280x800), e.g. 2560x1440
#   SHOT_MAXIMIZE   1: the main window fills the screen
set -euo pipefail
scenes=()
for tag in en-classic en-glass ar-classic ar-glass; do
  scenes+=("home-$tag" "progress-$tag" "notsaved-$tag" "import-$tag" "empty-$tag")
done
exec bash "$(dirname "$0")/scenes.sh" "$1" "$2" tst_qml_tasks texts.qml "${scenes[@]}"
