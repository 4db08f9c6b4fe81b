#!/usr/bin/python3
"""Reads Tallbex's desk-band feed as an outside program would, from the byte
layout alone, and prints one JSON line per new point until stdin closes.

Feed file TallbexGraphFeed (little-endian): u32 stamp in ms, 4 bytes unused,
u64 bytes in, u64 bytes out, then 512 bytes of UTF-16LE tooltip, zero-ended.
Command file TallbexGraphComm: u8 command, then the preference block from
offset 1: eight u32 colours, u8 unit, four u8 Booleans, (pad) i32 fixed scale
at 40, u8 line type at 44, i32 line step at 48, u8 overlay at 52, u8 rate
format at 53, i32 mean samples at 56, font size at 60, line width at 64, u8
monochrome at 68, u8 logarithmic at 69.
"""
import fcntl
import json
import mmap
import os
import select
import struct
import sys
import time

folder = sys.argv[1]


def open_map(name):
    while True:
        try:
            fd = os.open(os.path.join(folder, name), os.O_RDONLY | os.O_NOFOLLOW)
            break
        except FileNotFoundError:
            if select.select([sys.stdin], [], [], 0.05)[0]:
                sys.exit(0)
    size = os.fstat(fd).st_size
    assert size >= 4096, size
    return fd, mmap.mmap(fd, 4096, prot=mmap.PROT_READ)


def locked(fd, read):
    fcntl.flock(fd, fcntl.LOCK_SH)
    try:
        return read()
    finally:
        fcntl.flock(fd, fcntl.LOCK_UN)


feed_fd, feed = open_map("TallbexGraphFeed")
comm_fd, comm = open_map("TallbexGraphComm")

# The command byte is set as soon as the monitor has applied its settings.
while locked(comm_fd, lambda: comm[0]) == 0:
    time.sleep(0.01)
command, prefs = locked(comm_fd, lambda: (comm[0], bytes(comm[1:73])))
colours = struct.unpack_from("<8I", prefs, 0)
print(json.dumps({
    "command": command,
    "ColorIn": colours[1],
    "MeasureUnit": prefs[32],
    "LineType": prefs[44],
    "LineStep": struct.unpack_from("<i", prefs, 48)[0],
    "FontSize": struct.unpack_from("<i", prefs, 60)[0],
}), flush=True)

last = None
while not select.select([sys.stdin], [], [], 0.01)[0]:
    stamp, data_in, data_out, hint = locked(
        feed_fd, lambda: struct.unpack_from("<I4xQQ", feed, 0) + (bytes(feed[24:536]),))
    if stamp == last:
        continue
    last = stamp
    text = hint.decode("utf-16-le").split("\0")[0]
    print(json.dumps({"stamp": stamp, "in": data_in, "out": data_out, "hint": text}), flush=True)
