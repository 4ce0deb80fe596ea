#!/usr/bin/python3
"""Plays a devsim scenario to an ARM program on the test bed's kernel.

  scenario.py [--kernel VMLINUZ] [--initrd CPIO] [--library-path DIR]...
              [--qemu PATH] [--timeout S] [--log FILE] [--keep DIR]
              PROGRAM SCENARIO

Carries the program, the libraries of each --library-path folder (default:
the lib/ beside the program's bin/), the scenario and the files it includes
into the guest, where devsim's own player (devsim-guest, in the bed's
initramfs) plays it against the driver module. What the player prints comes
back over virtio-console: the transcript on standard output as it comes (the
events in FILE with --log, once the machine is done), the program's standard
error and the player's messages on standard error once the machine is done. The machine's serial port
is relayed to the player, so the port commands see what the program sent.
Exit status: the player's (devsim's statuses); 125 when the machine failed,
126 when PROGRAM is not an ARM program. --keep DIR keeps what the boot
recorded.
"""
import argparse
import fcntl
import os
import re
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Installed, this file is in PREFIX/libexec/devsim/kernel; the bed's
# initramfs comes with the board's simulator library.
INSTALLED_BEDS = [os.path.normpath(os.path.join(HERE, "..", "..", "..", "lib",
                                                "arm-linux-gnueabihf", "devsim", "kernel")),
                  "/usr/lib/arm-linux-gnueabihf/devsim/kernel"]


def installed_bed():
    """The folder of an installed bed: its initramfs and kernel release."""
    for folder in INSTALLED_BEDS:
        if os.path.isfile(os.path.join(folder, "bed.cpio.gz")):
            return folder
    return None


def default_bed(args):
    """Fills in the build's kernel and initramfs, else the installed ones;
    the reason when one of them is missing."""
    folder = installed_bed()
    if args.initrd is None:
        args.initrd = bed.default_initrd()
        if not os.path.isfile(args.initrd) and folder is not None:
            args.initrd = os.path.join(folder, "bed.cpio.gz")
        if not os.path.isfile(args.initrd):
            return ("no initramfs for the test bed: build the arm preset, install "
                    "devsim-simulator, or name one with --initramfs")
    if args.kernel_image is None:
        args.kernel_image = bed.default_kernel()
        release = None
        if args.initrd == os.path.join(folder or "", "bed.cpio.gz"):
            try:
                release = open(os.path.join(folder, "bed.release")).read().strip()
            except OSError:
                pass
        if release and os.path.isfile(f"/boot/vmlinuz-{release}"):
            args.kernel_image = f"/boot/vmlinuz-{release}"
        if not args.kernel_image or not os.path.isfile(args.kernel_image):
            which = f"Debian's armhf kernel {release}" if release else "the armmp kernel"
            return (f"no kernel image for the test bed: name {which}, whose module the "
                    f"initramfs carries, with --kernel-image")
    return None


# Each part of what the guest's player said starts with one of these lines.
PARTS = ("status", "stderr", "events")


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


