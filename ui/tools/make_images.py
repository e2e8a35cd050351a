#!/usr/bin/env python3
"""Renders every picture the program carries from its SVG source.

    make_images.py            write the pictures
    make_images.py --check    fail when a committed picture differs from a fresh rendering

The sources are ui/art/*.svg for the pages and res/Concierge.svg for the program's
icon. A plain SVG becomes the PNG of its name at its own size (ui/art/bg.svg gives
ui/bg.png). An SVG with <view> elements is a sheet drawn at one user unit a pixel:
each view is a part cut out at its viewBox, and the part is the PNG named by the view's
id (ui/art/content.svg holds the nine pieces of the content box), or, for the sheets
named below, a frame of an animated GIF or an image of an icon.

Rendering is by Debian's standard tools, which tools/setup.sh installs: rsvg-convert
(librsvg2-bin) for every picture, icotool (icoutils) for the icons and ImageMagick for
the animated GIF and for reading pictures back. The pictures are committed, so that a
build needs none of these tools; the check compares what the pictures show (size,
frames, icon images and every pixel), not the encoders' bytes. Another release of
librsvg may shade an edge pixel differently: render with the Debian 12 packages.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UI = os.path.join(ROOT, "ui")
ART = os.path.join(UI, "art")
RES = os.path.join(ROOT, "res")
SVG = "{http://www.w3.org/2000/svg}"

# Sheets whose views are the frames of an animation (each shown for the delay, in
# hundredths of a second, for ever) or the images of an icon, in document order.
ANIMATIONS = {"loading.svg": ("loading.gif", 10)}
ICONS = {"logo_html.svg": "logo_html.ico"}
# The program's icon is one drawing, scaled to each size the icon holds.
PROGRAM_ICON = ("Concierge.svg", "Concierge.ico", (16, 32, 48))

PICTURE_EXT = (".png", ".gif", ".ico")
TOOLS = (("rsvg-convert", "librsvg2-bin"), ("icotool", "icoutils"), ("convert", "imagemagick"),
         ("identify", "imagemagick"))


class Failure(Exception):
    pass


def run(args, text=False):
    try:
        return subprocess.run(args, check=True, capture_output=True, text=text).stdout
    except subprocess.CalledProcessError as e:
        err = e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else e.stderr
        raise Failure("%s failed: %s" % (" ".join(args), err.strip()))


def number(value, what):
    try:
        return float(value)
    except (TypeError, ValueError):
        raise Failure("%s: %r is not a plain number of pixels" % (what, value))


def views(path):
    """The sheet's parts as (id, x, y, width, height), in document order."""
    root = ET.parse(path).getroot()
    name = os.path.basename(path)
    found = []
    for v in root.iter(SVG + "view"):
        box = (v.get("viewBox") or "").replace(",", " ").split()
        if not v.get("id") or len(box) != 4:
            raise Failure("%s: a view needs an id and a viewBox" % name)
        found.append((v.get("id"),) + tuple(number(b, name) for b in box))
    if found:
        w, h = number(root.get("width"), name), number(root.get("height"), name)
        box = [number(b, name) for b in (root.get("viewBox") or "").replace(",", " ").split()]
        if box != [0.0, 0.0, w, h]:
            raise Failure("%s: a sheet is drawn at one unit a pixel (viewBox \"0 0 width height\")" % name)
    return found


def render(svg, out, part=None, size=None):
    args = ["rsvg-convert", "--output=" + out]
    if part:
        _, x, y, w, h = part
        args += ["--page-width=%g" % w, "--page-height=%g" % h, "--left=%g" % -x, "--top=%g" % -y]
    if size:
        args += ["--width=%d" % size, "--height=%d" % size]
    run(args + [svg])


def gif(frames, delay, out, scratch):
    """A GIF pixel is shown or not: edges are blended onto white, the page behind the
    spinner, and what is covered less than 8% becomes transparent."""
    matted = []
    for i, frame in enumerate(frames):
        m = os.path.join(scratch, "matted%d.png" % i)
        run(["convert", frame, "(", "-clone", "0", "-background", "white", "-alpha", "remove", "-alpha", "off", ")",
             "(", "-clone", "0", "-alpha", "extract", "-threshold", "8%", ")", "-delete", "0",
             "-alpha", "off", "-compose", "CopyOpacity", "-composite", m])
        matted.append(m)
    run(["convert", "-delay", str(delay), "-dispose", "Background", "-loop", "0"] + matted + [out])


