#!/usr/bin/python3
"""Writes the images of pack_bench and the list naming them:

    bench/bench_images.py FOLDER [SEED]

Images are what teams pack, saved by Pillow with its default options: photo-like
800 x 480 pictures (smooth light, blurred shapes, grain) and gradients in RGB,
256-colour and 16-colour (4-bit) palette images, 8-bit grey, grey + alpha and
RGBA icons from 24 x 24 to full screen, 24- and 32-bit BMPs. Pillow writes no
interlaced PNG, so those are Pillow's own filtered rows of each Adam7 pass,
deflated at zlib's default level. FOLDER/images.txt has one line a file:
`kind type-word file-name`. Needs Debian's python3-pil.
"""
import os
import random
import struct
import sys
import zlib

from PIL import Image, ImageChops, ImageDraw, ImageFilter

WIDTH, HEIGHT = 800, 480


def photo(width, height, rng):
    """What a camera gives: smooth light, soft shapes, texture and grain."""
    corners = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(4)]
    small = Image.new("RGB", (2, 2))
    small.putdata(corners)
    picture = small.resize((width, height), Image.BICUBIC)
    draw = ImageDraw.Draw(picture)
    for _ in range(rng.randrange(6, 14)):
        x, y = rng.randrange(width), rng.randrange(height)
        rx = rng.randrange(2, max(3, width // 3))
        ry = rng.randrange(2, max(3, height // 3))
        colour = tuple(rng.randrange(256) for _ in range(3))
        if rng.random() < 0.5:
            draw.ellipse((x - rx, y - ry, x + rx, y + ry), fill=colour)
        else:
            draw.polygon([(x + rng.randrange(-rx, rx), y + rng.randrange(-ry, ry))
                          for _ in range(5)], fill=colour)
    picture = picture.filter(ImageFilter.GaussianBlur(rng.uniform(2, 8)))
    # Texture: coarse noise blurred, then the sensor's fine grain.
    texture = Image.effect_noise((max(1, width // 4), max(1, height // 4)), 60).resize((width, height),
                                                                       Image.BICUBIC)
    picture = Image.blend(picture, Image.merge("RGB", (texture,) * 3), 0.15)
    grain = Image.merge("RGB", [Image.effect_noise((width, height), rng.uniform(4, 10))
                                for _ in range(3)])
    return Image.blend(picture, grain, 0.1)


def gradient(width, height, rng):
    """A UI background: a wide gradient with a little dither."""
    gx = Image.linear_gradient("L").rotate(rng.choice([0, 90, 180, 270])).resize((width, height))
    gy = Image.radial_gradient("L").resize((width, height))
    flat = Image.new("L", (width, height), rng.randrange(256))
    channels = [gx, gy, flat]
    rng.shuffle(channels)
    picture = Image.merge("RGB", channels)
    if rng.random() < 0.6:
        noise = Image.effect_noise((width, height), 3).convert("RGB")
        picture = Image.blend(picture, noise, 0.04)
    return picture


def icon(size, rng):
    """An RGBA icon: a soft-edged shape with a symbol, transparent around it."""
    width, height = size
    picture = gradient(width, height, rng) if rng.random() < 0.5 else photo(width, height, rng)
    mask = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(mask)
    inset = max(1, min(width, height) // 10)
    if rng.random() < 0.5:
        draw.ellipse((inset, inset, width - inset, height - inset), fill=255)
    else:
        draw.rounded_rectangle((inset, inset, width - inset, height - inset),
                               radius=max(1, inset), fill=rng.choice([255, 220, 160]))
    mask = mask.filter(ImageFilter.GaussianBlur(max(0.5, min(width, height) / 60)))
    ImageDraw.Draw(picture).text((width // 3, height // 3), "12", fill="white")
    picture.putalpha(mask)
    return picture


def icon_size(rng):
    roll = rng.random()
    if roll < 0.6:
        side = rng.choice([24, 32, 48, 64, 96, 128])
        return side, side
    if roll < 0.9:
        return rng.choice([(320, 120), (200, 200), (400, 240), (256, 64)])
    return WIDTH, HEIGHT


def interlaced_png(picture, path):
    """Adam7 rows of `picture`, each pass filtered as Pillow filters an image."""
    channels = picture.split()
    width, height = picture.size
    data = [channel.tobytes() for channel in channels]
    streams = []
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
                           (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        pw = (width - x0 + dx - 1) // dx
        ph = (height - y0 + dy - 1) // dy
        if pw <= 0 or ph <= 0:
            continue
        planes = []
        for plane in data:
            rows = bytearray()
            for y in range(y0, height, dy):
                rows += plane[y * width + x0:(y + 1) * width:dx]
            planes.append(Image.frombytes("L", (pw, ph), bytes(rows)))
        sub = Image.merge(picture.mode, planes)
        temporary = path + ".pass.png"
        sub.save(temporary)
        with open(temporary, "rb") as f:
            streams.append(zlib.decompress(b"".join(idat_chunks(f.read()))))
        os.remove(temporary)
    colour = {"RGB": 2, "RGBA": 6}[picture.mode]
    header = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 1)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(b"".join(streams), 6)))
        f.write(chunk(b"IEND", b""))


def idat_chunks(file):
    at = 8
    while at < len(file):
        length, kind = struct.unpack(">I4s", file[at:at + 8])
        if kind == b"IDAT":
            yield file[at + 8:at + 8 + length]
        at += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + \
        struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) == 3 else 28)
    os.makedirs(folder, exist_ok=True)
    lines = []

    def save(kind, word, name, picture, **options):
        picture.save(os.path.join(folder, name), **options)
        lines.append(f"{kind} {word} {name}")

    for i in range(38):
        picture = photo(WIDTH, HEIGHT, rng) if i % 3 != 2 else gradient(WIDTH, HEIGHT, rng)
        save("rgb", "BITMAP" if i % 4 else "BITMAPARGB8888", f"rgb{i}.png", picture)
    for i in range(33):
        size = (WIDTH, HEIGHT) if i % 3 == 0 else icon_size(rng)
        picture = photo(*size, rng) if i % 2 else gradient(*size, rng)
        save("palette", "BITMAP" if i % 2 else "PNG", f"palette{i}.png", picture.quantize(256))
    for i in range(12):
        size = icon_size(rng)
        save("palette4", "PNG", f"palette4-{i}.png", icon(size, rng).convert("RGB").quantize(16))
    for i in range(125):
        save("rgba", "PNG" if i % 2 else "BITMAPARGB8888", f"rgba{i}.png", icon(icon_size(rng), rng))
    for i in range(4):
        save("grey", "BITMAP", f"grey{i}.png", photo(WIDTH, HEIGHT, rng).convert("L"))
    for i in range(20):
        save("grey_alpha", "PNG", f"greyalpha{i}.png", icon(icon_size(rng), rng).convert("LA"))
    for mode, count in (("RGB", 5), ("RGBA", 6)):
        for i in range(count):
            kind = "interlaced_" + mode.lower()
            name = f"{kind}{i}.png"
            picture = photo(WIDTH, HEIGHT, rng) if mode == "RGB" else icon((WIDTH, HEIGHT), rng)
            interlaced_png(picture, os.path.join(folder, name))
            lines.append(f"{kind} {'BITMAP' if mode == 'RGB' else 'PNG'} {name}")
    for i in range(29):
        picture = photo(WIDTH, HEIGHT, rng) if i % 2 else gradient(WIDTH, HEIGHT, rng)
        save("bmp24", "BITMAP", f"bmp24-{i}.bmp", picture)
    for i in range(13):
        save("bmp32", "BITMAPARGB8888", f"bmp32-{i}.bmp", icon(icon_size(rng), rng))
    with open(os.path.join(folder, "images.txt"), "w") as listing:
        listing.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
