#!/usr/bin/python3
"""Plays a devsim scenario to an ARM program on the test bed's kernel.

  scenario.py [--kernel VMLINUZ] [--initrd CPIO] [--library-path DIR]...
              [--qemu PATH] [--timeout S] [--log FILE] PROGRAM SCENARIO

The scenario's lines become a shell case that the guest plays against
/dev/drvctl; the program's lines and the drivers' events come back over
virtio-console and are printed as devsim prints them ("@SECONDS NODE: EVENT"
and the program's lines). Exit status as devsim's: 0 when every step held
and the program ended as a "wait exit" expected (or by stop), else the
program's status; 125 a step failed or the machine failed; 126 the program
cannot run; 2 a line the kernel does not play. --keep DIR keeps what the
boot recorded; DEVSIM_KERNEL_TRACE=1 traces the guest's steps into it.
"""
import argparse
import os
import re
import shlex
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bed  # noqa: E402

POWER = ("low_power", "backcardrv")
NODES = POWER + ("vlm", "ttyQV4")

SIGNALS = {
    "SIGHUP": 1, "SIGINT": 2, "SIGQUIT": 3, "SIGILL": 4, "SIGTRAP": 5, "SIGABRT": 6,
    "SIGBUS": 7, "SIGFPE": 8, "SIGKILL": 9, "SIGUSR1": 10, "SIGSEGV": 11, "SIGUSR2": 12,
    "SIGPIPE": 13, "SIGALRM": 14, "SIGTERM": 15, "SIGSTKFLT": 16, "SIGCHLD": 17,
    "SIGCONT": 18, "SIGSTOP": 19, "SIGTSTP": 20, "SIGTTIN": 21, "SIGTTOU": 22,
    "SIGURG": 23, "SIGXCPU": 24, "SIGXFSZ": 25, "SIGVTALRM": 26, "SIGPROF": 27,
    "SIGWINCH": 28, "SIGIO": 29, "SIGPOLL": 29, "SIGPWR": 30, "SIGSYS": 31,
}
# The C library keeps the first two real-time signals for itself.
SIGRTMIN = 34
ERRNOS = {1: "EPERM", 2: "ENOENT", 4: "EINTR", 5: "EIO", 6: "ENXIO", 11: "EAGAIN",
          12: "ENOMEM", 14: "EFAULT", 16: "EBUSY", 19: "ENODEV", 22: "EINVAL",
          25: "ENOTTY", 28: "ENOSPC", 110: "ETIMEDOUT"}
ERRNO_NUMBERS = {v: k for k, v in ERRNOS.items()}
ZONE_REQUESTS = {
    "IOCTL_VELLUM_READ": 0x220804, "IOCTL_VELLUM_WRITE": 0x220808,
    "IOCTL_VELLUM_READ_BINARY": 0x22080C, "IOCTL_VELLUM_WRITE_BINARY": 0x220810,
    "IOCTL_VELLUM_READ_RESERVED": 0x220814, "IOCTL_VELLUM_WRITE_RESERVED": 0x220818,
    "IOCTL_VELLUM_READ_INFO": 0x220820, "IOCTL_VELLUM_FLUSH": 0x220824,
}
POWER_REQUESTS = {
    "IOCTL_ZEP_NOTIFY_APP_READY": 0x80044D01, "IOCTL_ZEP_NOTIFY_ARM2_STOP": 0x80044D02,
    "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET": 0x80044D03, "IOCTL_BC_GPIOINIT": 0x80044D06,
    "IOCTL_ZEP_OUTOF_READ": 0x4D08, "LOWPOWER_OUTOF_READ": 0x4C03,
}
ZONE_NAMES = {v: k for k, v in ZONE_REQUESTS.items()}
OPEN_FLAGS = [("O_CREAT", 0o100), ("O_EXCL", 0o200), ("O_NOCTTY", 0o400), ("O_TRUNC", 0o1000),
              ("O_APPEND", 0o2000), ("O_NONBLOCK", 0o4000), ("O_DSYNC", 0o10000),
              ("O_ASYNC", 0o20000), ("O_DIRECTORY", 0o40000), ("O_NOFOLLOW", 0o100000),
              ("O_CLOEXEC", 0o2000000)]
