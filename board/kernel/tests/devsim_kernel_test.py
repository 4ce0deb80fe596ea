#!/usr/bin/python3
"""The shipped scenarios played by `devsim --kernel` to the ARM programs on
the bed's kernel: each program's lines and its events (in order, or each
node's for a two-threaded program) must be the shipped transcript's, but for
what the kernel cannot show (listed per scenario, with the reason).

usage: devsim_kernel_test.py DEVSIM SCENARIOS ARM-BUILD KERNEL INITRD
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

devsim, scenarios, arm, kernel, initrd = sys.argv[1:6]

# scenario, program, devsim's status, expected events the kernel does not show.
CASES = [
    ("vellumprobe-stored", "bin/vellumprobe", 0, [
        # A refused request: the module fails it before it copies the in words.
        (r"^vlm: IOCTL_VELLUM_WRITE \(0x220808\), in 8 bytes \(0x10060,0x500\)(.*)$",
         r"vlm: IOCTL_VELLUM_WRITE (0x220808), in 8 bytes\1"),
    ]),
    ("vellumprobe-empty", "bin/vellumprobe", 0, []),
    ("lpwait", "bin/lpwait", 0, []),
    ("evtmon", "bin/evtmon", 0, []),
    ("evtmon-backcar", "testbin/evtmon_backcar", 0, []),
    ("evtread-lowpower-first", "bin/evtread", 0, []),
    ("evtread-backcar-first", "bin/evtread", 0, []),
    ("uartlink", "bin/uartlink", 0, [
        # The PL011 is the kernel's own driver: no events of its settings and
        # writes; what left through it is shown at the end.
        (r"^ttyQV4: (open|closed|settings set|write)", None),
    ]),
]

START = re.compile(r"^program: started, pid \d+|N, [^:]*: .*$")


# The player in the guest sees each event as the module logs it, so the
# events of a single-threaded program come in the simulator's order; those of
# the two-threaded evtread may come in another order across its nodes.
TWO_THREADED = {"evtread-lowpower-first", "evtread-backcar-first"}
ALL = "all events in order"
# The program's lines among the events, in the order they happened: the
# player takes a call's events once what the program wrote before is read.
BOTH = "lines and events in order"


def normal(text):
    """The program's lines, each node's events, and all events in order,
    without times and pids."""
    program, events = [], {}
    for line in text.splitlines():
        if line.startswith("@"):
            e = line.split(" ", 1)[1]
            if e.startswith("program: started"):
                e = "program: started"
            events.setdefault(e.split(":", 1)[0], []).append(e)
            events.setdefault(ALL, []).append(e)
            events.setdefault(BOTH, []).append(e)
        else:
            program.append(line)
            events.setdefault(BOTH, []).append("| " + line)
    return program, events


def expected(name, differences):
    program, events = normal(open(f"{scenarios}/{name}.out").read())
    for node, lines in events.items():
        kept = []
        for e in lines:
            for pattern, replacement in differences:
                if re.search(pattern, e):
                    e = None if replacement is None else re.sub(pattern, replacement, e)
                    break
            if e is not None:
                kept.append(e)
        events[node] = kept
    return program, {n: l for n, l in events.items() if l}


ON_KERNEL = ["--kernel", "--kernel-image", kernel, "--initramfs", initrd]
# What starts devsim: it is killed when this test ends, however it ends, and
# its machine with it.
DIE_WITH_TEST = ["/usr/bin/setpriv", "--pdeathsig", "KILL", "--"]


def run_devsim(options, program, scenario_path):
    return subprocess.run(DIE_WITH_TEST + [devsim] + options + [program, scenario_path],
                          capture_output=True, text=True, timeout=600)


def written(folder, name, text):
    """The scenario `text` as the file NAME.scn in `folder` (messages name it)."""
    path = f"{folder}/{name}.scn"
    with open(path, "w") as f:
        f.write(text)
    return path


def on_both(folder, name, program, scenario):
    """The runs of one scenario on the simulator and on the kernel."""
    path = written(folder, name, scenario)
    return {how: run_devsim(options, program, path)
            for how, options in (("simulator", []), ("kernel", ON_KERNEL))}


def each_scenario(stdout):
    """What one boot that played several scenarios said, by scenario:
    (path, status, transcript)."""
    played, path, lines = [], None, []
    for line in stdout.splitlines(keepends=True):
        m = re.fullmatch(r"=== (scenario (.*)|status (\d+))\n", line)
        if m and m.group(2) is not None:
            path, lines = m.group(2), []
        elif m and path is not None:
            played.append((path, int(m.group(3)), "".join(lines)))
            path = None
        elif path is not None:
            lines.append(line)
    return played


def play_group(program, cases):
    """The shipped scenarios of one program, all in one boot."""
    paths = [f"{scenarios}/{case[0]}.scn" for case in cases]
    run = subprocess.run([devsim] + ON_KERNEL + [f"{arm}/{program}"] + paths,
                         capture_output=True, text=True, timeout=600)
    played = {path: (status, text) for path, status, text in each_scenario(run.stdout)}
    if len(paths) == 1:
        # One scenario's transcript has no lines around it.
        played = {paths[0]: (run.returncode, run.stdout)}
    results = []
    for case, path in zip(cases, paths):
        status, text = played.get(path, (None, ""))
        results.append(check_played(case, status, text) + (run.stdout, run.stderr))
    return results


def check_played(case, got_status, transcript):
    name, program, status, differences = case
    problems = []
    if got_status != status:
        problems.append(f"status {got_status}, not {status}")
    # Played by devsim's own player in the guest, against the module.
    if not re.search(r"^@[0-9.]+ program: started, pid \d+, ARM on the kernel: ", transcript,
                     re.M):
        problems.append("no start on the kernel in the transcript")
    got_program, got_events = normal(transcript)
    want_program, want_events = expected(name, differences)
    if name in TWO_THREADED:
        for key in (ALL, BOTH):
            got_events.pop(key, None)
            want_events.pop(key, None)
    if got_program != want_program:
        problems.append(f"program lines {got_program}, not {want_program}")
    for node in sorted(set(got_events) | set(want_events)):
        if got_events.get(node, []) != want_events.get(node, []):
            problems.append(f"{node} events\n  got  {got_events.get(node, [])}\n"
                            f"  want {want_events.get(node, [])}")
    return name, problems


# What devsim --kernel refuses, before or instead of a boot:
# (arguments, scenario text, status, words standard error must carry).
REFUSALS = [
    (["/bin/true"], "start\n", 126, "not a 32-bit little-endian ARM program"),
    # Refused by the player in the guest, before the program starts.
    ([f"{arm}/bin/vellumprobe"], "driver vlm\nstart\nhold vlm IOCTL_VELLUM_READ\n", 2,
     "refused.scn:3: hold vlm is not played on the kernel"),
    ([f"{arm}/bin/evtmon"], "driver low_power\nfile ttyQV4.write-limit 3\nstart\n", 2,
     "refused.scn:2: the file ttyQV4.write-limit is not played on the kernel"),
    ([f"{arm}/bin/uartlink"], "start\nbogus\n", 2, "bogus"),
    # What is missing or wrong is said before any machine starts.
    (["--kernel-image", "/nonexistent/vmlinuz", f"{arm}/bin/uartlink"], "start\n", 125,
     "no kernel image at /nonexistent/vmlinuz"),
    (["--kernel-image", "/bin/ls", f"{arm}/bin/uartlink"], "start\n", 125,
     "/bin/ls is not an ARM kernel image (zImage)"),
    ([f"{arm}/bin/uartlink"], "start\n", 125,
     "no qemu-system-arm, which boots the kernel: install the qemu-system-arm package",
     "no-qemu"),
    (["ALONE"], "start\n", 126, "vellumprobe needs libvellum.so, found in none of"),
]


def refuse(case, folder):
    args, text, status, said = case[:4]
    path = written(folder, "refused", text)
    env = dict(os.environ)
    if case[4:] == ("no-qemu",):
        # A PATH without qemu-system-arm.
        env["PATH"] = folder
    if args == ["ALONE"]:
        # vellumprobe away from its build, where no folder holds its library.
        args = [os.path.join(folder, "alone", "bin", "vellumprobe")]
        os.makedirs(os.path.dirname(args[0]), exist_ok=True)
        shutil.copy(f"{arm}/bin/vellumprobe", args[0])
    if "--kernel-image" not in args:
        args = ["--kernel-image", kernel] + args
    run = subprocess.run(DIE_WITH_TEST + [devsim, "--kernel", "--initramfs", initrd] + args + [path],
                         capture_output=True, text=True, timeout=600, env=env)
    # A refused scenario never starts the program; no machine failed, nothing
    # broke in devsim's scripts.
    ok = (run.returncode == status and said in run.stderr and "program: started" not in run.stdout
          and "Traceback" not in run.stderr and "machine" not in run.stderr)
    print(f"refused {args[-1]} {text!r}: {'ok' if ok else 'FAIL'}")
    if not ok:
        print(f"  status {run.returncode} (want {status}), standard error: {run.stderr}")
    return ok


# The zone stored and shown by the control device as the simulator's file
# is: the same scenario on the simulator (under qemu) and on the kernel.
ZONE_SCENARIO = """driver vlm
zone binary 3 a0 55 01
zone reserved 01 02
zone value 0x20 0x77
file vlm.positive 7
start
wait exit 0
zone dump binary 3
zone dump binary 4
zone dump reserved
zone dump value 0x20
zone dump value 0x10060
zone dump info
"""


# Raw bytes read in parts of a run, and a driver unplugged while a read waits
# and plugged in again: the same scenarios on the simulator and on the kernel.
BYTES_SCENARIO = """driver low_power
start read 4
wait line ready 0
send-bytes low_power 01 02
signal SIGUSR1
wait line ready 1
send-bytes low_power 05 06 07 08 09
send low_power 3
signal SIGUSR1
wait line ready 2
signal SIGUSR1
wait line ready 3
signal SIGUSR1
wait blocked
unplug low_power
wait close low_power
wait exit 0
"""

PLUG_SCENARIO = """driver low_power
start opens 3
wait line ready
signal SIGUSR1
wait line open /dev/low_power: ok
unplug low_power
wait close low_power
signal SIGUSR1
wait line open /dev/low_power: ENOENT
driver low_power
signal SIGUSR1
wait line open /dev/low_power: ok
wait exit 0
"""

# The notification at a hang-up, and part of a word read by the handler.
EVTMON_UNPLUG_SCENARIO = """driver low_power backcardrv
start
wait line IOCTL_BC_GPIOINIT succesee
wait line F_SETSIG success
send low_power 1
wait line into lowpower!
unplug low_power
wait close low_power
sleep 0.5
send-bytes backcardrv 01 00
wait line into backcar!
stop
"""


# The longest burst a send takes, each word's signal counted before any is
# read: one control line on the kernel.
LONG_BURST_SCENARIO = ("driver low_power\nstart notify 256\nwait line ready\nsend low_power " +
                       " ".join(str(i) for i in range(1, 257)) +
                       "\nwait line signals: 256\nwait exit 0\n")


# A program that looks at its nodes and its machine under devsim --kernel.
NODES_SCENARIO = """driver low_power backcardrv vlm ttyQV4
start nodes /dev/low_power /dev/backcardrv /dev/vlm /dev/ttyQV4
wait line /dev/low_power: character device
wait line /dev/backcardrv: character device
wait line /dev/vlm: character device
wait line /dev/ttyQV4: character device
wait line machine: armv7l
wait exit 0
"""


def nodes_seen(folder):
    run = run_devsim(ON_KERNEL, f"{arm}/testbin/devsim_probe",
                     written(folder, "nodes", NODES_SCENARIO))
    ok = run.returncode == 0
    print(f"character devices and armv7l under --kernel: {'ok' if ok else 'FAIL'}")
    if not ok:
        print(f"  status {run.returncode}\n{run.stdout}{run.stderr}")
    return ok


def both_ways(folder, what, program, scenario):
    said = {}
    for how, run in on_both(folder, "both", program, scenario).items():
        program_lines, events = normal(run.stdout)
        # Process ids are each machine's own.
        program_lines = [re.sub(r"\d+", "N", line) if line.startswith("pids ") else line
                         for line in program_lines]
        # An unplugged node's hang-up is its close on the kernel.
        events.pop(BOTH, None)
        said[how] = (run.returncode, program_lines, events)
        if run.returncode != 0:
            print(f"{what} on the {how}: status {run.returncode}\n{run.stdout}{run.stderr}")
    ok = said["simulator"] == said["kernel"] and said["kernel"][0] == 0
    print(f"{what} as on the simulator: {'ok' if ok else 'FAIL'}")
    if not ok:
        print(f"  simulator {said['simulator']}\n  kernel    {said['kernel']}")
    return ok


def fails_alike(folder, what, program, scenario, said):
    """A step that fails on the simulator fails on the kernel too, the same way."""
    runs = on_both(folder, "fails", program, scenario)
    ok = all(r.returncode == 125 and said in r.stderr for r in runs.values())
    print(f"{what} fails as on the simulator: {'ok' if ok else 'FAIL'}")
    if not ok:
        for how, r in runs.items():
            print(f"  {how}: status {r.returncode}\n{r.stdout}{r.stderr}")
    return ok


# The program starts with descriptors 0-2 only (devsim's consoles are not
# its), as on the simulator: busybox's readlink of each.
DESCRIPTORS = [("0", 0), ("2", 0), ("3", 1), ("4", 1)]


def only_standard_descriptors(folder):
    busybox = os.path.join(os.path.dirname(os.path.dirname(kernel)), "bin", "busybox")
    paths = [written(folder, f"fd{fd}", f"start readlink /proc/self/fd/{fd}\nwait exit {status}\n")
             for fd, status in DESCRIPTORS]
    log = os.path.join(folder, "events.log")
    run = subprocess.run([devsim] + ON_KERNEL + ["--log", log, busybox] + paths,
                         capture_output=True, text=True, timeout=600)
    played = each_scenario(run.stdout)
    # The events of each scenario go to the log, between the same lines.
    logged = each_scenario(open(log).read()) if os.path.exists(log) else []
    ok = (run.returncode == 0 and [s for _, s, _ in played] == [0] * len(DESCRIPTORS)
          and [(p, s) for p, s, _ in logged] == [(p, s) for p, s, _ in played]
          and all(re.search(r"^@[0-9.]+ program: exited with status \d+$", t, re.M)
                  for _, _, t in logged))
    print(f"descriptors 0-2 only, in one boot: {'ok' if ok else 'FAIL'}")
    if not ok:
        print(f"  status {run.returncode}\n{run.stdout}{run.stderr}\nlog {logged}")
    return ok


# A burst of words with room for one queued signal: the module queues the
# whole burst before the program takes the first word, so every play gives
# one result, the same in each of several scenarios in one boot.
BURST_SCENARIO = """driver low_power
start
wait line F_SETSIG success
limit sigpending 1
send low_power 1 0 1
sleep 1
stop
"""
BURST_PLAYED = (["F_SETOWN success", "F_GETFL success", "F_SETFL success", "F_SETSIG success",
                 "lowpower_signal_status: 1", "into lowpower!"],
                ["low_power: open, flags 0x2 (O_RDWR)", "low_power: word 1 sent",
                 "low_power: word 0 sent", "low_power: word 1 sent",
                 "low_power: read, waits for a word", "low_power: closed"])


def burst_alike(folder):
    paths = [written(folder, f"burst{i}", BURST_SCENARIO) for i in range(4)]
    run = subprocess.run([devsim] + ON_KERNEL + [f"{arm}/bin/evtmon"] + paths,
                         capture_output=True, text=True, timeout=600)
    played = each_scenario(run.stdout)
    seen = [(normal(text)[0], normal(text)[1].get("low_power")) for _, _, text in played]
    ok = run.returncode == 0 and len(played) == len(paths) and all(
        s == BURST_PLAYED for s in seen)
    print(f"a burst with one signal's room, alike in each play: {'ok' if ok else 'FAIL'}")
    if not ok:
        print(f"  status {run.returncode}\n{run.stdout}{run.stderr}")
    return ok


def each_mistake_named(folder):
    """Of several scenarios, each one's mistake is named before any boot."""
    paths = [written(folder, "first", "driver low_power\nstart\nsend low_power\n"),
             written(folder, "good", "start\n"),
             written(folder, "third", 'start "open\n')]
    run = subprocess.run(DIE_WITH_TEST + [devsim] + ON_KERNEL + [f"{arm}/bin/evtmon"] + paths,
                         capture_output=True, text=True, timeout=600)
    ok = (run.returncode == 2 and run.stdout == "" and run.stderr ==
          "devsim: first.scn:3: too few arguments for send\n"
          "devsim: third.scn:1: a quote is not closed\n")
    print(f"each scenario's mistake named: {'ok' if ok else 'FAIL'}")
    if not ok:
        print(f"  status {run.returncode}\n{run.stdout}{run.stderr}")
    return ok


