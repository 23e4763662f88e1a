#!/usr/bin/env bash
# Seeds for a card's ".VexaVID": the identifier as the system writes it
# (braced, padded with zero bytes to 128), the limits of its length, and
# texts that are not an identifier (other characters, no padding, a zero
# byte inside, text past the 128 bytes, bytes that are not UTF-8).
set -euo pipefail
out=$1
python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
def pad(t): return t + b"\0" * (128 - len(t))
seeds = {
    "written": pad(b"{0A1B2C3D-4E5F-4a6b-8c7d-9E0F1A2B3C4D}"),
    "bare-guid": pad(b"0A1B2C3D-4E5F-4a6b-8c7d-9E0F1A2B3C4D"),
    "one-char": b"a",
    "thirty-nine": pad(b"{" + b"0" * 37 + b"}"),
    "no-padding": b"{12345678}",
    "other-characters": pad(b"{0A1B2C3D-XYZ}"),
    "zero-inside": b"ABCD\0EF" + b"\0" * 121,
    "past-128": b"F" * 130,
    "not-utf8": pad(b"AB\xc0\xb0CD"),
    "newline": pad(b"{0A1B}\n"),
}
for k, v in seeds.items():
    open(f"{out}/{k}", "wb").write(v)
PY
