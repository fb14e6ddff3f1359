#!/usr/bin/env python3
"""Draws vantor's icons and writes them with the C++ tables made from them.

The motif: the outline of a rounded window with a smaller solid card
floating over its upper-right corner. The application icons put it in white
on an indigo rounded square; the tray icon is the bare black shape on a
transparent ground (panels tint it by its alpha).

Run from anywhere:  python3 config/icons/generate_icons.py
Writes, beside this script: 32x32.png, 128x128.png, 128x128@2x.png,
icon.ico, icon.icns, tray.png; the desktop theme's further sizes 16x16.png,
22x22.png, 24x24.png, 48x48.png, 64x64.png and the scalable icon.svg (the
same shapes as vectors); and config/src/default_icon.inc (the 32 x 32
icon's RGBA bytes) and src/tray/src/tray_icon.inc (tray.png's bytes). The
outputs are committed; rerun after changing the artwork.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

SS = 8  # supersampling per axis


def rounded_rect_cover(x, y, rect, r):
    """True when point (x, y) lies inside the rounded rectangle."""
    x0, y0, x1, y1 = rect
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inset(rect, d):
    return (rect[0] + d, rect[1] + d, rect[2] - d, rect[3] - d)


def coverage(w, h, inside):
    """Per-pixel coverage (0..1) of the predicate inside(x, y)."""
    out = []
    for py in range(h):
        row = []
        for px in range(w):
            n = 0
            for sy in range(SS):
                for sx in range(SS):
                    if inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS):
                        n += 1
            row.append(n / (SS * SS))
        out.append(row)
    return out


def motif(s, ox, oy, window, card, stroke, gap, rw, rc):
    """Predicate of the motif scaled by s and moved by (ox, oy)."""
    win = tuple(v * s for v in window)
    crd = tuple(v * s for v in card)
    st, gp, rws, rcs = stroke * s, gap * s, rw * s, rc * s
    inner = inset(win, st)
    halo = inset(crd, -gp)

    def inside(x, y):
        x -= ox
        y -= oy
        if rounded_rect_cover(x, y, crd, rcs):
            return True
        if rounded_rect_cover(x, y, halo, rcs + gp):
            return False
        return rounded_rect_cover(x, y, win, rws) and not rounded_rect_cover(
            x, y, inner, max(rws - st, 0.0))

    return inside


# Geometry on a 44 x 38 grid (the tray icon's own size).
WINDOW = (2.0, 9.0, 35.0, 36.0)
CARD = (20.0, 2.0, 42.0, 19.0)
STROKE, GAP, R_WINDOW, R_CARD = 3.0, 2.0, 5.0, 4.0


def tray_rgba():
    w, h = 44, 38
    cov = coverage(w, h, motif(1.0, 0, 0, WINDOW, CARD, STROKE, GAP, R_WINDOW, R_CARD))
    return w, h, bytes(b for row in cov for a in row for b in (0, 0, 0, round(a * 255)))


def app_rgba(size):
    bg = (79, 70, 229)  # indigo
    fg = (255, 255, 255)
    u = size / 32.0
    back = (0.5 * u, 0.5 * u, size - 0.5 * u, size - 0.5 * u)
    back_cov = coverage(size, size, lambda x, y: rounded_rect_cover(x, y, back, 7 * u))
    # The 44 x 38 motif fitted into the middle 70 % of the square.
    s = size * 0.7 / 44.0
    ox = (size - 44 * s) / 2
    oy = (size - 38 * s) / 2
    fg_cov = coverage(size, size, motif(s, ox, oy, WINDOW, CARD, STROKE, GAP, R_WINDOW, R_CARD))
    out = bytearray()
    for y in range(size):
        for x in range(size):
            a_bg, a_fg = back_cov[y][x], fg_cov[y][x]
            a_fg = min(a_fg, a_bg)
            rgb = [bg[i] * (1 - a_fg) + fg[i] * a_fg if a_bg else 0 for i in range(3)]
            out += bytes((round(rgb[0]), round(rgb[1]), round(rgb[2]), round(a_bg * 255)))
    return bytes(out)


def rounded_rect_path(rect, r):
    x0, y0, x1, y1 = rect
    f = lambda v: ("%.4f" % v).rstrip("0").rstrip(".")
    return ("M%s %s H%s A%s %s 0 0 1 %s %s V%s A%s %s 0 0 1 %s %s H%s A%s %s 0 0 1 %s %s V%s A%s %s 0 0 1 %s %sZ"
            % tuple(map(f, (x0 + r, y0, x1 - r, r, r, x1, y0 + r, y1 - r, r, r, x1 - r, y1,
                            x0 + r, r, r, x0, y1 - r, y0 + r, r, r, x0 + r, y0))))


def app_svg():
    """The application icon as vectors, on a 32-unit grid: the shapes that
    app_rgba samples, so a renderer gives the same picture at any size."""
    f = lambda v: ("%.5f" % v).rstrip("0").rstrip(".")
    size, u = 32.0, 1.0
    s = size * 0.7 / 44.0
    ox, oy = (size - 44 * s) / 2, (size - 38 * s) / 2
    halo = inset(CARD, -GAP)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">\n'
        '  <defs>\n'
        '    <mask id="halo" maskUnits="userSpaceOnUse" x="0" y="0" width="44" height="38">\n'
        '      <rect width="44" height="38" fill="#fff"/>\n'
        '      <path d="%s" fill="#000"/>\n'
        '    </mask>\n'
        '  </defs>\n'
        '  <path d="%s" fill="#4f46e5"/>\n'
        '  <g transform="translate(%s %s) scale(%s)" fill="#fff">\n'
        '    <path d="%s %s" fill-rule="evenodd" mask="url(#halo)"/>\n'
        '    <path d="%s"/>\n'
        '  </g>\n'
        '</svg>\n'
    ) % (rounded_rect_path(halo, R_CARD + GAP),
         rounded_rect_path((0.5 * u, 0.5 * u, size - 0.5 * u, size - 0.5 * u), 7 * u),
         f(ox), f(oy), f(s),
         rounded_rect_path(WINDOW, R_WINDOW),
         rounded_rect_path(inset(WINDOW, STROKE), max(R_WINDOW - STROKE, 0.0)),
         rounded_rect_path(CARD, R_CARD))


def png(w, h, rgba):
    def chunk(tag, data):
        c = tag + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes); PNG-compressed ICO entries."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        d = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", d, d, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return head + entries + blobs


def icns(images):
    """images: list of (OSType, png bytes)."""
    body = b"".join(t + struct.pack(">I", 8 + len(d)) + d for t, d in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def c_array(data, per_line=16):
    lines = []
    for i in range(0, len(data), per_line):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + per_line]) + ",")
    return "\n".join(lines)


def write(path, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode) as f:
        f.write(data)


def main():
    apps = {s: app_rgba(s) for s in (32, 128, 256)}
    pngs = {s: png(s, s, apps[s]) for s in apps}
    write(os.path.join(HERE, "32x32.png"), pngs[32])
    write(os.path.join(HERE, "128x128.png"), pngs[128])
    write(os.path.join(HERE, "128x128@2x.png"), pngs[256])
    write(os.path.join(HERE, "icon.ico"), ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]))
    write(os.path.join(HERE, "icon.icns"), icns([(b"icp5", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]))
    # The desktop icon theme's sizes (256 is 128x128@2x.png).
    for size in (16, 22, 24, 48, 64):
        write(os.path.join(HERE, "%dx%d.png" % (size, size)), png(size, size, app_rgba(size)))
    write(os.path.join(HERE, "icon.svg"), app_svg())
    tw, th, trgba = tray_rgba()
    tray_png = png(tw, th, trgba)
    write(os.path.join(HERE, "tray.png"), tray_png)

    note = "// Generated by config/icons/generate_icons.py; do not edit.\n"
    write(os.path.join(ROOT, "config", "src", "default_icon.inc"),
          note + "// The 32 x 32 application icon (icons/32x32.png) as RGBA rows, top to bottom.\n"
          + c_array(apps[32]) + "\n")
    write(os.path.join(ROOT, "src", "tray", "src", "tray_icon.inc"),
          note + "// The tray icon, 44 x 38 RGBA PNG (config/icons/tray.png).\n"
          + c_array(tray_png) + "\n")


if __name__ == "__main__":
    main()
