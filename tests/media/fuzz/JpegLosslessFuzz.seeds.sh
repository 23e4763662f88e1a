#!/usr/bin/env bash
# Seeds for the lossless JPEG edits: small pictures of every sampling, grey,
# progressive, restart intervals, with EXIF and comments, each behind a byte
# that chooses the transform.
set -euo pipefail
out=$1
command -v convert >/dev/null || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n=0
make() {
  convert -seed 3 -size "$1" plasma:red-blue -quality 85 "${@:2}" "$work/p.jpg" 2>/dev/null || return 0
  printf "\\x$(printf %02x $((n % 16)))" > "$out/seed-$n"
  cat "$work/p.jpg" >> "$out/seed-$n"
  n=$((n + 1))
}
make 32x16 -sampling-factor 2x1
make 16x16 -sampling-factor 2x2
make 24x8 -sampling-factor 1x1
make 17x9 -sampling-factor 2x1
make 16x16 -colorspace Gray
make 32x32 -sampling-factor 2x2 -interlace JPEG
make 32x32 -sampling-factor 2x1 -define jpeg:restart-interval=1
make 16x8 -sampling-factor 2x1 -comment note
if command -v exiftool >/dev/null; then
  convert -size 16x16 xc:gray -quality 80 "$work/e.jpg"
  exiftool -q -overwrite_original -Make=Maker -Orientation#=6 "$work/e.jpg"
  printf '\x0d' > "$out/seed-exif"
  cat "$work/e.jpg" >> "$out/seed-exif"
fi
