#!/usr/bin/python3
"""Draws the program's own pictures and builds the delivered picture database.

  make_pictures.py database OUT.sqlite PNG_DIR DECIPHER_TOOL ENCIPHERED_KEY
      Draws the four gift-card backgrounds (most valuable tier first) and the
      three guard frames (levels 1, 2, 3), writes them as PNG files into
      PNG_DIR and builds the SQLCipher file OUT.sqlite, holding the tables
      backGroundImgs and guardImgs (Base64 of the PNG files, in that row
      order). Its key is what DECIPHER_TOOL prints for ENCIPHERED_KEY; it
      reaches the `sqlcipher` shell through a pipe only.

  make_pictures.py icon DIR
      Draws the window icon as DIR/icon.png and DIR/icon.ico.

Only the standard library is used; every picture is drawn here.
"""
import base64
import math
import os
import struct
import subprocess
import sys
import zlib


def png_bytes(width, height, pixels):
    """pixels: bytearray of RGBA rows (non-premultiplied)."""
    raw = bytearray()
    stride = width * 4
    for y in range(height):
        raw.append(0)
        raw += pixels[y * stride:(y + 1) * stride]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def coverage(distance):
    """Anti-aliased coverage of a point at a signed distance (negative inside)."""
    return clamp(0.5 - distance)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def rounded_box_distance(x, y, w, h, r):
    qx = abs(x - w / 2) - (w / 2 - r)
    qy = abs(y - h / 2) - (h / 2 - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


# Card backgrounds by value tier: (left colour, right colour, edge colour).
BACKGROUND_TIERS = [
    ((0.96, 0.62, 0.10), (0.85, 0.20, 0.35), (1.00, 0.90, 0.55)),  # 1,000,000 and more
    ((0.55, 0.25, 0.85), (0.90, 0.30, 0.65), (0.95, 0.75, 1.00)),  # 100,000 to 999,999
    ((0.15, 0.45, 0.90), (0.35, 0.75, 0.95), (0.75, 0.90, 1.00)),  # 50,000 to 99,999
    ((0.20, 0.28, 0.38), (0.30, 0.45, 0.55), (0.65, 0.75, 0.80)),  # below 50,000
]


def draw_background(colours, width=800, height=200):
    left, right, edge = colours
    radius = height * 0.22
    border = 4.0
    pixels = bytearray(width * height * 4)
    for y in range(height):
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            d = rounded_box_distance(px, py, width, height, radius)
            alpha = coverage(d)
            if alpha <= 0.0:
                continue
            colour = mix(left, right, px / width)
            # soft diagonal bands and a light top sheen
            band = 0.5 + 0.5 * math.sin((px + py * 1.6) / 38.0)
            colour = mix(colour, (1.0, 1.0, 1.0), 0.06 * band + 0.18 * clamp(1.0 - py / (height * 0.55)) ** 2)
            # bright rim along the edge
            rim = clamp(1.0 - abs(d + border / 2) / (border / 2))
            colour = mix(colour, edge, rim)
            a = alpha * (0.88 if rim < 0.5 else 1.0)
            o = (y * width + x) * 4
            pixels[o:o + 4] = bytes((int(colour[0] * 255), int(colour[1] * 255), int(colour[2] * 255), int(a * 255)))
    return png_bytes(width, height, pixels)


# Guard frames by level 1, 2, 3: (ring inner colour, ring outer colour, gem colour).
GUARD_LEVELS = [
    ((1.00, 0.80, 0.25), (0.85, 0.25, 0.10), (1.00, 0.35, 0.30)),
    ((0.85, 0.55, 1.00), (0.45, 0.15, 0.75), (0.95, 0.70, 1.00)),
    ((0.45, 0.80, 1.00), (0.10, 0.35, 0.80), (0.60, 0.95, 1.00)),
]


def draw_guard_frame(colours, level, size=240):
    inner, outer, gem = colours
    centre = size / 2
    r_out = size * 0.47
    r_in = size * 0.41  # the avatar (21/24 of the frame) shows through the hole
    gems = 3 if level == 1 else 2 if level == 2 else 1
    gem_spots = [(-math.pi / 2 + (i - (gems - 1) / 2) * 0.42) for i in range(gems)]
    gem_radius = size * 0.055
    pixels = bytearray(size * size * 4)
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5 - centre, y + 0.5 - centre
            r = math.hypot(px, py)
            ring_d = max(r - r_out, r_in - r)
            ring_a = coverage(ring_d)
            colour = mix(inner, outer, clamp((r - r_in) / (r_out - r_in)))
            shine = 0.5 + 0.5 * math.cos(math.atan2(py, px) * 6)
            colour = mix(colour, (1.0, 1.0, 1.0), 0.25 * shine)
            a = ring_a
            for angle in gem_spots:
                gx = centre * 0 + math.cos(angle) * (r_in + r_out) / 2
                gy = math.sin(angle) * (r_in + r_out) / 2
                # diamond-shaped gem
                gd = (abs(px - gx) + abs(py - gy)) / math.sqrt(2) - gem_radius
                ga = coverage(gd)
                if ga > 0.0:
                    colour = mix(colour, gem, ga) if a > 0 else gem
                    a = max(a, ga)
            if a <= 0.0:
                continue
            o = (y * size + x) * 4
            pixels[o:o + 4] = bytes((int(colour[0] * 255), int(colour[1] * 255), int(colour[2] * 255), int(a * 255)))
    return png_bytes(size, size, pixels)


def draw_icon(size=256):
    centre = size / 2
    pixels = bytearray(size * size * 4)
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            d = rounded_box_distance(px, py, size, size, size * 0.22)
            a = coverage(d)
            if a <= 0.0:
                continue
            colour = mix((0.98, 0.45, 0.60), (0.35, 0.55, 0.98), (px + py) / (2 * size))
            # a white gift box: body, lid and ribbon
            bx, by = px - centre, py - centre
            body = max(abs(bx) - size * 0.26, abs(by - size * 0.08) - size * 0.2)
            lid = max(abs(bx) - size * 0.31, abs(by + size * 0.16) - size * 0.06)
            ribbon = abs(bx) - size * 0.045
            box = min(body, lid)
            inside_box = coverage(box)
            if inside_box > 0.0:
                white = (1.0, 1.0, 1.0)
                colour = mix(colour, white, inside_box * (1.0 if ribbon > 0 else 0.55))
            o = (y * size + x) * 4
            pixels[o:o + 4] = bytes((int(colour[0] * 255), int(colour[1] * 255), int(colour[2] * 255), int(a * 255)))
    return png_bytes(size, size, pixels)


def ico_from_png(png, size):
    # An ICO file holding one PNG-compressed image (valid since Windows Vista).
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), 6 + 16)
    return header + entry + png


