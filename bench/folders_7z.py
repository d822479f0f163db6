#!/usr/bin/env python3
# folders_7z.py PATH: writes a 7z of 2.5 KB whose LZMA-packed header unpacks
# to 16.5 MB declaring 5.5 million folders of one Copy coder each, the
# archive a reader of its header must not pay for.
import lzma, sys, zlib


def le(n, k):
    return n.to_bytes(k, "little")


def num(v):
    return b"\xff" + le(v, 8)


folders, dic = 5500000, 1 << 20
hdr = (bytes.fromhex("010406") + num(0) + num(folders) + bytes.fromhex("00070b") + num(folders) + b"\0"
       + b"\x01\x01\x00" * folders)
packed = lzma.compress(hdr, format=lzma.FORMAT_RAW,
                       filters=[{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": dic}])
enc = (bytes.fromhex("1706") + num(0) + bytes.fromhex("0109") + num(len(packed))
       + bytes.fromhex("00070b0100012303010105") + b"\x5d" + le(dic, 4) + b"\x0c" + num(len(hdr)) + b"\0\0")
nxt = le(len(packed), 8) + le(len(enc), 8) + le(zlib.crc32(enc), 4)
with open(sys.argv[1], "wb") as out:
    out.write(bytes.fromhex("377abcaf271c0004") + le(zlib.crc32(nxt), 4) + nxt + packed + enc)
