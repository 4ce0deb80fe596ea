#!/usr/bin/python3
"""Plays devsim scenarios to an ARM program on the test bed's kernel.

  scenario.py [--kernel VMLINUZ] [--initrd CPIO] [--library-path DIR]...
              [--qemu PATH] [--timeout S] [--log FILE] [--status-file FILE]
              [--keep DIR] PROGRAM SCENARIO...
  scenario.py --kernel-setup [DIR]

Carries the program, the libraries it needs (found as the ARM loader of an
installed system finds them, see bed.needed_libraries; each --library-path
folder is searched first and carried whole), the scenarios and the files they
include into the guest, where devsim's own player (devsim-guest, in the bed's
initramfs) plays them one after another against the driver module, in one
boot; each starts with the drivers reset. Scenarios with a display get a
machine with one (virtio-gpu for xrgb8888, cirrus-vga for rgb565: one boot
for each run of scenarios with the same display), the kernel's own modules
for it and for vivid (a camera line) carried in, and the files of their
carry lines; the guest's player asks the host for the screen, taken with
qemu's screendump (bed.ScreenHost). What the player prints comes back
over virtio-consoles as it comes: the transcript on standard output, the
program's standard error and the player's messages on standard error (the
events in FILE with --log, once the machine is done). With several
scenarios, each one's transcript (and its events in FILE) starts with a line
"=== scenario SCENARIO" and ends with "=== status N". --status-file FILE
writes, at the end, the player's verdict apart from how the program ended,
as devsim does: its two lines for one scenario; for several, the overall
"devsim STATUS VERDICT" and, for each scenario, "scenario SCENARIO" and its
two lines. The machine's serial
port is relayed to the player, so the port commands see what the program
sent.

Exit status: the player's (devsim's statuses), of the first scenario that
did not end with 0; 125 when the machine failed or cannot be started, 126
when PROGRAM is not an ARM program or a library it needs is not found.
--keep DIR keeps what the boot recorded.

--kernel-setup fetches the kernel the bed's module is built for (apt-get
download of Debian's armhf package, dpkg-deb -x into DIR, by default
$XDG_CACHE_HOME/devsim/kernel or ~/.cache/devsim/kernel), where the kernel
run then finds it.
"""
import sys

# Nothing written beside these files: an installed copy is the package's.
sys.dont_write_bytecode = True

import argparse  # noqa: E402
import fcntl  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import signal  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Installed, this file is in PREFIX/libexec/devsim/kernel; the bed's
# initramfs comes with the board's simulator library.
INSTALLED_BEDS = [os.path.normpath(os.path.join(HERE, "..", "..", "..", "lib",
                                                "arm-linux-gnueabihf", "devsim", "kernel")),
                  "/usr/lib/arm-linux-gnueabihf/devsim/kernel"]
SETUP_SCRIPT = os.path.join(bed.REPO, "scripts", "setup-kernel-bed.sh")


def installed_bed():
    """The folder of an installed bed: its initramfs and kernel release."""
    for folder in INSTALLED_BEDS:
        if os.path.isfile(os.path.join(folder, "bed.cpio.gz")):
            return folder
    return None


def cache_folder():
    """Where --kernel-setup puts the kernel by default."""
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "devsim", "kernel")


def release_of(initrd):
    """The kernel release the initramfs's module is built for, from the
    bed.release beside it; None when there is none."""
    try:
        with open(os.path.join(os.path.dirname(initrd), "bed.release")) as f:
            return f.read().strip() or None
    except OSError:
        return None


def no_initramfs():
    if os.path.isfile(SETUP_SCRIPT):
        # A checkout: the arm preset packs the initramfs once the bed is set up.
        return ("no initramfs for the test bed: set the kernel bed up with "
                f"{SETUP_SCRIPT}, then build the arm preset again; or name one "
                "with --initramfs")
    return ("no initramfs for the test bed: install devsim-simulator, or name one "
            "with --initramfs")


