#!/usr/bin/env python3
"""Draws every image of the pages into ui/.

    make_images.py            write the images
    make_images.py --check    fail when a committed image differs from a fresh drawing

The artwork is plain geometry in the pages' colours (dark blue text #002982 on light
blue); texts on buttons and tabs are page text, not part of the pictures.
"""

import math
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raster import (Canvas, arc, capsule, circle, ellipse, gif_bytes, hgrad, ico_bytes, png_bytes,  # noqa: E402
                    png_pixels, polygon, polyline, radial, rgb, rrect, star, vgrad)

UI = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

NAVY = rgb("#002982")
BLUE = rgb("#1f63c0")
DEEP = rgb("#0b3f8f")
SKY = rgb("#6f9be0")
PALE = rgb("#eef4fb")
BORDER = rgb("#a9c1e3")
WHITE = rgb("#ffffff")
GOLD = rgb("#f2c14e")
GREEN = rgb("#2aa845")
ORANGE = rgb("#f09a1a")
RED = rgb("#d9362b")
GREY = rgb("#8a96a8")


def with_alpha(c, a):
    return (c[0], c[1], c[2], a)


def ring(cx, cy, r, w):
    return circle(cx, cy, r) - circle(cx, cy, r - w)


def frame(x0, y0, x1, y1, r, w):
    return rrect(x0, y0, x1, y1, r) - rrect(x0 + w, y0 + w, x1 - w, y1 - w, max(0.0, r - w))


def crop(src, x0, y0, w, h):
    c = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            c.px[y * w + x] = list(src.px[(y0 + y) * src.w + x0 + x])
    return c


# --- glyph-like marks, drawn in a box of size s at (x, y) ------------------------

def mark_check(c, x, y, s, color, w=None):
    w = w or s * 0.16
    c.fill(polyline([(x + s * 0.22, y + s * 0.52), (x + s * 0.43, y + s * 0.72), (x + s * 0.78, y + s * 0.30)], w), color)


def mark_cross(c, x, y, s, color, w=None):
    w = w or s * 0.16
    c.fill(capsule(x + s * 0.3, y + s * 0.3, x + s * 0.7, y + s * 0.7, w), color)
    c.fill(capsule(x + s * 0.7, y + s * 0.3, x + s * 0.3, y + s * 0.7, w), color)


def mark_bang(c, x, y, s, color, top=0.22, bottom=0.58, dot=0.76):
    c.fill(capsule(x + s * 0.5, y + s * top, x + s * 0.5, y + s * bottom, s * 0.15), color)
    c.fill(circle(x + s * 0.5, y + s * dot, s * 0.09), color)


def mark_info(c, x, y, s, color):
    c.fill(circle(x + s * 0.5, y + s * 0.27, s * 0.09), color)
    c.fill(capsule(x + s * 0.5, y + s * 0.45, x + s * 0.5, y + s * 0.76, s * 0.15), color)


def mark_question(c, x, y, s, color):
    w = s * 0.13
    c.fill(arc(x + s * 0.5, y + s * 0.37, s * 0.16, w, 180, 90), color)
    c.fill(capsule(x + s * 0.5, y + s * 0.53, x + s * 0.5, y + s * 0.6, w), color)
    c.fill(circle(x + s * 0.5, y + s * 0.76, s * 0.08), color)


def badge(c, x, y, s, c0, c1):
    """A round glossy badge filling the box."""
    c.fill(circle(x + s / 2.0, y + s / 2.0, s / 2.0 - 0.5), vgrad(y, y + s, c0, c1))
    c.fill(ellipse(x + s / 2.0, y + s * 0.3, s * 0.34, s * 0.18), with_alpha(WHITE, 0.25))


