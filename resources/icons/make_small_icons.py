#!/usr/bin/env python3
"""Draws the notebase module's small pictures, a strip of 16x16 pictures, into
ImgLstSmall.png: the command pictures of the navigators' toolbars and menus and the
content tabs' pins.

Indexes: 0 add new node, 1 open node document, 2 add sibling node, 36 pinned tab,
37 unpinned tab. The places between are empty until a command takes them.

Standard library only: python3 make_small_icons.py [output.png]
"""
import sys

from iconkit import BLUE, GREEN, GREY, INK, PAPER, RED, T, Icon, page, write_strip

COUNT = 38


def plus(ic, x, y, c=GREEN):
    ic.fill(x - 1, y - 3, x + 1, y + 3, c)
    ic.fill(x - 3, y - 1, x + 3, y + 1, c)
    ic.rect(x - 1, y - 4, x + 1, y - 4, INK)
    ic.rect(x - 1, y + 4, x + 1, y + 4, INK)
    ic.set(x - 4, y, INK)
    ic.set(x + 4, y, INK)


def pin(ic, head, edge):
    ic.disc(7.5, 5, 4, head, edge)
    ic.line(7, 9, 7, 15, edge)
    ic.line(8, 9, 8, 14, edge)


def draw(index):
    ic = Icon()
    if index == 0:
        page(ic)
        plus(ic, 10, 10)
    elif index == 1:
        page(ic)
        for y in (6, 8):
            ic.line(5, y, 9, y, BLUE)
        ic.line(5, 12, 11, 12, BLUE)
        ic.line(9, 10, 11, 12, BLUE)
        ic.line(9, 14, 11, 12, BLUE)
    elif index == 2:
        ic.box(1, 1, 8, 7, PAPER)
        ic.box(4, 8, 11, 14, PAPER)
        ic.line(2, 7, 2, 11, GREY)
        ic.line(2, 11, 4, 11, GREY)
        plus(ic, 12, 5)
    elif index == 36:
        pin(ic, RED, INK)
    elif index == 37:
        pin(ic, T, GREY)
    return ic


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "ImgLstSmall.png"
    write_strip(out, draw, COUNT)


if __name__ == "__main__":
    main()