def default_bed(args):
    """Fills in the build's kernel and initramfs, else the installed ones;
    the reason when one of them is missing."""
    if args.initrd is None:
        args.initrd = bed.default_initrd()
        folder = installed_bed()
        if not os.path.isfile(args.initrd) and folder is not None:
            args.initrd = os.path.join(folder, "bed.cpio.gz")
        if not os.path.isfile(args.initrd):
            return no_initramfs()
    if args.kernel_image is None:
        release = release_of(args.initrd)
        candidates = []
        if os.path.realpath(args.initrd) == os.path.realpath(bed.default_initrd()):
            candidates.append(bed.default_kernel())
        if release:
            candidates += [f"/boot/vmlinuz-{release}",
                           os.path.join(cache_folder(), "boot", f"vmlinuz-{release}")]
        args.kernel_image = next((c for c in candidates if c and os.path.isfile(c)), None)
        if args.kernel_image is None:
            if release:
                return (f"no kernel image for the test bed: fetch Debian's armhf kernel "
                        f"{release}, whose module the initramfs carries, with "
                        f"devsim --kernel-setup, or name it with --kernel-image")
            return ("no kernel image for the test bed: name the armmp kernel whose module "
                    "the initramfs carries with --kernel-image")
    return None


def kernel_setup(folder):
    """Fetches the bed's kernel into FOLDER: Debian's armhf package of the
    release, downloaded and extracted (never installed)."""
    args = argparse.Namespace(initrd=None, kernel_image="")
    missing = default_bed(args)
    if missing:
        print(f"devsim: {missing}", file=sys.stderr)
        return 125
    release = release_of(args.initrd)
    if release is None:
        print(f"devsim: no bed.release beside {args.initrd}: cannot tell which kernel to fetch",
              file=sys.stderr)
        return 125
    folder = os.path.abspath(folder or cache_folder())
    package = f"linux-image-{release}:armhf"
    with tempfile.TemporaryDirectory(prefix="devsim-kernel-setup-") as debs:
        try:
            got = subprocess.run(["apt-get", "download", "-q", package], cwd=debs)
        except OSError as e:
            print(f"devsim: cannot run apt-get: {e.strerror}", file=sys.stderr)
            return 125
        found = [f for f in os.listdir(debs) if f.endswith(".deb")]
        if got.returncode != 0 or len(found) != 1:
            print(f"devsim: apt-get could not download {package}; apt must know the armhf "
                  f"architecture: sudo dpkg --add-architecture armhf && sudo apt-get update",
                  file=sys.stderr)
            return 125
        os.makedirs(folder, exist_ok=True)
        if subprocess.run(["dpkg-deb", "-x", os.path.join(debs, found[0]), folder]).returncode:
            print(f"devsim: cannot extract {found[0]} into {folder}", file=sys.stderr)
            return 125
    image = os.path.join(folder, "boot", f"vmlinuz-{release}")
    if not os.path.isfile(image):
        print(f"devsim: the package {package} holds no boot/vmlinuz-{release}", file=sys.stderr)
        return 125
    print(f"devsim: the kernel {release} is {image}")
    if folder != cache_folder():
        print(f"devsim: name it with --kernel-image {image}")
    return 0


def included(path, seen, depth=0):
    """PATH and every file it includes (as devsim finds them: beside the
    including file), each once."""
    real = os.path.realpath(path)
    if real in seen or depth > 8:
        return
    seen.append(real)
    with open(path, encoding="utf-8", errors="replace") as f:
        for text in f.read().split("\n"):
            words = text.split()
            if len(words) >= 2 and words[0] == "include":
                name = text.strip()[len("include"):].strip()
                if len(name) >= 2 and name[0] == '"' and name[-1] == '"':
                    name = name[1:-1]
                inner = os.path.join(os.path.dirname(path), name)
                if os.path.isfile(inner):
                    included(inner, seen, depth + 1)


def words_of(line):
    """A scenario line's words, as devsim splits them: a word that starts
    with a double quote runs to the quote before a blank or the line's end."""
    words, at = [], 0
    while True:
        while at < len(line) and line[at] in " \t":
            at += 1
        if at >= len(line):
            return words
        if line[at] == '"':
            close = at
            while True:
                close = line.find('"', close + 1)
                if close < 0:
                    return words
                if close + 1 == len(line) or line[close + 1] in " \t":
                    break
            words.append(line[at + 1:close])
            at = close + 1
        else:
            end = at
            while end < len(line) and line[end] not in " \t":
                end += 1
            words.append(line[at:end])
            at = end


