#!/usr/bin/env python3
"""Compares bench_tool_ListTags's listing with `exiv2 -pv`'s over the same files.

Both are brought into one form: file, group (exiv2's names), tag, type, count
and values.  Every file must carry the same tags with the same values.  Left
out, and counted: the maker note and everything below it, which exiv2 decodes
with its makers' tables (its groups other than the TIFF and EXIF directories)
while ours holds it as a directory only under our own maker's header.  exiv2 prints comments (user comment, GPS processing method
and area) decoded as "charset=NAME text": ours' raw bytes of those tags are
decoded the same way.  Exits 1 naming the first file that differs and its
differing tags.
    compare-tag-listings.py OURS.txt EXIV2.txt
"""
import re
import sys
from collections import Counter, defaultdict

TYPES = {"Byte": 1, "Ascii": 2, "Short": 3, "Long": 4, "Rational": 5, "SByte": 6, "Undefined": 7,
         "SShort": 8, "SLong": 9, "SRational": 10, "Float": 11, "Double": 12}
STANDARD_GROUPS = re.compile(r"(Image\d*|Photo|GPSInfo|Iop|Thumbnail|SubImage\d+)$")
# Ours names a directory by the path of tags that hold it.
HELD_BY = {"34665": "Photo", "34853": "GPSInfo", "40965": "Iop"}
MAKER_NOTE = 37500
# The 8-byte character code that opens an EXIF comment.
CHARSETS = {b"ASCII\0\0\0": "Ascii", b"JIS\0\0\0\0\0": "Jis", b"UNICODE\0": "Unicode"}
EXIV2_LINE = re.compile(r"^(.*?) +0x([0-9a-f]{4}) (\S+) +\S+ +(\S+) +(\d+)  (.*)$")

left_out = Counter()


def our_group(path):
    parts = path.split(".")
    if any(p.partition("#")[0] == str(MAKER_NOTE) for p in parts[1:]):
        return None
    if len(parts) == 1:
        k = int(parts[0][3:])
        return {0: "Image", 1: "Thumbnail"}.get(k, "Image%d" % k)
    tag, _, index = parts[-1].partition("#")
    if tag == "330":
        return "SubImage%d" % (int(index or 0) + 1)
    return HELD_BY.get(tag, "directory held by " + tag)


def read_ours(name):
    tags = defaultdict(list)
    file = None
    with open(name, encoding="utf-8", errors="surrogateescape") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line.startswith("IFD"):
                file = line
                tags[file]
                continue
            path, tag, kind, count, values = (line.split(" ", 4) + [""])[:5]
            group = our_group(path)
            if group is None or (group == "Photo" and int(tag) == MAKER_NOTE):
                left_out["ours"] += 1
                continue
            tags[file].append((group, int(tag), int(kind), int(count), values))
    return tags


def read_exiv2(name):
    tags = defaultdict(list)
    with open(name, encoding="utf-8", errors="surrogateescape") as lines:
        for line in lines:
            m = EXIV2_LINE.match(line.rstrip("\n"))
            if not m:
                sys.exit("check failed: exiv2 printed a line not understood: " + line.strip())
            file, tag, group, kind, count, value = m.groups()
            if not STANDARD_GROUPS.match(group) or (group == "Photo" and int(tag, 16) == MAKER_NOTE):
                left_out["exiv2"] += 1
                continue
            tags[file].append((group, int(tag, 16), TYPES.get(kind, kind), int(count), value))
    return tags


def as_comment(value):
    data = bytes(int(b) for b in value.split())
    if CHARSETS.get(data[:8]) != "Ascii":
        return value
    return "charset=Ascii " + data[8:].rstrip(b"\0").decode("latin-1")


def main():
    ours, theirs = read_ours(sys.argv[1]), read_exiv2(sys.argv[2])
    compared = 0
    for file in sorted(set(ours) | set(theirs)):
        expected = sorted(theirs.get(file, []))
        comments = {(g, t) for g, t, k, c, v in expected if k == 7 and v.startswith("charset=")}
        got = sorted((g, t, k, c, as_comment(v) if (g, t) in comments else v) for g, t, k, c, v in ours.get(file, []))
        if got != expected:
            for side, tags in (("ours only", Counter(got) - Counter(expected)),
                               ("exiv2 only", Counter(expected) - Counter(got))):
                for g, t, k, c, v in sorted(tags):
                    print("check failed: %s: %s 0x%04x type %s count %d: %s (%s)" % (file, g, t, k, c, v[:80], side),
                          file=sys.stderr)
            sys.exit(1)
        compared += len(got)
    print("(every file: the same tags with the same values; %d tags compared in %d files)" % (compared, len(ours)))
    print("(left out: maker-note tags, ours %d, exiv2 %d)" % (left_out["ours"], left_out["exiv2"]))


main()