# Flags the kernel keeps in an open file that the caller did not give.
KERNEL_OPEN_FLAGS = 0o400000 | 0o40000000  # O_LARGEFILE, FMODE_NONOTIFY area


class NotPlayed(Exception):
    pass


def signal_number(word):
    m = re.fullmatch(r"SIGRTMIN\+(\d+)", word)
    if m:
        return SIGRTMIN + int(m.group(1))
    if word == "SIGRTMIN":
        return SIGRTMIN
    if word in SIGNALS:
        return SIGNALS[word]
    return int(word, 0)


def signal_text(n):
    for name, number in SIGNALS.items():
        if number == n and name != "SIGPOLL":
            return f"{n} ({name})"
    return str(n)


def errno_text(n):
    return f"errno {n} ({ERRNOS[n]})" if n in ERRNOS else f"errno {n}"


def flags_text(flags):
    flags &= ~KERNEL_OPEN_FLAGS
    names = ["O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"][flags & 3]
    rest = flags & ~3
    for name, bit in OPEN_FLAGS:
        if rest & bit:
            names += "|" + name
            rest &= ~bit
    if rest:
        names += f"|{rest:#x}"
    return f"flags {flags:#x} ({names})"


def seconds(word):
    t = float(word)
    if not t >= 0 or t == float("inf"):
        raise ValueError(word)
    return t


def lines_of(path, depth=0):
    """The scenario's lines with their includes in place: (file, number, words)."""
    out = []
    name = os.path.basename(path)
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, text in enumerate(f.read().split("\n"), start=1):
            text = text.strip()
            if not text or text.startswith("#"):
                continue
            words = shlex.split(text, comments=False, posix=True) if '"' in text else text.split()
            if words[0] == "include" and len(words) == 2 and depth < 8:
                out += lines_of(os.path.join(os.path.dirname(path), words[1]), depth + 1)
                continue
            out.append((name, number, text, words))
    return out


def rest_after(text, count):
    """What follows the first `count` words of `text`."""
    rest = text
    for _ in range(count):
        rest = rest.lstrip().split(None, 1)
        rest = rest[1] if len(rest) > 1 else ""
    rest = rest.strip()
    if len(rest) >= 2 and rest[0] == '"' and rest[-1] == '"':
        rest = rest[1:-1]
    return rest


def q(word):
    return bed.shell_quote(str(word))


