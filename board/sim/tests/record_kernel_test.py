#!/usr/bin/python3
"""devsim --record on the bed's kernel: each program runs under the recorder
while a case of the bed's own kind steers the driver module; the scenario it
writes is then played on the simulator and on the kernel, and both give the
recorded run's program lines, and the same events.

usage: record_kernel_test.py BED_PY DEVSIM ARM-BUILD KERNEL INITRD
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

bed, devsim, arm, kernel, initrd = sys.argv[1:6]

RECORD = ('start /bed/devsim-guest --record /tmp/rec.scn '
          '--preload /run/lib/libdevsim-record.so "$PROGRAM"')
# Bytes into the machine's serial port, through the host's relay, on the
# console kept open as descriptor 5 (its settings last while it is open: raw,
# it echoes none of what the port sends back).
FEED = "printf '{}' >&5"
SHOW = ['echo "--- scenario"', 'cat /tmp/rec.scn', 'echo "--- end of scenario"']

# name, program and its arguments, the steps that steer the module (and
# feed the port) while it runs.
CASES = [
    ("lpwait", "bin/lpwait", [
        'wait_line "wait for low power signal..."',
        # The loop sleeps in the driver's read.
        'sleep 0.5',
        'ctl reads low_power nowait',
        'ctl send low_power 1',
        'wait_line "lowpower_read_status: 1"',
        'ctl reads low_power fail EIO',
        'wait_for 20 not_running',
    ]),
    ("evtread", "bin/evtread", [
        'wait_event "^held low_power LOWPOWER_OUTOF_READ pid="',
        'wait_event "^held backcardrv IOCTL_ZEP_OUTOF_READ pid="',
        'ctl release low_power LOWPOWER_OUTOF_READ',
        'wait_line "LOWPOWER_OUTOF_READ succesee"',
        'sleep 0.3',
        'ctl release backcardrv IOCTL_ZEP_OUTOF_READ -1 errno EIO',
        'wait_for 20 not_running',
    ]),
    ("evtmon", "bin/evtmon", [
        'wait_line "F_SETSIG success"',
        'ctl send low_power 1',
        'wait_line "into lowpower!"',
        'ctl send low_power 2',
        'wait_line "outof lowpower!"',
        # Signal 42 from outside runs the handler, whose read finds no word.
        'ctl reads low_power nowait',
        'kill -42 $(pidof evtmon)',
        'wait_for 20 sh -c "[ \\$(grep -c \"outof lowpower!\" $OUT) -ge 2 ]"',
        # devsim --record ends the program as stop does, and says so.
        'kill -TERM $PID',
        'wait $PID',
    ]),
    # The zone as it was set up (a value, a refused request) comes back
    # from the program's reads.
    ("vellumprobe", "bin/vellumprobe", [
        'wait_for 20 not_running',
    ]),
    # What the port gave each read, sent once the program wrote what it
    # wrote before.
    ("echo-port", "testbin/devsim_probe echo-port 3 2", [
        'wait_line ready',
        FEED.format("\\001\\002\\003"),
        'wait_line "write: 3"',
        FEED.format("\\004\\005\\006"),
        'wait_for 20 not_running',
    ]),
]


# The port's opens, settings and writes are no events on the kernel, whose
# UART driver logs nothing.
PORT_EVENT = re.compile(r"^ttyQV4: (open|closed|settings set|write)")


def program_lines(text):
    return [line for line in text.splitlines() if not line.startswith("@")]


def events(text):
    """The events in order, without times, pids and the start line's form."""
    got = []
    for line in text.splitlines():
        if line.startswith("@"):
            e = line.split(" ", 1)[1]
            if not PORT_EVENT.match(e):
                got.append("program: started" if e.startswith("program: started") else e)
    return got


# Driver set-up before the program starts.
BEFORE = {"evtread": ["ctl hold low_power LOWPOWER_OUTOF_READ",
                      "ctl hold backcardrv IOCTL_ZEP_OUTOF_READ"],
          "vellumprobe": ["ctl zone value 0x10060 0x1234", "ctl fail vlm IOCTL_VELLUM_WRITE EIO"],
          "echo-port": ["exec 5<>/dev/hvc2", "stty raw -echo <&5"]}