def sql_text(value):
    return "'" + value.replace("'", "''") + "'"


def build_database(out_path, png_dir, key):
    os.makedirs(png_dir, exist_ok=True)
    backgrounds = [draw_background(c) for c in BACKGROUND_TIERS]
    guards = [draw_guard_frame(c, level + 1) for level, c in enumerate(GUARD_LEVELS)]
    for i, png in enumerate(backgrounds):
        with open(os.path.join(png_dir, "background%d.png" % i), "wb") as f:
            f.write(png)
    for i, png in enumerate(guards):
        with open(os.path.join(png_dir, "guard%d.png" % (i + 1)), "wb") as f:
            f.write(png)

    lines = ["PRAGMA key = %s;" % sql_text(key),
             "BEGIN;",
             "CREATE TABLE backGroundImgs (id INTEGER PRIMARY KEY, imageBase64 TEXT);",
             "CREATE TABLE guardImgs (id INTEGER PRIMARY KEY, imageBase64 TEXT);"]
    for table, pictures in (("backGroundImgs", backgrounds), ("guardImgs", guards)):
        for picture in pictures:
            lines.append("INSERT INTO %s (imageBase64) VALUES (%s);"
                         % (table, sql_text(base64.b64encode(picture).decode("ascii"))))
    lines.append("COMMIT;")

    partial = out_path + ".partial"
    if os.path.exists(partial):
        os.remove(partial)
    subprocess.run(["sqlcipher", partial], input="\n".join(lines) + "\n", text=True, check=True,
                   stdout=subprocess.DEVNULL)
    os.replace(partial, out_path)


def main(argv):
    if len(argv) == 6 and argv[1] == "database":
        key = subprocess.run([argv[4], argv[5]], check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")
        build_database(argv[2], argv[3], key)
        return 0
    if len(argv) == 3 and argv[1] == "icon":
        png = draw_icon()
        with open(os.path.join(argv[2], "icon.png"), "wb") as f:
            f.write(png)
        with open(os.path.join(argv[2], "icon.ico"), "wb") as f:
            f.write(ico_from_png(png, 256))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
