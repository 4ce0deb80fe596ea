#!/usr/bin/python3
"""Compares packinspect's PNG output with Pillow's on the same pixels.

Builds a package of the images bench_images.py writes (the pack_bench set:
photos, gradients, palette, grey, icons, interlaced, BMPs; each kind as RGB565
or ARGB8888 entries as its type words say) and of 302 generated UI images
(800 x 480 backgrounds in RGB565, overlays and icons in ARGB8888), extracts
each with packinspect, then has Pillow write, with its default options, the
very pixels packinspect wrote. Prints the sizes of each kind of entry and the
total, and the best wall time of each (packinspect deflates a large picture on
several cores, so the machine's load matters). Not part of the tests.

    bench/png_vs_pillow.py BUILD_DIR [WORK_DIR] [--against PACKINSPECT] [--cores LIST]

BUILD_DIR holds bin/Packwright and bin/packinspect (build/host). --against
names another packinspect (an older build, say): each kind of entry is then
also packed alone and extracted by both, in turns, and the medians of their
wall times are given side by side. --cores runs both packinspects on those
cores only (--cores 3: on one core). Needs Debian's python3-pil.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_images  # noqa: E402

from PIL import Image, ImageDraw, ImageFilter

RUNS = 3
# Runs of each packinspect on each kind's package, taken in turns.
KIND_RUNS = 5


def ui_picture(width, height, seed, alpha):
    """A screen-like picture: gradient, panels, a frame; backgrounds get a
    little camera noise, overlays a soft-edged alpha."""
    rng = random.Random(seed)
    gx = Image.linear_gradient("L").rotate(90).resize((width, height))
    gy = Image.linear_gradient("L").resize((width, height))
    flat = Image.new("L", (width, height), rng.randrange(256))
    picture = Image.merge("RGB", (gx, gy, flat))
    if not alpha:
        noise = Image.effect_noise((width, height), 12).convert("RGB")
        picture = Image.blend(picture, noise, 0.08)
    draw = ImageDraw.Draw(picture)
    for _ in range(6):
        x0, y0 = rng.randrange(width), rng.randrange(height)
        x1 = min(width, x0 + 1 + rng.randrange(width // 3 + 1))
        y1 = min(height, y0 + 1 + rng.randrange(height // 3 + 1))
        colour = tuple(rng.randrange(256) for _ in range(3))
        draw.rounded_rectangle((x0, y0, x1, y1), radius=6, fill=colour)
    for _ in range(4):
        draw.text((rng.randrange(width), rng.randrange(height)), "P R N D 12:34", fill="white")
    draw.rectangle((0, 0, width - 1, height - 1), outline="white", width=2)
    if not alpha:
        return picture
    mask = Image.new("L", (width, height), 0)
    ImageDraw.Draw(mask).ellipse((width // 8, height // 8, width * 7 // 8, height * 7 // 8),
                                 fill=255)
    picture.putalpha(mask.filter(ImageFilter.GaussianBlur(max(1, width // 40))))
    return picture


FORMAT = {"BITMAP": "RGB565", "BITMAPRGB565": "RGB565", "PNG": "ARGB8888",
          "BITMAPARGB8888": "ARGB8888"}


def make_package(work, build):
    """The package and, for each entry in order, its kind."""
    res = os.path.join(work, "res")
    os.makedirs(res, exist_ok=True)
    subprocess.run(["/usr/bin/python3", bench_images.__file__, res], check=True)
    entries = []
    with open(os.path.join(res, "images.txt")) as listing:
        for line in listing:
            kind, word, name = line.split()
            entries.append((f"{kind} {FORMAT[word]}", word, name))
    ui = [("BITMAP", 800, 480, False)] * 50 + [("PNG", 800, 480, True)] * 50 + \
        [("PNG", 64, 64, True)] * 202
    for number, (word, width, height, alpha) in enumerate(ui):
        name = f"ui{number}.png"
        ui_picture(width, height, number, alpha).save(os.path.join(res, name), compress_level=1)
        kind = "ui background" if not alpha else "ui overlay" if width > 64 else "ui icon"
        entries.append((f"{kind} {FORMAT[word]}", word, name))
    with open(os.path.join(work, "big.rc"), "w") as script:
        script.writelines(f"{n} {word} res/{name}\n"
                          for n, (_, word, name) in enumerate(entries, 1))
    with open(os.path.join(work, "kinds.txt"), "w") as kinds:
        kinds.writelines(kind + "\n" for kind, _, _ in entries)
    for kind in sorted({kind for kind, _, _ in entries}):
        with open(os.path.join(work, kind_name(kind) + ".rc"), "w") as script:
            script.writelines(f"{n} {word} res/{name}\n"
                              for n, (k, word, name) in enumerate(entries, 1) if k == kind)
        subprocess.run([os.path.join(build, "bin", "Packwright"), kind_name(kind) + ".rc",
                        kind_name(kind) + ".pkg"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(build, "bin", "Packwright"), "big.rc", "big.pkg"], cwd=work,
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(work, "big.pkg")


def kind_name(kind):
    """The file name of a kind's own script and package."""
    return "kind-" + kind.replace(" ", "-")


