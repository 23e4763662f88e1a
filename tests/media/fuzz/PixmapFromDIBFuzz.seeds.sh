#!/usr/bin/env bash
# Seeds for the bitmap reader: 24- and 32-bit bitmaps with and without the
# file header, with bit-field masks, with a version-5 header, and cut short.
set -euo pipefail
out=$1
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]

def dib(w, h, bits, compression=0, header_size=40, file_header=True):
    stride = (bits * w + 31) // 32 * 4
    info = struct.pack("<IiiHHIIiiII", header_size, w, h, 1, bits, compression, stride * h, 0, 0, 0, 0)
    info += b"\0" * (header_size - 40)
    if compression == 3 and header_size == 40:
        info += struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)
    pixels = bytes((i * 37) & 0xFF for i in range(stride * h))
    data = info + pixels
    if file_header:
        data = b"BM" + struct.pack("<IHHI", 14 + len(data), 0, 0, 14 + len(info)) + data
    return data

seeds = {
    "rgb24": dib(5, 4, 24),
    "rgb24-raw": dib(3, 7, 24, file_header=False),
    "rgb32-bitfields": dib(4, 3, 32, compression=3),
    "v5": dib(6, 2, 24, header_size=124),
    "short": dib(5, 4, 24)[:-3],
    "one": dib(1, 1, 24),
}
for name, data in seeds.items():
    with open(f"{out}/{name}.bmp", "wb") as f:
        f.write(data)
PY