# Each scenario's verdict apart from the program's own status, in one boot:
# (name, scenario, the two lines the simulator writes for it).
STATUS_CASES = [
    ("own2", "start status 2\nwait exit 2\n", "devsim 0 ok\nprogram exited 2\n"),
    ("failed", "start status 2\nwait exit 0\n", "devsim 125 step-failed\nprogram exited 2\n"),
    ("own125", "start status 125\n", "devsim 125 ok\nprogram exited 125\n"),
]


def status_apart(folder):
    """--status-file on the kernel: each scenario's two lines after the run's
    own; one scenario's alone; a machine that cannot start says so."""
    probe = f"{arm}/testbin/devsim_probe"
    paths = [written(folder, name, text) for name, text, _ in STATUS_CASES]
    # (options, scenarios, what the file holds)
    runs = [
        ([], paths, "devsim 125 step-failed\n" + "".join(
            f"scenario {p}\n{said}" for p, (_, _, said) in zip(paths, STATUS_CASES))),
        ([], paths[1:2], STATUS_CASES[1][2]),
        (["--kernel-image", "/nonexistent/vmlinuz"], paths[:1],
         "devsim 125 machine-failed\nprogram not started\n"),
    ]
    ok = True
    for i, (options, played, want) in enumerate(runs):
        path = f"{folder}/status-{i}"
        run = subprocess.run(DIE_WITH_TEST + [devsim] + ON_KERNEL + options +
                             ["--status-file", path, probe] + played,
                             capture_output=True, text=True, timeout=600)
        got = open(path).read() if os.path.exists(path) else None
        if got != want or run.returncode != 125:
            ok = False
            print(f"  status file {got!r}, not {want!r}; status {run.returncode}\n"
                  f"{run.stdout}{run.stderr}")
    print(f"the status file tells each scenario's verdict apart: {'ok' if ok else 'FAIL'}")
    return ok


