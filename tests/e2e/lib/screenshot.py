#!/usr/bin/env python3
# Takes a picture of the whole screen as a PNG file in one request to the X server. ImageMagick's
# import holds the whole server for itself while it walks the windows (a server grab), and on a
# loaded machine that stops every other client for seconds: the program's drawing and the test's
# looks with it. A picture taken here leaves the server to the others.
#   screenshot.py FILE.png    (DISPLAY names the server; a screen of 24 or 32 bits per pixel)
#   screenshot.py - X,Y...    the colours at those points of one such picture, a line "R G B"
#                             each, for a test that reads the screen
import ctypes
import struct
import sys
import zlib

x = ctypes.CDLL('libX11.so.6')


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int)]
    # The rest of the structure is not read; room for it below.


Z_PIXMAP = 2
LSB_FIRST = 0
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
x.XGetImage.restype = ctypes.POINTER(XImage)
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]

display = x.XOpenDisplay(None)
if not display:
    sys.exit('screenshot: cannot open the display')
root = x.XDefaultRootWindow(display)
attributes = ctypes.create_string_buffer(256)
x.XGetWindowAttributes(display, root, attributes)
size = XWindowAttributes.from_buffer(attributes)
image_pointer = x.XGetImage(display, root, 0, 0, size.width, size.height, 0xFFFFFFFF, Z_PIXMAP)
if not image_pointer:
    sys.exit('screenshot: the server gave no picture')
image = image_pointer.contents
if image.bits_per_pixel != 32 or image.byte_order != LSB_FIRST:
    sys.exit(f'screenshot: {image.bits_per_pixel} bits per pixel in byte order {image.byte_order} are not read here')
data = ctypes.string_at(image.data, image.bytes_per_line * image.height)

# Blue, green, red and a spare byte per pixel.
if sys.argv[1] == '-':
    for point in sys.argv[2:]:
        px, py = (min(max(int(float(v)), 0), limit - 1) for v, limit in zip(point.split(','), (image.width, image.height)))
        at = py * image.bytes_per_line + px * 4
        print(data[at + 2], data[at + 1], data[at])
    sys.exit(0)

# Row by row, into PNG's rows of red, green and blue
# each led by its filter byte (0: none).
width, height = image.width, image.height
rows = bytearray()
for y in range(height):
    line = data[y * image.bytes_per_line:y * image.bytes_per_line + width * 4]
    rgb = bytearray(width * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
    rows += b'\0' + rgb


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))


with open(sys.argv[1], 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n')
    out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
    out.write(chunk(b'IDAT', zlib.compress(bytes(rows), 1)))
    out.write(chunk(b'IEND', b''))
