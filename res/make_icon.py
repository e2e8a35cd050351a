#!/usr/bin/env python3
"""Draws the program's icon (a blue shield with a white check mark) and writes it as a
Windows .ico with 16, 32 and 48 pixel images in 32-bit colour with alpha.

    python3 make_icon.py <output.ico>
"""
import math
import struct
import sys

SIZES = (16, 32, 48)
SUBSAMPLES = 4  # per axis, for smooth edges


def shield_half_width(y):
    """Half width of the shield at height y (0 top, 1 bottom) in unit coordinates, or None."""
    top, shoulder, tip = 0.06, 0.52, 0.96
    if y < top or y > tip:
        return None
    if y <= shoulder:
        return 0.38
    t = (y - shoulder) / (tip - shoulder)
    return 0.38 * math.sqrt(max(0.0, 1.0 - t * t))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    cx, cy = ax + t * dx, ay + t * dy
    return math.hypot(px - cx, py - cy)


CHECK = ((0.30, 0.50), (0.45, 0.66), (0.72, 0.34))
CHECK_HALF_THICKNESS = 0.065
BORDER = 0.05


def sample(x, y):
    """Colour (r, g, b, a) of one sub-sample at unit coordinates."""
    hw = shield_half_width(y)
    if hw is None or abs(x - 0.5) > hw:
        return (0, 0, 0, 0)
    d_check = min(segment_distance(x, y, *CHECK[0], *CHECK[1]), segment_distance(x, y, *CHECK[1], *CHECK[2]))
    if d_check <= CHECK_HALF_THICKNESS:
        return (255, 255, 255, 255)
    inner = shield_half_width(y + BORDER) if y + BORDER <= 0.96 else None
    if y < 0.06 + BORDER or inner is None or abs(x - 0.5) > hw - BORDER:
        return (120, 170, 235, 255)  # light rim
    # top-to-bottom shade of the face
    r = int(31 + (14 - 31) * y)
    g = int(95 + (58 - 95) * y)
    b = int(191 + (128 - 191) * y)
    return (r, g, b, 255)


def render(size):
    pixels = []
    for row in range(size):
        line = []
        for col in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    x = (col + (sx + 0.5) / SUBSAMPLES) / size
                    y = (row + (sy + 0.5) / SUBSAMPLES) / size
                    r, g, b, a = sample(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SUBSAMPLES * SUBSAMPLES
            alpha = acc[3] // n
            if acc[3]:
                line.append((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], alpha))
            else:
                line.append((0, 0, 0, 0))
        pixels.append(line)
    return pixels


def icon_image(size):
    pixels = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for line in reversed(pixels):  # bottom-up
        for r, g, b, a in line:
            xor += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for line in reversed(pixels):
        bits = bytearray(mask_stride)
        for col, (_, _, _, a) in enumerate(line):
            if a == 0:
                bits[col // 8] |= 0x80 >> (col % 8)
        mask += bits
    return header + bytes(xor) + bytes(mask)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [icon_image(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