def time_kinds(work, kinds, programs, cores):
    """For each kind, the median wall time of each program extracting that
    kind's package, the programs taken in turns."""
    out = os.path.join(work, "kind-out")

    def pinned():
        if cores:
            os.sched_setaffinity(0, cores)

    times = {}
    for kind in kinds:
        package = os.path.join(work, kind_name(kind) + ".pkg")
        runs = [[] for _ in programs]
        for _ in range(KIND_RUNS):
            for program, spent in zip(programs, runs):
                shutil.rmtree(out, ignore_errors=True)
                start = time.perf_counter()
                subprocess.run([program, "extract", "-o", out, package], check=True,
                               stdout=subprocess.DEVNULL, preexec_fn=pinned)
                spent.append(time.perf_counter() - start)
        times[kind] = [sorted(spent)[len(spent) // 2] for spent in runs]
    shutil.rmtree(out, ignore_errors=True)
    return times


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))


def best_of(run):
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        run()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("build")
    parser.add_argument("work", nargs="?")
    parser.add_argument("--against")
    parser.add_argument("--cores", type=lambda text: {int(c) for c in text.split(",")})
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = args.work or tempfile.mkdtemp(prefix="png-bench.")
    os.makedirs(work, exist_ok=True)
    package = os.path.join(work, "big.pkg")
    if not os.path.exists(package):  # a package left by an earlier run is reused
        package = make_package(work, build)
    ours = os.path.join(work, "packinspect")
    theirs = os.path.join(work, "pillow")

    def extract():
        shutil.rmtree(ours, ignore_errors=True)
        subprocess.run([os.path.join(build, "bin", "packinspect"), "extract", "-o", ours, package],
                       check=True, stdout=subprocess.DEVNULL)

    ours_time = best_of(extract)
    pictures = []
    for name in sorted(os.listdir(ours)):
        with Image.open(os.path.join(ours, name)) as picture:
            picture.load()
            pictures.append((name, picture.copy()))

    def save_all():
        shutil.rmtree(theirs, ignore_errors=True)
        os.makedirs(theirs)
        for name, picture in pictures:
            picture.save(os.path.join(theirs, name))

    pillow_time = best_of(save_all)
    with open(os.path.join(work, "kinds.txt")) as listing:
        kinds = [line.strip() for line in listing]
    ours_by_kind, theirs_by_kind, worst = {}, {}, {}
    for name, _ in pictures:
        kind = kinds[int(name.split(".")[0]) - 1]
        mine = os.path.getsize(os.path.join(ours, name))
        pillows = os.path.getsize(os.path.join(theirs, name))
        ours_by_kind[kind] = ours_by_kind.get(kind, 0) + mine
        theirs_by_kind[kind] = theirs_by_kind.get(kind, 0) + pillows
        worst[kind] = max(worst.get(kind, 0), mine / pillows)
    times = {}
    if args.against:
        times = time_kinds(work, sorted(ours_by_kind),
                           [os.path.join(build, "bin", "packinspect"), args.against],
                           args.cores)
    print(f"{'kind of entry':26} {'packinspect':>12} {'Pillow':>12} {'ratio':>6} {'worst file':>10}"
          + (f" {'ms':>8} {'other ms':>8} {'ratio':>6}" if times else ""))
    for kind in sorted(ours_by_kind):
        line = (f"{kind:26} {ours_by_kind[kind]:12} {theirs_by_kind[kind]:12} "
                f"{ours_by_kind[kind] / theirs_by_kind[kind]:6.3f} {worst[kind]:10.3f}")
        if times:
            mine, other = times[kind]
            line += f" {mine * 1e3:8.1f} {other * 1e3:8.1f} {mine / other:6.3f}"
        print(line)
    if times:
        mine = sum(t[0] for t in times.values())
        other = sum(t[1] for t in times.values())
        print(f"each kind alone, medians of {KIND_RUNS} runs in turns"
              + (f" on cores {sorted(args.cores)}" if args.cores else "")
              + f": {mine:.2f} s against {other:.2f} s ({mine / other:.3f})")
    megabytes = os.path.getsize(package) / 1e6
    print(f"package: {megabytes:.1f} MB, {len(pictures)} images")
    print(f"packinspect extract: {folder_bytes(ours)} bytes in {ours_time:.2f} s "
          "(reading the package and converting the pixels included)")
    print(f"Pillow save:         {folder_bytes(theirs)} bytes in {pillow_time:.2f} s "
          "(the pixels already in memory)")


if __name__ == "__main__":
    main()
