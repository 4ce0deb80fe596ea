#!/usr/bin/python3
"""Runs scripts/setup.sh as a user who is not root, with stand-ins for id,
dpkg-query, apt-get and sudo, in a copy of the scripts whose kernel bed step
is a stand-in too: with sudo it installs the missing packages through it;
without sudo it installs nothing, says what to do, naming every missing
package, and fails; with nothing missing it needs neither.

usage: check_setup.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]

# Whatever the stand-ins run is logged, one line each.
STUBS = {
    "id": 'case "$1" in -u) echo 1000;; -un) echo me;; *) echo "uid=1000(me)";; esac\n',
    # Every package is installed when INSTALLED says so, none otherwise.
    "dpkg-query": '[ -e "$STATE/installed" ] && printf "install ok installed" && exit 0\nexit 1\n',
    "apt-get": 'echo "apt-get $*" >>"$STATE/log"\n',
    "sudo": 'echo "sudo $1" >>"$STATE/log"\nexec "$@"\n',
}
# The tools setup.sh uses besides: the only ones on PATH, so no sudo of the
# machine's own is found.
TOOLS = ["dirname", "grep"]

CASES = [
    # name, sudo there, packages installed, status, lines logged, words said
    ("sudo, packages missing", True, False, 0,
     ["sudo apt-get", "apt-get update -q", "sudo apt-get", "apt-get install -y -q",
      "kernel bed"], []),
    ("no sudo, packages missing", False, False, 1, [],
     ["needs root, and sudo is not installed", "run scripts/setup.sh as root", "install sudo",
      "apt-get install --no-install-recommends build-essential cmake", "g++-arm-linux-gnueabihf",
      "qemu-user", "lintian"]),
    ("no sudo, nothing missing", False, True, 0, ["kernel bed"], []),
]


def run_case(name, with_sudo, installed, status, logged, said):
    failures = []
    with tempfile.TemporaryDirectory(prefix="setup-check-") as tmp:
        scripts = os.path.join(tmp, "tree", "scripts")
        os.makedirs(scripts)
        for script in ("setup.sh", "as-root.sh"):
            shutil.copy(os.path.join(SOURCE, "scripts", script), scripts)
        bed = os.path.join(scripts, "setup-kernel-bed.sh")
        with open(bed, "w") as f:
            f.write('#!/bin/sh\necho "kernel bed" >>"$STATE/log"\n')
        os.chmod(bed, 0o755)
        stubs, state = os.path.join(tmp, "stubs"), os.path.join(tmp, "state")
        os.makedirs(stubs)
        os.makedirs(state)
        for stub, body in STUBS.items():
            if stub == "sudo" and not with_sudo:
                continue
            path = os.path.join(stubs, stub)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        for tool in TOOLS:
            os.symlink(shutil.which(tool), os.path.join(stubs, tool))
        if installed:
            open(os.path.join(state, "installed"), "w").close()
        done = subprocess.run(["/bin/bash", os.path.join(scripts, "setup.sh")],
                              env={"PATH": stubs, "STATE": state}, capture_output=True, text=True,
                              timeout=60)
        log_file = os.path.join(state, "log")
        log = open(log_file).read() if os.path.exists(log_file) else ""
        said_text = " ".join(done.stderr.split())
        what = f"{name}: status {done.returncode}\n{done.stderr}{log}"
        if done.returncode != status:
            failures.append(what)
        # The lines logged, in order, each starting with its word.
        got = log.splitlines()
        at = 0
        for want in logged:
            while at < len(got) and not got[at].startswith(want):
                at += 1
            if at == len(got):
                failures.append(f"{name}: no '{want}' in order in the log\n{what}")
                break
            at += 1
        if not logged and got:
            failures.append(f"{name}: ran something\n{what}")
        for words in said:
            if words not in said_text:
                failures.append(f"{name}: does not say '{words}'\n{what}")
    return failures


failures = [f for case in CASES for f in run_case(*case)]
for f in failures:
    print("FAIL:", f)
if failures:
    sys.exit(1)
print("setup checked: " + "; ".join(c[0] for c in CASES))