def emblem(c, x, y, s):
    """The bank's round mark: a gold ring around a dark blue disc with an M."""
    cx, cy, r = x + s / 2.0, y + s / 2.0, s / 2.0 - 0.5
    c.fill(circle(cx, cy, r), vgrad(y, y + s, rgb("#ffe08a"), rgb("#d99a1e")))
    c.fill(circle(cx, cy, r * 0.78), vgrad(y, y + s, rgb("#1b58b0"), NAVY))
    u = s / 16.0
    m = [(4.2, 11.3), (4.2, 4.8), (5.7, 4.8), (8.0, 8.2), (10.3, 4.8), (11.8, 4.8), (11.8, 11.3),
         (10.4, 11.3), (10.4, 7.3), (8.0, 10.6), (5.6, 7.3), (5.6, 11.3)]
    c.fill(polygon([(x + px * u, y + py * u) for (px, py) in m]), WHITE)


# --- pictures used as symbols --------------------------------------------------

def draw_monitor(c, x, y, s, body, screen):
    c.fill(rrect(x + s * 0.08, y + s * 0.14, x + s * 0.92, y + s * 0.72, s * 0.06), body)
    c.fill(rrect(x + s * 0.15, y + s * 0.21, x + s * 0.85, y + s * 0.65, s * 0.02), screen)
    c.fill(polygon([(x + s * 0.42, y + s * 0.72), (x + s * 0.58, y + s * 0.72), (x + s * 0.63, y + s * 0.84),
                    (x + s * 0.37, y + s * 0.84)]), body)
    c.fill(rrect(x + s * 0.26, y + s * 0.83, x + s * 0.74, y + s * 0.9, s * 0.03), body)


def draw_magnifier(c, x, y, s, color):
    c.fill(ring(x + s * 0.42, y + s * 0.42, s * 0.27, s * 0.09), color)
    c.fill(capsule(x + s * 0.62, y + s * 0.62, x + s * 0.86, y + s * 0.86, s * 0.14), color)
    mark_check(c, x + s * 0.2, y + s * 0.2, s * 0.44, color, s * 0.07)


def draw_key(c, x, y, s, color):
    c.fill(ring(x + s * 0.3, y + s * 0.5, s * 0.2, s * 0.09), color)
    c.fill(capsule(x + s * 0.48, y + s * 0.5, x + s * 0.9, y + s * 0.5, s * 0.1), color)
    c.fill(capsule(x + s * 0.74, y + s * 0.5, x + s * 0.74, y + s * 0.66, s * 0.09), color)
    c.fill(capsule(x + s * 0.86, y + s * 0.5, x + s * 0.86, y + s * 0.62, s * 0.09), color)


def draw_person(c, x, y, s, color):
    c.fill(circle(x + s * 0.5, y + s * 0.32, s * 0.17), color)
    body = ellipse(x + s * 0.5, y + s * 0.86, s * 0.33, s * 0.3) & rrect(x, y, x + s, y + s * 0.86)
    c.fill(body, color)


def draw_login(c, x, y, s, color):
    c.fill(frame(x + s * 0.42, y + s * 0.12, x + s * 0.88, y + s * 0.88, s * 0.05, s * 0.08), color)
    c.fill(capsule(x + s * 0.1, y + s * 0.5, x + s * 0.58, y + s * 0.5, s * 0.1), color)
    c.fill(polyline([(x + s * 0.44, y + s * 0.34), (x + s * 0.62, y + s * 0.5), (x + s * 0.44, y + s * 0.66)], s * 0.1), color)


def draw_help(c, x, y, s, color):
    c.fill(ring(x + s / 2.0, y + s / 2.0, s * 0.42, s * 0.08), color)
    mark_question(c, x, y, s, color)


