#!/usr/bin/env python3
"""Draws the editor icons, a strip of 16x16 pictures, into ImgLstEdtr.png.

The rich-text frame's actions and popup menu take their pictures from this strip by
index (the editor manager's image list "ImgLstEdtr"):
  0 new, 1 open, 2 save, 3 print, 4 print preview, 5 cut, 6 copy, 7 paste, 8 undo,
  9 redo, 10 find, 11 replace, 12 bold, 13 italic, 14 underline, 15 strike-out,
  16 text colour, 17 background colour, 18 align left, 19 centre, 20 align right,
  21 justify, 22 bullets, 23 numbering, 24 indent, 25 outdent, 26 insert picture,
  27 insert table, 28 hyperlink, 29 format painter, 30 format painter (disabled, the
  icon after the painter's), 31 insert date and time, 32 paste node link,
  33 cut as child node.
The two colour icons keep rows 12 to 15 free: the editor manager draws the chosen
colour there as a bar from (1, 12) to (15, 16).

Standard library only: python3 make_editor_icons.py [output.png]
"""
import sys

from iconkit import (BLUE, BROWN, DYELLOW, GREEN, GREY, INK, LBLUE, LGREY, ORANGE, PAPER, RED,
                     S, T, YELLOW, Icon, page, write_strip)

COUNT = 34



GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
}


