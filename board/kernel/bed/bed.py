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
  bed.py run [--kernel VMLINUZ] [--initrd CPIO] [--library-path DIR]...
             [--steps FILE] [--out DIR] PROGRAM [ARG...]
      Boots the bed with one ARM program of your own (and the files of
      each DIR and the libraries it needs, found as needed_libraries tells,
      which it finds in /run/lib) and runs it once: its output,
      then the drivers' events, on standard output; exits with its status.
      With --steps, FILE is a case of the bed's own kind (the helpers of
      lib.sh; $PROGRAM names the program) played instead, and the status is
      0 when it passed. 125: the machine failed; 126: PROGRAM cannot run.
"""
import argparse
import ctypes
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time


HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def tail(path, lines=40):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return "(nothing)"
    return "\n".join(text.splitlines()[-lines:])


def die_with_parent():
    """In the child: the machine goes when whoever started it ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class PortRelay:
    """Carries what the machine's serial port sends to a console of the
    guest's own (hvc2), and what that console is sent to the port, keeping a
    copy of what the port sent in a file. Each of `live` is called with what
    the guest writes to a further console (hvc3, hvc4, ...), as it comes."""

    def __init__(self, folder, keep, live=(), talk=()):
        self.uart = os.path.join(folder, "uart.sock")
        self.feed = os.path.join(folder, "feed.sock")
        self.live = [(os.path.join(folder, f"live{i}.sock"), fn) for i, fn in enumerate(live)]
        self.talk = [(os.path.join(folder, f"talk{i}.sock"), fn) for i, fn in enumerate(talk)]
        self.keep = keep
        self.threads = []

    def options(self):
        consoles = ["-chardev", f"socket,id=feed,path={self.feed},server=on,wait=off",
                    "-device", "virtconsole,chardev=feed"]
        for i, (path, _) in enumerate(self.live):
            consoles += ["-chardev", f"socket,id=live{i},path={path},server=on,wait=off",
                         "-device", f"virtconsole,chardev=live{i}"]
        for i, (path, _) in enumerate(self.talk):
            consoles += ["-chardev", f"socket,id=talk{i},path={path},server=on,wait=off",
                         "-device", f"virtconsole,chardev=talk{i}"]
        return ["-chardev", f"socket,id=uart,path={self.uart},server=on,wait=off",
                "-serial", "chardev:uart"], consoles

    def start(self, qemu):
        import threading
        self.threads = [threading.Thread(target=self.run, args=(qemu,), daemon=True)]
        for path, fn in self.live:
            self.threads.append(threading.Thread(target=self.watch, args=(qemu, path, fn),
                                                 daemon=True))
        for path, fn in self.talk:
            self.threads.append(threading.Thread(target=self.converse, args=(qemu, path, fn),
                                                 daemon=True))
        for t in self.threads:
            t.start()

    def join(self, timeout):
        for t in self.threads:
            t.join(timeout=timeout)

    def watch(self, qemu, path, fn):
        live = self.connect(path, qemu)
        if live is None:
            return
        while True:
            data = live.recv(4096)
            if not data:
                return
            fn(data)

    def converse(self, qemu, path, fn):
        sock = self.connect(path, qemu)
        if sock is not None:
            fn(qemu, sock)

    def connect(self, path, qemu):
        import socket
        while qemu.poll() is None:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                time.sleep(0.02)
        return None

    def run(self, qemu):
        import select
        import socket
        uart = self.connect(self.uart, qemu)
        feed = self.connect(self.feed, qemu)
        if uart is None or feed is None:
            return
        with open(self.keep, "wb") as kept:
            ends = {uart: feed, feed: uart}
            while ends:
                ready, _, _ = select.select(list(ends), [], [], 0.5)
                for s in ready:
                    data = s.recv(4096)
                    if not data:
                        ends.pop(s, None)
                        continue
                    if s is uart:
                        kept.write(data)
                        kept.flush()
                    try:
                        # A machine gone is no signal to whoever relays.
                        ends[s].sendall(data, socket.MSG_NOSIGNAL)
                    except (OSError, KeyError):
                        pass