class Translator:
    """Turns scenario lines into the guest's shell steps (helpers in AGENT)."""

    def __init__(self):
        self.steps = []
        self.drivers = set()
        self.timeout = 15.0
        self.env = []
        self.sigpending = None
        self.port_received = None
        self.started = False

    def line(self, where, text, words):
        cmd = words[0]
        handler = getattr(self, "do_" + cmd.replace("-", "_"), None)
        if handler is None:
            raise NotPlayed(f"{cmd} is not played on the kernel")
        self.steps.append(f"AT={q(where)}")
        handler(text, words[1:])

    def step(self, shell):
        self.steps.append(shell)

    def do_driver(self, text, args):
        for a in args:
            if a not in NODES:
                raise NotPlayed(f"no driver {a} on the kernel")
            self.drivers.add(a)

    def do_file(self, text, args):
        if args and args[0] == "vlm.refuse":
            requests = args[1:] or [f"{n:x}" for n in ZONE_NAMES]
            for r in requests:
                name = ZONE_NAMES.get(int(r, 16))
                if name is None:
                    raise NotPlayed(f"no zone request {r}")
                self.step(f"ctl fail vlm {name} EIO")
            return
        raise NotPlayed(f"the file {args[0] if args else ''} is not played on the kernel")

    def do_env(self, text, args):
        self.env.append(args[0])

    def do_limit(self, text, args):
        if self.started:
            raise NotPlayed("limit after start is not played on the kernel")
        self.sigpending = int(args[1], 0)

    def do_timeout(self, text, args):
        self.timeout = seconds(args[0])

    def do_start(self, text, args):
        self.started = True
        env = " ".join(q(e) for e in self.env)
        limit = "" if self.sigpending is None else str(self.sigpending)
        self.step(f"begin {q(limit)} {q(env)} " + " ".join(q(a) for a in args))

    def do_send(self, text, args):
        self.step(f"ctl send {args[0]} " + " ".join(str(int(w, 0)) for w in args[1:]))

    def do_reads(self, text, args):
        self.step(f"mode {args[0]} {args[1]}")
        self.step("ctl reads " + " ".join(args))

    def do_answer(self, text, args):
        self.step("ctl answer " + " ".join(args))

    def do_fail(self, text, args):
        self.step("ctl fail " + " ".join(args))

    def do_hold(self, text, args):
        self.step("ctl hold " + " ".join(args))

    def do_release(self, text, args):
        self.step("ctl release " + " ".join(args))

    def do_sleep(self, text, args):
        self.step(f"sleep {seconds(args[0])}")

    def do_signal(self, text, args):
        n = signal_number(args[0])
        self.step(f"sig {n} {q(signal_text(n))}")

    def do_stop(self, text, args):
        self.step("halt")

    def do_wait(self, text, args):
        t = self.timeout
        at = 0
        try:
            t = seconds(args[0])
            at = 1
        except (ValueError, IndexError):
            pass
        what = args[at] if at < len(args) else ""
        rest = args[at + 1:]
        if what in ("line", "match"):
            self.step(f"await_line {t} {what} {q(rest_after(text, at + 2))}")
        elif what == "exit":
            self.step(f"await_exit {t} {q(rest[0] if rest else '')}")
        elif what == "blocked":
            self.step(f"await_event {t} blocked {q(' E (read [a-z_]+ blocked|held )')}")
        elif what in ("open", "close", "read"):
            node, count = rest[0], int(rest[1]) if len(rest) > 1 else 1
            kind = {"open": "open", "close": "close", "read": "read"}[what]
            self.step(f"await_count {t} {q(f' E {kind} {node}( |$)')} {count}")
        elif what == "request":
            node, req = rest[0], rest[1]
            self.step(f"await_event {t} {q('request ' + node + ' ' + req)} "
                      f"{q(f' E (request|held) {node} {req}( |$)')}")
        else:
            raise NotPlayed(f"wait {what} is not played on the kernel")

    def do_expect(self, text, args):
        what = args[0]
        if what == "running":
            self.step("expect_running")
        elif what == "not" and args[1:] == ["running"]:
            self.step("need_ended")
        elif what in ("caught", "ignored"):
            for s in args[1:]:
                n = signal_number(s)
                self.step(f"expect_signal {what} {n} {q(signal_text(n))}")
        elif what == "quiet":
            self.step(f"expect_quiet {seconds(args[1]) if len(args) > 1 else 0.4}")
        else:
            raise NotPlayed(f"expect {what} is not played on the kernel")

    def do_zone(self, text, args):
        if args[0] == "value":
            self.step(f"ctl zone value {args[1]} {args[2]}")
            self.step(f"note vlm {q(f'value {int(args[1], 0):#x} set to {int(args[2], 0):#x}')}")
        elif args[0] == "dump":
            # The control device has no way to read the zone back.
            self.step(f"note devsim {q('not on the kernel: ' + text)}")
        else:
            raise NotPlayed(f"zone {args[0]} is not played on the kernel")

    def do_port(self, text, args):
        if args[0] == "settings":
            self.step("port_settings")
        elif args[0] == "received":
            self.port_received = int(args[1])
            self.step("port_settle")
        else:
            raise NotPlayed(f"port {args[0]} is not played on the kernel")