def draw_usbkey(c, x, y, s, body, band, metal):
    """A USB key lying across the box: connector at the left, ring hole at the right."""
    c.fill(rrect(x + s * 0.04, y + s * 0.38, x + s * 0.28, y + s * 0.62, s * 0.02), metal)
    c.fill(rrect(x + s * 0.08, y + s * 0.44, x + s * 0.13, y + s * 0.48, 0), with_alpha(NAVY, 0.6))
    c.fill(rrect(x + s * 0.08, y + s * 0.52, x + s * 0.13, y + s * 0.56, 0), with_alpha(NAVY, 0.6))
    c.fill(rrect(x + s * 0.26, y + s * 0.28, x + s * 0.96, y + s * 0.72, s * 0.1) - circle(x + s * 0.86, y + s * 0.5, s * 0.05), body)
    c.fill(rrect(x + s * 0.26, y + s * 0.28, x + s * 0.42, y + s * 0.72, s * 0.02), band)
    c.fill(rrect(x + s * 0.3, y + s * 0.3, x + s * 0.92, y + s * 0.4, s * 0.05), with_alpha(WHITE, 0.25))


# --- the images ----------------------------------------------------------------

def img_bg():
    w, h = 708, 497
    c = Canvas(w, h)
    c.rect(0, 0, w, 40, vgrad(0, 40, rgb("#2d70c8"), rgb("#0c3d8e")))
    c.rect(0, 39, w, 40, with_alpha(SKY, 1.0))
    c.rect(0, 40, w, h, vgrad(40, h, rgb("#f5f9fe"), rgb("#dce8f7")))
    # a faint sweep of light over the toolbar and two soft waves at the foot
    c.fill(ellipse(420, -40, 420, 58), with_alpha(WHITE, 0.10))
    c.fill(ellipse(560, 560, 380, 110), with_alpha(SKY, 0.12))
    c.fill(ellipse(180, 590, 420, 130), with_alpha(BLUE, 0.07))
    emblem(c, 10, 7, 26)
    return c


TOOLBAR = [("envinfo", draw_monitor), ("check", draw_magnifier), ("certinfo", draw_key),
           ("login", draw_login), ("help", draw_help)]


def img_toolbar(draw, hover):
    c = Canvas(100, 40)
    if hover:
        c.fill(rrect(1, 3, 99, 37, 5), vgrad(3, 37, with_alpha(WHITE, 0.42), with_alpha(WHITE, 0.12)))
        c.fill(frame(1, 3, 99, 37, 5, 1), with_alpha(WHITE, 0.55))
    ink = with_alpha(WHITE, 1.0 if hover else 0.88)
    if draw is draw_monitor:
        draw_monitor(c, 8, 8, 24, ink, with_alpha(rgb("#1a56ad"), 1.0))
    else:
        draw(c, 8, 8, 24, ink)
    return c


def img_button(c0, c1, edge):
    c = Canvas(84, 28)
    c.fill(rrect(0.5, 0.5, 83.5, 27.5, 5), edge)
    c.fill(rrect(1.5, 1.5, 82.5, 26.5, 4), vgrad(1, 27, c0, c1))
    c.fill(rrect(2.5, 2, 81.5, 13, 3.5), with_alpha(WHITE, 0.22))
    return c


def img_tab(selected):
    c = Canvas(96, 26)
    top = rrect(0.5, 0.5, 95.5, 34, 6)
    if selected:
        c.fill(top, BORDER)
        c.fill(rrect(1.5, 1.5, 94.5, 34, 5), vgrad(0, 26, WHITE, rgb("#f3f7fd")))
        c.fill(rrect(6, 1.5, 90, 3.5, 1), with_alpha(BLUE, 1.0))
    else:
        c.fill(top, with_alpha(BORDER, 0.9))
        c.fill(rrect(1.5, 1.5, 94.5, 34, 5), vgrad(0, 26, rgb("#e4edf9"), rgb("#c9daf1")))
    return c