class Qmp:
    """qemu's machine protocol on a Unix socket: one command at a time."""

    def __init__(self, path):
        self.path = path
        self.sock = None
        self.buffer = b""

    def connect(self, qemu):
        import json
        import socket
        while self.sock is None:
            if qemu.poll() is not None:
                raise OSError("the machine is gone")
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self.path)
            except OSError:
                s.close()
                time.sleep(0.02)
                continue
            self.sock = s
            self.reply()  # the greeting
            self.sock.sendall(json.dumps({"execute": "qmp_capabilities"}).encode() + b"\n")
            self.reply()

    def reply(self):
        import json
        while True:
            while b"\n" not in self.buffer:
                data = self.sock.recv(65536)
                if not data:
                    raise OSError("qemu closed its machine protocol")
                self.buffer += data
            line, self.buffer = self.buffer.split(b"\n", 1)
            message = json.loads(line)
            if "event" not in message:
                return message

    def command(self, name, **arguments):
        import json
        self.sock.sendall(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        message = self.reply()
        if "error" in message:
            raise OSError(f"qemu refused {name}: {message['error'].get('desc', message['error'])}")
        return message.get("return")

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


def read_ppm(path):
    """Width, height and the red, green, blue bytes of a binary PPM file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path} is not a binary PPM of 8-bit channels")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:at + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError(f"{path} is cut short")
    return width, height, pixels


def read_png(path):
    """Width, height and the red, green, blue bytes of an 8-bit PNG file (grey,
    grey and alpha, RGB, RGBA or a palette; alpha is dropped). Raises
    ValueError saying why it cannot be read."""
    import struct
    import zlib
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ValueError(f"cannot read the PNG {path}: {e.strerror}")
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"cannot read the PNG {path}: not a PNG file")
    at, idat, palette, head = 8, [], b"", None
    while at + 8 <= len(data):
        size, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + size]
        at += 12 + size
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if head is None:
        raise ValueError(f"cannot read the PNG {path}: no header")
    width, height, depth, colour, _, _, interlace = head
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError(f"cannot read the PNG {path}: only 8-bit images without interlacing")
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as e:
        raise ValueError(f"cannot read the PNG {path}: {e}")
    row = width * channels
    if len(raw) < (row + 1) * height:
        raise ValueError(f"cannot read the PNG {path}: cut short")
    out = bytearray(row * height)
    prev = bytearray(row)
    for y in range(height):
        kind = raw[y * (row + 1)]
        line = bytearray(raw[y * (row + 1) + 1:(y + 1) * (row + 1)])
        if kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif kind == 1:
            for i in range(channels, row):
                line[i] = (line[i] + line[i - channels]) & 255
        elif kind == 3:
            for i in range(row):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(row):
                a = line[i - channels] if i >= channels else 0
                b = prev[i]
                c = prev[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        elif kind != 0:
            raise ValueError(f"cannot read the PNG {path}: a row of filter {kind}")
        out[y * row:(y + 1) * row] = line
        prev = line
    if colour == 2:
        return width, height, bytes(out)
    rgb = bytearray(width * height * 3)
    if colour == 6:
        for c in range(3):
            rgb[c::3] = out[c::4]
    elif colour in (0, 4):
        for c in range(3):
            rgb[c::3] = out[0::channels]
    else:
        for i, index in enumerate(out):
            rgb[i * 3:i * 3 + 3] = palette[index * 3:index * 3 + 3]
    return width, height, bytes(rgb)


def write_png(path, width, height, rgb):
    """Writes red, green, blue bytes as an 8-bit RGB PNG file."""
    import struct
    import zlib

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


class ScreenHost:
    """Answers the guest's requests for the screen (a line each, on a console
    of their own), taking the machine's screen with qemu's screendump:

      display W H FORMAT    the display a scenario gave, filled with 0xA5 by the
                            player: answered once qemu shows the fill
      expect LINE MS X Y W H FILE
                            waits up to MS ms until the screen, taken until two
                            takes in a row are the same, shows FILE at X,Y (W H
                            -1: FILE's own size at 0,0)
      save FILE             the screen, as it has settled, into FILE (none while
                            it shows the fill)

    and answers "ok", "fail WHY" or "timeout WHAT". A take of another size
    than the display's (qemu's own picture before the driver is up) or showing
    only what the player filled the display with is no picture yet."""

    NEVER_DRAWN = 0xA5

    def __init__(self, qmp_path, folder, screens_dir):
        self.qmp = Qmp(qmp_path)
        self.folder = folder
        self.screens_dir = screens_dir
        self.display = None
        self.expected = {}
        self.takes = 0

    def serve(self, qemu, sock):
        import socket
        buffer = b""
        while True:
            data = sock.recv(4096)
            if not data:
                return
            buffer += data
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                try:
                    answer = self.answer(qemu, line.decode("utf-8", "replace").rstrip("\r"))
                except (OSError, ValueError) as e:
                    answer = f"fail {e}"
                try:
                    sock.sendall(answer.encode() + b"\n", socket.MSG_NOSIGNAL)
                except OSError:
                    return

    def never_drawn(self):
        w, h, fmt = self.display
        if fmt == "rgb565":
            word = self.NEVER_DRAWN << 8 | self.NEVER_DRAWN
            r, g, b = word >> 11, word >> 5 & 63, word & 31
            pixel = bytes([r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2])
        else:
            pixel = bytes([self.NEVER_DRAWN] * 3)
        return pixel * (w * h)

    def take(self, qemu):
        """The screen as it shows now: width, height, pixels."""
        self.qmp.connect(qemu)
        self.takes += 1
        path = os.path.join(self.folder, f"take{self.takes % 2}.ppm")
        self.qmp.command("screendump", filename=path)
        return read_ppm(path)

    def settled(self, qemu, deadline, fill_too=False):
        """A picture of the program's (or, with FILL_TOO, the fill), the same
        in two takes in a row; None when none came before the deadline."""
        last = None
        while True:
            got = self.take(qemu)
            w, h, _ = got
            if (w, h) == tuple(self.display[:2]) and (fill_too or got[2] != self.never_drawn()):
                if got == last:
                    return got
                last = got
            else:
                last = None
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.01)

    def answer(self, qemu, line):
        words = line.split(" ")
        if words[0] == "display" and len(words) == 4:
            # Once qemu shows the fill, whatever else it shows the program drew.
            self.display = (int(words[1]), int(words[2]), words[3])
            fill, deadline = self.never_drawn(), time.monotonic() + 10
            while True:
                w, h, pixels = self.take(qemu)
                if (w, h) == self.display[:2] and pixels == fill:
                    return "ok"
                if time.monotonic() >= deadline:
                    return (f"fail qemu does not show the display's fill: it shows {w}x{h}, "
                            f"the display is {self.display[0]}x{self.display[1]}")
                time.sleep(0.01)
        if self.display is None:
            return "fail no display"
        if words[0] == "save" and len(words) >= 2:
            path = line[len("save "):]
            got = self.settled(qemu, time.monotonic() + 5, fill_too=True)
            if got is None or got[2] == self.never_drawn():
                return "fail the program has not shown a picture yet"
            try:
                write_png(path, *got)
            except OSError as e:
                return f"fail cannot write the PNG {path}: {e.strerror}"
            return "ok"
        if words[0] != "expect" or len(words) < 8:
            return f"fail not a request for the screen: {line}"
        number, limit, x, y, w, h = (int(v) for v in words[1:7])
        path = line.split(" ", 7)[7]
        if path not in self.expected:
            self.expected[path] = read_png(path)
        ew, eh, want = self.expected[path]
        if w < 0:
            w, h = ew, eh
        sw, sh, _ = self.display
        if x + w > sw or y + h > sh:
            return f"fail {path} at {x},{y} does not fit the display"
        deadline = time.monotonic() + limit / 1000
        seen = None
        while True:
            got = self.settled(qemu, deadline)
            if got is None:
                break
            seen = got
            differing, first = 0, None
            pixels = got[2]
            for r in range(h):
                row = pixels[((y + r) * sw + x) * 3:((y + r) * sw + x + w) * 3]
                expected_row = want[r * w * 3:(r + 1) * w * 3]
                if row == expected_row:
                    continue
                for c in range(w):
                    g, e = row[c * 3:c * 3 + 3], expected_row[c * 3:c * 3 + 3]
                    if g != e:
                        if differing == 0:
                            first = f"{x + c},{y + r} (#{g.hex()}, expected #{e.hex()})"
                        differing += 1
            if differing == 0:
                return "ok"
            if time.monotonic() >= deadline:
                break
        if seen is None:
            return "timeout a picture on the display"
        kept = os.path.join(self.screens_dir, f"screen-line{number}.png")
        try:
            write_png(kept, *seen)
            saved = f"; what it showed is in {kept}"
        except OSError:
            saved = ""
        return f"fail the screen is not {path}: {differing} pixels differ, the first at {first}{saved}"


# The zImage's own mark, at offset 0x24 of an ARM kernel image.
ZIMAGE_MAGIC = 0x016F2818


def cannot_boot(qemu, kernel, initrd):
    """Why the machine cannot boot with these, or None: each a message of its
    own, before any machine starts."""
    import shutil
    if shutil.which(qemu) is None:
        return (f"no {qemu}, which boots the kernel: install the qemu-system-arm package "
                f"(apt-get install qemu-system-arm)")
    for path, what in ((kernel, "kernel image"), (initrd, "initramfs")):
        if not os.path.isfile(path):
            return f"no {what} at {path}"
    try:
        with open(kernel, "rb") as f:
            head = f.read(0x30)
    except OSError as e:
        return f"cannot read the kernel image {kernel}: {e.strerror}"
    if len(head) < 0x28 or int.from_bytes(head[0x24:0x28], "little") != ZIMAGE_MAGIC:
        return f"{kernel} is not an ARM kernel image (zImage)"
    return None


class Machine:
    """What the machine has beside the bed's consoles: the board's model,
    further qemu options and words for the kernel's command line."""

    def __init__(self, board="virt", options=(), append=()):
        self.board = board
        self.options = list(options)
        self.append = list(append)


