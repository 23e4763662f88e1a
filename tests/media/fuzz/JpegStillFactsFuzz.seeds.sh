#!/usr/bin/env bash
# The JPEG reader's seeds serve: the same kinds of stills.
exec "$(dirname "$0")/JpegReaderFuzz.seeds.sh" "$@"
