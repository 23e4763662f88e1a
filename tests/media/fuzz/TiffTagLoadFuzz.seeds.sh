#!/usr/bin/env bash
# Seeds for the tag block loader: a byte choosing the maker-note mode, then
# a block.  Camera-like blocks come from exiftool when it is installed; the
# maker note with its header, sub-directories and both byte orders are made
# here.
set -euo pipefail
out=$1
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]

def block(be, dirs):
    """dirs: list of lists of (tag, type, count, bytes-or-('dir', index)); laid out in order."""
    e = ">" if be else "<"
    at, offsets = 8, []
    for d in dirs:
        offsets.append(at)
        at += 2 + 12 * len(d) + 4 + sum((len(v) + 1) & ~1 for _, _, _, v in d if isinstance(v, bytes) and len(v) > 4)
    data = (b"MM" if be else b"II") + struct.pack(e + "HI", 42, 8)
    for i, d in enumerate(dirs):
        area, off = b"", offsets[i] + 2 + 12 * len(d) + 4
        data += struct.pack(e + "H", len(d))
        for tag, typ, count, v in d:
            data += struct.pack(e + "HHI", tag, typ, count)
            if isinstance(v, tuple):
                data += struct.pack(e + "I", offsets[v[1]])
            elif len(v) <= 4:
                data += v.ljust(4, b"\0")
            else:
                data += struct.pack(e + "I", off + len(area))
                area += v + (b"\0" if len(v) % 2 else b"")
        data += struct.pack(e + "I", 0) + area
    return data

for be in (False, True):
    e = ">" if be else "<"
    ifd0 = [(271, 2, 5, b"VEXA\0"), (274, 3, 1, struct.pack(e + "H", 6)), (306, 2, 20, b"2007:06:21 06:07:47\0"),
            (330, 4, 1, ("dir", 3)), (34665, 4, 1, ("dir", 1)), (34853, 4, 1, ("dir", 2))]
    exif = [(33434, 5, 1, struct.pack(e + "II", 1, 250)), (33437, 5, 1, struct.pack(e + "II", 28, 10)),
            (36867, 2, 20, b"2007:06:21 06:07:47\0"), (40961, 3, 1, struct.pack(e + "H", 0xFFFF)),
            (42016, 2, 33, b"0123456789abcdef0123456789ABCDEF\0")]
    gps = [(0, 1, 4, b"\2\2\0\0"), (1, 2, 2, b"N\0"), (2, 5, 3, struct.pack(e + "6I", 35, 1, 3950, 100, 0, 1)),
           (3, 2, 2, b"E\0"), (4, 5, 3, struct.pack(e + "6I", 139, 1, 44, 1, 2400, 100))]
    sub = [(274, 3, 1, struct.pack(e + "H", 1))]
    name = "be" if be else "le"
    for mode in (0, 1, 2):
        with open(f"{out}/camera-{name}-{mode}", "wb") as f:
            f.write(bytes([mode]) + block(be, [ifd0, exif, gps, sub]))
    # A maker note with the maker's header holding a sub-directory.
    mn_dir = struct.pack(e + "H", 2) + struct.pack(e + "HHII", 8194, 4, 1, 5) + struct.pack(e + "HHI", 45096, 4, 1)
    head = block(be, [[(34665, 4, 1, ("dir", 1))], [(37500, 7, 64, b"\0" * 64)]])
    mn_at = len(head) - 64
    mn = b"VEXA DSC \0\0\0" + mn_dir + struct.pack(e + "I", mn_at + 12 + 2 + 24 + 4) + struct.pack(e + "I", 0)
    mn += struct.pack(e + "H", 1) + struct.pack(e + "HHII", 136, 4, 1, 99) + struct.pack(e + "I", 0)
    with open(f"{out}/makernote-{name}", "wb") as f:
        f.write(bytes([0]) + head[:mn_at] + mn.ljust(64, b"\0"))
PY
if command -v exiftool >/dev/null && command -v convert >/dev/null; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for order in II MM; do
    convert -size 16x12 xc:blue "$work/a.jpg"
    exiftool -q -overwrite_original -ExifByteOrder=$order -Make=VEXA -Model='DSC X1' -ExposureTime=1/250 \
      -FNumber=2.8 -ISO=200 -GPSLatitude='35 39 30' -GPSLatitudeRef=N -GPSLongitude='139 44 24' \
      -GPSLongitudeRef=E -ImageUniqueID=0123456789abcdef0123456789abcdef "$work/a.jpg"
    { printf '\000'; exiftool -b -EXIF "$work/a.jpg"; } > "$out/exiftool-$order"
  done
fi