# Boots in less time: the crypto self-tests and the built-in certificates are
# the slowest part of the kernel's start (0.6 s and 0.1 s of some 1.3 s
# under qemu) and nothing on the bed uses them.
FAST_BOOT = "cryptomgr.notests initcall_blacklist=load_system_certificate_list"


def boot(args, extra=None, relay=False, live=(), talk=()):
    os.makedirs(args.out, exist_ok=True)
    for name in os.listdir(args.out):
        if name.endswith((".log", ".result", ".bin")):
            os.unlink(os.path.join(args.out, name))
    why = cannot_boot(args.qemu, args.kernel, args.initrd)
    if why is not None:
        print(f"bed: {why}", file=sys.stderr)
        return 1
    console = os.path.join(args.out, "console.log")
    results = os.path.join(args.out, "results.log")
    port = os.path.join(args.out, "ttyQV4.bin")
    append = f"console=hvc0 quiet panic=-1 {FAST_BOOT} bed.timeout={args.case_timeout}"
    if args.cases:
        append += " bed.cases=" + args.cases
    machine = getattr(args, "machine", None) or Machine()
    append += "".join(" " + word for word in machine.append)
    command = [
        args.qemu, "-M", machine.board, "-m", "256", "-display", "none", "-monitor", "none",
        "-nic", "none", "-no-reboot",
        "-kernel", args.kernel, "-initrd", args.initrd, "-append", append,
        "-serial", "file:" + port,
        "-device", "virtio-serial-device",
        "-chardev", "file,id=console,path=" + console,
        "-device", "virtconsole,chardev=console",
        "-chardev", "file,id=results,path=" + results,
        "-device", "virtconsole,chardev=results",
    ]
    port_relay = None
    if relay:
        port_relay = PortRelay(args.out, port, live, talk)
        serial, feed = port_relay.options()
        at = command.index("file:" + port) - 1
        command[at:at + 2] = serial
        command += feed
    # After the consoles: those of the options come after the bed's own.
    command += machine.options
    if extra is not None:
        # The kernel unpacks archives laid one after another; an archive that
        # is not compressed must start at a multiple of 4 (zeros between are
        # skipped).
        joined = os.path.join(args.out, "initrd.bin")
        base = open(args.initrd, "rb").read()
        with open(joined, "wb") as f:
            f.write(base + b"\0" * (-len(base) % 4))
            f.write(extra)
        command[command.index(args.initrd)] = joined
    started = time.monotonic()
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
    if port_relay is not None:
        port_relay.start(qemu)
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
    if port_relay is not None:
        port_relay.join(timeout=5)
    if said:
        sys.stderr.write(said.decode("utf-8", "replace"))

    text = open(results, "rb").read().decode("utf-8", "replace") if os.path.exists(results) else ""
    text = text.replace("\r\n", "\n")
    played = split_cases(text, args.out)
    for name, result in played:
        if not args.quiet:
            print(f"{name}: {result}")
    if not args.quiet:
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