def img_result(kind):
    c = Canvas(16, 16)
    if kind == "ok":
        badge(c, 0, 0, 16, rgb("#5cc96f"), GREEN)
        mark_check(c, 0, 0, 16, WHITE, 2.2)
    elif kind == "warning":
        c.fill(polygon([(8, 1.2), (15.2, 14.3), (0.8, 14.3)]), vgrad(1, 15, rgb("#ffc34d"), ORANGE))
        mark_bang(c, 0, 1, 15, WHITE, 0.33, 0.62, 0.8)
    elif kind == "error":
        badge(c, 0, 0, 16, rgb("#f0645a"), RED)
        mark_cross(c, 0, 0, 16, WHITE, 2.2)
    elif kind == "error_1":
        c.fill(rrect(0.5, 0.5, 15.5, 15.5, 3), vgrad(0, 16, rgb("#f0645a"), RED))
        mark_cross(c, 0, 0, 16, WHITE, 2.2)
    else:
        c.fill(star(8, 8.6, 7.6, 3.3), vgrad(0, 16, rgb("#ffe27a"), rgb("#f0a818")))
    return c


KEYS = {
    # silver body with a blue band: the first-generation key
    "KS480Auto": (vgrad(20, 60, rgb("#e9edf2"), rgb("#9aa6b5")), rgb("#1f63c0"), rgb("#c9ced6")),
    # graphite body with a red band: the second-generation key
    "QKEY": (vgrad(20, 60, rgb("#5a6270"), rgb("#242a33")), rgb("#d9362b"), rgb("#c9ced6")),
    # blue body with a small display: the second-generation key with a screen
    "QKEY_K71": (vgrad(20, 60, rgb("#3f86e0"), rgb("#123f86")), rgb("#0b2c63"), rgb("#c9ced6")),
}


def img_keypic(name):
    body, band, metal = KEYS[name]
    c = Canvas(80, 80)
    c.fill(ellipse(44, 62, 30, 4), with_alpha(NAVY, 0.12))
    draw_usbkey(c, 0, 0, 80, body, band, metal)
    if name == "QKEY_K71":
        c.fill(rrect(40, 30, 62, 40, 1.5), rgb("#a9e4c6"))
        c.fill(rrect(42, 32, 60, 38, 1), rgb("#5fb48c"))
        c.fill(circle(54, 47, 3.2), rgb("#e9edf2"))
    return c


def img_computer():
    c = Canvas(32, 32)
    draw_monitor(c, 0, 0, 32, vgrad(4, 29, rgb("#7d8ba0"), rgb("#3a4658")), vgrad(6, 21, rgb("#7fb6f5"), rgb("#1f63c0")))
    c.fill(ellipse(12, 10, 8, 3), with_alpha(WHITE, 0.35))
    return c


def img_usbkey_icon():
    c = Canvas(32, 32)
    draw_usbkey(c, 0, 0, 32, vgrad(8, 24, rgb("#3f86e0"), rgb("#123f86")), rgb("#0b2c63"), rgb("#c9ced6"))
    return c


def img_cert():
    c = Canvas(32, 32)
    c.fill(rrect(3, 4, 29, 25, 2), BORDER)
    c.fill(rrect(4, 5, 28, 24, 1.5), vgrad(5, 24, WHITE, rgb("#f0f5fc")))
    for i, ln in enumerate((0.0, 3.0, 6.0)):
        c.fill(rrect(8, 9 + ln, 24 - i * 4, 10.2 + ln, 0.5), with_alpha(SKY, 0.9))
    c.fill(polygon([(19, 22), (23, 22), (24.5, 31), (21, 28.5), (17.5, 31)]), RED)
    c.fill(circle(21, 21, 4.6), vgrad(16, 26, rgb("#ffd36b"), rgb("#e39a17")))
    c.fill(star(21, 21.3, 3.2, 1.4), with_alpha(WHITE, 0.9))
    return c


def img_split():
    c = Canvas(620, 3)
    fade = lambda x, y: with_alpha(BORDER, max(0.0, 1.0 - abs(x - 310.0) / 310.0) ** 0.6)  # noqa: E731
    c.rect(0, 1, 620, 2, fade)
    return c


