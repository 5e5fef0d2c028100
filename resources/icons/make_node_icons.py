#!/usr/bin/env python3
"""Draws the node icons, a strip of 16x16 pictures, into ImgLstNode.png.

The index of a picture is the icon index a node stores (the low byte of FN_VISUALX), so
the pictures the node types use by default sit at their indexes: 0 file, 1 rich text,
2 web archive, 3 picture, 4 binary file, 5 shortcut, 7 maintenance, 9 kenbase,
15 utilities, 16 translation, 17 docbase management, 27 recycle bin, 28 container,
35 file anchor, 48 package, 71 folder, 76 this computer, 80 label, 84 label group,
85 file-information base, 86 folder anchor, 87 quick file. The other places hold plain
coloured pages and marks the user may pick for a node. Past them, 96 is the cut mark:
overlay 1 of the list, drawn over the picture of the node last cut.

Standard library only: python3 make_node_icons.py [output.png]
"""
import sys

from iconkit import (BLUE, BROWN, DYELLOW, GREEN, GREY, INK, LBLUE, LGREY, ORANGE, PAPER,
                     PURPLE, RED, S, T, YELLOW, Icon, page, write_strip)

COUNT = 97


def folder(ic):
    ic.box(1, 4, 14, 13, YELLOW, DYELLOW)
    ic.box(1, 2, 6, 4, YELLOW, DYELLOW)


def link_mark(ic):
    ic.box(0, 10, 5, 15, PAPER, INK)
    ic.line(1, 14, 4, 11, BLUE)
    ic.line(2, 11, 4, 11, BLUE)
    ic.line(4, 11, 4, 13, BLUE)


def cylinder(ic, c, edge=INK):
    ic.fill(3, 3, 12, 13, c)
    ic.line(3, 3, 3, 13, edge)
    ic.line(12, 3, 12, 13, edge)
    ic.line(4, 2, 11, 2, edge)
    ic.line(4, 5, 11, 5, edge)
    ic.line(4, 14, 11, 14, edge)


def tag(ic, dx, dy, c):
    for y in range(4):
        ic.line(dx + 3 - y, dy + y, dx + 3 - y, dy + 7 - y, c)
    ic.fill(dx + 4, dy, dx + 10, dy + 7, c)
    ic.rect(dx + 4, dy, dx + 10, dy + 7, INK)
    ic.set(dx + 5, dy + 3, PAPER)


def draw(index):
    ic = Icon()
    if index == 0:
        page(ic)
    elif index == 1:
        page(ic)
        for y in (6, 8, 10, 12):
            ic.line(5, y, 10, y, BLUE)
    elif index == 2:
        ic.disc(7.5, 7.5, 7, LBLUE, BLUE)
        ic.fill(4, 4, 7, 7, GREEN)
        ic.fill(9, 9, 11, 12, GREEN)
    elif index == 3:
        page(ic)
        ic.disc(9, 6, 1.5, ORANGE)
        ic.line(4, 13, 7, 8, GREEN)
        ic.line(7, 8, 11, 13, GREEN)
        ic.fill(5, 12, 10, 13, GREEN)
    elif index == 4:
        page(ic)
        for y in (6, 9, 12):
            ic.fill(5, y, 6, y + 1, INK)
            ic.fill(8, y, 8, y + 1, INK)
            ic.fill(10, y, 10, y + 1, INK)
    elif index == 5:
        page(ic)
        link_mark(ic)
    elif index == 7:
        ic.disc(7.5, 7.5, 6, GREY, INK)
        ic.disc(7.5, 7.5, 2.5, PAPER, INK)
        for x, y in ((7, 0), (8, 0), (7, 15), (8, 15), (0, 7), (0, 8), (15, 7), (15, 8)):
            ic.set(x, y, INK)
    elif index == 9:
        cylinder(ic, YELLOW)
        link_mark(ic)
    elif index == 15:
        ic.box(1, 6, 14, 14, RED)
        ic.rect(5, 3, 10, 6, INK)
        ic.line(1, 9, 14, 9, INK)
    elif index == 16:
        ic.box(1, 1, 14, 11, PAPER, BLUE)
        ic.line(3, 13, 6, 11, BLUE)
        ic.line(5, 9, 7, 3, INK)
        ic.line(7, 3, 9, 9, INK)
        ic.line(6, 7, 8, 7, INK)
    elif index == 17:
        cylinder(ic, LBLUE)
        ic.disc(11, 11, 3, GREY, INK)
    elif index == 27:
        ic.box(3, 4, 12, 14, LGREY)
        ic.fill(2, 2, 13, 3, GREY)
        ic.fill(6, 1, 9, 1, GREY)
        for x in (5, 8, 10):
            ic.line(x, 6, x, 12, GREY)
    elif index == 28:
        ic.box(1, 6, 14, 13, BROWN)
        ic.line(1, 9, 14, 9, INK)
        ic.box(4, 3, 11, 6, PAPER)
    elif index == 35:
        page(ic)
        ic.disc(7, 9, 2.5, T, GREY)
        ic.disc(10, 9, 2.5, T, GREY)
    elif index == 48:
        ic.box(1, 4, 14, 14, BROWN)
        ic.line(1, 4, 4, 1, INK)
        ic.line(14, 4, 11, 1, INK)
        ic.line(4, 1, 11, 1, INK)
        ic.line(7, 4, 7, 14, YELLOW)
        ic.line(8, 4, 8, 14, YELLOW)
    elif index == 71:
        folder(ic)
    elif index == 76:
        ic.box(1, 1, 14, 10, LBLUE)
        ic.fill(6, 11, 9, 12, GREY)
        ic.fill(3, 13, 12, 14, GREY)
    elif index == 80:
        tag(ic, 2, 4, ORANGE)
    elif index == 84:
        tag(ic, 4, 1, GREEN)
        tag(ic, 1, 7, ORANGE)
    elif index == 85:
        ic.box(1, 4, 14, 12, LGREY)
        ic.fill(11, 8, 12, 9, GREEN)
        ic.line(3, 8, 8, 8, GREY)
    elif index == 86:
        folder(ic)
        link_mark(ic)
    elif index == 96:
        # Scissors in the lower left, the rest clear: drawn over another picture.
        ic.line(1, 6, 7, 11, INK)
        ic.line(7, 6, 1, 11, INK)
        ic.disc(2, 13, 2, RED, INK)
        ic.disc(7, 13, 2, RED, INK)
    elif index == 87:
        page(ic)
        ic.disc(8, 8, 3, PAPER, INK)
        ic.line(10, 10, 14, 14, INK)
    else:
        # Pages and marks in turning colours for the user to pick.
        hues = [BLUE, GREEN, RED, ORANGE, PURPLE, YELLOW, BROWN, GREY]
        c = hues[index % len(hues)]
        kind = (index // len(hues)) % 3
        if kind == 0:
            page(ic, c)
        elif kind == 1:
            ic.disc(7.5, 7.5, 6, c, INK)
        else:
            ic.box(2, 2, 13, 13, c)
    return ic


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "ImgLstNode.png"
    write_strip(out, draw, COUNT)


if __name__ == "__main__":
    main()
