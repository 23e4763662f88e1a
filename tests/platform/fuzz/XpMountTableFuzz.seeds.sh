#!/usr/bin/env bash
# Seeds for the mount-table reader: lines as the kernel writes them (cards
# under /media and /run/media with escaped blanks, optional fields, stacked
# mounts, a super-option list), the test overrides, and malformed lines.
set -euo pipefail
out=$1
cat > "$out/machine" <<'T'
22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro
25 22 0:5 / /dev rw,nosuid - devtmpfs udev rw,size=4096k,mode=755
40 22 8:33 / /media/u/TESTM\040T70 rw,nosuid,nodev,relatime shared:80 - vfat /dev/sdc1 rw,fmask=0022,dmask=0022,codepage=437,iocharset=utf8,shortname=mixed,errors=remount-ro
41 22 179:1 / /run/media/u/TEST_CAMERA rw,nosuid,nodev - exfat /dev/mmcblk0p1 rw,uid=1000,gid=1000
42 41 179:1 / /run/media/u/TEST_CAMERA rw - vfat /dev/mmcblk0p1 rw
43 22 0:50 / /mnt/back\134slash\011tab\012line rw master:3 unbindable - fuse.sshfs u@h:/srv rw,user_id=0
T
printf '50 1 8:65 / /tmp/card rw - vfat /dev/sdz1 rw,lumaroo.serial=1A2B3C4D,lumaroo.label=CARD,lumaroo.fat=32,lumaroo.partition=1\n' > "$out/overrides"
printf '1 0 8:1 / /a/ rw - vfat /dev/sdz1\n2 0 8:1 /sub /a/b// rw - vfat \\040odd\\777\\000\\12 rw\n3 0 x:1 / /c rw - vfat s\n4 0 8:1 / relative rw - vfat s\n5 0 8:1 / /d rw -\n6 0 8:1 / /e - - - - -\n' > "$out/odd"