# Lines the recorded run must have printed: what the set-up gave it.
RECORDED = {"vellumprobe": ["the vellum addr 0x10060, value is 0x1234"],
            "echo-port": ["got 01 02 03", "got 04 05 06"]}


def record(folder, name, program, args, steps):
    path = f"{folder}/{name}.steps"
    with open(path, "w") as f:
        # The program's descriptors are its own: no console of the steps.
        f.write("\n".join(BEFORE.get(name, []) + [" ".join([RECORD] + args + ["5>&-"])] + steps +
                          SHOW) + "\n")
    run = subprocess.run([bed, "run", "--kernel", kernel, "--initrd", initrd,
                          "--out", f"{folder}/{name}-bed", "--library-path", f"{arm}/sim",
                          "--steps", path, f"{arm}/{program}"],
                         capture_output=True, text=True, timeout=600)
    m = re.search(r"^--- scenario\n(.*?)^--- end of scenario\n", run.stdout, re.M | re.S)
    out = re.search(r"^--- program output\n(.*?)(^--- driver events|\Z)", run.stdout, re.M | re.S)
    ev = re.search(r"^--- driver events\n(.*)\Z", run.stdout, re.M | re.S)
    return (run, (m.group(1) if m else None), (out.group(1) if out else ""),
            (ev.group(1) if ev else ""))


def driver_counts(module_events, transcript):
    """What the module did in the recorded run and in a replay: requests held,
    words taken by reads."""
    recorded = (len(re.findall(r"^held ", module_events, re.M)),
                len(re.findall(r"^read \S+ word=", module_events, re.M)))
    played = (sum(1 for e in events(transcript) if e.endswith("-> held")),
              sum(1 for e in events(transcript) if re.search(r": word -?\d+ sent$", e)))
    return recorded, played


def check(case, folder):
    name, command, steps = case
    program, args = command.split()[0], command.split()[1:]
    problems = []
    run, scenario, recorded, module_events = record(folder, name, program, args, steps)
    if scenario is None:
        return [f"no scenario recorded (bed status {run.returncode})\n{run.stdout}{run.stderr}"]
    missing = [line for line in RECORDED.get(name, []) if line not in program_lines(recorded)]
    if missing:
        problems.append(f"the recorded run printed no {missing}: {program_lines(recorded)}")
    path = f"{folder}/{name}.scn"
    with open(path, "w") as f:
        f.write(scenario)
    plays = {}
    for how, options in (("simulator", []),
                         ("kernel", ["--kernel", "--kernel-image", kernel, "--initramfs", initrd])):
        plays[how] = subprocess.run([devsim] + options + [f"{arm}/{program}", path],
                                    capture_output=True, text=True, timeout=600)
    for how, r in plays.items():
        if r.returncode != 0:
            problems.append(f"played on the {how}: status {r.returncode}\n{r.stdout}{r.stderr}")
        if program_lines(r.stdout) != program_lines(recorded):
            problems.append(f"played on the {how}: program lines {program_lines(r.stdout)}, "
                            f"recorded {program_lines(recorded)}")
    counts = driver_counts(module_events, plays["simulator"].stdout)
    if counts[0] != counts[1]:
        problems.append(f"held requests and words read: {counts[0]} recorded, {counts[1]} played")
    # The two threads of evtread: each node's events in order.
    if name == "evtread":
        by_node = lambda text: sorted(events(text), key=lambda e: e.split(":", 1)[0])
    else:
        by_node = events
    if by_node(plays["simulator"].stdout) != by_node(plays["kernel"].stdout):
        problems.append(f"events on the simulator {events(plays['simulator'].stdout)}, "
                        f"on the kernel {events(plays['kernel'].stdout)}")
    if problems:
        problems.append(f"the scenario:\n{scenario}")
    return problems


failed = False
with tempfile.TemporaryDirectory() as folder:
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(lambda c: (c[0], check(c, folder)), CASES))
    for name, problems in results:
        print(f"{name} recorded on the kernel and played back: {'FAIL' if problems else 'ok'}")
        for p in problems:
            print("  " + p.replace("\n", "\n  "))
        failed |= bool(problems)
sys.exit(1 if failed else 0)