def newc(entries):
    """A cpio archive in the kernel's newc format: (name, mode, bytes)."""
    out = bytearray()
    for ino, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], start=1):
        encoded = name.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
        out += b"070701" + "".join(f"{v:08X}" for v in fields).encode() + encoded
        out += b"\0" * (-len(out) % 4)
        out += data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def arm_program(path):
    """Why PATH is not a 32-bit little-endian ARM program, or None."""
    try:
        with open(path, "rb") as f:
            head = f.read(20)
    except OSError as e:
        return e.strerror
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return "not an ELF file"
    if head[4] != 1 or head[5] != 1 or int.from_bytes(head[18:20], "little") != 40:
        return "not a 32-bit little-endian ARM program"
    if int.from_bytes(head[16:18], "little") not in (2, 3):
        return "not a program (an object file or a library?)"
    return None


def module_tree(kernel):
    """The modules of KERNEL (boot/vmlinuz-RELEASE): lib/modules/RELEASE/kernel
    of the same tree, as Debian's package lays them out."""
    name = os.path.basename(kernel)
    if not name.startswith("vmlinuz-"):
        return None
    root = os.path.dirname(os.path.dirname(os.path.abspath(kernel)))
    return os.path.join(root, "lib", "modules", name[len("vmlinuz-"):], "kernel")


