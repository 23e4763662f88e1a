#!/usr/bin/env bash
# Seeds for the transport-stream rules: streams from ffmpeg in 188- and
# 192-byte packets, and program maps with the HDV and AVCHD registrations
# and an HDV date pack, made here.
set -euo pipefail
out=$1
src="-f lavfi -i testsrc=size=320x240:rate=25 -t 0.2"
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y $src -c:v mpeg2video -f mpegts -mpegts_m2ts_mode 0 "$out/plain.ts" || true
  ffmpeg -loglevel error -y $src -c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1 "$out/bdav.m2ts" || true
fi
python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
def packet(pid, start, payload, adaptation=None):
    p = bytes([0x47, (0x40 if start else 0) | (pid >> 8 & 0x1f), pid & 0xff, 0x30 if adaptation is not None else 0x10])
    if adaptation is not None: p += bytes([adaptation]) + b"\xff" * adaptation
    return (p + payload).ljust(188, b"\xff")[:188]
null = packet(0x1fff, False, b"")
def pmt(desc): return b"\0\x02\xb0\x20\x00\x01\xc1\x00\x00\xe1\x00" + bytes([0xf0 | len(desc) >> 8, len(desc) & 0xff]) + desc
def bcd(v): return (v // 10) << 4 | v % 10
date = bytearray(64); date[0:2] = b"\x44\x39"
date[36:43] = bytes([bcd(1), bcd(5), bcd(6), 0, bcd(30), bcd(20), bcd(10)])
hdv = b"\0\0\1\xbf" + len(date).to_bytes(2, "big") + bytes(date)
seeds = {
    "hdmv.m2ts": b"".join(b"\1\2\3\4" + p for p in [null, null, packet(0x100, True, pmt(b"\x05\x04HDMV"), 3)] + [null] * 4),
    "hdv.m2t": null * 2 + packet(0x81, True, pmt(b"\x05\x0bTSHV" + bytes(7))) + packet(0x811, True, hdv) + null * 3,
}
for k, v in seeds.items():
    open(f"{out}/{k}", "wb").write(v)
PY
