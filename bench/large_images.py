#!/usr/bin/python3
"""Writes many large images and a script naming them, for measuring the
builder's peak memory:

    bench/large_images.py FOLDER [COUNT [WIDTH HEIGHT]]
    cd FOLDER && /usr/bin/time -v Packwright large.rc large.pkg >/dev/null

Images cycle through RGBA PNG, RGB PNG, 24-bit BMP and JPEG; the type words
cycle through both pixel formats.
"""
import os
import sys

from PIL import Image, ImageChops

FORMATS = [("png", "RGBA", "PNG"), ("png", "RGB", "PNG"), ("bmp", "RGB", "BMP"), ("jpg", "RGB", "JPEG")]
TYPE_WORDS = ["BITMAP", "PNG", "BITMAPARGB8888", "BITMAPRGB565"]


def picture(width, height, seed):
    """A picture that neither compresses to nothing nor takes long to make."""
    red = Image.linear_gradient("L").resize((width, height))
    green = red.rotate(90 + seed, expand=False)
    blue = Image.effect_noise((width, height), 40 + seed % 20)
    alpha = ImageChops.invert(red)
    return Image.merge("RGBA", (red, green, blue, alpha))


def main():
    if len(sys.argv) not in (2, 3, 5):
        sys.exit(__doc__)
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else (4000, 3000)
    os.makedirs(folder, exist_ok=True)
    lines = []
    for i in range(count):
        extension, mode, kind = FORMATS[i % len(FORMATS)]
        name = "large%d.%s" % (i, extension)
        picture(width, height, i).convert(mode).save(os.path.join(folder, name), kind)
        lines.append("%d %s %s\n" % (i + 1, TYPE_WORDS[i % len(TYPE_WORDS)], name))
    with open(os.path.join(folder, "large.rc"), "w") as script:
        script.writelines(lines)


if __name__ == "__main__":
    main()