def kernel_modules(kernel, names):
    """The module files of NAMES and of all they depend on (their .modinfo's
    depends=), each after what it needs. Raises LookupError naming what is
    missing."""
    tree = module_tree(kernel)
    if tree is None or not os.path.isdir(tree):
        raise LookupError(f"no kernel modules beside {kernel} (looked in {tree})")
    files = {}
    for folder, _, found in os.walk(tree):
        for f in found:
            if f.endswith(".ko"):
                files[f[:-3].replace("-", "_")] = os.path.join(folder, f)
    order = []

    def need(name, depth=0):
        key = name.replace("-", "_")
        if key in order:
            return
        if key not in files or depth > 32:
            raise LookupError(f"no kernel module {name} in {tree}")
        with open(files[key], "rb") as f:
            data = f.read()
        m = re.search(rb"\0depends=([^\0]*)\0", data)
        for dep in (m.group(1).decode().split(",") if m else []):
            if dep:
                need(dep, depth + 1)
        if key not in order:
            order.append(key)

    for name in names:
        need(name)
    return [files[k] for k in order]


def default_kernel():
    kernels = sorted(glob.glob(os.path.join(REPO, "build/debian-arm/root/boot/vmlinuz-*-armmp")))
    return kernels[-1] if kernels else ""


def default_initrd():
    return os.path.join(REPO, "build/arm/kernel/bed.cpio.gz")


