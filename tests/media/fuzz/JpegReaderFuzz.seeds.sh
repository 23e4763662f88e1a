#!/usr/bin/env bash
# Seeds for the JPEG reader: small JPEGs of each kind, with EXIF, an EXIF
# thumbnail, an ICC profile and orientation written by exiftool, and one
# with a Photoshop thumbnail resource.
set -euo pipefail
out=$1
command -v convert >/dev/null || exit 0
cd "$out"
convert -size 32x24 xc:gray -quality 60 base.jpg
convert -size 16x12 xc:red thumb.jpg
convert logo: -resize 40x30! -interlace JPEG progressive.jpg
convert logo: -resize 40x30! -colorspace Gray grey.jpg
convert logo: -resize 24x16! -sampling-factor 1x1 -define jpeg:restart-interval=1 restart.jpg
if command -v exiftool >/dev/null; then
  cp base.jpg exif.jpg
  exiftool -q -overwrite_original '-ThumbnailImage<=thumb.jpg' -Orientation#=6 -ExifIFD:ColorSpace#=65535 exif.jpg
  icc=/usr/share/color/icc/ghostscript/srgb.icc
  if [ -f "$icc" ]; then
    cp base.jpg icc.jpg
    exiftool -q -overwrite_original "-ICC_Profile<=$icc" icc.jpg
  fi
fi
python3 - <<'PY'
import struct
jpeg = open("base.jpg", "rb").read()
thumb = open("thumb.jpg", "rb").read()
data = struct.pack(">I", 1) + bytes(24) + thumb
res = b"8BIM" + struct.pack(">H", 0x040C) + b"\0\0" + struct.pack(">I", len(data)) + data
if len(data) % 2:
    res += b"\0"
seg = b"Photoshop 3.0\0" + res
open("photoshop.jpg", "wb").write(jpeg[:2] + b"\xff\xed" + struct.pack(">H", len(seg) + 2) + seg + jpeg[2:])
PY
rm -f thumb.jpg
