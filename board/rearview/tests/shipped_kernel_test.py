#!/usr/bin/python3
"""The shipped rearview scenarios that the kernel bed can give, played by
`devsim --kernel` in one boot, in a folder that holds what the build made for
them: each must pass, with the program's lines and the screen checks of the
simulator's transcript, and tell each picture's latency as the simulator does.

usage: shipped_kernel_test.py DEVSIM REARVIEW-ARM SCENARIOS FILES
"""
import os
import re
import subprocess
import sys
import tempfile

devsim, program, scenarios, files = sys.argv[1:5]

# The camera each gives is one of vivid's solid colours, at the screen's size.
NAMES = ["reverse", "clipped", "nosignal", "refused", "stalled", "toggles", "cycles"]
STDERR = ["rearview: /dev/video0: cannot open: No such file or directory",
          "rearview: damaged.pkg: the package is damaged"]


def parts(lines):
    """The program's lines, the checks, and the latency lines without figures."""
    program_lines, checks, latencies = [], [], []
    for line in lines:
        if line.startswith("==="):
            continue
        if not line.startswith("@"):
            program_lines.append(line)
            continue
        event = line.split(" ", 1)[1]
        if event.startswith("check:"):
            checks.append(event)
        elif event.startswith("latency:"):
            latencies.append(re.sub(r" at [0-9.]+ s (.*): [0-9.]+ ms$", r" \1", event))
    return program_lines, checks, latencies


failures = []
with tempfile.TemporaryDirectory(prefix="rearview-bed-") as work:
    for name in os.listdir(files):
        os.symlink(os.path.join(files, name), os.path.join(work, name))
    paths = [os.path.join(scenarios, f"rearview-{n}.scn") for n in NAMES]
    run = subprocess.run([devsim, "--kernel", program] + paths, cwd=work, capture_output=True,
                         text=True, timeout=360, env=dict(os.environ, TMPDIR=work))
    if run.returncode != 0:
        failures.append(f"devsim --kernel ended with {run.returncode}")
    if sorted(run.stderr.splitlines()) != sorted(STDERR):
        failures.append("standard error:\n" + run.stderr)
    sections = re.split(r"^=== scenario (.*)\n", run.stdout, flags=re.M)
    played = {sections[i]: sections[i + 1] for i in range(1, len(sections), 2)}
    for name, path in zip(NAMES, paths):
        if path not in played:
            failures.append(f"{name}: not played")
            continue
        body = played[path]
        if "=== status 0" not in body:
            failures.append(f"{name}: did not pass:\n{body}")
        want = open(path[:-len(".scn")] + ".out").read().splitlines()
        for what, got, expected in zip(("program lines", "checks", "latencies"),
                                       parts(body.splitlines()), parts(want)):
            if got != expected:
                failures.append(f"{name}: {what}: {got} instead of {expected}")

for f in failures:
    print(f)
if failures:
    print(run.stdout)
    sys.exit(1)
print(f"{len(NAMES)} scenarios as on the simulator")
