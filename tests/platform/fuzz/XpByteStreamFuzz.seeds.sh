#!/usr/bin/env bash
# Seeds for the byte-stream reads: text with both line ends, UTF-8 of every
# length, broken sequences, lone carriage returns and binary values.
set -euo pipefail
out=$1
printf 'first line\r\nsecond\nthird\r' > "$out/lines"
printf '\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xb7 \xff\xc3(\xe2\x82\r\xe2\x82\xac' > "$out/utf8"
printf '\r\r\n\n\r' > "$out/returns"
printf '\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e' > "$out/values"
head -c 1500 /dev/zero | tr '\0' 'x' > "$out/long-line"
