#!/usr/bin/env bash
# Seeds for the registry hive reader: the forms it writes (strings, dwords,
# hex and hex(N) values over continued lines, the unnamed value), a byte
# order mark, CR LF lines, comments, escapes, folded names and refusals.
set -euo pipefail
out=$1
h='Windows Registry Editor Version 5.00'
root='HKEY_CURRENT_USER'
printf '%s\n\n[%s\\Software\\Vexa\\Importer]\n"Folder"="/home/u/Pictures"\n"Count"=dword:0000002a\n@="default"\n\n' "$h" "$root" > "$out/strings"
printf '%s\n\n[%s\\A]\n"Bin"=hex:00,01,ff,\\\n  10,20\n"Q"=hex(b):01,00,00,00,00,00,00,00\n"M"=hex(7):61,00,00,00,00,00\n"E"=hex(2):25,00,00,00\n"N"=hex(0):\n\n' "$h" "$root" > "$out/hex"
printf '\xef\xbb\xbf%s\r\n\r\n[%s\\a\\B]\r\n"x"="say \\"hi\\" \\\\ there"\r\n; note\r\n[hkey_current_user\\A\\b\\c]\r\n"X"=dword:1\r\n' "$h" "$root" > "$out/bom-crlf"
printf '%s\n[%s\\\\doubled\\\\]\n"\xc3\xa9t\xc3\xa9"="\xe2\x82\xac \xff"\n' "$h" "$root" > "$out/utf8"
printf '%s\n[HKEY_LOCAL_MACHINE\\X]\n"a"="b"\n' "$h" > "$out/other-root"
printf '%s\n[%s]\n"a"=dword:123456789\n' "$h" "$root" > "$out/long-dword"
printf '%s\n"a"="no key"\n' "$h" > "$out/value-before-key"
printf 'REGEDIT4\n[%s]\n' "$root" > "$out/old-header"