def scenario_entries(scenario):
    """The archive entries that carry the scenario and its includes to
    /run/scn, in the folders they have beside each other; and the guest's
    path of the scenario."""
    files = []
    included(scenario, files)
    root = os.path.commonpath([os.path.dirname(f) for f in files])
    entries, folders = [], {"run/scn"}
    for f in files:
        rel = os.path.relpath(f, root)
        parts = rel.split(os.sep)[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("run/scn/" + "/".join(parts[:i]))
        entries.append(("run/scn/" + rel.replace(os.sep, "/"), 0o100644, open(f, "rb").read()))
    dirs = [(d, 0o40755, b"") for d in sorted(folders, key=len)]
    return dirs + entries, "/run/scn/" + os.path.relpath(files[0], root).replace(os.sep, "/")


def parts_of(log):
    """What the guest's player said, by part."""
    parts, name, lines = {}, None, []
    log_lines = log.split("\n")
    if log_lines and log_lines[-1] == "":
        log_lines.pop()
    for line in log_lines:
        m = re.fullmatch(r"=== devsim (\w+)( .*)?", line)
        if m and m.group(1) in PARTS:
            if name is not None:
                parts[name] = lines
            name, lines = m.group(1), []
            if m.group(2):
                lines.append(m.group(2).strip())
            continue
        if name is not None:
            lines.append(line)
    if name is not None:
        parts[name] = lines
    return parts


def text_of(lines):
    # The line break the guest's script adds after each part parts them.
    return "\n".join(lines)


def on_signal(sig, frame):
    # Ends with the folder removed; the machine dies with this process.
    raise SystemExit(128 + sig)


def main():
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
        signal.signal(sig, on_signal)
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--kernel", dest="kernel_image")
    p.add_argument("--initrd")
    p.add_argument("--library-path", action="append", default=[])
    p.add_argument("--qemu", default="qemu-system-arm")
    p.add_argument("--timeout", type=float, default=300)
    p.add_argument("--log")
    p.add_argument("--keep")
    p.add_argument("program")
    p.add_argument("scenario")
    args = p.parse_args()

    why = bed.arm_program(args.program)
    if why is not None:
        print(f"devsim: cannot run {args.program} on the kernel: {why}", file=sys.stderr)
        return 126
    missing = default_bed(args)
    if missing:
        print(f"devsim: {missing}", file=sys.stderr)
        return 125
    if not args.library_path:
        folder = os.path.dirname(os.path.abspath(args.program))
        beside = os.path.join(os.path.dirname(folder), "lib")
        if os.path.basename(folder) == "bin" and os.path.isdir(beside):
            args.library_path = [beside]
    entries, missing = bed.program_entries(args.program, args.library_path)
    if entries is None:
        print(f"devsim: no library folder {missing}", file=sys.stderr)
        return 2
    try:
        scn, guest_scenario = scenario_entries(args.scenario)
    except OSError as e:
        print(f"devsim: cannot read {args.scenario}: {e.strerror}", file=sys.stderr)
        return 2
    entries += scn
    program = "/run/bin/" + os.path.basename(args.program)
    log = " --log /tmp/case/events" if args.log else ""
    script = [
        # The port's relay and the transcript have consoles of their own; they
        # come up with the others.
        "n=0",
        "while [ ! -c /dev/hvc3 ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done",
        # Its settings last while it is open: bytes pass as they are.
        "exec 3<>/dev/hvc3",
        "stty raw -echo <&3",
        "cd /tmp/case",
        f"/bed/devsim-guest{log} --library-path /run/lib {bed.shell_quote(program)} "
        f"{bed.shell_quote(guest_scenario)} >&3 2>/tmp/case/stderr",
        "status=$?",
        "exec 3>&-",
        'echo "=== devsim status $status"',
        'echo "=== devsim stderr"', "cat /tmp/case/stderr", "echo",
    ]
    if args.log:
        script += ['echo "=== devsim events"', "cat /tmp/case/events", "echo"]
    entries.append(("bed/cases/run.sh", 0o100644, ("\n".join(script) + "\n").encode()))

    # Named after this process and locked while it lives, so that a later
    # devsim removes it only once it is abandoned.
    with tempfile.TemporaryDirectory(prefix=f"devsim-kernel-{os.getpid()}-") as out:
        fcntl.flock(os.open(out, os.O_RDONLY | os.O_CLOEXEC), fcntl.LOCK_EX)
        boot = argparse.Namespace(kernel=args.kernel_image, initrd=args.initrd, out=args.keep or out,
                                  cases="run", timeout=args.timeout, case_timeout=int(args.timeout),
                                  qemu=args.qemu, quiet=True)
        def show(data):
            # The transcript as the guest's player writes it.
            sys.stdout.buffer.write(data)
            sys.stdout.flush()

        if bed.boot(boot, bed.newc(entries), relay=True, live=show) != 0:
            print("devsim: the kernel's machine failed (see above)", file=sys.stderr)
            return 125
        said = open(os.path.join(boot.out, "run.log"), encoding="utf-8", errors="replace").read()
    parts = parts_of(said)
    if "status" not in parts or not parts["status"] or not parts["status"][0].isdigit():
        sys.stderr.write(said)
        print("devsim: the guest's player did not finish the scenario", file=sys.stderr)
        return 125
    sys.stderr.write(text_of(parts.get("stderr", [])))
    if args.log:
        with open(args.log, "w") as f:
            f.write(text_of(parts.get("events", [])))
    return int(parts["status"][0])


if __name__ == "__main__":
    sys.exit(main())