def scenario_lines(path, depth=0):
    """The words of each line of the scenario, includes expanded."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for line in text.split("\n"):
        line = line.rstrip("\r")
        words = words_of(line)
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "include" and len(words) >= 2 and depth < 8:
            name = line.strip()[len("include"):].strip()
            if len(name) >= 2 and name[0] == '"' and name[-1] == '"':
                name = name[1:-1]
            inner = os.path.join(os.path.dirname(path), name)
            if os.path.isfile(inner):
                yield from scenario_lines(inner, depth + 1)
            continue
        yield words


class Needs:
    """What a scenario needs of the machine: its display (width, height,
    format), a camera, and the files it carries."""

    def __init__(self, scenario):
        self.display = None
        self.camera = False
        self.carry = []
        self.pictures = []
        for words in scenario_lines(scenario):
            if words[0] == "display" and len(words) == 4 and self.display is None:
                try:
                    self.display = (int(words[1]), int(words[2]), words[3])
                except ValueError:
                    pass
            elif words[0] == "camera" and len(words) >= 2 and words[1] in ("solid", "off"):
                self.camera = True
            elif words[0] == "camera" and len(words) >= 3 and words[1] == "image":
                self.camera = True
                self.pictures.append(words[2])
            elif words[0] == "carry":
                self.carry += words[1:]

    def machine(self):
        """The set-up of the machine that shows the display: virtio-gpu for
        xrgb8888, cirrus-vga for rgb565; None without a display."""
        if self.display is None:
            return None
        w, h, fmt = self.display
        return ("cirrus" if fmt == "rgb565" else "virtio", w, h)


def boots(needs):
    """The scenarios in runs that one machine plays: a scenario without a
    display goes with any machine, others with one of their display's."""
    runs = []
    for i, need in enumerate(needs):
        kind = need.machine()
        if runs and (kind is None or runs[-1][0] in (None, kind)):
            if kind is not None:
                runs[-1][0] = kind
            runs[-1][1].append(i)
        else:
            runs.append([kind, [i]])
    return runs


# The camera: vivid with one capture node of a camera input and an HDMI input
# (for sizes the camera input lacks), and an output node of an HDMI output
# (whose frames the HDMI input loops back: a picture), no cropping, composing
# or scaling; of its error controls only the dropped buffers' is used (all:
# no signal).
VIVID = ("n_devs=1 node_types=0x101 num_inputs=2 input_types=0xc num_outputs=1 output_types=0x1 "
         "ccs_cap_mode=0 ccs_out_mode=0")


def machine_for(kind, camera, kernel, qmp):
    """The machine options, the kernel modules to carry (in load order) and
    the guest's lines that set the display and camera up before the
    scenarios. Raises LookupError when a module is missing."""
    options, append, modules, lines = [], [], [], []
    board = "virt"
    if kind is not None:
        name, w, h = kind
        options += ["-qmp", f"unix:{qmp},server=on,wait=off"]
        if name == "virtio":
            # virtio-gpu binds only to a virtio device of version 1.
            options += ["-global", "virtio-mmio.force-legacy=false",
                        "-device", f"virtio-gpu-device,xres={w},yres={h}"]
            display = bed.kernel_modules(kernel, ["virtio-gpu"])
        else:
            board = "virt,highmem=off"
            options += ["-device", "cirrus-vga,romfile="]
            append.append(f"video=VGA-1:{w}x{h}")
            display = bed.kernel_modules(kernel, ["cirrus"])
            # The VGA's misc output register in colour mode before its driver
            # loads, else the screen it shows is 8 x 1.
            lines += [
                "for d in /sys/bus/pci/devices/*; do",
                '  [ "$(cat $d/vendor)" = 0x1013 ] && [ "$(cat $d/device)" = 0x00b8 ] || continue',
                "  echo 1 >$d/enable",
                "  bar=$(sed -n 2p $d/resource | cut -d' ' -f1)",
                "  devmem $((bar + 2)) 8 0x67",
                "done",
            ]
        modules += display
        lines += [f"insmod /run/mod/{os.path.basename(m)}" for m in display]
        lines += [
            # Until the framebuffer is up; then its console lets go of it, so
            # that no cursor marks the picture.
            "n=0",
            "while [ ! -e /dev/fb0 ] && [ $n -lt 200 ]; do sleep 0.02; n=$((n + 1)); done",
            "for c in /sys/class/vtconsole/vtcon*; do",
            '  grep -q "frame buffer" $c/name && echo 0 >$c/bind',
            "done",
        ]
    if camera:
        cam = bed.kernel_modules(kernel, ["vivid"])
        modules += [m for m in cam if m not in modules]
        lines += [f"insmod /run/mod/{os.path.basename(m)}"
                  + (f" {VIVID}" if m.endswith("/vivid.ko") else "") for m in cam]
        lines += ["n=0",
                  "while [ ! -e /dev/video0 ] && [ $n -lt 200 ]; do sleep 0.02; n=$((n + 1)); done"]
    return bed.Machine(board, options, append), modules, lines