# The guest side: helpers the steps call. Lines go to $T stamped with the
# guest's uptime: "S L text" a program line, "S E text" a driver event,
# "S N node text" an event of the player itself.
AGENT = r"""
T=/tmp/case/transcript
: >$T
MATCHED=0
EXIT_CHECKED=0
STATUS=
PID=
up() { read UP _ </proc/uptime; }
note() { up; echo "$UP N $1 $2" >>$T; }
mode() { up; echo "$UP M $1 $2" >>$T; }
bad() { up; echo "$UP F $AT: $*" >>$T; finish_run 125; }
ctl() { echo "$*" >/dev/drvctl || bad "the drivers refused: $*"; }
# The shell's read polls before it reads: this waits for each event.
collect() {
	while :; do
		while IFS= read -r l; do up; echo "$UP E $l"; done </dev/drvctl
		sleep 0.02
	done >>$T
}
collect &
COLLECTOR=$!
echo $COLLECTOR >>/tmp/case/pids
events() { :; }
# Unlisted drivers are absent: their nodes go for this run.
hide() { for n in "$@"; do [ -e /dev/$n ] && mv /dev/$n /dev/.hidden-$n; done; }

begin() {
	mkfifo /tmp/case/fifo
	( while IFS= read -r l || [ -n "$l" ]; do
		up; echo "$l" >>$OUT; echo "$UP L $l" >>$T
	done </tmp/case/fifo ) &
	READER=$!
	up
	started=$UP
	limit=$1 env=$2
	shift 2
	if [ -n "$limit" ]; then
		eval "exec env $env sh -c 'ulimit -i $limit && exec \"\$@\"' sh \"\$PROGRAM\" \"\$@\"" >/tmp/case/fifo 2>&1 &
	else
		eval "exec env $env \"\$PROGRAM\" \"\$@\"" >/tmp/case/fifo 2>&1 &
	fi
	PID=$!
	echo $PID >>/tmp/case/pids
	echo "$started N program started, pid $PID, ARM on the kernel: ${PROGRAM##*/}" >>$T
}
ended() { [ -n "$STATUS" ] || { [ -n "$PID" ] && ! running; }; }
reap() {
	[ -n "$STATUS" ] && return
	wait $PID
	STATUS=$?
	wait $READER
	sleep 0.05
	if [ $STATUS -gt 128 ]; then
		note program "ended by signal $((STATUS - 128))"
	else
		note program "exited with status $STATUS"
	fi
}
need_ended() { ended || bad "the program is still running"; }
await_line() {
	t=$1 how=$2 text=$3
	n=$(ticks $t)
	while :; do
		if [ $how = line ]; then
			at=$(awk -v n=$MATCHED -v t="$text" 'NR > n && $0 == t { print NR; exit }' $OUT)
		else
			at=$(awk -v n=$MATCHED -v t="$text" 'NR > n && $0 ~ t { print NR; exit }' $OUT)
		fi
		[ -n "$at" ] && { MATCHED=$at; return; }
		if ended; then
			reap
			at=$(awk -v n=$MATCHED -v t="$text" 'NR > n && $0 == t { print NR; exit }' $OUT)
			[ -n "$at" ] && { MATCHED=$at; return; }
			bad "program exited with status $STATUS before the line \"$text\""
		fi
		[ $n -le 0 ] && bad "timed out after $t s waiting for the line \"$text\""
		sleep 0.05
		n=$((n - 1))
	done
}
ticks() { echo "$1" | awk '{ printf "%d", $1 * 20 }'; }
await_exit() {
	n=$(ticks $1)
	while running && [ $n -gt 0 ]; do sleep 0.05; n=$((n - 1)); done
	running && bad "timed out after $1 s waiting for the program's end"
	reap
	if [ -n "$2" ]; then
		[ "$STATUS" -eq "$2" ] || bad "the program exited with status $STATUS, not $2"
	fi
	EXIT_CHECKED=1
}
# Waits for an event matching RE after those waited for before.
await_event() {
	n=$(ticks $1) what=$2 re=$3
	key=$(echo "$re" | md5sum | cut -c1-8)
	eval "seen=\${SEEN_$key:-0}"
	while :; do
		count=$(grep -cE -- "$re" $T)
		if [ "$count" -gt "$seen" ]; then
			eval "SEEN_$key=\$((seen + 1))"
			return
		fi
		ended && bad "the program ended before $what"
		[ $n -le 0 ] && bad "timed out after $1 s waiting for $what"
		sleep 0.05
		n=$((n - 1))
	done
}
await_count() {
	n=$(ticks $1)
	while [ "$(grep -cE -- "$2" $T)" -lt "$3" ]; do
		[ $n -le 0 ] && bad "timed out after $1 s waiting for $3 events /$2/"
		sleep 0.05
		n=$((n - 1))
	done
}
expect_running() { running && note check "the program is running" || bad "the program has ended"; }
expect_signal() {
	field=SigCgt
	[ $1 = ignored ] && field=SigIgn
	mask=$(sed -n "s/^$field:\t*//p" /proc/$PID/status)
	bit=$(($2 - 1))
	digit=$(echo "$mask" | cut -c$((16 - bit / 4)))
	if [ $(((0x$digit >> (bit % 4)) & 1)) -eq 1 ]; then
		note check "signal $3 $1"
	else
		bad "signal $3 not $1"
	fi
}
expect_quiet() {
	before=$(grep -cE ' (L|E) ' $T)
	sleep $1
	[ "$(grep -cE ' (L|E) ' $T)" -eq "$before" ] && note check "quiet for $1 s" ||
		bad "the program was not quiet for $1 s"
}
sig() {
	ended && bad "the program has ended"
	kill -$1 $PID && note devsim "signal $2 sent" || bad "signal $2 not sent"
}
halt() {
	note program stopped
	kill -9 $PID 2>/dev/null
	wait $PID
	STATUS=$?
	wait $READER
	STOPPED=1
}
port_settings() { note ttyQV4 "stty $(stty -F /dev/ttyQV4 -a | tr '\n' ' ' | tr -s ' ')"; }
port_settle() { sleep 0.3; }
finish_run() {
	if [ -n "$PID" ] && ! ended; then
		kill -15 $PID 2>/dev/null
		sleep 0.2
		kill -9 $PID 2>/dev/null
	fi
	[ -n "$PID" ] && reap
	sleep 0.1
	kill -9 $COLLECTOR 2>/dev/null
	# The shell's read polls first, which waits forever on an empty log.
	cat /dev/drvctl | while IFS= read -r l; do up; echo "$UP E $l" >>$T; done
	code=$1
	if [ -z "$code" ]; then
		if [ -n "$STOPPED" ] || [ $EXIT_CHECKED -eq 1 ]; then code=0; else code=${STATUS:-0}; fi
	fi
	echo "=== transcript"
	cat $T
	echo "=== status $code"
	exit 0
}
"""


