#!/usr/bin/env bash
# Seeds for the program-stream rules: MPEG-1 and MPEG-2 streams from ffmpeg,
# and streams with the maker's ARI_DATA record in either private stream.
set -euo pipefail
out=$1
src="-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2"
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y $src -c:v mpeg2video -f vob "$out/mpeg2.mpg" || true
  ffmpeg -loglevel error -y $src -c:v mpeg1video -f mpeg "$out/mpeg1.mpg" || true
fi
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def pes(i, d): return b"\0\0\1" + bytes([i]) + struct.pack(">H", len(d)) + d
def ari(y, mo, d, h, mi, s):
    r = bytearray(b"ARI_DATA\x01" + bytes(161))
    r[162] = y >> 6; r[163] = (y & 0x3f) << 2 | mo >> 2; r[164] = (mo & 3) << 6 | d << 1 | h >> 4
    r[165] = (h & 15) << 4 | mi >> 2; r[166] = (mi & 3) << 6 | s
    return bytes(r)
pack = b"\0\0\1\xba\x44" + bytes(9)
for sid, skip in ((0xbd, 4), (0xbf, 60)):
    data = pack + pes(0xe0, b"\x11" * 100) + pes(sid, bytes(skip) + ari(2006, 5, 1, 10, 20, 30)) + pes(0xe0, b"\x11" * 50)
    open(f"{out}/ari{sid:x}.mpg", "wb").write(data)
PY
