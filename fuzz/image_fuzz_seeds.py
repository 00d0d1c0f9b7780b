#!/usr/bin/python3
"""Writes the seed inputs of image_fuzz into fuzz/corpus/image_fuzz/.

Each seed starts with the byte that picks the reader (0 kitty command,
1 PNG/JPEG, 2 sixel, 3 terminal strings); see fuzz/image_fuzz.cc."""
import base64
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "image_fuzz")


def png(w, h, rows, declared=None):
    dw, dh = declared or (w, h)

    def chunk(kind, body):
        c = kind + body
        return struct.pack(">I", len(body)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", dw, dh, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def b64(data):
    return base64.b64encode(data)


small = png(2, 2, [b"\xff\x00\x00\xff\x00\xff\x00\x80", b"\x00\x00\xff\x00\xff\xff\xff\xff"])
jpeg_header = b"\xff\xd8\xff\xc0\x00\x11\x08\x00\x10\x00\x10\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xd9"

seeds = {
    "kitty_rgb": b"\0" + b"Ga=T,f=24,s=2,v=1;" + b64(b"\x01\x02\x03\x04\x05\x06"),
    "kitty_rgba_z": b"\0" + b"Ga=t,o=z,f=32,s=2,v=2,i=5;" + b64(zlib.compress(bytes(range(16)))),
    "kitty_png": b"\0" + b"Ga=T,f=100;" + b64(small),
    "kitty_keys": b"\0" + b"Ga=p,i=99999999999,z=-5,c=3,r=2,x=1,y=1,w=4,h=4,C=1,q=1",
    "png_small": b"\x01" + small,
    "png_huge": b"\x01" + png(1, 1, [b"\0\0\0\0"], declared=(100000, 100000)),
    "jpeg_header": b"\x01" + jpeg_header,
    "sixel_rgb": b"\x02\x00" + b"#1;2;100;0;0!3~-#2;1;120;50;100~~$#1@",
    "sixel_repeat": b"\x02\x01" + b"!2147483647~-\"1;1;10;10#255!99999999999F",
    "term_mix": b"\x03" + b"\x00a=T,f=24,s=1,v=1;" + b64(b"abc") + b"\xff" +
                b"\x01#1;2;0;100;0!30~-~~~" + b"\xff" + b"\x00a=d,d=A",
    "term_chunks": b"\x03" + b"\x00a=t,m=1,f=24,s=2,v=1;" + b64(b"abc") + b"\xfe" + b"\xff" +
                   b"\x00a=t,m=0;" + b64(b"def") + b"\xff" + b"\x00a=p,i=1,c=4294967295,r=4294967295",
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