def checkout_not_set_up(folder):
    """In a checkout whose bed was never set up (no initramfs in its build),
    the message names the set-up script."""
    here = os.path.dirname(os.path.abspath(__file__))
    tree = os.path.join(folder, "checkout")
    os.makedirs(os.path.join(tree, "board", "kernel", "bed"))
    os.makedirs(os.path.join(tree, "scripts"))
    open(os.path.join(tree, "scripts", "setup-kernel-bed.sh"), "w").close()
    for name in ("scenario.py", "bed.py"):
        shutil.copy(os.path.join(here, "..", "bed", name), os.path.join(tree, "board", "kernel", "bed"))
    run = subprocess.run(["/usr/bin/python3", "-B", os.path.join(tree, "board/kernel/bed/scenario.py"),
                          f"{arm}/bin/vellumprobe", written(folder, "any", "start\n")],
                         capture_output=True, text=True, timeout=60)
    script = os.path.join(tree, "scripts", "setup-kernel-bed.sh")
    installed = os.path.isfile("/usr/lib/arm-linux-gnueabihf/devsim/kernel/bed.cpio.gz")
    ok = installed or (run.returncode == 125 and f"set the kernel bed up with {script}" in run.stderr
                       and "Traceback" not in run.stderr)
    print(f"a checkout without its bed names the set-up script: {'ok' if ok else 'FAIL'}")
    if not ok:
        print(f"  status {run.returncode}, standard error {run.stderr}")
    return ok


