#!/usr/bin/env python3
"""Draws Keystead's icons and tree image strips as PNG files in src/resources/,
and the application icon at the installed sizes in data/icons/.

Pixel art made with the standard library only; run it again after changing a picture.
Each strip is a row of 16x16 cells whose index has the meaning given next to it.
Every picture is drawn twice: NAME.png, and NAME_2x.png with twice the pixels
for displays scaled by 2."""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "resources")

FONT = {  # 3x5 glyphs
    "!": ["010", "010", "010", "000", "010"], "?": ["110", "001", "010", "000", "010"],
    "i": ["010", "000", "010", "010", "010"], "X": ["101", "101", "010", "101", "101"],
    "K": ["101", "110", "100", "110", "101"], "S": ["011", "100", "010", "001", "110"],
    "V": ["101", "101", "101", "101", "010"], "A": ["010", "101", "111", "101", "101"],
    "N": ["101", "111", "111", "111", "101"], "T": ["111", "010", "010", "010", "010"],
    "R": ["110", "101", "110", "101", "101"], "E": ["111", "100", "110", "100", "111"],
    "L": ["100", "100", "100", "100", "111"], "Y": ["101", "101", "010", "010", "010"],
    "D": ["110", "101", "101", "101", "110"],
}


class Canvas:
    """A picture drawn in logical pixels; scale 2 draws the same shapes with twice
    the pixels in each direction (the images for a display scaled by 2)."""

    def __init__(self, w, h, scale=1):
        self.s = scale
        self.w, self.h = round(w * scale), round(h * scale)
        self.px = [[(0, 0, 0, 0)] * self.w for _ in range(self.h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c if len(c) == 4 else c + (255,)

    def rect(self, x0, y0, x1, y1, fill, border=None):
        s = self.s
        b = max(1, round(s))  # the border: one logical pixel
        left, top, right, bottom = round(x0 * s), round(y0 * s), round((x1 + 1) * s), round((y1 + 1) * s)
        for y in range(top, bottom):
            for x in range(left, right):
                edge = x < left + b or x >= right - b or y < top + b or y >= bottom - b
                self.set(x, y, border if (edge and border) else fill)

    def disc(self, cx, cy, r, fill, border=None):
        s = self.s
        for y in range(int((cy - r - 1) * s), int((cy + r + 2) * s)):
            for x in range(int((cx - r - 1) * s), int((cx + r + 2) * s)):
                # the pixel's centre in logical coordinates
                lx, ly = (x + 0.5) / s - 0.5, (y + 0.5) / s - 0.5
                d = ((lx - cx) ** 2 + (ly - cy) ** 2) ** 0.5
                if d <= r:
                    self.set(x, y, border if (border and d > r - 1) else fill)

    def line(self, x0, y0, x1, y1, c):
        s = self.s
        w = max(1, round(s))
        n = max(round(max(abs(x1 - x0), abs(y1 - y0), 1) * s), 1)
        for i in range(n + 1):
            x = round((x0 + (x1 - x0) * i / n) * s)
            y = round((y0 + (y1 - y0) * i / n) * s)
            for dy in range(w):
                for dx in range(w):
                    self.set(x + dx, y + dy, c)

    def text(self, x, y, s, c, scale=1):
        for ch in s:
            for row, bits in enumerate(FONT[ch]):
                for col, b in enumerate(bits):
                    if b == "1":
                        self.rect(x + col * scale, y + row * scale, x + col * scale + scale - 1,
                                  y + row * scale + scale - 1, c)
            x += 4 * scale

    def paste(self, other, ox):
        for y in range(other.h):
            for x in range(other.w):
                if other.px[y][x][3]:
                    self.set(round(ox * self.s) + x, y, other.px[y][x])

    def png(self, path):
        raw = b"".join(b"\0" + b"".join(struct.pack("BBBB", *p) for p in row) for row in self.px)
        def chunk(t, d):
            return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(data)


BLACK, WHITE = (30, 30, 30), (255, 255, 255)
GREY, DARK = (150, 150, 150), (70, 70, 80)
RED, GREEN, BLUE = (210, 40, 40), (40, 160, 60), (40, 90, 200)
GOLD, ORANGE, YELLOW = (220, 170, 30), (230, 120, 20), (245, 210, 60)


SCALE = 1   # set for each round of drawing: 1, then 2 for the "_2x" images


def cell():
    return Canvas(16, 16, SCALE)


def badge(c, ch, color):
    c.disc(11.5, 11.5, 4, color, WHITE)
    c.text(10, 9, ch, WHITE)


def reader(c, card=False):
    c.rect(1, 6, 14, 14, (90, 100, 120), BLACK)
    c.rect(3, 8, 12, 9, BLACK)
    if card:
        c.rect(4, 1, 11, 8, GOLD, (150, 110, 0))
        c.rect(6, 3, 8, 5, (255, 230, 120), (150, 110, 0))


def smartcard(c):
    c.rect(1, 3, 14, 12, GOLD, (150, 110, 0))
    c.rect(3, 5, 6, 8, (255, 230, 120), (150, 110, 0))
    c.line(8, 6, 12, 6, (150, 110, 0))
    c.line(8, 9, 12, 9, (150, 110, 0))


def gear(c, cx, cy, r, color):
    for dx, dy in ((0, -1), (0, 1), (-1, 0), (1, 0), (-0.7, -0.7), (0.7, 0.7), (-0.7, 0.7), (0.7, -0.7)):
        c.disc(cx + dx * r, cy + dy * r, 1.2, color)
    c.disc(cx, cy, r - 0.3, color)
    c.disc(cx, cy, r / 3, WHITE)


def info(c, color=BLUE):
    c.disc(7.5, 7.5, 6, color, WHITE)
    c.text(6, 5, "i", WHITE)


def bullet(c, color):
    c.disc(7.5, 7.5, 3, color, BLACK)


def folder(c):
    c.rect(0, 3, 6, 5, YELLOW, (160, 120, 0))
    c.rect(0, 5, 15, 14, YELLOW, (160, 120, 0))


def key(c, color, x=0, y=0):
    c.disc(x + 4.5, y + 8.5, 3.5, color, BLACK)
    c.disc(x + 4.5, y + 8.5, 1, WHITE)
    c.rect(x + 7, y + 8, x + 15, y + 9, color)
    c.rect(x + 12, y + 10, x + 13, y + 12, color)
    c.rect(x + 14, y + 10, x + 15, y + 11, color)


def certificate(c, x=0):
    c.rect(x + 1, 2, x + 14, 12, WHITE, DARK)
    c.line(x + 3, 4, x + 12, 4, GREY)
    c.line(x + 3, 6, x + 10, 6, GREY)
    c.disc(x + 10.5, 10.5, 2.5, RED)
    c.line(x + 9, 13, x + 9, 15, RED)
    c.line(x + 12, 13, x + 12, 15, RED)


def document(c, x=0):
    c.rect(x + 3, 1, x + 12, 14, WHITE, DARK)
    for y in (4, 6, 8, 10, 12):
        c.line(x + 5, y, x + 10, y, GREY)


def arrow(c):
    c.line(1, 13, 6, 13, BLUE)
    c.line(4, 11, 6, 13, BLUE)
    c.line(4, 15, 6, 13, BLUE)


def out(name):
    return os.path.join(OUT, name + ("_2x" if SCALE == 2 else "") + ".png")


def strip(cells, name):
    s = Canvas(16 * len(cells), 16, SCALE)
    for i, c in enumerate(cells):
        s.paste(c, 16 * i)
    s.png(out(name))


def slots():
    cells = [cell() for _ in range(13)]
    c = cells[0]  # root: a rack of slots
    c.rect(2, 1, 13, 14, (90, 100, 120), BLACK)
    for y in (4, 8, 12):
        c.line(4, y, 11, y, BLACK)
    reader(cells[1])                                        # 1 slot without token
    reader(cells[2]); badge(cells[2], "X", RED)             # 2 slot information unreadable
    reader(cells[3], True); cells[3].disc(12.5, 12.5, 2, GREEN, WHITE)  # 3 slot with token
    reader(cells[4], True); badge(cells[4], "!", RED)       # 4 token information unreadable
    reader(cells[5], True); badge(cells[5], "?", ORANGE)    # 5 token not recognized
    info(cells[6])                                          # 6 information line
    smartcard(cells[7])                                     # 7 token
    smartcard(cells[8]); badge(cells[8], "X", RED)          # 8 token error
    smartcard(cells[9]); badge(cells[9], "?", ORANGE)       # 9 token not recognized
    gear(cells[10], 5.5, 5.5, 3.5, DARK); gear(cells[10], 11, 11, 3, GREY)  # 10 mechanisms
    gear(cells[11], 7.5, 7.5, 4.5, ORANGE)                  # 11 mechanism
    bullet(cells[12], GREY)                                 # 12 line under a mechanism
    strip(cells, "slotsImgList")


def sessions():
    cells = [cell(), cell()]
    info(cells[0])                                          # 0 information line
    c = cells[1]                                            # 1 session: two linked ends
    c.disc(4.5, 7.5, 3.5, GREEN, BLACK)
    c.disc(11.5, 7.5, 3.5, GREEN, BLACK)
    c.rect(5, 7, 10, 8, BLACK)
    strip(cells, "sessionsImgList")


def objects():
    cells = [cell() for _ in range(19)]
    c = cells[0]                                            # 0 warning sign
    for y in range(1, 15):
        half = (y - 1) // 2
        c.line(7 - half, y, 8 + half, y, YELLOW)
    c.line(1, 14, 14, 14, BLACK)
    c.text(6, 5, "!", BLACK)
    cells[1].disc(7.5, 7.5, 7, RED, BLACK); cells[1].text(6, 5, "X", WHITE)  # 1 error
    folder(cells[2]); cells[2].disc(10.5, 10.5, 2.5, RED)   # 2 certificates folder
    certificate(cells[3])                                   # 3 certificate
    bullet(cells[4], RED)                                   # 4 certificate attribute
    folder(cells[5]); key(cells[5], GREEN, 0, 2)            # 5 public keys folder
    key(cells[6], GREEN)                                    # 6 public key
    bullet(cells[7], GREEN)                                 # 7 public key attribute
    folder(cells[8]); key(cells[8], RED, 0, 2)              # 8 private keys folder
    key(cells[9], RED)                                      # 9 private key
    bullet(cells[10], (180, 60, 60))                        # 10 private key attribute
    folder(cells[11]); cells[11].rect(5, 7, 11, 13, WHITE, DARK)  # 11 data objects folder
    document(cells[12])                                     # 12 data object
    bullet(cells[13], GREY)                                 # 13 data object attribute
    folder(cells[14]); key(cells[14], GOLD, 0, 2)           # 14 secret keys folder
    key(cells[15], GOLD)                                    # 15 secret key
    bullet(cells[16], GOLD)                                 # 16 secret key attribute
    key(cells[17], GREEN, 0, -4); arrow(cells[17])          # 17 link to a public key
    key(cells[18], RED, 0, -4); arrow(cells[18])            # 18 link to a private key
    strip(cells, "objectsImgList")


def icon_picture(scale):
    """The application icon, 32 logical pixels wide."""
    c = Canvas(32, 32, scale)
    c.rect(1, 5, 30, 26, GOLD, (150, 110, 0))
    c.rect(4, 9, 11, 16, (255, 230, 120), (150, 110, 0))
    c.disc(19.5, 15.5, 5, BLUE, BLACK)
    c.disc(19.5, 15.5, 1.5, WHITE)
    c.rect(18, 20, 21, 29, BLUE, BLACK)
    c.rect(21, 24, 24, 25, BLUE, BLACK)
    return c


def icon():
    icon_picture(SCALE).png(out("SlotwiseIcon"))


def logo():
    c = Canvas(140, 40, SCALE)
    c.rect(0, 0, 139, 39, (245, 245, 250), DARK)
    key(c, BLUE, 4, 12)
    c.text(30, 10, "VANTREL", (40, 60, 120), 4)
    c.png(out("VantrelLogo"))


ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "icons")


def installed_icons():
    """The application icon at the sizes of the desktop's icon theme (hicolor)."""
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        folder = os.path.join(ICONS, "%dx%d" % (size, size))
        os.makedirs(folder, exist_ok=True)
        icon_picture(size / 32).png(os.path.join(folder, "keystead.png"))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for SCALE in (1, 2):
        slots(); sessions(); objects(); icon(); logo()
    installed_icons()