def shell_quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


# What the bed's initramfs carries in /lib for every program: the C library
# its loader goes with (make-initramfs.sh copies them from the sysroot).
GUEST_LIBS = {"ld-linux-armhf.so.3", "libc.so.6", "libm.so.6", "libgcc_s.so.1", "libstdc++.so.6"}
MULTIARCH = "arm-linux-gnueabihf"
SYSROOT = "/usr/arm-linux-gnueabihf"


def elf_dynamic(path):
    """The DT_NEEDED names, DT_RPATH and DT_RUNPATH folders of a 32-bit
    little-endian ELF file ($ORIGIN made the file's folder); None when it is
    not one."""
    import struct
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if len(data) < 52 or data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        return None
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    loads, dynamic = [], None
    for i in range(phnum):
        at = phoff + i * phentsize
        if at + 32 > len(data):
            return None
        kind, offset, vaddr, _, filesz = struct.unpack_from("<5I", data, at)
        if kind == 1:
            loads.append((vaddr, offset, filesz))
        elif kind == 2:
            dynamic = (offset, filesz)
    needed, rpath, runpath = [], [], []
    if dynamic is None:
        return needed, rpath, runpath
    entries, strtab = [], None
    for at in range(dynamic[0], min(dynamic[0] + dynamic[1], len(data) - 7), 8):
        tag, value = struct.unpack_from("<iI", data, at)
        if tag == 0:
            break
        if tag == 5:
            strtab = value
        entries.append((tag, value))
    base = next((strtab - vaddr + offset for vaddr, offset, size in loads
                 if strtab is not None and vaddr <= strtab < vaddr + size), None)
    if base is None:
        return needed, rpath, runpath

    def string(at):
        end = data.find(b"\0", base + at)
        return data[base + at:end if end >= 0 else len(data)].decode("utf-8", "replace")

    origin = os.path.dirname(os.path.realpath(path))
    for tag, value in entries:
        if tag == 1:
            needed.append(string(value))
        elif tag in (15, 29):
            folders = [f.replace("${ORIGIN}", origin).replace("$ORIGIN", origin)
                       for f in string(value).split(":") if f]
            (rpath if tag == 15 else runpath).extend(folders)
    return needed, rpath, runpath


def default_folders(program):
    """Where the ARM loader of an installed system would find PROGRAM's
    libraries: lib/ beside its bin/ folder, the multiarch folders of the tree
    it is installed in, the system's own, and the cross toolchain's sysroot."""
    folders = []
    where = os.path.dirname(os.path.abspath(program))
    if os.path.basename(where) == "bin":
        top = os.path.dirname(where)
        folders += [os.path.join(top, "lib", MULTIARCH), os.path.join(top, "lib")]
        if os.path.basename(top) == "usr":
            root = os.path.dirname(top)
            folders += [os.path.join(root, "lib", MULTIARCH), os.path.join(root, "lib")]
    folders += [f"/lib/{MULTIARCH}", f"/usr/lib/{MULTIARCH}", os.path.join(SYSROOT, "lib")]
    seen = []
    for f in folders:
        if f not in seen:
            seen.append(f)
    return seen


def needed_libraries(program, library_path):
    """The libraries PROGRAM needs, and theirs, as (name, host path), each
    found as the loader would: the RPATH of the one that needs it (when it has
    no RUNPATH), the library path, its RUNPATH, then the default folders. The
    C library of the bed is its own. Raises LookupError naming what is not
    found."""
    found, order = {}, []
    defaults = default_folders(program)
    todo = [program]
    while todo:
        path = todo.pop(0)
        dynamic = elf_dynamic(path)
        if dynamic is None:
            continue
        needed, rpath, runpath = dynamic
        folders = (rpath if not runpath else []) + list(library_path) + runpath + defaults
        for name in needed:
            if name in GUEST_LIBS or name in found:
                continue
            hit = next((os.path.join(f, name) for f in folders
                        if os.path.isfile(os.path.join(f, name))), None)
            if hit is None:
                raise LookupError(f"{os.path.basename(path)} needs {name}, found in none of "
                                  + ", ".join(folders))
            found[name] = hit
            order.append(name)
            todo.append(hit)
    return [(name, found[name]) for name in order]


