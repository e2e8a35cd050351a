"""A small anti-aliased rasteriser and PNG/GIF/ICO writers for the page artwork.

Shapes are signed-distance functions (negative inside); a pixel's coverage is the
distance at its centre clamped to one pixel, which gives clean edges without
supersampling. Only the standard library is used, and every writer is
deterministic, so the committed images can be checked against a fresh rendering.
"""

import math
import struct
import zlib


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def rgb(hexstr, a=1.0):
    h = hexstr.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0, a)


def mix(c0, c1, t):
    t = clamp(t)
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(4))


# --- shapes: functions (x, y) -> signed distance, plus a bounding box -------------

class Shape:
    def __init__(self, sd, box):
        self.sd = sd
        self.box = box  # (x0, y0, x1, y1)

    def __or__(self, other):
        a, b = self, other
        return Shape(lambda x, y: min(a.sd(x, y), b.sd(x, y)), _union_box(a.box, b.box))

    def __sub__(self, other):
        a, b = self, other
        return Shape(lambda x, y: max(a.sd(x, y), -b.sd(x, y)), a.box)

    def __and__(self, other):
        a, b = self, other
        return Shape(lambda x, y: max(a.sd(x, y), b.sd(x, y)), a.box)


def _union_box(a, b):
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


def circle(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def ellipse(cx, cy, rx, ry):
    # Approximate distance, exact enough for edges of a pixel or two.
    def sd(x, y):
        return (math.hypot((x - cx) / rx, (y - cy) / ry) - 1.0) * min(rx, ry)
    return Shape(sd, (cx - rx, cy - ry, cx + rx, cy + ry))


def rrect(x0, y0, x1, y1, r=0.0):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def sd(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        out = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return out + min(max(qx, qy), 0.0) - r
    return Shape(sd, (x0, y0, x1, y1))


def capsule(ax, ay, bx, by, w):
    """A stroke of width w from a to b with round ends."""
    r = w / 2.0
    vx, vy = bx - ax, by - ay
    ll = vx * vx + vy * vy or 1e-9

    def sd(x, y):
        t = clamp(((x - ax) * vx + (y - ay) * vy) / ll)
        return math.hypot(x - ax - vx * t, y - ay - vy * t) - r
    return Shape(sd, (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r))


def polyline(points, w):
    s = None
    for (a, b) in zip(points, points[1:]):
        seg = capsule(a[0], a[1], b[0], b[1], w)
        s = seg if s is None else s | seg
    return s


def polygon(points):
    n = len(points)

    def sd(x, y):
        d = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            vx, vy = bx - ax, by - ay
            ll = vx * vx + vy * vy or 1e-9
            t = clamp(((x - ax) * vx + (y - ay) * vy) / ll)
            d = min(d, math.hypot(x - ax - vx * t, y - ay - vy * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * vx / (vy or 1e-9):
                inside = not inside
        return -d if inside else d
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return Shape(sd, (min(xs), min(ys), max(xs), max(ys)))


def arc(cx, cy, r, w, a0, a1):
    """A stroke of width w along the circle from angle a0 to a1 (degrees, clockwise
    from three o'clock in screen coordinates), with round ends."""
    p0 = (cx + r * math.cos(math.radians(a0)), cy + r * math.sin(math.radians(a0)))
    p1 = (cx + r * math.cos(math.radians(a1)), cy + r * math.sin(math.radians(a1)))
    span = (a1 - a0) % 360.0

    def sd(x, y):
        ang = math.degrees(math.atan2(y - cy, x - cx))
        if (ang - a0) % 360.0 <= span:
            return abs(math.hypot(x - cx, y - cy) - r) - w / 2.0
        return min(math.hypot(x - p0[0], y - p0[1]), math.hypot(x - p1[0], y - p1[1])) - w / 2.0
    rr = r + w
    return Shape(sd, (cx - rr, cy - rr, cx + rr, cy + rr))


def star(cx, cy, r_out, r_in, n=5, rot=-90.0):
    pts = []
    for i in range(2 * n):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(rot + i * 180.0 / n)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(pts)


# --- paints --------------------------------------------------------------------

def vgrad(y0, y1, c0, c1):
    return lambda x, y: mix(c0, c1, (y - y0) / float(y1 - y0 or 1))


def hgrad(x0, x1, c0, c1):
    return lambda x, y: mix(c0, c1, (x - x0) / float(x1 - x0 or 1))


def radial(cx, cy, r, c0, c1):
    return lambda x, y: mix(c0, c1, math.hypot(x - cx, y - cy) / r)


# --- canvas --------------------------------------------------------------------

class Canvas:
    def __init__(self, w, h, bg=(0.0, 0.0, 0.0, 0.0)):
        self.w, self.h = w, h
        self.px = [list(bg) for _ in range(w * h)]

    def _blend(self, i, c, cov):
        a = c[3] * cov
        if a <= 0.0:
            return
        d = self.px[i]
        da = d[3] * (1.0 - a)
        oa = a + da
        if oa <= 0.0:
            self.px[i] = [0.0, 0.0, 0.0, 0.0]
            return
        self.px[i] = [(c[k] * a + d[k] * da) / oa for k in range(3)] + [oa]

    def fill(self, shape, paint, opacity=1.0):
        x0, y0, x1, y1 = shape.box
        xa, ya = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        xb, yb = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        const = not callable(paint)
        for y in range(ya, yb):
            for x in range(xa, xb):
                cov = clamp(0.5 - shape.sd(x + 0.5, y + 0.5))
                if cov > 0.0:
                    c = paint if const else paint(x + 0.5, y + 0.5)
                    self._blend(y * self.w + x, c, cov * opacity)

    def rect(self, x0, y0, x1, y1, paint):
        """Axis-aligned whole-pixel rectangle, no edge smoothing (fast for large areas)."""
        const = not callable(paint)
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                c = paint if const else paint(x + 0.5, y + 0.5)
                self._blend(y * self.w + x, c, 1.0)

    def rgba_bytes(self):
        out = bytearray()
        for p in self.px:
            out += bytes(int(round(clamp(v) * 255.0)) for v in p)
        return bytes(out)


# --- writers -------------------------------------------------------------------

def png_bytes(canvas):
    raw = canvas.rgba_bytes()
    stride = canvas.w * 4
    scan = bytearray()
    for y in range(canvas.h):
        scan.append(0)  # filter type 0: the pixels can be checked after inflating
        scan += raw[y * stride:(y + 1) * stride]

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(scan), 9)) + chunk(b"IEND", b""))


def png_pixels(data):
    """Width, height and the inflated scanlines of a PNG written by png_bytes."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if tag == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        elif tag == b"IDAT":
            idat += body
        pos += 12 + n
    return w, h, zlib.decompress(idat)


def _lzw(indices, min_code):
    """GIF LZW: variable code width from min_code + 1 up to 12 bits."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    out, acc, nbits = bytearray(), 0, 0

    def emit(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    width = min_code + 1
    table = {(i,): i for i in range(clear)}
    nxt = end + 1
    emit(clear, width)
    cur = ()
    for v in indices:
        cand = cur + (v,)
        if cand in table:
            cur = cand
            continue
        emit(table[cur], width)
        if nxt < 4096:
            table[cand] = nxt
            nxt += 1
            if nxt > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table = {(i,): i for i in range(clear)}
            nxt, width = end + 1, min_code + 1
        cur = (v,)
    if cur:
        emit(table[cur], width)
        # the decoder adds its entry for this code before it reads the end code
        if nxt >= (1 << width) and width < 12:
            width += 1
    emit(end, width)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif_bytes(frames, palette, transparent_index, delay_cs):
    """An endlessly looping animated GIF; frames are lists of palette indices."""
    w, h = frames[0][0], frames[0][1]
    size = 1
    while (1 << size) < len(palette):
        size += 1
    pal = list(palette) + [(0, 0, 0)] * ((1 << size) - len(palette))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", w, h, 0x80 | (size - 1), transparent_index, 0)
    for c in pal:
        out += bytes(c)
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    min_code = max(2, size)
    for (fw, fh, idx) in frames:
        out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, (2 << 2) | 1, delay_cs, transparent_index, 0)
        out += struct.pack("<BHHHHB", 0x2C, 0, 0, fw, fh, 0)
        data = _lzw(idx, min_code)
        out.append(min_code)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.append(len(block))
            out += block
        out.append(0)
    out.append(0x3B)
    return bytes(out)


def ico_bytes(canvases):
    """An icon with 32-bit DIB images (alpha channel, empty AND mask), readable by
    every Windows version that shows pages in res: resources."""
    images = []
    for c in canvases:
        raw = c.rgba_bytes()
        xor = bytearray()
        for y in range(c.h - 1, -1, -1):  # DIBs are stored bottom-up
            for x in range(c.w):
                r, g, b, a = raw[(y * c.w + x) * 4:(y * c.w + x) * 4 + 4]
                xor += bytes((b, g, r, a))
        mask_stride = ((c.w + 31) // 32) * 4
        header = struct.pack("<IiiHHIIiiII", 40, c.w, c.h * 2, 1, 32, 0, len(xor) + mask_stride * c.h, 0, 0, 0, 0)
        images.append((c.w, c.h, header + bytes(xor) + bytes(mask_stride * c.h)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for (w, h, data) in images:
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for (_, _, data) in images:
        out += data
    return bytes(out)
