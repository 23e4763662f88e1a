#!/usr/bin/env bash
# Seeds for the DCF names: folders and files as cameras name them, numbers at
# the ends of their ranges, two folders of one number, lower case, names with
# extensions, dots and no extension, and names that are nearly DCF names.
set -euo pipefail
out=$1
printf '100VEXA_\n101ABCDE\n\nLMR_0001.JPG\nLMR_0001.THM\nLMR_0002.JPG\nDSC09999.JPG\nLMR_0003.AVI\n' > "$out/camera"
printf '999ZZZZZ\n100abcde\n\nabcd0001.jpg\nABCD0000.JPG\nABCD0001\nABCD0001.\n.ABCD0001\nABCD00012.JPG\nAB-D0001.JPG\nABCD0001.JPG.MOV\n' > "$out/edges"
printf '102ABCDE\n102VWXYZ\n103ABCDE\n\nABCD0005.JPG\nABCD0006.JPG\nABCD0005.TIF\nABCD0007.JPG\n' > "$out/same-number"
printf '099ABCDE\n1000ABCD\n10AABCDE\n100ABC\xc3\xa9\n1O0ABCDE\n\nABCD0001.JPG\nABCD001O.JPG\nABC\xc3\xa90001.JPG\n' > "$out/near-miss"
printf 'ABCD0001.JPG\n100ABCDE.JPG\n\n\n100ABCDE\n' > "$out/names-only"
