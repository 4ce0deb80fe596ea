#!/usr/bin/python3
"""Writes the consumer's images: a 24-bit BMP banner and a PNG badge with alpha."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "res"))
from make_images import bmp24, png  # noqa: E402


def banner(x, y):
    return (200 - x * 12, 40 + y * 30, 64)


def badge(x, y):
    inside = (x - 3.5) ** 2 + (y - 3.5) ** 2 <= 12
    return (220, 30, 30, 255) if inside else (0, 0, 0, 0)


if __name__ == "__main__":
    bmp24(os.path.join(HERE, "banner.bmp"), 10, 3, banner)
    png(os.path.join(HERE, "badge.png"), 8, 8, badge, alpha=True)
