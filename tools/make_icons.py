#!/usr/bin/env python3
"""Draws the two programs' icons (netcheck/netcheck.ico, termbackup/termbackup.ico).

Each icon holds 16, 32 and 48 pixel images, 32-bit with alpha. The drawing is done here on a
pixel grid, so the icons can be made again without any image tool:

    tools/make_icons.py            # writes both files beside their programs
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def blank(size):
    return [[(0, 0, 0, 0)] * size for _ in range(size)]


def fill(img, x0, y0, x1, y1, colour):
    """Fills the rectangle [x0, x1) x [y0, y1), given as fractions of the size."""
    n = len(img)
    for y in range(round(y0 * n), round(y1 * n)):
        for x in range(round(x0 * n), round(x1 * n)):
            img[y][x] = colour


def frame(img, x0, y0, x1, y1, colour):
    n = len(img)
    a, b, c, d = round(x0 * n), round(y0 * n), round(x1 * n) - 1, round(y1 * n) - 1
    for x in range(a, c + 1):
        img[b][x] = img[d][x] = colour
    for y in range(b, d + 1):
        img[y][a] = img[y][c] = colour


def netcheck(size):
    """Two computers joined by a cable, the right one with a green tick: the network check."""
    img = blank(size)
    blue, dark, screen, green = (40, 90, 180, 255), (30, 40, 60, 255), (170, 210, 250, 255), (30, 160, 60, 255)
    for x0 in (0.04, 0.54):
        fill(img, x0, 0.18, x0 + 0.42, 0.56, dark)          # monitor
        fill(img, x0 + 0.06, 0.24, x0 + 0.36, 0.50, screen)  # its screen
        fill(img, x0 + 0.17, 0.56, x0 + 0.25, 0.66, dark)    # stand
        fill(img, x0 + 0.08, 0.66, x0 + 0.34, 0.72, dark)    # foot
    fill(img, 0.25, 0.80, 0.75, 0.86, blue)                  # cable between them
    fill(img, 0.21, 0.72, 0.29, 0.86, blue)
    fill(img, 0.71, 0.72, 0.79, 0.86, blue)
    n = size
    for i in range(max(2, n // 8)):                           # the tick on the right screen
        for w in range(max(1, n // 16)):
            x, y = round(0.64 * n) + i, round(0.36 * n) + i + w
            if y < n:
                img[y][x] = green
    for i in range(max(3, n // 5)):
        for w in range(max(1, n // 16)):
            x, y = round(0.64 * n) + max(2, n // 8) - 1 + i, round(0.36 * n) + max(2, n // 8) - 1 - i + w
            if 0 <= y < n and x < n:
                img[y][x] = green
    return img


def termbackup(size):
    """A time-attendance terminal with a fingerprint window and an arrow into a disk: the backup."""
    img = blank(size)
    body, dark, pad, ridge, arrow = (70, 70, 80, 255), (30, 30, 35, 255), (240, 200, 120, 255), (150, 90, 30, 255), \
        (200, 40, 40, 255)
    fill(img, 0.08, 0.04, 0.62, 0.96, body)                  # the terminal
    frame(img, 0.08, 0.04, 0.62, 0.96, dark)
    fill(img, 0.16, 0.12, 0.54, 0.34, (120, 200, 140, 255))  # its display
    fill(img, 0.18, 0.46, 0.52, 0.86, pad)                   # the finger's window
    n = size
    step = max(2, n // 10)
    for y in range(round(0.50 * n), round(0.84 * n), step):  # fingerprint ridges
        for x in range(round(0.22 * n), round(0.48 * n)):
            img[y][x] = ridge
    fill(img, 0.70, 0.62, 0.98, 0.96, (40, 90, 180, 255))    # the disk
    frame(img, 0.70, 0.62, 0.98, 0.96, dark)
    fill(img, 0.80, 0.20, 0.88, 0.52, arrow)                 # the arrow down into it
    for i in range(max(2, n // 8)):
        fill(img, 0.72 + i / n, 0.52 + i / n, 0.96 - i / n, 0.52 + (i + 1) / n, arrow)
    return img


def image_data(img):
    """One icon image: BITMAPINFOHEADER (height doubled), BGRA rows bottom-up, then the AND mask."""
    n = len(img)
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(img) for (r, g, b, a) in row)
    mask_row = ((n + 31) // 32) * 4
    mask = b''
    for row in reversed(img):
        bits = bytearray(mask_row)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def write_icon(path, draw):
    images = [image_data(draw(n)) for n in (16, 32, 48)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip((16, 32, 48), images):
        out += struct.pack('<BBBBHHII', n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, 'wb') as f:
        f.write(out + b''.join(images))


if __name__ == '__main__':
    write_icon(os.path.join(ROOT, 'netcheck', 'netcheck.ico'), netcheck)
    write_icon(os.path.join(ROOT, 'termbackup', 'termbackup.ico'), termbackup)
