#!/usr/bin/python3
"""Board programs' calls on the nodes, each scenario played natively, under
qemu-user and by devsim --kernel (all in one boot): the three transcripts
must be the same, times and pids aside, and every play must end with 0.

usage: devsim_agree_test.py DEVSIM HOST-PROGRAM ARM-PROGRAM KERNEL INITRD
"""
import concurrent.futures
import re
import subprocess
import sys
import tempfile

devsim, host_program, arm_program, kernel, initrd = sys.argv[1:6]

# name, scenario, targets (qemu-user runs no ARM program an ARM program execs).
ALL = ("native", "qemu", "kernel")
CASES = [
    # devsim's signal comes before what the program did on it.
    ("ppoll", """driver low_power
start ppoll
wait line ready 0
wait blocked low_power
signal SIGUSR1
wait line ready 1
wait blocked low_power
send low_power 3
wait exit 0
""", ALL),
    # One driver read per buffer, positioned reads read, no writes, position 0.
    ("vectors", """driver low_power vlm
start vectors
wait line ready
wait blocked low_power
send low_power 0x04030201
wait exit 0
""", ALL),
    # Refused requests, a bad word address, and what the kernel serves itself.
    ("requests", """driver low_power backcardrv vlm
start requests
wait exit 0
""", ALL),
    # Access modes, and no size: nothing reaches the zone's file behind it.
    ("files", """driver low_power backcardrv vlm
start files
wait exit 0
zone dump info
""", ALL),
    # What the kernel settles before the driver: no event for those.
    ("paths", """driver backcardrv
start paths
wait exit 0
""", ALL),
    # Never ready to write; a hang-up is ready to read.
    ("polls", """driver low_power vlm
start polls
wait line ready
wait blocked low_power
unplug low_power
wait exit 0
""", ALL),
    # The nodes' names, as a program finds them.
    ("names", """driver backcardrv vlm
start names
wait exit 0
""", ALL),
    # A held request given up on a signal: the driver lets go before the
    # call returns.
    ("held", """driver low_power
hold low_power LOWPOWER_OUTOF_READ
start held
wait request low_power LOWPOWER_OUTOF_READ
signal SIGUSR1
wait exit 0
""", ALL),
    # With SA_RESTART the held request is given up, then made again; the
    # program never sees EINTR.
    ("reheld", """driver low_power
hold low_power LOWPOWER_OUTOF_READ
start reheld
wait request low_power LOWPOWER_OUTOF_READ
signal SIGUSR1
wait request low_power LOWPOWER_OUTOF_READ
release low_power LOWPOWER_OUTOF_READ 0
wait exit 0
""", ALL),
    # A stop gives a held request up and a continue makes it again.
    ("reheld-stop", """driver low_power
hold low_power LOWPOWER_OUTOF_READ
start reheld
wait request low_power LOWPOWER_OUTOF_READ
signal SIGSTOP
signal SIGCONT
wait request low_power LOWPOWER_OUTOF_READ
release low_power LOWPOWER_OUTOF_READ 0
wait exit 0
""", ALL),
] + [
    # A read cut short by a handler with SA_RESTART, or by a stop, is a
    # second read of the driver.
    (name, f"""driver low_power
start reread
wait line ready
wait blocked low_power
{signals}
wait read low_power 2
wait blocked low_power
send low_power 7
wait exit 0
""", ALL) for name, signals in (("reread", "signal SIGUSR1"),
                                ("reread-stop", "signal SIGSTOP\nsignal SIGCONT"))
] + [
    # Without SA_RESTART the read fails with EINTR.
    ("reread-plain", """driver low_power
start reread plain
wait line ready
wait blocked low_power
signal SIGUSR1
wait exit 0
""", ALL),
] + [
    # Each scenario of a boot finds the zone and the port as a fresh machine
    # has them, as each run of the simulator does: played twice.
    (name, """driver vlm ttyQV4
zone dump value 0x20
port settings
start stores
wait exit 0
zone dump value 0x20
port settings
""", ALL) for name in ("stores", "stores-again")] + [
    # An open's flags as the driver sees them; the close at exec.
    ("exec", """driver low_power backcardrv
answer backcardrv IOCTL_ZEP_NOTIFY_ARM2_STOP 0 word 77
start exec
wait exit 0
""", ("native", "kernel")),
]


def normal(text):
    text = re.sub(r"^@[0-9.]+ ", "@ ", text, flags=re.M)
    # The kernel's own UART driver logs nothing (a listed difference).
    text = re.sub(r"^@ ttyQV4: (open|closed|settings set|write).*\n", "", text, flags=re.M)
    # The simulator gives a stopped program's held request up once it goes
    # on, the kernel as the stop comes (a listed difference).
    text = re.sub(r"^(@ devsim: signal 18 \(SIGCONT\) sent\n)(@ \w+: \S+ \(0x[0-9a-f]+\) given up "
                  r"by the caller \(a signal\)\n)", r"\2\1", text, flags=re.M)
    return re.sub(r"^@ program: started, pid \d+, [^:]*: \S+", "@ program: started", text,
                  flags=re.M)


# What starts devsim dies with this test, and its machine with it.
DIE_WITH_TEST = ["/usr/bin/setpriv", "--pdeathsig", "KILL", "--"]


def play(args):
    run = subprocess.run(DIE_WITH_TEST + [devsim] + args, capture_output=True, text=True,
                         timeout=600)
    return run.returncode, run.stdout, run.stderr


failed = False
with tempfile.TemporaryDirectory() as folder:
    paths = {}
    for name, text, _ in CASES:
        paths[name] = f"{folder}/{name}.scn"
        with open(paths[name], "w") as f:
            f.write(text)
    played = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        jobs = {}
        for name, _, targets in CASES:
            for target, program in (("native", host_program), ("qemu", arm_program)):
                if target in targets:
                    jobs[(name, target)] = pool.submit(play, [program, paths[name]])
        on_kernel = [name for name, _, targets in CASES if "kernel" in targets]
        boot = pool.submit(play, ["--kernel", "--kernel-image", kernel, "--initramfs", initrd,
                                  arm_program] + [paths[n] for n in on_kernel])
        for key, job in jobs.items():
            played[key] = job.result()
        status, out, err = boot.result()
    # One boot: each scenario's transcript between its lines.
    for m in re.finditer(r"^=== scenario (\S+)\n(.*?)^=== status (\d+)\n", out, re.M | re.S):
        name = m.group(1).rsplit("/", 1)[-1][:-len(".scn")]
        played[(name, "kernel")] = (int(m.group(3)), m.group(2), err)
    for name, _, targets in CASES:
        runs = {t: played.get((name, t), (None, "", "not played")) for t in targets}
        want = normal(runs["kernel"][1])
        problems = [f"{t}: status {r[0]}\n{r[1]}{r[2]}" for t, r in runs.items() if r[0] != 0]
        problems += [f"{t} differs from the kernel:\n--- {t}\n{normal(r[1])}--- kernel\n{want}"
                     for t, r in runs.items() if t != "kernel" and normal(r[1]) != want]
        print(f"{name}: {'ok' if not problems else 'FAIL'}")
        for p in problems:
            failed = True
            print("  " + p.replace("\n", "\n  "))
sys.exit(1 if failed else 0)
