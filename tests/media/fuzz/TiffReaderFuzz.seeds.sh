#!/usr/bin/env bash
# Seeds for the TIFF reader: small TIFFs of each layout and compression
# from ImageMagick and libtiff's tools.
set -euo pipefail
out=$1
command -v convert >/dev/null || exit 0
cd "$out"
convert logo: -resize 20x14! -compress None strips.tif
convert logo: -resize 20x14! -compress LZW -define tiff:tile-geometry=16x16 tiles.tif
convert logo: -resize 20x14! -compress Zip -depth 16 -endian MSB deflate16.tif
convert logo: -resize 20x14! -compress JPEG jpeg.tif
convert logo: -resize 20x14! -colors 8 -type Palette palette.tif
convert logo: -resize 20x14! -colorspace Gray -interlace Plane grey.tif
if command -v tiffset >/dev/null; then
  cp strips.tif oriented.tif
  tiffset -s 274 6 oriented.tif
  tiffset -s 336 0 128 oriented.tif
fi
