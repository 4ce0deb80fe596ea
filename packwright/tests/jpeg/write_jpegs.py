"""Writes the JPEG files beside this script, which the unit tests read and the
image fuzz target starts from: baseline and progressive, colour with each
chroma subsampling, grey, CMYK, with a restart interval. Run with Debian's
/usr/bin/python3 and python3-pil:
    write_jpegs.py [FOLDER]   (default: the folder of this script)
"""
import os
import sys

from PIL import Image


def picture(mode, size=(19, 13)):
    image = Image.new("RGB", size)
    image.putdata([((x * 13) % 256, (y * 19) % 256, (x * y) % 256)
                   for y in range(size[1]) for x in range(size[0])])
    return image.convert(mode)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "baseline-444": (picture("RGB"), dict(subsampling=0)),
        "baseline-422": (picture("RGB"), dict(subsampling=1)),
        "baseline-420": (picture("RGB"), dict(subsampling=2)),
        "progressive-420": (picture("RGB"), dict(progressive=True, subsampling=2)),
        "progressive-444": (picture("RGB"), dict(progressive=True, subsampling=0)),
        "grey": (picture("L"), {}),
        "grey-progressive": (picture("L"), dict(progressive=True)),
        "cmyk": (picture("CMYK"), {}),
        "restarts": (picture("RGB", (40, 24)), dict(restart_marker_blocks=1)),
        "optimized": (picture("RGB"), dict(optimize=True)),
    }
    for name, (image, options) in seeds.items():
        image.save(os.path.join(folder, "jpeg-" + name + ".jpg"), "JPEG", quality=80, **options)


if __name__ == "__main__":
    main()