def carried(needs, indices):
    """The archive entries of the files the scenarios carry, under
    /run/carry/N (N the scenario's number): abs/ at their absolute path, rel/
    at their path in the scenario's working folder; and for each scenario
    the guest's lines, played in that folder, that put them in place."""
    entries, folders, places = [], set(), {}
    for i in indices:
        # The pictures a camera shows go as their pixels (the guest reads no PNG).
        files = [(name, None) for name in needs[i].carry] + [(name, "picture") for name in needs[i].pictures]
        for name, kind in files:
            if os.path.isabs(name):
                rel = "abs/" + os.path.normpath(name).lstrip("/")
            else:
                rel = os.path.normpath(name)
                if rel.startswith(".."):
                    raise OSError(f"cannot carry {name}: it is not in the working folder "
                                  "(name it by its absolute path)")
                rel = "rel/" + rel
            inside = f"run/carry/{i}/{rel}"
            parts = inside.split("/")[:-1]
            for k in range(2, len(parts) + 1):
                folders.add("/".join(parts[:k]))
            if kind == "picture":
                try:
                    w, h, rgb = bed.read_png(name)
                except ValueError as e:
                    raise OSError(str(e))
                entries.append((inside, 0o100644, f"P6\n{w} {h}\n255\n".encode() + rgb))
            else:
                with open(name, "rb") as f:
                    entries.append((inside, 0o100644, f.read()))
        places[i] = [f"[ ! -d /run/carry/{i}/abs ] || cp -R /run/carry/{i}/abs/. /",
                     f"[ ! -d /run/carry/{i}/rel ] || cp -R /run/carry/{i}/rel/. ."]
    dirs = [(d, 0o40755, b"") for d in sorted(folders, key=len)]
    return dirs + entries, places


def scenario_entries(scenario, into):
    """The archive entries that carry the scenario and its includes to the
    guest's folder INTO, in the folders they have beside each other; and the
    guest's path of the scenario."""
    files = []
    included(scenario, files)
    root = os.path.commonpath([os.path.dirname(f) for f in files])
    entries, folders = [], {into}
    for f in files:
        rel = os.path.relpath(f, root)
        parts = rel.split(os.sep)[:-1]
        for i in range(1, len(parts) + 1):
            folders.add(into + "/" + "/".join(parts[:i]))
        entries.append((into + "/" + rel.replace(os.sep, "/"), 0o100644, open(f, "rb").read()))
    dirs = [(d, 0o40755, b"") for d in sorted(folders, key=len)]
    return dirs, entries, "/" + into + "/" + os.path.relpath(files[0], root).replace(os.sep, "/")


# What the guest writes on the transcript's console between scenarios, each
# a line of its own: "begin N", "said N LINE" for each line of the player's
# status file, and "end N STATUS".
MARK = b"\036devsim "