SETTINGS_FLAGS = ["parenb", "cstopb", "cread", "clocal", "hupcl", "crtscts", "opost", "isig",
                  "icanon", "echo", "iexten", "brkint", "inpck", "istrip", "icrnl", "ixon"]


def settings_text(stty):
    """`stty -a` as devsim shows the port's settings."""
    words = set(re.split(r"[ ;]+", stty))
    speed = re.search(r"speed (\d+) baud", stty)
    vmin = re.search(r"min = (\d+)", stty)
    vtime = re.search(r"time = (\d+)", stty)
    size = next((w for w in ("cs5", "cs6", "cs7", "cs8") if w in words), "cs?")
    s = f"settings speed {speed.group(1)}/{speed.group(1)} {size}" if speed else "settings"
    for flag in SETTINGS_FLAGS:
        s += f" {flag}" if flag in words else f" -{flag}"
    return s + f" vmin {vmin.group(1) if vmin else '?'} vtime {vtime.group(1) if vtime else '?'}"


class Converter:
    """The guest's stamped lines as devsim prints them."""

    def __init__(self):
        self.modes = {}
        self.blocked = set()
        self.requests = {}
        self.held = set()
        self.t0 = None

    def stamp(self, s):
        t = float(s)
        if self.t0 is None:
            self.t0 = t
        return f"@{t - self.t0:.3f} "

    def line(self, raw):
        m = re.fullmatch(r"(\d+\.\d+) (\w) (.*)", raw)
        if not m:
            return None
        at, kind, rest = m.groups()
        if kind == "L":
            if self.t0 is None:
                self.t0 = float(at)
            return ("line", rest)
        if kind == "M":
            node, mode = rest.split()[:2]
            self.modes[node] = mode
            return None
        if kind == "F":
            return ("fail", rest)
        if kind == "N":
            node, text = rest.split(" ", 1)
            if node == "ttyQV4" and text.startswith("stty "):
                text = settings_text(text[5:])
            return ("event", self.stamp(at) + f"{node}: {text}")
        text = self.event(rest)
        return ("event", self.stamp(at) + text) if text else None

    def event(self, e):
        f = dict(w.split("=", 1) for w in e.split() if "=" in w)
        words = e.split()
        kind, node = words[0], words[1] if len(words) > 1 else ""
        if kind == "open":
            return f"{node}: open, {flags_text(int(f['flags'], 16))}"
        if kind == "close":
            self.blocked.discard(node)
            return f"{node}: closed"
        if kind == "send":
            return f"{node}: word {f['word']} sent"
        if kind == "read":
            mode = self.modes.get(node, "wait")
            what = words[2]
            if what == "blocked":
                self.blocked.add(node)
                return f"{node}: read, waits for a word"
            if what == "failed":
                return f"{node}: read, fails with {errno_text(int(words[3].split('=')[1]))}"
            if what == "empty":
                return f"{node}: read, returns at once"
            if what == "interrupted":
                self.blocked.discard(node)
                return None
            # A word: the end of a read that waited, or a read of its own.
            if node in self.blocked:
                self.blocked.discard(node)
                return None
            return f"{node}: read, " + ("waits for a word" if mode == "wait" else
                                         "returns at once")
        if kind == "request" and node == "vlm":
            name = words[2]
            number = ZONE_REQUESTS.get(name)
            s = f"vlm: {name} ({number:#x})" if number else f"vlm: {name}"
            s += f", in {f.get('insize', '0')} bytes"
            if "inwords" in f:
                s += f" ({f['inwords']})"
            result = int(f.get("result", "0"))
            s += f", out {f.get('outsize', '0')} bytes -> "
            s += f"-1 {errno_text(-result)}" if result < 0 else str(result)
            if "data" in f:
                d = f["data"]
                s += ", data " + " ".join(d[i:i + 2] for i in range(0, len(d), 2))
            return s
        if kind in ("request", "held", "answer", "interrupted") and len(words) > 2:
            return self.power(kind, node, words[2], f)
        if kind in ("request", "held", "answer", "interrupted"):
            return f"{node}: {e}"
        if kind == "fasync":
            return None
        return f"kernel: {e}"

    def power(self, kind, node, name, f):
        """A power driver's request, shown once it is answered or held."""
        number = POWER_REQUESTS.get(name)
        head = f"{name} ({number:#x})" if number else name
        if kind == "request":
            if "result" in f:  # refused before it was served
                return f"{node}: {head}, -> -1 {errno_text(-int(f['result']))}"
            if "word" in f:
                self.requests[(node, name)] = ("word", int(f["word"]))
            elif "value" in f:
                self.requests[(node, name)] = ("value", int(f["value"]))
            else:
                self.requests[(node, name)] = None
            return None
        arg = self.requests.get((node, name))
        text = ("no argument" if arg is None else
                f"word {arg[1]:#x}" if arg[0] == "word" else f"value {arg[1]}")
        if kind == "held":
            self.held.add((node, name))
            return f"{node}: {head}, {text} -> held"
        if kind == "interrupted":
            self.held.discard((node, name))
            return f"{node}: {head} given up by the caller (a signal)"
        result = int(f.get("result", "0"))
        answer = f"-1 {errno_text(-result)}" if result < 0 else str(result)
        if (node, name) in self.held:
            # Released: a new word shows only when the release set one.
            self.held.discard((node, name))
            if "word" in f:
                answer += f", word {int(f['word']):#x}"
            return f"{node}: {head} released -> {answer}"
        if arg is not None and arg[0] == "word":
            answer += f", word {int(f.get('word', arg[1])):#x}"
        return f"{node}: {head}, {text} -> {answer}"