def img_personal():
    c = Canvas(64, 64)
    badge(c, 2, 2, 60, rgb("#5a9ae8"), DEEP)
    inner = Canvas(64, 64)
    draw_person(inner, 14, 12, 36, WHITE)
    _paste_clipped(c, inner, circle(32, 32, 29))
    return c


def img_enterprise():
    c = Canvas(64, 64)
    badge(c, 2, 2, 60, rgb("#4fb2a8"), rgb("#1c6f79"))
    c.fill(rrect(20, 16, 44, 50, 1.5), WHITE)
    c.fill(rrect(14, 30, 22, 50, 1), with_alpha(WHITE, 0.8))
    c.fill(rrect(42, 26, 50, 50, 1), with_alpha(WHITE, 0.8))
    for row in range(4):
        for col in range(3):
            c.fill(rrect(24 + col * 6, 20 + row * 6, 28 + col * 6, 23.5 + row * 6, 0.5), rgb("#1c6f79"))
    c.fill(rrect(29, 44, 35, 50, 0.5), rgb("#1c6f79"))
    return c


def _paste_clipped(dst, src, clip):
    for y in range(dst.h):
        for x in range(dst.w):
            p = src.px[y * src.w + x]
            if p[3] > 0:
                cov = max(0.0, min(1.0, 0.5 - clip.sd(x + 0.5, y + 0.5)))
                dst._blend(y * dst.w + x, p, cov)


def img_help():
    c = Canvas(32, 32)
    badge(c, 1, 1, 30, rgb("#5a9ae8"), DEEP)
    mark_question(c, 1, 1, 30, WHITE)
    return c


def img_information():
    c = Canvas(32, 32)
    badge(c, 1, 1, 30, rgb("#5a9ae8"), DEEP)
    mark_info(c, 1, 1, 30, WHITE)
    return c


def img_tip(kind):
    c = Canvas(16, 16)
    if kind == 1:
        # a light bulb: a hint
        c.fill(circle(8, 6.5, 5.2), radial(7, 5, 6, rgb("#fff3b0"), rgb("#f2b619")))
        c.fill(rrect(5.6, 10.5, 10.4, 12.6, 0.8), rgb("#8a96a8"))
        c.fill(rrect(6.2, 12.8, 9.8, 14.6, 0.8), rgb("#5e6a7c"))
    else:
        badge(c, 0, 0, 16, rgb("#ffb347"), rgb("#e07b00"))
        mark_bang(c, 0, 0, 16, WHITE)
    return c


def box_pieces():
    """The nine pieces of the white content box, cut from one drawing so they fit."""
    src = Canvas(24, 24)
    src.fill(rrect(0, 0, 24, 24, 6), BORDER)
    src.fill(rrect(1, 1, 23, 23, 5), WHITE)
    src.fill(rrect(1, 1, 23, 3, 1), with_alpha(PALE, 1.0))
    return {
        "content_lt": crop(src, 0, 0, 8, 8), "content_t": crop(src, 8, 0, 8, 8), "content_rt": crop(src, 16, 0, 8, 8),
        "content_l": crop(src, 0, 8, 8, 8), "content_main": crop(src, 8, 8, 8, 8), "content_r": crop(src, 16, 8, 8, 8),
        "content_lb": crop(src, 0, 16, 8, 8), "content_b": crop(src, 8, 16, 8, 8), "content_rb": crop(src, 16, 16, 8, 8),
    }


def img_ad(n):
    hues = {1: (rgb("#2d70c8"), rgb("#67b7f0")), 2: (rgb("#1c6f79"), rgb("#6fd0b8")), 3: (rgb("#7a3fa8"), rgb("#e08ac0"))}
    c0, c1 = hues[n]
    c = Canvas(667, 80)
    c.fill(rrect(0, 0, 667, 80, 6), hgrad(0, 667, c0, c1))
    for i in range(6):
        c.fill(circle(420 + i * 52, 40 + (i % 2) * 18 - 9, 16 + i * 5), with_alpha(WHITE, 0.07 + 0.02 * i))
    c.fill(ellipse(120, 110, 260, 60), with_alpha(WHITE, 0.12))
    return c


