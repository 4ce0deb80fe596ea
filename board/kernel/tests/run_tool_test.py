#!/usr/bin/python3
"""bed.py run: one ARM program of one's own on the bed, its output, the
drivers' events and its status; programs it cannot run and machines that
fail are told apart by status.

usage: run_tool_test.py BED.PY ARM-BUILD KERNEL INITRD"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

bed, arm, kernel, initrd = sys.argv[1:5]
work = tempfile.mkdtemp(prefix="bed-run-test-")


def steps(name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


lib = os.path.join(arm, "lib")
probe = os.path.join(arm, "bin", "vellumprobe")
lpwait = os.path.join(arm, "bin", "lpwait")
# Away from its build, where no folder holds its library.
alone = os.path.join(work, "alone", "vellumprobe")
os.makedirs(os.path.dirname(alone))
shutil.copy(probe, alone)
failing_reads = steps("fail.sh", 'ctl reads low_power fail EIO\nstart "$PROGRAM"\nexpect_exit 1\n')
wrong_status = steps("wrong.sh", 'ctl reads low_power fail EIO\nstart "$PROGRAM"\nexpect_exit 0\n')

# name, options and program, status, texts the output must hold
cases = [
    ("library folder carried in", ["--library-path", lib, probe], 0,
     ["the vellum addr 0x10060, value is 0x500\n", "--- driver events\n",
      "request vlm IOCTL_VELLUM_WRITE ", "inwords=0x10060,0x500 result=0\n"]),
    ("library found as the loader finds it", [probe], 0,
     ["the vellum addr 0x10060, value is 0x500\n"]),
    ("library found nowhere", [alone], 126, ["vellumprobe needs libvellum.so, found in none of"]),
    ("steps that hold", ["--steps", failing_reads, lpwait], 0,
     ["read lowpower_read_status fail\n", "read low_power failed errno=5\n"]),
    ("steps that fail", ["--steps", wrong_status, lpwait], 1, ["FAIL: exit status 1, not 0"]),
    ("arguments reach the program", ["--steps", steps("args.sh", 'echo "args: $*"\n'), probe,
                                     "one", "two words"], 0, ["args: one two words\n"]),
    ("a host program", ["/bin/true"], 126, ["not a 32-bit little-endian ARM program"]),
    ("an object file", [os.path.join(lib, "crc16.o")], 126, ["not a program"]),
    ("no such program", [os.path.join(work, "absent")], 126, ["No such file"]),
    ("no kernel", ["--kernel", os.path.join(work, "none"), probe], 125, ["no kernel image"]),
]


def play(case):
    name, argv, status, texts = case
    options = ["--kernel", kernel, "--initrd", initrd]
    if "--kernel" in argv:
        options = ["--initrd", initrd]
    out = os.path.join(work, name.replace(" ", "_").replace(":", ""))
    # Killed when this test ends, however it ends, and its machine with it.
    r = subprocess.run(["/usr/bin/setpriv", "--pdeathsig", "KILL", "--", sys.executable, bed, "run",
                        "--out", out] + options + argv,
                       capture_output=True, text=True, timeout=400)
    said = r.stdout + r.stderr
    faults = []
    if r.returncode != status:
        faults.append(f"status {r.returncode}, want {status}")
    faults += [f"no {t!r}" for t in texts if t not in said]
    return name, faults, said


failed = False
with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
    for name, faults, said in pool.map(play, cases):
        if faults:
            failed = True
            print(f"FAIL {name}: {'; '.join(faults)}\n{said}")
        else:
            print(f"ok {name}")
shutil.rmtree(work)
sys.exit(1 if failed else 0)