def on_signal(sig, frame):
    # Ends the player with its folder removed; the machine dies with it.
    raise SystemExit(128 + sig)


def main():
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
        signal.signal(sig, on_signal)
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--kernel", dest="kernel_image", default=bed.default_kernel())
    p.add_argument("--initrd", default=bed.default_initrd())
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
    tr = Translator()
    try:
        for name, number, text, words in lines_of(args.scenario):
            try:
                tr.line(f"{name}:{number}", text, words)
            except NotPlayed as e:
                print(f"devsim: {name}:{number}: {e}: {text}", file=sys.stderr)
                return 2
            except (ValueError, IndexError, KeyError) as e:
                print(f"devsim: {name}:{number}: cannot play {text!r} ({e})", file=sys.stderr)
                return 2
    except OSError as e:
        print(f"devsim: cannot read {args.scenario}: {e.strerror}", file=sys.stderr)
        return 2

    if not args.library_path:
        beside = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.program))), "lib")
        if os.path.isdir(beside):
            args.library_path = [beside]
    program = os.path.basename(args.program)
    entries, missing = bed.program_entries(args.program, args.library_path)
    if entries is None:
        print(f"devsim: no library folder {missing}", file=sys.stderr)
        return 2
    absent = [n for n in NODES if n not in tr.drivers]
    script = (["set -x"] if os.environ.get("DEVSIM_KERNEL_TRACE") else []) + ["export LD_LIBRARY_PATH=/run/lib", f"PROGRAM=/run/bin/{program}", AGENT,
              "hide " + " ".join(absent)] + tr.steps + ["AT=end", "finish_run"]
    entries.append(("bed/cases/run.sh", 0o100644, ("\n".join(script) + "\n").encode()))

    with tempfile.TemporaryDirectory(prefix="devsim-kernel-") as out:
        boot = argparse.Namespace(kernel=args.kernel_image, initrd=args.initrd, out=args.keep or out,
                                  cases="run", timeout=args.timeout, case_timeout=int(args.timeout),
                                  qemu=args.qemu, quiet=True)
        if bed.boot(boot, bed.newc(entries)) != 0:
            print("devsim: the kernel's machine failed (see above)", file=sys.stderr)
            return 125
        log = open(os.path.join(boot.out, "run.log"), encoding="utf-8", errors="replace").read()
        try:
            port = open(os.path.join(boot.out, "ttyQV4.bin"), "rb").read()
        except OSError:
            port = b""
    return show(log, port, tr, args.log)


