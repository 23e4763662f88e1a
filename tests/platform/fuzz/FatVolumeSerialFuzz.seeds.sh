#!/usr/bin/env bash
# Seeds for the serial and file-system probes of a card image: the first
# sectors of FAT12, FAT16 and FAT32 volumes from mkfs.vfat with a known
# volume ID and label, a boot sector without the extended signature, and
# UUID texts of the forms the serial is taken from.
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfs=$(command -v mkfs.vfat || command -v /usr/sbin/mkfs.vfat || command -v /sbin/mkfs.vfat || true)
if [ -n "$mkfs" ]; then
  "$mkfs" -C -F 12 -i 1A2B3C4D -n CARD12 "$work/fat12" 1024 >/dev/null
  "$mkfs" -C -F 16 -s 1 -i 0000BEEF -n CARD16 "$work/fat16" 8192 >/dev/null
  "$mkfs" -C -F 32 -s 1 -i DEADBEEF -n CARD32 "$work/fat32" 40960 >/dev/null
  for f in fat12 fat16 fat32; do
    [ -f "$work/$f" ] && head -c 8192 "$work/$f" > "$out/$f"
  done
fi
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
import os
# The FAT16 volume without its extended boot signature.
if os.path.exists(f"{out}/fat16"):
    b = bytearray(open(f"{out}/fat16", "rb").read())
    b[0x26] = 0
    open(f"{out}/no-extended-signature", "wb").write(bytes(b))
for name, text in {"uuid-fat": "1A2B-3C4D", "uuid-ntfs": "0123456789ABCDEF",
                   "uuid-128": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "uuid-short": "1A2B3C4D"}.items():
    open(f"{out}/{name}", "w").write(text)
PY
