#!/usr/bin/env python3
# A stand-in for the thumbnail tool that misbehaves on purpose, for the movie
# reader's tests.  FAKE_TOOL_MODE picks the fault; every byte received and the
# arguments go to FAKE_TOOL_LOG.
import os
import struct
import sys

mode = os.environ.get("FAKE_TOOL_MODE", "")
log = open(os.environ["FAKE_TOOL_LOG"], "ab")
log.write(("ARGS " + " ".join(sys.argv[1:]) + "\n").encode())
log.flush()
source = sys.stdin.buffer
sink = sys.stdout.buffer


def read(count):
    data = source.read(count)
    if len(data) < count:
        sys.exit(0)
    log.write(data)
    log.flush()
    return data


def token(letter):
    return ("<" + letter + ">").encode("utf-16-le")


def reply(data):
    sink.write(data)
    sink.flush()


while True:
    letter = chr(read(6)[2])
    if letter == "O":
        _, length = struct.unpack("<ii", read(8))
        read(2 * length)
    elif letter == "L":
        read(24)
        if mode == "die-mid-reply":
            reply(token("L") + b"\x10\x00")
            sys.exit(0)
        elif mode == "bad-token":
            reply(token("Z"))
        elif mode == "bad-count":
            reply(token("L") + struct.pack("<5i", 4, 2, 999, 4, 3))
        elif mode == "beyond-box":
            reply(token("L") + struct.pack("<5i", 400, 2, 2400, 4, 3) + bytes(2400))
        elif mode == "huge":
            reply(token("L") + struct.pack("<5i", 70000, 70000, 210000 * 70000 % 2**31, 1, 1))
        else:
            reply(token("L") + struct.pack("<5i", 2, 2, 16, 4, 3) + bytes(16))
    elif letter == "P":
        reply(token("P") + bytes(168))
    elif letter == "Q":
        sys.exit(0)
