"""Drawing kit shared by the icon scripts: 16x16 RGBA pictures, the palette, a page
outline and a PNG writer for a strip of pictures. Standard library only."""
import struct
import zlib

S = 16

T = (0, 0, 0, 0)
INK = (64, 64, 72, 255)
PAPER = (252, 252, 248, 255)
BLUE = (52, 110, 200, 255)
LBLUE = (150, 190, 240, 255)
GREEN = (70, 160, 80, 255)
YELLOW = (240, 200, 70, 255)
DYELLOW = (190, 145, 40, 255)
RED = (205, 60, 55, 255)
GREY = (150, 150, 155, 255)
LGREY = (215, 215, 220, 255)
BROWN = (160, 110, 60, 255)
ORANGE = (235, 140, 50, 255)
PURPLE = (130, 80, 170, 255)


class Icon:
    def __init__(self):
        self.px = [[T] * S for _ in range(S)]

    def set(self, x, y, c):
        if 0 <= x < S and 0 <= y < S:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def rect(self, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1):
            self.set(x, y0, c)
            self.set(x, y1, c)
        for y in range(y0, y1 + 1):
            self.set(x0, y, c)
            self.set(x1, y, c)

    def box(self, x0, y0, x1, y1, fill, edge=INK):
        self.fill(x0, y0, x1, y1, fill)
        self.rect(x0, y0, x1, y1, edge)

    def line(self, x0, y0, x1, y1, c):
        n = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(n + 1):
            self.set(round(x0 + (x1 - x0) * i / n), round(y0 + (y1 - y0) * i / n), c)

    def disc(self, cx, cy, r, c, edge=None):
        for y in range(S):
            for x in range(S):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if d <= r * r:
                    self.set(x, y, c)
                if edge and r * r - 2 * r < d <= r * r:
                    self.set(x, y, edge)


def page(ic, fill=PAPER):
    ic.box(3, 1, 12, 14, fill)
    ic.fill(10, 1, 12, 3, T)
    ic.line(9, 1, 12, 4, INK)
    ic.line(9, 1, 9, 4, INK)
    ic.line(9, 4, 12, 4, INK)


def png(width, height, rows):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_strip(out, draw, count):
    """Draws pictures 0..count-1 and writes them side by side as one PNG."""
    icons = [draw(i) for i in range(count)]
    rows = [[px for ic in icons for px in ic.px[y]] for y in range(S)]
    with open(out, "wb") as f:
        f.write(png(S * count, S, rows))
