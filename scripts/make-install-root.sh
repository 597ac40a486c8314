#!/usr/bin/env bash
# Makes an install root of Tovaro from a build: FOLDER/bin with the programs the build places
# beside tovaro, FOLDER/share/tovaro with the build's shared files, and the marker file
# FOLDER/.tovaro-root. Only a folder made this way is ever replaced by an update (a build
# folder or a `cmake --install` prefix never is).
#
#   scripts/make-install-root.sh FOLDER [BUILD_FOLDER]      (BUILD_FOLDER defaults to build/)
#
# Refuses a FOLDER that exists and is not empty. A release archive is one such folder zipped
# with symbolic links kept:  (cd "$(dirname FOLDER)" && zip -r -y ARCHIVE.zip "$(basename FOLDER)")
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 FOLDER [BUILD_FOLDER]" >&2
  exit 2
fi
folder=$1
build=${2:-"$(cd "$(dirname "$0")/.." && pwd)/build"}
bin=$build/bin

if [ ! -x "$bin/tovaro" ]; then
  echo "$0: no program at $bin/tovaro (build first)" >&2
  exit 1
fi
if [ -e "$folder" ] || [ -L "$folder" ]; then
  if [ -L "$folder" ] || [ ! -d "$folder" ] || [ -n "$(ls -A -- "$folder")" ]; then
    echo "$0: $folder exists and is not an empty folder; refusing" >&2
    exit 1
  fi
fi

mkdir -p -- "$folder/bin" "$folder/share"
# The programs that run beside tovaro: the browser bridge and the video extractor (with its
# tools folder), when the build has them.
for program in tovaro tovaro-bridge extractor; do
  if [ -e "$bin/$program" ]; then
    cp -a -- "$bin/$program" "$folder/bin/"
  fi
done
if [ -d "$bin/tools" ]; then
  cp -a -- "$bin/tools" "$folder/bin/"
fi
# Shared files the program looks for in ../share/tovaro (the browser extension, tools).
if [ -d "$build/share/tovaro" ]; then
  cp -a -- "$build/share/tovaro" "$folder/share/"
else
  mkdir -p -- "$folder/share/tovaro"
fi
printf 'Tovaro install root: an update replaces this whole folder.\n' >"$folder/.tovaro-root"
echo "Install root made in $folder; start it with $folder/bin/tovaro"