class Transcript:
    """The transcript's console as it comes: passes it on, taking out the
    marks between scenarios."""

    def __init__(self, scenarios):
        self.scenarios = scenarios
        self.pending = b""
        self.statuses = {}
        self.begun = set()
        self.said = {}

    def write(self, data):
        sys.stdout.buffer.write(data)
        sys.stdout.flush()

    def take(self, data):
        data = self.pending + data
        self.pending = b""
        while data:
            at = data.find(MARK)
            if at < 0:
                # A mark cut by the chunk's end waits for the rest.
                keep = next((n for n in range(len(MARK) - 1, 0, -1)
                             if data.endswith(MARK[:n])), 0)
                self.write(data[:len(data) - keep])
                self.pending = data[len(data) - keep:]
                return
            self.write(data[:at])
            end = data.find(b"\n", at)
            if end < 0:
                self.pending = data[at:]
                return
            self.mark(data[at + len(MARK):end].decode("ascii", "replace").split())
            data = data[end + 1:]

    def mark(self, words):
        several = len(self.scenarios) > 1
        if len(words) == 2 and words[0] == "begin":
            self.begun.add(int(words[1]))
            if several:
                self.write(f"=== scenario {self.scenarios[int(words[1])]}\n".encode())
        elif len(words) >= 3 and words[0] == "said":
            self.said.setdefault(int(words[1]), []).append(" ".join(words[2:]))
        elif len(words) == 3 and words[0] == "end":
            self.statuses[int(words[1])] = int(words[2])
            if several:
                self.write(f"=== status {words[2]}\n".encode())


def event_logs(log):
    """The events the guest's player logged, by scenario."""
    logs, index, lines = {}, None, []
    for line in log.split("\n"):
        m = re.fullmatch(r"=== devsim (events (\d+)|end)", line)
        if m:
            if index is not None:
                logs[index] = "\n".join(lines)
            index, lines = (int(m.group(2)) if m.group(2) else None), []
            continue
        if index is not None:
            lines.append(line)
    return logs


def guest_script(program, scenarios, log, prelude=(), places=None, screen=False):
    """The case the guest plays: each scenario (number, guest path) by
    devsim's player, its transcript on hvc3 and its standard error on hvc4 as
    they come; with a screen, its requests go to the host on hvc5. PRELUDE
    sets the display and camera up first; PLACES puts each scenario's carried
    files in place."""
    consoles = "3 4 5" if screen else "3 4"
    script = [
        # The consoles come up after the others; each opens once it is up
        # (for reading: that makes no file where there is no node yet).
        "n=0",
        "while ! { " + " && ".join(f": </dev/hvc{c}" for c in consoles.split())
        + "; } 2>/dev/null && [ $n -lt 100 ]; do",
        "  sleep 0.05; n=$((n + 1))",
        "done",
        # Their settings last while they are open: bytes pass as they are.
        " ".join(["exec"] + [f"{c}<>/dev/hvc{c}" for c in consoles.split()]),
    ]
    script += [f"stty raw -echo <&{c}" for c in consoles.split()]
    script += list(prelude)
    closed = " ".join(f"{c}>&-" for c in consoles.split())
    for i, scenario in scenarios:
        logging = f" --log /tmp/case/events-{i}" if log else ""
        script += ["rm -rf /tmp/case/run && mkdir -p /tmp/case/run && cd /tmp/case/run"]
        script += (places or {}).get(i, [])
        said = f"/tmp/case/status-{i}"
        script += [
            f"printf '\\036devsim begin {i}\\n' >&3",
            # The program gets descriptors 0-2 only: the consoles are closed.
            f"/bed/devsim-guest{logging} --status-file {said} --library-path /run/lib "
            f"{bed.shell_quote(program)} {bed.shell_quote(scenario)} >&3 2>&4 {closed}",
            "status=$?",
            # The player's verdict and the program's end, apart.
            f"[ -f {said} ] && while IFS= read -r line; do",
            f"  printf '\\036devsim said {i} %s\\n' \"$line\" >&3",
            f"done <{said}",
            f"printf '\\036devsim end {i} %d\\n' $status >&3",
        ]
        if log:
            script += [f'echo "=== devsim events {i}"', f"cat /tmp/case/events-{i}", "echo"]
    script += ['echo "=== devsim end"', f"exec {closed}"]
    return "\n".join(script) + "\n"


# devsim's verdicts by status, for a scenario whose player said none.
VERDICTS = {0: "ok", 2: "usage", 125: "step-failed", 126: "cannot-run"}


