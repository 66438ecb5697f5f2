#!/usr/bin/env python3
"""Writes the hostile image files that once cost the import minutes or
gigabytes into FOLDER, one file each, named for what it is. Each declares far
more pixels than its bytes can code, or a size past the readers' limits; a
reader must refuse it (or read it) within a second or two and a few
megabytes. Small images made by ImageMagick, cjpeg and opj_compress are
taken as the base and their headers changed.

Usage: hostile-files.py FOLDER [--wide-page]

--wide-page also writes a JPEG 2000 file of 524345 x 46 pixels in tiles of
11264 x 46 that decodes (some 4 KB, two seconds for opj_compress to make):
within every limit of its reader, no page a scanner makes.
"""
import os
import struct
import subprocess
import sys
import zlib

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)


def path(name):
    return os.path.join(folder, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


def made(command, name):
    subprocess.run(command, shell=True, check=True, cwd=folder, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(path(name), "rb") as f:
        data = f.read()
    os.remove(path(name))
    return data


def bmp_rle_bomb():
    """65 bytes of 8-bit run-length data claiming 13,500,439 x 17 pixels: one
    palette entry and a run or two, then the end of the bitmap."""
    palette = b"\x00\x00\x00\x00"
    runs = b"\xff\x00\xff\x00\x00\x00\x00"
    offset = 14 + 40 + len(palette)
    size = offset + len(runs)
    info = struct.pack("<IiiHHIIiiII", 40, 13500439, 17, 1, 8, 1, len(runs), 2835, 2835, 1, 0)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + info + palette + runs


def jpeg_frame(width, height, exif_orientation=None):
    """A small grey JPEG whose frame header claims width x height pixels."""
    data = bytearray(made("convert -size 16x16 xc:gray50 -depth 8 base.pgm && cjpeg -grayscale -quality 50 "
                          "base.pgm > base.jpg && rm base.pgm", "base.jpg"))
    sof = data.find(b"\xff\xc0")
    struct.pack_into(">HH", data, sof + 5, height, width)
    if exif_orientation:
        # An Exif block asking for a turn, which the codecs carry out on the
        # coded data (the transform road).
        tiff = b"MM\x00\x2a\x00\x00\x00\x08" + struct.pack(">H", 1) + \
            struct.pack(">HHIHH", 0x0112, 3, 1, exif_orientation, 0) + b"\x00\x00\x00\x00"
        app1 = b"Exif\x00\x00" + tiff
        data[2:2] = b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1
    return bytes(data)


def j2k_declaring(width, height, tile_width, tile_height):
    """A one-pixel JPEG 2000 codestream whose size marker claims another
    image and tile size."""
    data = bytearray(made("convert -size 1x1 xc:gray50 -depth 8 one.pgm && opj_compress -i one.pgm -o one.j2k "
                          "-n 1 && rm one.pgm", "one.j2k"))
    struct.pack_into(">II", data, 8, width, height)
    struct.pack_into(">II", data, 24, tile_width, tile_height)
    return bytes(data)


def png_bomb():
    """100000 x 100000 grey pixels from 8 MiB of zeros deflated to ~8 KiB."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", 100000, 100000, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(8 << 20), 9)) + \
        chunk(b"IEND", b"")


def gif_screen(width, height):
    """A one-pixel GIF whose screen and image claim width x height pixels:
    no codec of ours reads GIF, so only the platform reader sees it."""
    data = bytearray(made("convert -size 1x1 xc:white one.gif", "one.gif"))
    struct.pack_into("<HH", data, 6, width, height)
    image = data.find(b"\x2c")
    struct.pack_into("<HH", data, image + 5, width, height)
    return bytes(data)


def gif_frames(width, height, frames):
    """A GIF of `frames` frames of width x height pixels, each frame changing
    one pixel: some 20 bytes a frame, a full page each once played."""
    data = bytearray(b"GIF89a" + struct.pack("<HH", width, height) + b"\xf0\x00\x00" + b"\x00\x00\x00\xff\xff\xff")
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for frame in range(frames):
        data += b"\x21\xf9\x04\x04\x01\x00\x00\x00"
        data += b"\x2c" + struct.pack("<HHHH", frame * 7 % width, frame * 13 % height, 1, 1) + b"\x00"
        data += b"\x02\x02\x44\x01\x00"
    return bytes(data + b"\x3b")


def wide_j2k():
    """A white page of 524345 x 46 RGB pixels with a dark mark near its left
    end, coded by opj_compress in tiles of 11264 x 46."""
    width, height = 524345, 46
    row = bytearray(b"\xff" * (width * 3))
    row[300:1200] = b"\x10" * 900
    with open(path("wide.ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for _ in range(height):
            f.write(row)
    data = made("opj_compress -i wide.ppm -o wide.j2k -t 11264,46 -r 2000 && rm wide.ppm", "wide.j2k")
    return data


write("bmp-rle-13500439x17.bmp", bmp_rle_bomb())
write("jpeg-63272x8219.jpg", jpeg_frame(63272, 8219))
write("jpeg-4000x2800.jpg", jpeg_frame(4000, 2800))
write("jpeg-turned-10240x6880.jpg", jpeg_frame(10240, 6880, exif_orientation=6))
write("j2k-23x524304-30842-tiles.j2k", j2k_declaring(23, 524304, 23, 17))
write("j2k-23x524304-61684-tiles.j2k", j2k_declaring(23, 524304, 12, 17))
write("png-100000x100000.png", png_bomb())
write("pnm-20000x20000.pgm", b"P5 20000 20000 255\n" + bytes(64))
write("gif-20000x20000.gif", gif_screen(20000, 20000))
write("gif-600-frames-2800x2800.gif", gif_frames(2800, 2800, 600))
if "--wide-page" in sys.argv[2:]:
    write("j2k-wide-524345x46.j2k", wide_j2k())
