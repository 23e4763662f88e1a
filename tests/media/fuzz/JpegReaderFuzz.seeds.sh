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
  # A small display profile made here: no installed one is needed.
  python3 - <<'PY'
import struct
desc = b"desc" + bytes(4) + struct.pack(">I", 5) + b"test\0" + bytes(78)
wtpt = b"XYZ " + bytes(4) + struct.pack(">3i", 0xF6D6, 0x10000, 0xD32D)
tags = [(b"desc", desc), (b"wtpt", wtpt)]
table_end = 128 + 4 + 12 * len(tags)
table, area = struct.pack(">I", len(tags)), b""
for sig, data in tags:
    table += sig + struct.pack(">II", table_end + len(area), len(data))
    area += data + bytes(-len(data) % 4)
header = b"none" + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ " + struct.pack(">6H", 2007, 6, 21, 6, 7, 47)
header += b"acspAPPL" + bytes(4) + b"none" + bytes(16) + struct.pack(">3i", 0xF6D6, 0x10000, 0xD32D) + b"test"
header += bytes(44)
body = header + table + area
open("test.icc", "wb").write(struct.pack(">I", len(body) + 4) + body)
PY
  cp base.jpg icc.jpg
  exiftool -q -overwrite_original "-ICC_Profile<=test.icc" icc.jpg
  rm -f test.icc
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