def status_text(scenarios, status, transcript=None, before="not started"):
    """What --status-file holds: for each scenario the player's verdict and
    the program's end as the guest's devsim said them; a scenario the machine
    did not play to its end is "machine-failed" (or, when devsim was
    interrupted, "interrupted"), its program "not started" or, when it had
    begun, "lost with the machine" ("ended by devsim" when interrupted); with
    several, the overall verdict first."""
    entries = []
    for i, _ in enumerate(scenarios):
        said = transcript.said.get(i, []) if transcript else []
        if transcript and i in transcript.statuses and len(said) == 2:
            entries.append(tuple(said))
        elif transcript and i in transcript.statuses:
            got = transcript.statuses[i]
            verdict = VERDICTS.get(got, "interrupted" if got > 128 else "ok")
            entries.append((f"devsim {got} {verdict}", "program not known"))
        else:
            verdict = before if transcript is None else (
                "interrupted" if status > 128 else "machine-failed")
            begun = transcript is not None and i in transcript.begun
            lost = "ended by devsim" if status > 128 else "lost with the machine"
            entries.append((f"devsim {status} {verdict}",
                            f"program {lost}" if begun else "program not started"))
    if len(entries) == 1:
        return "\n".join(entries[0]) + "\n"
    first = next((e for e in entries if e[0].split(" ")[1] == str(status)), None)
    verdict = first[0].split(" ", 2)[2] if first and status != 0 else "ok"
    text = f"devsim {status} {verdict}\n"
    for scenario, (player, program) in zip(scenarios, entries):
        text += f"scenario {scenario}\n{player}\n{program}\n"
    return text


def write_status(path, text, status):
    """Writes the status file, if asked for; devsim's status after it."""
    if not path:
        return status
    try:
        with open(path, "w") as f:
            f.write(text)
    except OSError as e:
        print(f"devsim: cannot write {path}: {e.strerror}", file=sys.stderr)
        return 125 if status == 0 else status
    return status


def on_signal(sig, frame):
    # Ends with the folder removed; the machine dies with this process.
    raise SystemExit(128 + sig)


def main():
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
        signal.signal(sig, on_signal)
    if len(sys.argv) >= 2 and sys.argv[1] == "--kernel-setup":
        if len(sys.argv) > 3:
            print("devsim: --kernel-setup takes one folder at most", file=sys.stderr)
            return 2
        return kernel_setup(sys.argv[2] if len(sys.argv) == 3 else None)
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--kernel", dest="kernel_image")
    p.add_argument("--initrd")
    p.add_argument("--library-path", action="append", default=[])
    p.add_argument("--qemu", default="qemu-system-arm")
    p.add_argument("--timeout", type=float, default=300, help="seconds for each scenario")
    p.add_argument("--log")
    p.add_argument("--status-file")
    p.add_argument("--keep")
    p.add_argument("program")
    p.add_argument("scenarios", nargs="+")
    args = p.parse_args()
    transcript = Transcript(args.scenarios)
    try:
        status, played = play(args, transcript)
    except SystemExit as e:
        # Ended by a signal while the machine ran.
        status, played = e.code, transcript
    before = {2: "usage", 126: "cannot-run"}.get(status, "machine-failed")
    return write_status(args.status_file, status_text(args.scenarios, status, played, before),
                        status)