def glyph(ic, ch, x0, y0, c, slant=False):
    for dy, row in enumerate(GLYPHS[ch]):
        shift = (3 - dy // 2) if slant else 0
        for dx, bit in enumerate(row):
            if bit == "1":
                ic.set(x0 + dx + shift, y0 + dy, c)
                ic.set(x0 + dx + shift + 1, y0 + dy, c)


def lines(ic, rows, x0, x1s, c=INK):
    for y, x1 in zip(rows, x1s):
        ic.line(x0, y, x1, y, c)


def arrow(ic, x0, x1, y, c, left):
    ic.line(x0, y, x1, y, c)
    tip = x0 if left else x1
    d = 1 if left else -1
    ic.line(tip, y, tip + 3 * d, y - 3, c)
    ic.line(tip, y, tip + 3 * d, y + 3, c)


def draw(index):
    ic = Icon()
    if index == 0:
        page(ic)
    elif index == 1:
        ic.box(1, 4, 14, 13, YELLOW, DYELLOW)
        ic.box(1, 2, 6, 4, YELLOW, DYELLOW)
        ic.line(4, 8, 15, 8, DYELLOW)
    elif index == 2:
        ic.box(1, 1, 14, 14, BLUE)
        ic.box(4, 1, 11, 6, PAPER)
        ic.box(4, 10, 11, 14, LGREY)
    elif index in (3, 4):
        ic.box(1, 6, 14, 12, LGREY)
        ic.box(4, 1, 11, 6, PAPER)
        ic.box(4, 11, 11, 15, PAPER)
        if index == 4:
            ic.disc(11, 11, 3, PAPER, BLUE)
            ic.line(13, 13, 15, 15, BLUE)
    elif index == 5:
        ic.disc(4, 12, 2.5, T, INK)
        ic.disc(11, 12, 2.5, T, INK)
        ic.line(5, 10, 10, 1, GREY)
        ic.line(10, 10, 5, 1, GREY)
    elif index == 6:
        ic.box(1, 1, 9, 11, PAPER)
        ic.box(6, 4, 14, 14, PAPER)
    elif index == 7:
        ic.box(2, 2, 12, 14, BROWN)
        ic.box(5, 1, 9, 3, LGREY)
        ic.box(7, 6, 14, 15, PAPER)
    elif index in (8, 9):
        left = index == 8
        arrow(ic, 2, 13, 8, BLUE, left)
        ic.line(2 if not left else 13, 8, 2 if not left else 13, 13, BLUE)
    elif index in (10, 11):
        ic.disc(6, 6, 4.5, PAPER, INK)
        ic.line(9, 9, 14, 14, INK)
        ic.line(10, 9, 15, 14, INK)
        if index == 11:
            arrow(ic, 8, 15, 3, RED, False)
    elif index == 12:
        glyph(ic, "B", 3, 2, INK)
    elif index == 13:
        glyph(ic, "I", 3, 2, INK, slant=True)
    elif index == 14:
        glyph(ic, "U", 3, 1, INK)
        ic.line(2, 10, 13, 10, INK)
    elif index == 15:
        glyph(ic, "S", 3, 2, INK)
        ic.line(1, 5, 14, 5, RED)
    elif index == 16:
        glyph(ic, "A", 3, 1, INK)
    elif index == 17:
        ic.line(3, 9, 9, 3, INK)
        ic.line(5, 10, 11, 4, INK)
        ic.line(3, 9, 5, 10, INK)
        ic.line(9, 3, 11, 4, INK)
        ic.fill(9, 1, 11, 3, YELLOW)
    elif index in (18, 19, 20, 21):
        rows = (2, 5, 8, 11, 14)
        long_, short = 14, 9
        for n, y in enumerate(rows):
            w = long_ if n % 2 == 0 or index == 21 else short
            if index == 18:
                ic.line(1, y, w, y, INK)
            elif index == 20:
                ic.line(15 - w, y, 14, y, INK)
            else:
                pad = (14 - w) // 2
                ic.line(1 + pad, y, 1 + pad + w - 1, y, INK)
    elif index in (22, 23):
        for n, y in enumerate((3, 8, 13)):
            if index == 22:
                ic.fill(1, y - 1, 2, y, BLUE)
            else:
                ic.line(2, y - 2, 2, y + 1, BLUE)
            ic.line(5, y, 14, y, INK)
    elif index in (24, 25):
        for y in (2, 5, 8, 11, 14):
            ic.line(7, y, 14, y, INK)
        arrow(ic, 1, 5, 8, BLUE, index == 25)
    elif index == 26:
        ic.box(1, 2, 14, 13, LBLUE)
        ic.disc(10, 5, 1.5, ORANGE)
        ic.line(2, 12, 6, 7, GREEN)
        ic.line(6, 7, 10, 12, GREEN)
    elif index == 27:
        ic.box(1, 2, 14, 13, PAPER)
        ic.line(1, 6, 14, 6, INK)
        ic.line(1, 9, 14, 9, INK)
        ic.line(6, 2, 6, 13, INK)
        ic.line(10, 2, 10, 13, INK)
        ic.fill(2, 3, 13, 5, LBLUE)
    elif index == 28:
        ic.rect(1, 6, 7, 10, BLUE)
        ic.rect(8, 6, 14, 10, BLUE)
        ic.line(5, 8, 10, 8, BLUE)
    elif index in (29, 30):
        c = YELLOW if index == 29 else LGREY
        ic.box(2, 1, 13, 6, c)
        ic.line(13, 4, 14, 4, INK)
        ic.line(14, 4, 14, 8, INK)
        ic.line(14, 8, 8, 8, INK)
        ic.box(7, 8, 9, 15, GREY if index == 30 else BROWN)
    elif index == 31:
        ic.box(1, 3, 14, 14, PAPER)
        ic.fill(2, 4, 13, 5, RED)
        for y in (8, 11):
            for x in (3, 6, 9, 12):
                ic.set(x, y, INK)
    elif index == 32:
        page(ic)
        ic.box(0, 10, 5, 15, PAPER, INK)
        ic.line(1, 14, 4, 11, BLUE)
        ic.line(2, 11, 4, 11, BLUE)
        ic.line(4, 11, 4, 13, BLUE)
    elif index == 33:
        ic.disc(4, 12, 2.5, T, INK)
        ic.disc(11, 12, 2.5, T, INK)
        ic.line(5, 10, 10, 1, GREY)
        ic.line(10, 10, 5, 1, GREY)
        ic.box(10, 0, 15, 5, GREEN)
    return ic


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "ImgLstEdtr.png"
    write_strip(out, draw, COUNT)


if __name__ == "__main__":
    main()
