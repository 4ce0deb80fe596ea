#!/usr/bin/python3
"""Runs scripts/setup-kernel-bed.sh against stand-ins for dpkg and apt, in a
copy of the tree under a temporary folder, from the machine states a fresh
or a half set-up machine is in. Each run must end with the bed extracted under
the copy's build/ folder, and a second run must fetch nothing.

usage: setup_bed_test.py SETUP-KERNEL-BED.SH
"""
import os
import shutil
import subprocess
import sys
import tempfile

RELEASE = "6.1.0-99-armmp"
VERSION = "6.1.999-1"
# What lists older than the archive offer; the archive no longer has it.
OLD_VERSION = "6.1.998-1"

# Each stand-in logs its arguments to $STATE/log; state lives in $STATE.
STUBS = {
    "dpkg": r"""
echo "dpkg $*" >>"$STATE/log"
case "$1" in
--print-foreign-architectures) cat "$STATE/arches" 2>/dev/null ;;
--add-architecture) echo "$2" >>"$STATE/arches" ;;
esac
""",
    "apt-get": r"""
echo "apt-get $*" >>"$STATE/log"
for a in "$@"; do
	case "$a" in
	update)
		touch "$STATE/lists-fresh"
		grep -qx armhf "$STATE/arches" 2>/dev/null && touch "$STATE/lists-armhf" ;;
	download) mode=download ;;
	install) mode=install ;;
	-*) ;;
	*)
		if [ "$mode" = download ]; then
			case "$a" in *=@OLD_VERSION@) echo "E: 404  Not Found" >&2; exit 100 ;; esac
			name=${a%%=*}
			touch "${name%%:*}.deb"
		elif [ "$mode" = install ]; then
			echo "${a#*=}" >"$STATE/kbuild"
		fi ;;
	esac
done
""",
    "apt-cache": r"""
case "$2" in
*:armhf) [ -e "$STATE/lists-armhf" ] || { echo "E: No packages found" >&2; exit 100; } ;;
esac
case "$1 $2" in
"depends linux-image-armmp:armhf")
	echo "linux-image-armmp:armhf"
	echo "  Depends: linux-image-@RELEASE@:armhf" ;;
"depends linux-headers-@RELEASE@:armhf")
	echo "linux-headers-@RELEASE@:armhf"
	echo "  Depends: linux-headers-6.1.0-99-common"
	echo "  Depends: linux-kbuild-6.1" ;;
"policy linux-image-@RELEASE@:armhf")
	echo "linux-image-@RELEASE@:armhf:"
	echo "  Installed: (none)"
	if [ -e "$STATE/lists-fresh" ]; then
		echo "  Candidate: @VERSION@"
	else
		echo "  Candidate: @OLD_VERSION@"
	fi ;;
*) exit 100 ;;
esac
""",
    "dpkg-query": r"""
[ -e "$STATE/kbuild" ] || exit 1
cat "$STATE/kbuild" | tr -d '\n'
""",
    "dpkg-deb": r"""
echo "dpkg-deb $*" >>"$STATE/log"
case "$(basename "$2")" in
linux-headers-@RELEASE@.deb)
	mkdir -p "$3/usr/src/linux-headers-@RELEASE@"
	echo "include /usr/src/linux-headers-6.1.0-99-common/Makefile" \
		>"$3/usr/src/linux-headers-@RELEASE@/Makefile" ;;
esac
""",
}

# name, foreign architectures, armhf lists fetched, lists as new as the archive
ROWS = [
    ("fresh machine", "", False, False),
    ("armhf added, lists not fetched", "armhf\n", False, True),
    ("armhf added and fetched", "armhf\n", True, True),
    ("lists older than the archive", "armhf\n", True, False),
]


def run_row(script, name, arches, lists, fresh):
    failures = []
    with tempfile.TemporaryDirectory(prefix="setup-bed-") as tmp:
        tree = os.path.join(tmp, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(script, os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(os.path.dirname(script), "as-root.sh"), os.path.join(tree, "scripts"))
        stubs = os.path.join(tmp, "stubs")
        state = os.path.join(tmp, "state")
        os.makedirs(stubs)
        os.makedirs(state)
        for stub, body in STUBS.items():
            path = os.path.join(stubs, stub)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body.replace("@RELEASE@", RELEASE)
                        .replace("@VERSION@", VERSION).replace("@OLD_VERSION@", OLD_VERSION))
            os.chmod(path, 0o755)
        # Without root the script asks sudo; the stand-in runs the command.
        with open(os.path.join(stubs, "sudo"), "w") as f:
            f.write('#!/bin/sh\nexec "$@"\n')
        os.chmod(os.path.join(stubs, "sudo"), 0o755)
        with open(os.path.join(state, "arches"), "w") as f:
            f.write(arches)
        if lists:
            open(os.path.join(state, "lists-armhf"), "w").close()
        if fresh:
            open(os.path.join(state, "lists-fresh"), "w").close()
        env = dict(os.environ, STATE=state, PATH=stubs + ":/usr/bin:/bin")
        command = ["bash", os.path.join(tree, "scripts", os.path.basename(script))]
        dest = os.path.join(tree, "build", "debian-arm")

        for attempt in ("first run", "second run"):
            open(os.path.join(state, "log"), "w").close()
            done = subprocess.run(command, env=env, capture_output=True, text=True,
                                  timeout=60)
            log = open(os.path.join(state, "log")).read()
            said = f"status {done.returncode}\n{done.stderr}{log}"
            if done.returncode != 0:
                failures.append(f"{name}, {attempt}: {said}")
                break
            if attempt == "second run":
                if "download" in log or "dpkg-deb" in log:
                    failures.append(f"{name}, {attempt} fetched again: {said}")
                continue
            for line in log.splitlines():
                if line.startswith("dpkg-deb -x"):
                    target = os.path.realpath(line.split()[-1])
                    if not target.startswith(os.path.realpath(dest) + os.sep):
                        failures.append(f"{name}: extracted outside build/: {line}")
            if not os.path.exists(os.path.join(dest, "root", f".bed-{RELEASE}-{VERSION}")):
                failures.append(f"{name}: no stamp of the extracted bed: {said}")
            makefile = os.path.join(dest, "root", "usr", "src", "linux-headers-" + RELEASE,
                                    "Makefile")
            text = open(makefile).read() if os.path.exists(makefile) else ""
            if os.path.join(dest, "root", "usr", "src") not in text:
                failures.append(f"{name}: the headers' Makefile still names /usr/src: {text!r}")
            if open(os.path.join(state, "kbuild")).read().strip() != VERSION:
                failures.append(f"{name}: kbuild not installed at {VERSION}: {said}")
            if "armhf" not in open(os.path.join(state, "arches")).read().split():
                failures.append(f"{name}: armhf not added: {said}")
    return failures


def main():
    script = os.path.abspath(sys.argv[1])
    failures = []
    for row in ROWS:
        failures += run_row(script, *row)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
