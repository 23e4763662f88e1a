#!/usr/bin/env bash
# Seeds for the GIF reader: still, interlaced, animated and transparent
# GIFs from ImageMagick.
set -euo pipefail
out=$1
command -v convert >/dev/null || exit 0
cd "$out"
convert logo: -resize 24x18! -colors 16 still.gif
convert logo: -resize 24x18! -colors 8 -interlace GIF interlaced.gif
convert -delay 10 -size 8x8 xc:red xc:blue -loop 0 animated.gif
convert -size 8x8 xc:none -fill red -draw 'rectangle 2,2 5,5' transparent.gif
convert -size 12x6 xc:white -page 20x10+4+2 -background blue -flatten -colors 4 offset.gif