def show(log, port, tr, log_path):
    m = re.search(r"^=== status (\d+)$", log, re.M)
    if "=== transcript" not in log or not m:
        sys.stderr.write(log)
        print("devsim: the guest did not finish the scenario", file=sys.stderr)
        return 125
    status = int(m.group(1))
    body = log.split("=== transcript\n", 1)[1].split("\n=== status", 1)[0]
    conv = Converter()
    events = open(log_path, "w") if log_path else sys.stdout
    failure = None
    last = "@0.000 "
    stamped = [r for r in body.split("\n") if re.match(r"\d+\.\d+ ", r)]
    for raw in sorted(stamped, key=lambda r: float(r.split(" ", 1)[0])):
        item = conv.line(raw)
        if item is None:
            continue
        kind, text = item
        if kind == "line":
            sys.stdout.write(text + "\n")
        elif kind == "fail":
            failure = text
        else:
            last = text.split(" ", 1)[0] + " "
            events.write(text + "\n")
            if events is not sys.stdout:
                events.flush()
    if tr.port_received is not None and failure is None:
        events.write(f"{last}ttyQV4: received {len(port)} bytes: {port.hex(' ')}\n")
        if len(port) != tr.port_received:
            failure = f"the port received {len(port)} bytes, not {tr.port_received}"
            status = 125
    sys.stdout.flush()
    if failure:
        print(f"devsim: {failure}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
