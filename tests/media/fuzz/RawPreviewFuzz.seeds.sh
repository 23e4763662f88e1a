#!/usr/bin/env bash
# Seeds for the raw-preview readers: a selector byte (0 KPQ, 1 MRW), then a
# KPQ-like TIFF with a JPEG preview behind IFD0's offset, or an MRW
# container whose TTW block carries the preview in its maker note.
set -euo pipefail
out=$1
command -v convert >/dev/null || exit 0
convert -size 32x24 xc:gray -quality 50 "$out/preview.jpg"
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
jpeg = open(out + "/preview.jpg", "rb").read()

def ifd(e, entries, next_off, data_at):
    """entries: (tag, type, count, bytes); values over 4 bytes go to data_at."""
    body, area = struct.pack(e + "H", len(entries)), b""
    for tag, typ, count, v in entries:
        body += struct.pack(e + "HHI", tag, typ, count)
        if len(v) <= 4:
            body += v.ljust(4, b"\0")
        else:
            body += struct.pack(e + "I", data_at + len(area))
            area += v + (b"\0" if len(v) % 2 else b"")
    return body + struct.pack(e + "I", next_off) + area

def kpq(be):
    e = ">" if be else "<"
    head = (b"MM" if be else b"II") + struct.pack(e + "HI", 42, 8)
    n = 6
    size = 2 + 12 * n + 4
    model = b"QCM-R410\0"
    preview_at = 8 + size + len(model) + 1
    entries = [(256, 3, 1, struct.pack(e + "H", 3888)), (257, 3, 1, struct.pack(e + "H", 2592)),
               (272, 2, len(model), model), (274, 3, 1, struct.pack(e + "H", 6)),
               (305, 2, 4, b"abc\0"), (513, 4, 1, struct.pack(e + "I", preview_at))]
    block = head + ifd(e, entries, 0, 8 + size)
    return block.ljust(preview_at, b"\0") + jpeg

def mrw(be):
    e = ">" if be else "<"
    head = (b"MM" if be else b"II") + struct.pack(e + "HI", 42, 8)
    # IFD0 -> EXIF IFD -> maker note with its 12-byte header, tags 136/137.
    ifd0 = ifd(e, [(274, 3, 1, struct.pack(e + "H", 8)), (34665, 4, 1, struct.pack(e + "I", 26))], 0, 0)
    exif_at = 8 + len(ifd0)
    exif = ifd(e, [(37500, 7, 42, struct.pack(e + "I", exif_at + 18))], 0, 0)
    maker_at = exif_at + len(exif) + 12
    preview_at = maker_at + 2 + 24 + 4
    maker = ifd(e, [(136, 4, 1, struct.pack(e + "I", preview_at)), (137, 4, 1, struct.pack(e + "I", len(jpeg)))], 0, 0)
    tiff = head + ifd0 + exif + b"VEXA DSC \0\0\0" + maker + b"\0" + jpeg[1:]
    prd = bytes(12) + struct.pack(e + "HH", 2000, 3008) + bytes(8)
    blocks = b"\0PRD" + struct.pack(e + "I", len(prd)) + prd + b"\0TTW" + struct.pack(e + "I", len(tiff)) + tiff
    return b"\0MR" + (b"M" if be else b"I") + struct.pack(e + "I", len(blocks)) + blocks

open(out + "/kpq-le", "wb").write(b"\0" + kpq(False))
open(out + "/kpq-be", "wb").write(b"\0" + kpq(True))
open(out + "/mrw-be", "wb").write(b"\1" + mrw(True))
open(out + "/mrw-le", "wb").write(b"\1" + mrw(False))
PY
rm -f "$out/preview.jpg"
