#!/usr/bin/env bash
# Seeds for the box walker: hand-made box structures (good, truncated,
# too-small sizes, 64-bit sizes, size 0) and a real movie when ffmpeg is
# installed.
set -euo pipefail
out=$1
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def box(kind, payload=b"", size=None):
    return struct.pack(">I", len(payload) + 8 if size is None else size) + kind + payload
def large(kind, payload, size=None):
    return struct.pack(">I", 1) + kind + struct.pack(">Q", len(payload) + 16 if size is None else size) + payload
ftyp = box(b"ftyp", b"isom\0\0\0\0")
mvhd0 = box(b"mvhd", b"\0\0\0\0" + struct.pack(">I", 0xC1234567) + b"\0" * 8)
mvhd1 = box(b"mvhd", b"\1\0\0\0" + struct.pack(">Q", 0xC1234567) + b"\0" * 8)
seeds = {
    "plain.mp4": ftyp + box(b"moov", mvhd0),
    "version1.mp4": ftyp + box(b"free") + box(b"moov", box(b"trak") + mvhd1),
    "size0.3gp": box(b"ftyp", b"3gp4\0\0\0\0") + box(b"moov", mvhd0, size=0),
    "large.mp4": ftyp + large(b"moov", large(b"mvhd", mvhd0[8:])),
    "tiny-size.mp4": ftyp + box(b"moov", size=4) + mvhd0,
    "large-too-small.mp4": ftyp + large(b"moov", b"", size=4),
    "truncated.mp4": ftyp + box(b"moov", mvhd0, size=4000),
    "short": b"abc",
}
for name, data in seeds.items():
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
PY
if command -v ffmpeg > /dev/null; then
  ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=32x24:rate=1 -t 1 \
    -metadata creation_time=2007-05-01T12:34:56Z -c:v mpeg4 "$out/real.mp4" || true
fi
