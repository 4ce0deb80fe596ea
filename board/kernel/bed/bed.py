#!/usr/bin/python3
"""Boots the test bed under qemu-system-arm and reads what its cases said.

  bed.py boot --kernel VMLINUZ --initrd CPIO --out DIR [--cases A,B] [--timeout S]
      One boot plays the cases (all by default). DIR gets console.log (the
      kernel console), results.log (what the cases said), ttyQV4.bin (what
      left through the PL011) and one NAME.log and NAME.result per case.
      Fails when the machine does not reach the end of its cases in time,
      showing the console's last lines.
  bed.py check --out DIR --case NAME [--port-hex HEX]
      Shows what case NAME said; fails unless it passed (and, with
      --port-hex, unless the port carried exactly these bytes).
"""
import argparse
import os
import re
import subprocess
import sys
import time


def tail(path, lines=40):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return "(nothing)"
    return "\n".join(text.splitlines()[-lines:])


def boot(args):
    os.makedirs(args.out, exist_ok=True)
    for name in os.listdir(args.out):
        if name.endswith((".log", ".result", ".bin")):
            os.unlink(os.path.join(args.out, name))
    for path, what in ((args.kernel, "kernel image"), (args.initrd, "initramfs")):
        if not os.path.isfile(path):
            print(f"bed: no {what} at {path} (build the arm preset)", file=sys.stderr)
            return 1
    console = os.path.join(args.out, "console.log")
    results = os.path.join(args.out, "results.log")
    port = os.path.join(args.out, "ttyQV4.bin")
    append = f"console=hvc0 quiet panic=-1 bed.timeout={args.case_timeout}"
    if args.cases:
        append += " bed.cases=" + args.cases
    command = [
        args.qemu, "-M", "virt", "-m", "256", "-display", "none", "-monitor", "none",
        "-nic", "none", "-no-reboot",
        "-kernel", args.kernel, "-initrd", args.initrd, "-append", append,
        "-serial", "file:" + port,
        "-device", "virtio-serial-device",
        "-chardev", "file,id=console,path=" + console,
        "-device", "virtconsole,chardev=console",
        "-chardev", "file,id=results,path=" + results,
        "-device", "virtconsole,chardev=results",
    ]
    started = time.monotonic()
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    try:
        said, _ = qemu.communicate(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        qemu.kill()
        said, _ = qemu.communicate()
        print(f"bed: the machine did not power off within {args.timeout} s", file=sys.stderr)
        print("--- last console lines\n" + tail(console), file=sys.stderr)
        print("--- last case lines\n" + tail(results), file=sys.stderr)
        return 1
    took = time.monotonic() - started
    if said:
        sys.stderr.write(said.decode("utf-8", "replace"))

    text = open(results, "rb").read().decode("utf-8", "replace") if os.path.exists(results) else ""
    text = text.replace("\r\n", "\n")
    played = split_cases(text, args.out)
    for name, result in played:
        print(f"{name}: {result}")
    print(f"bed: {len(played)} cases in {took:.1f} s")
    if qemu.returncode != 0 or "=== done" not in text:
        print(f"bed: the machine stopped before its cases ended (qemu status {qemu.returncode})",
              file=sys.stderr)
        print("--- last console lines\n" + tail(console), file=sys.stderr)
        print("--- last case lines\n" + tail(results), file=sys.stderr)
        return 1
    return 0


def split_cases(text, out):
    played = []
    name, lines = None, []
    for line in text.split("\n"):
        m = re.fullmatch(r"=== case (\S+)", line)
        if m:
            name, lines = m.group(1), []
            continue
        m = re.fullmatch(r"=== result (\S+) (ok|fail)", line)
        if m and m.group(1) == name:
            with open(os.path.join(out, name + ".log"), "w") as f:
                f.write("\n".join(lines) + ("\n" if lines else ""))
            with open(os.path.join(out, name + ".result"), "w") as f:
                f.write(m.group(2) + "\n")
            played.append((name, m.group(2)))
            name = None
            continue
        if name is not None:
            lines.append(line)
    return played


def check(args):
    log = os.path.join(args.out, args.case + ".log")
    result_file = os.path.join(args.out, args.case + ".result")
    if not os.path.exists(result_file):
        print(f"bed: case {args.case} did not play (see the boot test)", file=sys.stderr)
        return 1
    sys.stdout.write(open(log).read())
    result = open(result_file).read().strip()
    ok = result == "ok"
    if args.port_hex is not None:
        want = bytes.fromhex(args.port_hex)
        try:
            got = open(os.path.join(args.out, "ttyQV4.bin"), "rb").read()
        except OSError:
            got = b""
        if got != want:
            print(f"FAIL: the port carried {got.hex(' ') or 'nothing'}, not {want.hex(' ')}")
            ok = False
    print(f"{args.case}: {'ok' if ok else 'fail'}")
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    b = sub.add_parser("boot")
    b.add_argument("--kernel", required=True)
    b.add_argument("--initrd", required=True)
    b.add_argument("--out", required=True)
    b.add_argument("--cases", default="")
    b.add_argument("--timeout", type=float, default=300)
    b.add_argument("--case-timeout", type=int, default=60)
    b.add_argument("--qemu", default="qemu-system-arm")
    c = sub.add_parser("check")
    c.add_argument("--out", required=True)
    c.add_argument("--case", required=True)
    c.add_argument("--port-hex")
    args = parser.parse_args()
    return boot(args) if args.command == "boot" else check(args)


if __name__ == "__main__":
    sys.exit(main())
