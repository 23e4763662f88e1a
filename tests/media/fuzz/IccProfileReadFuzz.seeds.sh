#!/usr/bin/env bash
# Seeds for the ICC reader: a byte choosing profile or single tag type, then
# the bytes.  Profiles with 'desc', 'wtpt' and 'cprt' tags and each tag type
# on its own.
set -euo pipefail
out=$1
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]

def desc(text):
    t = text.encode() + b"\0"
    return b"desc" + b"\0" * 4 + struct.pack(">I", len(t)) + t + b"\0" * 8 + b"\0" * 70

def xyz():
    return b"XYZ " + b"\0" * 4 + struct.pack(">3i", 0xF6D6, 0x10000, 0xD32D)

def profile(tags):
    header = struct.pack(">I", 0) + b"none" + struct.pack(">I", 0x02100000) + b"mntrRGB XYZ "
    header += struct.pack(">6H", 2007, 6, 21, 6, 7, 47) + b"acspAPPL" + b"\0" * 4 + b"none" + b"\0" * 4
    header += b"\0" * 8 + b"\0" * 4 + struct.pack(">3i", 0xF6D6, 0x10000, 0xD32D) + b"test" + bytes(range(16)) + b"\0" * 28
    table_end = 128 + 4 + 12 * len(tags)
    table, area = struct.pack(">I", len(tags)), b""
    for sig, data in tags:
        table += sig + struct.pack(">II", table_end + len(area), len(data))
        area += data + b"\0" * (-len(data) % 4)
    return header + table + area

seeds = {
    "adobe": b"\0" + profile([(b"desc", desc("Adobe RGB 1998 (Vexa Corporation)")), (b"wtpt", xyz())]),
    "srgb": b"\0" + profile([(b"cprt", b"text\0\0\0\0(c)\0"), (b"desc", desc("sRGB IEC61966-2.1"))]),
    "two-desc": b"\0" + profile([(b"desc", desc("one")), (b"desc", desc("two"))]),
    "text": b"\1" + b"text\0\0\0\0hello\0",
    "desc": b"\2" + desc("Display"),
    "curv": b"\3" + b"curv\0\0\0\0" + struct.pack(">I3H", 3, 0, 0x8000, 0xFFFF),
    "para": b"\4" + b"para\0\0\0\0" + struct.pack(">HH5i", 3, 0, 0x24000, 0xF2A7, 0xD59, 0x1000, 0xA5E),
    "sf32": b"\5" + b"sf32\0\0\0\0" + struct.pack(">3i", 0x10000, -0x8000, 0x18000),
    "xyz": b"\6" + xyz(),
    "mluc": b"\7" + b"mluc\0\0\0\0" + struct.pack(">II", 1, 12) + b"enUS" + struct.pack(">II", 4, 28) + b"\0h\0i",
}
for name, data in seeds.items():
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)
PY