def play(args, transcript):
    """Plays the scenarios in one boot: devsim's status, and the transcript
    when the machine was started (None before)."""
    why = bed.arm_program(args.program)
    if why is not None:
        print(f"devsim: cannot run {args.program} on the kernel: {why}", file=sys.stderr)
        return 126, None
    missing = default_bed(args)
    if missing is None:
        missing = bed.cannot_boot(args.qemu, args.kernel_image, args.initrd)
    if missing:
        print(f"devsim: {missing}", file=sys.stderr)
        return 125, None
    entries, missing = bed.program_entries(args.program, args.library_path)
    if entries is None:
        print(f"devsim: cannot run {args.program} on the kernel: {missing}", file=sys.stderr)
        return 126, None
    guest_scenarios, folders, files, needs = [], {}, [], []
    for i, scenario in enumerate(args.scenarios):
        try:
            dirs, scn, guest = scenario_entries(scenario, f"run/scn/{i}")
            needs.append(Needs(scenario))
        except OSError as e:
            print(f"devsim: cannot read {scenario}: {e.strerror}", file=sys.stderr)
            return 2, None
        folders.update((d[0], d) for d in dirs)
        files += scn
        guest_scenarios.append(guest)
    entries += [("run/scn", 0o40755, b"")]
    entries += [folders[d] for d in sorted(folders, key=len)] + files
    program = "/run/bin/" + os.path.basename(args.program)

    def errors(data):
        sys.stderr.buffer.write(data)
        sys.stderr.flush()

    screens_dir = os.path.dirname(os.path.abspath(args.log)) if args.log else os.getcwd()
    said = ""
    booted = 0
    # Named after this process and locked while it lives, so that a later
    # devsim removes it only once it is abandoned.
    with tempfile.TemporaryDirectory(prefix=f"devsim-kernel-{os.getpid()}-") as out:
        fcntl.flock(os.open(out, os.O_RDONLY | os.O_CLOEXEC), fcntl.LOCK_EX)
        # One machine for each run of scenarios with the same display.
        for kind, indices in boots(needs):
            camera = any(needs[i].camera for i in indices)
            folder = args.keep or out
            if kind is not None or len(boots(needs)) > 1:
                folder = os.path.join(folder, f"boot{indices[0]}")
            os.makedirs(folder, exist_ok=True)
            qmp = os.path.join(folder, "qmp.sock")
            try:
                machine, modules, prelude = machine_for(kind, camera, args.kernel_image, qmp)
                carry, places = carried(needs, indices)
            except LookupError as e:
                print(f"devsim: the bed cannot give the display or camera: {e}", file=sys.stderr)
                return 125, transcript
            except OSError as e:
                print(f"devsim: {e.strerror if e.filename else e}"
                      + (f": {e.filename}" if e.filename else ""), file=sys.stderr)
                return 2, transcript
            boot_entries = list(entries)
            if modules:
                boot_entries.append(("run/mod", 0o40755, b""))
                for m in modules:
                    with open(m, "rb") as f:
                        boot_entries.append(("run/mod/" + os.path.basename(m), 0o100644, f.read()))
            boot_entries += carry
            script = guest_script(program, [(i, guest_scenarios[i]) for i in indices], args.log,
                                  prelude, places, screen=kind is not None)
            boot_entries.append(("bed/cases/run.sh", 0o100644, script.encode()))
            talk = ()
            if kind is not None:
                host = bed.ScreenHost(qmp, folder, screens_dir)
                talk = (host.serve,)
            limit = args.timeout * len(indices)
            boot = argparse.Namespace(kernel=args.kernel_image, initrd=args.initrd, out=folder,
                                      cases="run", timeout=limit, case_timeout=int(limit),
                                      qemu=args.qemu, quiet=True, machine=machine)
            booted = bed.boot(boot, bed.newc(boot_entries), relay=True,
                              live=(transcript.take, errors), talk=talk)
            transcript.take(b"")
            try:
                with open(os.path.join(boot.out, "run.log"), encoding="utf-8",
                          errors="replace") as f:
                    said += f.read()
            except OSError:
                pass
            if any(i not in transcript.statuses for i in indices):
                break
    if args.log:
        logs = event_logs(said)
        with open(args.log, "w") as f:
            for i, scenario in enumerate(args.scenarios):
                if len(args.scenarios) > 1:
                    f.write(f"=== scenario {scenario}\n")
                f.write(logs.get(i, ""))
                if len(args.scenarios) > 1 and i in transcript.statuses:
                    f.write(f"=== status {transcript.statuses[i]}\n")
    unplayed = [s for i, s in enumerate(args.scenarios) if i not in transcript.statuses]
    if unplayed:
        if booted == 0:
            sys.stderr.write(said)
        print(f"devsim: the kernel's machine stopped before {unplayed[0]} was played to its end",
              file=sys.stderr)
        return 125, transcript
    return next((s for s in transcript.statuses.values() if s != 0), 0), transcript


if __name__ == "__main__":
    sys.exit(main())