def ico(images, out):
    run(["icotool", "--create", "--output=" + out] + images)


def render_all(out_ui, out_res, scratch):
    """Renders every picture into out_ui and out_res; returns their paths there."""
    written = []
    for name in sorted(os.listdir(ART)):
        if not name.endswith(".svg"):
            continue
        svg = os.path.join(ART, name)
        parts = views(svg)
        if not parts:
            out = os.path.join(out_ui, name[:-4] + ".png")
            render(svg, out)
            written.append(out)
            continue
        pngs = []
        for part in parts:
            png = os.path.join(scratch if name in ANIMATIONS or name in ICONS else out_ui, part[0] + ".png")
            render(svg, png, part=part)
            pngs.append(png)
        if name in ANIMATIONS:
            target, delay = ANIMATIONS[name]
            gif(pngs, delay, os.path.join(out_ui, target), scratch)
            written.append(os.path.join(out_ui, target))
        elif name in ICONS:
            ico(pngs, os.path.join(out_ui, ICONS[name]))
            written.append(os.path.join(out_ui, ICONS[name]))
        else:
            written += pngs
    source, target, sizes = PROGRAM_ICON
    pngs = []
    for s in sizes:
        png = os.path.join(scratch, "program%d.png" % s)
        render(os.path.join(RES, source), png, size=s)
        pngs.append(png)
    ico(pngs, os.path.join(out_res, target))
    written.append(os.path.join(out_res, target))
    return written


# --- what a picture shows -----------------------------------------------------------

def pixels(path):
    """Width, height and RGBA bytes of every frame, with fully transparent pixels alike."""
    frames = run(["identify", "-format", "%w %h %T %D\n", path], text=True).split("\n")
    frames = [f.split() for f in frames if f]
    raw = bytearray(run(["convert", path, "-coalesce", "-depth", "8", "rgba:-"]))
    for i in range(0, len(raw), 4):
        if raw[i + 3] == 0:
            raw[i:i + 3] = b"\0\0\0"
    return frames, bytes(raw)


def shows(path, scratch):
    """A description of the picture that two renderings of one source share."""
    if path.endswith(".ico"):
        listing = run(["icotool", "--list", path], text=True).split()
        folder = tempfile.mkdtemp(dir=scratch)
        run(["icotool", "--extract", "--output=" + folder, path])
        images = [pixels(os.path.join(folder, n)) for n in sorted(os.listdir(folder))]
        return listing, images
    if path.endswith(".gif"):
        info = run(["identify", "-verbose", path + "[0]"], text=True)
        loops = [ln.split(":")[1].strip() for ln in info.splitlines() if ln.strip().startswith("Iterations:")]
        return loops, pixels(path)
    return pixels(path)


def main(argv):
    check = "--check" in argv
    missing = ["%s (Debian package %s)" % (t, p) for t, p in TOOLS if not shutil.which(t)]
    if missing:
        print("make_images: missing " + ", ".join(missing) + "; tools/setup.sh installs them", file=sys.stderr)
        return 1
    scratch = tempfile.mkdtemp(prefix="concierge-art-")
    try:
        if not check:
            written = render_all(UI, RES, scratch)
            print("wrote %d pictures" % len(written))
            return 0
        fresh_ui, fresh_res = os.path.join(scratch, "ui"), os.path.join(scratch, "res")
        os.mkdir(fresh_ui)
        os.mkdir(fresh_res)
        fresh = render_all(fresh_ui, fresh_res, scratch)
        problems = []
        for path in fresh:
            committed = os.path.join(RES if path.startswith(fresh_res) else UI, os.path.basename(path))
            if not os.path.exists(committed):
                problems.append("not committed: " + os.path.relpath(committed, ROOT))
            elif shows(path, scratch) != shows(committed, scratch):
                problems.append("differs from its source: " + os.path.relpath(committed, ROOT))
        names = set(os.path.basename(p) for p in fresh if not p.startswith(fresh_res))
        for name in sorted(os.listdir(UI)):
            if name.endswith(PICTURE_EXT) and name not in names:
                problems.append("has no source in ui/art: ui/" + name)
        for p in problems:
            print(p)
        print("%d pictures, %d problems" % (len(fresh), len(problems)))
        return 1 if problems else 0
    except Failure as e:
        print("make_images: " + str(e), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