def gif_loading():
    """A 16-pixel spinner: eight dots whose brightness runs round, on white."""
    levels = 15
    blue = rgb("#1f63c0")
    palette = [(255, 255, 255)] + [tuple(int(round((1 - t) * 255 + t * v * 255)) for v in blue[:3])
                                   for t in [(k + 1) / float(levels) for k in range(levels)]]
    frames = []
    for f in range(8):
        c = Canvas(16, 16)
        for i in range(8):
            a = math.radians(i * 45 - 90)
            bright = ((i - f) % 8) / 7.0
            c.fill(circle(8 + 5.4 * math.cos(a), 8 + 5.4 * math.sin(a), 1.7), with_alpha(blue, 0.2 + 0.8 * bright))
        idx = []
        for p in c.px:
            if p[3] < 0.08:
                idx.append(0)
            else:
                idx.append(1 + min(levels - 1, int(p[3] * levels)))
        frames.append((16, 16, idx))
    return gif_bytes(frames, palette, 0, 10)


def ico_logo():
    out = []
    for s in (16, 32):
        c = Canvas(s, s)
        emblem(c, 0, 0, s)
        out.append(c)
    return ico_bytes(out)


def all_images():
    """name -> (kind, object): 'png' with a Canvas, 'raw' with finished bytes."""
    imgs = {"bg.png": img_bg()}
    for name, draw in TOOLBAR:
        imgs["btn_%s_normal.png" % name] = img_toolbar(draw, False)
        imgs["btn_%s_hover.png" % name] = img_toolbar(draw, True)
    imgs["btn_check.png"] = img_button(rgb("#4a8fe6"), rgb("#1650a8"), rgb("#0e3f8a"))
    imgs["btn_fix.png"] = img_button(rgb("#ffb347"), rgb("#e0700a"), rgb("#b85a05"))
    imgs["tab_normal.png"] = img_tab(False)
    imgs["tab_select.png"] = img_tab(True)
    for kind, name in (("ok", "icon_ok"), ("warning", "icon_warning"), ("error", "icon_error"),
                       ("error_1", "icon_error_1"), ("star", "icon_star")):
        imgs[name + ".png"] = img_result(kind)
    for name in KEYS:
        imgs[name + ".png"] = img_keypic(name)
    imgs["computer.png"] = img_computer()
    imgs["usbkey.png"] = img_usbkey_icon()
    imgs["cert.png"] = img_cert()
    imgs["split_ukeycert.png"] = img_split()
    imgs["personal.png"] = img_personal()
    imgs["enterprise.png"] = img_enterprise()
    imgs["help.png"] = img_help()
    imgs["tipicon_01.png"] = img_tip(1)
    imgs["tipicon_02.png"] = img_tip(2)
    imgs["information.png"] = img_information()
    for name, piece in box_pieces().items():
        imgs[name + ".png"] = piece
    for n in (1, 2, 3):
        imgs["ad%d.png" % n] = img_ad(n)
    out = {name: png_bytes(c) for name, c in imgs.items()}
    out["loading.gif"] = gif_loading()
    out["logo_html.ico"] = ico_logo()
    return out


def same_picture(name, fresh, committed):
    if name.endswith(".png"):
        try:
            return png_pixels(fresh) == png_pixels(committed)
        except Exception:
            return False
    return fresh == committed


def main(argv):
    check = "--check" in argv
    images = all_images()
    stale = []
    for name in sorted(images):
        path = os.path.join(UI, name)
        if check:
            try:
                with open(path, "rb") as f:
                    committed = f.read()
            except OSError:
                committed = b""
            if not same_picture(name, images[name], committed):
                stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(images[name])
    if check:
        for name in stale:
            print("differs from its drawing: " + name)
        print("%d images, %d differ" % (len(images), len(stale)))
        return 1 if stale else 0
    print("wrote %d images" % len(images))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
