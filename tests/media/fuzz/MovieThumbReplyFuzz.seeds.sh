#!/usr/bin/env bash
# Seeds for the movie reader's reply parsing: eight bytes of request script
# (request kinds, a box, a frame count), then what the tool answers: a
# property block, frames in and out of the box, busy and error tokens, a
# byte count that does not match, and answers cut short.
set -euo pipefail
out=$1
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def script(kinds, box=None, positions=0):
    ops = (len(kinds) - 1) << 6
    for i, k in enumerate(kinds):
        ops |= k << (2 * i)
    w, h = box or (0, 0)
    return struct.pack("<BHHBBB", ops, w, h, 1 if box else 0, positions, 0)
def token(c): return ("<%s>" % c).encode("utf-16-le")
def block():
    b = bytearray(168)
    struct.pack_into("<i", b, 0, 2)
    struct.pack_into("<iI", b, 32, 0, 640)
    struct.pack_into("<iI", b, 40, 0, 480)
    struct.pack_into("<iQ", b, 80, 0, 1 << 33)
    return bytes(b)
def frame(w, h, count=None, aspect=(1, 1)):
    stride = (w * 3 + 3) & ~3
    n = stride * h if count is None else count
    return token("L") + struct.pack("<5i", w, h, n, *aspect) + bytes((i * 7) & 0xFF for i in range(stride * h))
P, F, S, M = 0, 1, 2, 3
seeds = {
    "properties": script([P]) + token("P") + block(),
    "properties-then-frame": script([P, F], (160, 120)) + token("P") + block() + frame(160, 90),
    "frame-no-box": script([F]) + frame(5, 3),
    "frame-past-box": script([F], (4, 4)) + frame(5, 3),
    "strict-busy": script([S, F]) + token("B") + frame(2, 2),
    "error-then-frame": script([F, F]) + token("E") + frame(1, 1),
    "byte-count-off": script([F]) + frame(3, 3, count=27),
    "frames": script([M], (64, 64), 4) + frame(8, 8) + token("B") + token("E") + frame(64, 1),
    "frames-cut-short": script([M, P], None, 3) + frame(4, 4)[:30],
    "unknown-token": script([M, F], None, 2) + token("X") + frame(1, 1),
    "broken-token": script([P]) + b"<\0P\0)\0" + block(),
    "header-cut-short": script([F]) + token("L") + struct.pack("<3i", 2, 2, 16),
}
for k, v in seeds.items():
    open(f"{out}/{k}", "wb").write(v)
PY