def program_entries(program, library_path):
    """The archive entries that carry PROGRAM to /run/bin and to /run/lib the
    files of each library folder and the libraries it needs (found as
    needed_libraries finds them); None and why when something is missing."""
    entries = [("run", 0o40755, b""), ("run/bin", 0o40755, b""), ("run/lib", 0o40755, b"")]
    entries.append(("run/bin/" + os.path.basename(program), 0o100755, open(program, "rb").read()))
    carried = set()
    for folder in library_path:
        if not os.path.isdir(folder):
            return None, f"no library folder {folder}"
        for lib in sorted(os.listdir(folder)):
            path = os.path.join(folder, lib)
            if os.path.isfile(path) and lib not in carried:
                carried.add(lib)
                entries.append(("run/lib/" + lib, 0o100755, open(path, "rb").read()))
    try:
        libraries = needed_libraries(program, library_path)
    except LookupError as e:
        return None, str(e)
    for name, path in libraries:
        if name not in carried:
            carried.add(name)
            entries.append(("run/lib/" + name, 0o100755, open(path, "rb").read()))
    return entries, None


def run(args):
    why = arm_program(args.program)
    if why is not None:
        print(f"bed: cannot run {args.program}: {why}", file=sys.stderr)
        return 126
    name = os.path.basename(args.program)
    entries, missing = program_entries(args.program, args.library_path)
    if entries is None:
        print(f"bed: {missing}", file=sys.stderr)
        return 2 if missing.startswith("no library folder") else 126
    script = ["export LD_LIBRARY_PATH=/run/lib", f"PROGRAM=/run/bin/{name}",
              "set -- " + " ".join(shell_quote(a) for a in args.args)]
    if args.steps:
        entries.append(("run/steps.sh", 0o100644, open(args.steps, "rb").read()))
        script += [". /run/steps.sh", 'echo "--- program output"', "cat $OUT"]
    else:
        script += ['"$PROGRAM" "$@"', 'echo "=== exit $?"']
    script += ["events", 'echo "--- driver events"', "cat $EV"]
    entries.append(("bed/cases/run.sh", 0o100644, ("\n".join(script) + "\n").encode()))
    args.cases = "run"
    args.quiet = True
    # The port relayed to the guest's hvc2: steps can feed it and read what it sent.
    if boot(args, newc(entries), relay=True) != 0:
        return 125
    log = open(os.path.join(args.out, "run.log")).read()
    result = open(os.path.join(args.out, "run.result")).read().strip()
    status = 0 if result == "ok" else 1
    for line in log.splitlines(keepends=True):
        m = re.fullmatch(r"=== exit (\d+)\n?", line)
        if m and not args.steps:
            status = int(m.group(1))
        else:
            sys.stdout.write(line)
    return status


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
    r = sub.add_parser("run")
    r.add_argument("--kernel", default=default_kernel())
    r.add_argument("--initrd", default=default_initrd())
    r.add_argument("--library-path", action="append", default=[])
    r.add_argument("--steps")
    r.add_argument("--out", default=None)
    r.add_argument("--timeout", type=float, default=300)
    r.add_argument("--case-timeout", type=int, default=240)
    r.add_argument("--qemu", default="qemu-system-arm")
    r.add_argument("program")
    r.add_argument("args", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    args.quiet = False
    if args.command == "run":
        if args.out is None:
            with tempfile.TemporaryDirectory(prefix="bed-run-") as out:
                args.out = out
                return run(args)
        return run(args)
    return boot(args) if args.command == "boot" else check(args)


if __name__ == "__main__":
    sys.exit(main())
