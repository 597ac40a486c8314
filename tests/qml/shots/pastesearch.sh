#!/usr/bin/env bash
# Screenshots of the add-download window after pastes (ten thousand links, then one short link,
# one link of 40,000 characters, two links split by a line separator) and of the HOME page
# searched over 3,000 tasks, in the real main window on a virtual X display, in English and Arabic (right to
# left), classic and glass: the scenes of pastesearch.qml, a picture of the screen for each.
#
#   pastesearch.sh BUILD_DIR SHOT_DIR
set -euo pipefail
scenes=()
for tag in en-classic en-glass ar-classic ar-glass; do
  scenes+=("search-$tag" "pastelist-$tag" "pasteshort-$tag" "pastelong-$tag" "pasteseparator-$tag")
done
exec bash "$(dirname "$0")/scenes.sh" "$1" "$2" tst_qml_tasks pastesearch.qml "${scenes[@]}"
