#!/usr/bin/env bash
# Draws the images under resources/ with ImageMagick: the program's mark, a download arrow
# over a tray bar, on a rounded tile or alone. Run by hand when the artwork changes; the
# build uses the committed PNG files and never runs this.
set -euo pipefail
cd "$(dirname "$0")/../resources"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Everything is drawn on a 512 x 512 canvas and scaled down, which smooths the edges.
tile="roundrectangle 32,32 479,479 112,112"
arrow() { # fill colour -> the arrow and the tray bar as draw commands
  printf '%s' "fill $1 roundrectangle 222,104 290,300 22,22 polygon 140,250 372,250 256,382 roundrectangle 128,398 384,440 21,21"
}

# mark <out> <tile top colour> <tile bottom colour> <arrow colour> <size> [border colour]
mark() {
  local out=$1 top=$2 bottom=$3 fg=$4 size=$5 border=${6:-none}
  convert -size 512x512 "gradient:$top-$bottom" "$work/grad.png"
  convert -size 512x512 xc:none -fill white -draw "$tile" "$work/mask.png"
  convert "$work/grad.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/tile.png"
  convert "$work/tile.png" -fill none -stroke "$border" -strokewidth 6 -draw "$tile" \
    -stroke none -draw "$(arrow "$fg")" -resize "${size}x${size}" -strip "PNG32:$out"
}

# glyph <out> <colour> <size>: the arrow and bar alone on a transparent background.
glyph() {
  convert -size 512x512 xc:none -draw "$(arrow "$2")" -resize "${3}x${3}" -strip "PNG32:$1"
}

mark appicon.png '#4F8EF7' '#1E4FD8' white 512
mark appicon_dark.png '#273449' '#0B1120' '#60A5FA' 512 '#3B4A63'
mark appicon_light.png '#FFFFFF' '#E3ECFB' '#2563EB' 512 '#C9D6EE'
mark tray_icon_3.png '#4F8EF7' '#1E4FD8' white 64
glyph tray_template.png black 44
glyph window_logo_dark.png '#7DB4FB' 128
glyph window_logo_light.png '#1D4ED8' 128
