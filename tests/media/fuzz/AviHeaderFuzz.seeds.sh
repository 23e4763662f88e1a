#!/usr/bin/env bash
# Seeds for the AVI header rules: AVI files from ffmpeg (DV and motion
# JPEG), and headers with the maker's stream name, software text, IDIT date
# and a DV frame in a "00db" chunk, made here.
set -euo pipefail
out=$1
src="-f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 0.04"
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y $src -c:v dvvideo -pix_fmt yuv411p "$out/dv.avi" || true
  ffmpeg -loglevel error -y $src -c:v mjpeg "$out/mjpeg.avi" || true
fi
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def chunk(i, d): return i + struct.pack("<I", len(d)) + d + (b"\0" if len(d) % 2 else b"")
def lst(t, d): return b"LIST" + struct.pack("<I", len(d) + 4) + t + d
def avi(handler=b"MJPG", name=b"", software=b"", idit=b"", movi=b""):
    strl = chunk(b"strh", b"vids" + handler + bytes(48)) + chunk(b"strf", b"\1" * 40) + chunk(b"strd", b"abcd")
    if name: strl += chunk(b"strn", name)
    hdrl = chunk(b"avih", bytes(56)) + lst(b"strl", strl)
    if idit: hdrl += lst(b"odml", chunk(b"dmlh", bytes(4))) + chunk(b"IDIT", idit)
    body = lst(b"hdrl", hdrl)
    if software: body += lst(b"INFO", chunk(b"ISFT", software))
    body += chunk(b"JUNK", bytes(1000)) + lst(b"movi", movi or chunk(b"00db", bytes(80)))
    return b"RIFF" + struct.pack("<I", len(body) + 4) + b"AVI " + body
def bcd(v): return (v // 10) << 4 | v % 10
vaux = bytearray(b"\xff" * 80); vaux[0:3] = b"\x50\0\0"
vaux[3:8] = bytes([0x62, 0xff, 0xc0 | bcd(1), bcd(5), bcd(6)])
vaux[8:13] = bytes([0x63, 0xff, 0x80 | bcd(30), 0x80 | bcd(20), 0xc0 | bcd(10)])
seeds = {
    "name": avi(name=b"VEXA DSC MOVIE\0"),
    "software": avi(software=b"VEXA DSC MJPEG 1.0"),
    "idit": avi(idit=b"Mon May 01 10:20:30 2006\n\0"),
    "dvdate": avi(b"dvsd", movi=chunk(b"01wb", b"a" * 20) + chunk(b"00db", b"\x90" + bytes(79) + bytes(vaux))),
}
for k, v in seeds.items():
    open(f"{out}/{k}.avi", "wb").write(v)
PY