def failure_as_it_comes(folder):
    """A step that fails in the first of two scenarios says so on standard
    error while the second still plays, well before the machine stops; the
    program's end, by devsim's SIGTERM, is in its transcript."""
    import threading
    import time
    failing = written(folder, "early", "driver low_power\nstart\nwait line F_SETSIG success\n"
                      "timeout 0.5\nwait line never\n")
    slow = written(folder, "slow", "driver low_power\nstart\nwait line F_SETSIG success\n"
                   "sleep 3\nstop\n")
    run = subprocess.Popen([devsim] + ON_KERNEL + [f"{arm}/bin/evtmon", failing, slow],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen, out_text = [], []
    out = threading.Thread(target=lambda: out_text.append(run.stdout.read()))
    out.start()
    for line in run.stderr:
        seen.append((time.monotonic(), line.rstrip("\n")))
    run.wait(timeout=600)
    out.join()
    ended = time.monotonic()
    said = [t for t, line in seen if "early.scn:5: " in line]
    played = each_scenario(out_text[0] if out_text else "")
    ok = (run.returncode == 125 and said and ended - said[0] > 1.5 and len(played) == 2
          and played[0][1] == 125
          and re.search(r"^@[0-9.]+ program: ended by signal 15 \(SIGTERM\)$", played[0][2], re.M))
    print(f"a failed step said as it comes: {'ok' if ok else 'FAIL'}")
    if not ok:
        print(f"  status {run.returncode}, standard error {seen}, ended at {ended}, "
              f"transcript {out_text}")
    return ok


def live_and_logged(folder):
    """The transcript comes while the guest plays (a line before a pause shows
    well before the end); with --log the events go to the file."""
    import time
    path = written(folder, "live",
                   "driver low_power\nstart\nwait line F_SETSIG success\nsleep 3\nstop\n")
    log = f"{folder}/events.log"
    run = subprocess.Popen(DIE_WITH_TEST + [devsim, "--kernel", "--kernel-image", kernel,
                            "--initramfs", initrd,
                            "--log", log, f"{arm}/bin/evtmon", path],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = []
    for line in run.stdout:
        seen.append((time.monotonic(), line.rstrip("\n")))
    run.wait(timeout=600)
    err = run.stderr.read()
    events = open(log).read() if os.path.exists(log) else ""
    ok = (run.returncode == 0 and seen and seen[0][1] == "F_SETOWN success"
          and time.monotonic() - seen[0][0] > 1.5
          and all(not line.startswith("@") for _, line in seen)
          and re.search(r"^@[0-9.]+ program: started, pid \d+, ARM on the kernel: ", events, re.M)
          and re.search(r"^@[0-9.]+ program: stopped$", events, re.M))
    print(f"transcript as it comes, events in the log: {'ok' if ok else 'FAIL'}")
    if not ok:
        print(f"  status {run.returncode}, lines {seen}, log {events!r}, standard error {err}")
    return ok


# The checks, each with a folder of its own: they run three at a time.
CHECKS = [live_and_logged, nodes_seen, only_standard_descriptors, burst_alike,
          failure_as_it_comes, checkout_not_set_up, each_mistake_named, status_apart]
for words in ("send low_power 1", "send-bytes low_power 01"):
    CHECKS.append(lambda folder, words=words: fails_alike(
        folder, f"{words} with the node open nowhere", f"{arm}/testbin/devsim_probe",
        f"driver low_power\nstart status 0\nwait exit 0\n{words}\n",
        "fails.scn:4: no program has low_power open"))
CHECKS += [lambda folder, case=case: refuse(case, folder) for case in REFUSALS]
for what, program, scenario in (
        ("zone stored and shown", "bin/vellumprobe", ZONE_SCENARIO),
        ("raw bytes read in parts", "testbin/devsim_probe", BYTES_SCENARIO),
        ("a hang-up notified", "testbin/evtmon_backcar", EVTMON_UNPLUG_SCENARIO),
        ("unplugged and plugged in again", "testbin/devsim_probe", PLUG_SCENARIO),
        ("a burst of 256 words", "testbin/devsim_probe", LONG_BURST_SCENARIO),
        # The end at once, the close of the node the child kept as it ends.
        ("a node a child keeps past the end", "testbin/devsim_probe",
         "driver low_power\nstart detach exit /dev/low_power\nwait match ^pids \n"
         "wait exit 3\n")):
    CHECKS.append(lambda folder, w=what, p=program, s=scenario: both_ways(
        folder, w, f"{arm}/{p}", s))

# devsim --kernel runs the bed's scripts of this source tree: they must leave
# no bytecode beside them.
BYTECODE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bed", "__pycache__")
bytecode_before = os.path.exists(BYTECODE)

failed = False
with tempfile.TemporaryDirectory() as top:
    def checked(numbered):
        i, check = numbered
        folder = os.path.join(top, str(i))
        os.mkdir(folder)
        return check(folder)

    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        failed |= not all(pool.map(checked, enumerate(CHECKS)))
# Each program's scenarios in one boot, the drivers reset between them.
groups = {}
for case in CASES:
    groups.setdefault(case[1], []).append(case)
with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
    results = [r for group in pool.map(lambda g: play_group(*g), groups.items()) for r in group]
    for name, problems, out, err in results:
        print(f"{name}: {'ok' if not problems else 'FAIL'}")
        if problems:
            failed = True
            for p in problems:
                print("  " + p)
            print("--- transcript\n" + out + "--- standard error\n" + err)
if not bytecode_before and os.path.exists(BYTECODE):
    print(f"FAIL: devsim --kernel wrote {os.path.normpath(BYTECODE)}")
    failed = True
sys.exit(1 if failed else 0)
