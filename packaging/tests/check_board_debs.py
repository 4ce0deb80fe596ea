#!/usr/bin/python3
"""Packs the arm build as Debian packages and uses what they hold.

  check_board_debs.py ARM_BUILD_DIR SOURCE_DIR PACKWRIGHT

Each package is checked by lintian, its C library dependency against the
symbol versions its binaries bind, and every ELF file against the libraries it
may need (the C library, and libvellum or libmrf for their probes). The
unpacked programs then run under qemu with the driver simulator, mrfprobe and
the documented libmrf example (built through pkg-config and through CMake
against the unpacked packages) on a package PACKWRIGHT makes, and a board
project builds
against the packages: installed through multiarch, found by the project's
toolchain file alone, and in a board SDK's sysroot, given through BOARD_SDK
both as the sysroot folder and as a toolchain file of its own, finding
libvellum through find_package(Vellum) and crc16.o through pkg-config; and
without CMake, with the flags pkg-config gives from the multiarch .pc files.
"""
import gzip
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile

ARM_BUILD, SOURCE, PACKWRIGHT = sys.argv[1], sys.argv[2], sys.argv[3]
SYSROOT = "/usr/arm-linux-gnueabihf"
READELF = "arm-linux-gnueabihf-readelf"
SIM = os.path.join(ARM_BUILD, "sim", "libdevsim.so")

BOARD_PROGRAMS = ["evtmon", "lpwait", "evtread", "uartlink", "vellumprobe", "rearview"]
PACKAGES = {
    # package: files it must hold
    "mrfprobe": ["usr/bin/mrfprobe", "usr/share/man/man1/mrfprobe.1.gz"],
    "rearview-board": ["usr/bin/evtmon", "usr/bin/lpwait", "usr/bin/evtread", "usr/bin/uartlink",
                       "usr/bin/vellumprobe", "usr/share/doc/rearview-board/README.md",
                       "usr/share/doc/rearview-board/board.md",
                       "usr/share/doc/rearview-board/rearview.md",
                       "usr/share/doc/rearview-board/rearview-bed.png",
                       "usr/share/doc/rearview-board/install.md"] +
                      ["usr/share/man/man1/%s.1.gz" % p for p in BOARD_PROGRAMS],
    "libvellum": ["usr/lib/arm-linux-gnueabihf/libvellum.so",
                  "usr/share/lintian/overrides/libvellum"],
    "rearview-board-dev": ["usr/include/vellum.h", "usr/include/vellum_ioctl.h",
                           "usr/include/crc16.h", "usr/lib/arm-linux-gnueabihf/crc16.o",
                           "usr/lib/arm-linux-gnueabihf/pkgconfig/libvellum.pc",
                           "usr/lib/arm-linux-gnueabihf/pkgconfig/crc16.pc",
                           "usr/lib/arm-linux-gnueabihf/cmake/Vellum/VellumConfig.cmake"],
    "devsim-simulator": ["usr/lib/arm-linux-gnueabihf/devsim/libdevsim.so"],
    "libmrf1": ["usr/lib/arm-linux-gnueabihf/libmrf.so.1"],
    "libmrf-dev": ["usr/include/mrf.h", "usr/lib/arm-linux-gnueabihf/pkgconfig/libmrf.pc",
                   "usr/lib/arm-linux-gnueabihf/cmake/Mrf/MrfConfig.cmake"],
}
MULTIARCH_LIB = "usr/lib/arm-linux-gnueabihf"
# The packages that install beside the same package of another architecture.
MULTI_ARCH = {"libvellum": "same", "rearview-board-dev": "same", "devsim-simulator": "same",
              "libmrf1": "same", "libmrf-dev": "same"}
# The libraries each loadable file may need.
ALLOWED_NEEDED = {"usr/bin/vellumprobe": {"libc.so.6", "libvellum.so"},
                  "usr/bin/mrfprobe": {"libc.so.6", "libmrf.so.1"},
                  "usr/bin/rearview": {"libc.so.6", "libmrf.so.1"}}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def elf_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path):  # such as a -dev package's .so link
                continue
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield os.path.relpath(path, root)


def glibc_version(path):
    """The highest GLIBC_ symbol version the file binds, as a tuple."""
    text = run([READELF, "--version-info", "--wide", path]).stdout
    versions = {tuple(int(n) for n in v.split(".")) for v in re.findall(r"GLIBC_([0-9.]+)", text)}
    return max(versions) if versions else None


def needed(path):
    text = run([READELF, "--dynamic", "--wide", path]).stdout
    return set(re.findall(r"\(NEEDED\).*\[(.+)\]", text))


def arm(root, program, *args, env=()):
    """qemu-arm running an ARM program, the libraries of the unpacked root
    (the loader's multiarch folder of a board) found first. The sysroot's
    library folders follow, so that its C library, not the one of an armhf
    package installed on this machine, goes with its loader."""
    own = [d for d in ("/lib/arm-linux-gnueabihf", "/usr/lib/arm-linux-gnueabihf", "/lib", "/usr/lib")
           if os.path.isdir(SYSROOT + d)]
    command = ["qemu-arm", "-L", SYSROOT]
    for e in list(env) + ["LD_LIBRARY_PATH=" + ":".join([os.path.join(root, MULTIARCH_LIB)] + own)]:
        command += ["-E", e]
    return command + [program] + list(args)


def qemu(root, program, devsim_dir, **kwargs):
    return run(arm(root, os.path.join(root, program),
                   env=["LD_PRELOAD=" + SIM, "DEVSIM_DIR=" + devsim_dir]), **kwargs)


with tempfile.TemporaryDirectory(prefix="board-debs.") as work:
    packed = run(["cpack", "--config", os.path.join(ARM_BUILD, "CPackConfig.cmake"), "-B",
                  os.path.join(work, "out")])
    if packed.returncode != 0:
        sys.exit("FAIL: cpack\n" + packed.stdout + packed.stderr)
    debs = {}
    for name in os.listdir(os.path.join(work, "out")):
        if name.endswith(".deb"):
            debs[name.split("_")[0]] = os.path.join(work, "out", name)
    check(sorted(debs) == sorted(PACKAGES), "packages made: %s" % sorted(debs))

    root = os.path.join(work, "root")
    for package, deb in sorted(debs.items()):
        fields = {f: run(["dpkg-deb", "-f", deb, f]).stdout.strip()
                  for f in ("Architecture", "Depends", "Multi-Arch")}
        check(fields["Architecture"] == "armhf", "%s: architecture %s" % (package, fields["Architecture"]))
        check((fields["Multi-Arch"] or "no") == MULTI_ARCH.get(package, "no"),
              "%s: Multi-Arch %r" % (package, fields["Multi-Arch"]))
        # Pedantic: what is left is overridden, each override saying why.
        # lintian leaves its mldbm-* files in its temporary folder: this one
        # goes with the work folder.
        lint_tmp = os.path.join(work, "lintian-tmp")
        os.makedirs(lint_tmp, exist_ok=True)
        lint = run(["lintian", "--pedantic", "--fail-on", "error,warning,info,pedantic", deb],
                   env=dict(os.environ, TMPDIR=lint_tmp))
        check(lint.returncode == 0, "%s: lintian\n%s" % (package, lint.stdout + lint.stderr))

        unpacked = os.path.join(work, package)
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        for file in PACKAGES.get(package, []):
            check(os.path.isfile(os.path.join(unpacked, file)), "%s: missing %s" % (package, file))

        # The stated C library version is the one the binaries need, no less and no more.
        loadable = [f for f in elf_files(unpacked) if not f.endswith(".o")]
        check(loadable or package.endswith("-dev"), "%s: no programs or libraries" % package)
        versions = [v for v in (glibc_version(os.path.join(unpacked, f)) for f in loadable) if v]
        stated = re.search(r"(?:^|, )libc6 \(>= ([0-9.]+)\)", fields["Depends"])
        if versions:
            wanted = ".".join(str(n) for n in max(versions))
            check(stated is not None and stated.group(1) == wanted,
                  "%s: Depends %r, binaries need GLIBC_%s" % (package, fields["Depends"], wanted))
        if any(f.startswith(("usr/bin/mrfprobe", "usr/bin/rearview")) for f in loadable) \
                or package == "libmrf-dev":
            check("libmrf1 (= " in fields["Depends"], "%s: Depends %r lacks libmrf1"
                  % (package, fields["Depends"]))
        if any(f.startswith("usr/bin/vellumprobe") for f in loadable) or package == "rearview-board-dev":
            check("libvellum (= " in fields["Depends"], "%s: Depends %r lacks libvellum"
                  % (package, fields["Depends"]))

        for file in loadable:
            allowed = ALLOWED_NEEDED.get(file, {"libc.so.6"})
            got = needed(os.path.join(unpacked, file))
            check(got and got <= allowed, "%s: %s needs %s" % (package, file, sorted(got)))

    # Each board program's man page renders without a warning and points at
    # the board programs' document the package installs.
    for program in BOARD_PROGRAMS:
        page = run(["man", "--warnings", "-E", "UTF-8", "-l",
                    os.path.join(root, "usr/share/man/man1/%s.1.gz" % program)],
                   env=dict(os.environ, MANWIDTH="200"))
        check(page.returncode == 0 and not page.stderr, "%s(1): %s" % (program, page.stderr))
        check("/usr/share/doc/rearview-board/board.md" in page.stdout,
              "%s(1) does not name the installed board.md" % program)

    # Every installed document a man page names is in the packages.
    man_dir = os.path.join(root, "usr/share/man/man1")
    for page in sorted(os.listdir(man_dir)) if os.path.isdir(man_dir) else []:
        with gzip.open(os.path.join(man_dir, page), "rt", encoding="utf-8") as f:
            text = re.sub(r"\\f[BIRP]|\\&", "", f.read())  # roff's font changes and escapes
        for doc in sorted(set(re.findall(r"/usr/share/doc/[^\s,;)]*[^\s,;).]", text))):
            check(os.path.exists(root + doc), "%s names %s, which no package holds" % (page, doc))

    # The unpacked programs, under qemu with the simulated drivers.
    devices = os.path.join(work, "devices")
    os.mkdir(devices)
    open(os.path.join(devices, "vlm"), "w").close()
    probe = qemu(root, "usr/bin/vellumprobe", devices, timeout=60)
    check(probe.stdout == "the vellum addr 0x10060, value is 0x500\n", "vellumprobe: %r" % probe.stdout)

    absent = os.path.join(work, "no-devices")
    os.mkdir(absent)
    evtread = qemu(root, "usr/bin/evtread", absent, timeout=60)
    # Its two threads report in either order.
    check(sorted(evtread.stdout.splitlines()) ==
          ["IOCTL_ZEP_OUTOF_READ fail!", "LOWPOWER_OUTOF_READ fail!", "can't open low power!",
           "open backcar driver fail!"], "evtread: %r" % evtread.stdout)
    for program in ("evtmon", "lpwait"):
        try:
            out = qemu(root, "usr/bin/" + program, absent, timeout=10).stdout
        except subprocess.TimeoutExpired as expired:
            out = (expired.stdout or b"").decode()
        check(out.startswith("can't open low power!\n"), "%s: %r" % (program, out))

    # mrfprobe and the documented example on a package Packwright makes.
    example = os.path.join(work, "example.pkg")
    subprocess.run([PACKWRIGHT, "example.rc", example], cwd=os.path.join(SOURCE, "examples"),
                   check=True, capture_output=True)
    listed = run(arm(root, os.path.join(root, "usr/bin/mrfprobe"), example, "21"), timeout=60)
    check(listed.returncode == 0 and
          listed.stdout == "id 21 at offset 568: image 12 x 12 ARGB8888, 576 bytes\n",
          "mrfprobe: %d %r %r" % (listed.returncode, listed.stdout, listed.stderr))
    show = os.path.join(work, "show")
    made = run(["/usr/bin/python3", os.path.join(SOURCE, "packaging/tests/doc_example.py"),
                os.path.join(SOURCE, "docs/package-format.md"), show])
    check(made.returncode == 0, "the libmrf example: " + made.stdout + made.stderr)
    pc_env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=root,
                  PKG_CONFIG_LIBDIR=os.path.join(root, MULTIARCH_LIB, "pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "libmrf"], env=pc_env)
    check(flags.returncode == 0, "pkg-config libmrf: " + flags.stderr)
    built = {"pkg-config": os.path.join(work, "show-pc"),
             "cmake": os.path.join(work, "show-cmake", "show")}
    steps = {"pkg-config": [["arm-linux-gnueabihf-gcc", "-Wall", "-Wextra", "-Werror",
                             os.path.join(show, "show.c"), "-o", built["pkg-config"]] +
                            flags.stdout.split()],
             "cmake": [["cmake", "-S", show, "-B", os.path.join(work, "show-cmake"), "-G", "Ninja",
                        "-DCMAKE_TOOLCHAIN_FILE=" +
                        os.path.join(SOURCE, "cmake/toolchains/arm-linux-gnueabihf.cmake"),
                        "-DBOARD_MULTIARCH_ROOT=" + root],
                       ["cmake", "--build", os.path.join(work, "show-cmake")]]}
    for route, commands in steps.items():
        for command in commands:
            done = run(command)
            check(done.returncode == 0, "example (%s): %s\n%s" % (route, " ".join(command),
                                                                    done.stdout + done.stderr))
            if done.returncode != 0:
                break
        else:
            check(needed(built[route]) == {"libc.so.6", "libmrf.so.1"},
                  "example (%s) needs %s" % (route, sorted(needed(built[route]))))
            out = run(arm(root, built[route], example, "21"), timeout=60)
            check(out.returncode == 0 and out.stdout == "id 21: type 1, 12 x 12, 576 bytes\n",
                  "example (%s): %d %r %r" % (route, out.returncode, out.stdout, out.stderr))

    # uartlink writes its frame to a pseudo-terminal standing for the port.
    master, slave = pty.openpty()
    os.symlink(os.ttyname(slave), os.path.join(devices, "ttyQV4"))
    link = qemu(root, "usr/bin/uartlink", devices, timeout=60)
    check(link.returncode == 0 and link.stdout == "qvx usart open success\n",
          "uartlink: %d %r %r" % (link.returncode, link.stdout, link.stderr))
    frame = b""
    os.set_blocking(master, False)
    try:
        while len(frame) < 10:
            frame += os.read(master, 64)
    except BlockingIOError:
        pass
    check(frame == bytes.fromhex("A0 55 05 B6 0A 48 E8 01 FF FF"), "uartlink frame: %s" % frame.hex())
    os.close(master)
    os.close(slave)

    # A board project built against the packages in a board SDK's sysroot: the
    # cross compiler's C library with the unpacked packages, plugged in
    # through BOARD_SDK; libvellum comes from find_package(Vellum), crc16.o
    # from pkg-config.
    sysroot = os.path.join(work, "sysroot")
    for part in ("include", "lib"):
        shutil.copytree(os.path.join(SYSROOT, part), os.path.join(sysroot, "usr", part), symlinks=True)
    shutil.copytree(root, sysroot, symlinks=True, dirs_exist_ok=True)
    project = os.path.join(SOURCE, "packaging/tests/board-caller")
    toolchain = os.path.join(SOURCE, "cmake/toolchains/arm-linux-gnueabihf.cmake")
    env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=sysroot,
               PKG_CONFIG_LIBDIR=os.path.join(sysroot, MULTIARCH_LIB, "pkgconfig"))
    # The SDK as a sysroot folder, and as a toolchain file of its own.
    sdk_toolchain = os.path.join(work, "board-sdk.cmake")
    with open(sdk_toolchain, "w") as f:
        f.write("set(CMAKE_SYSTEM_NAME Linux)\n"
                "set(CMAKE_SYSTEM_PROCESSOR arm)\n"
                "set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)\n"
                "set(CMAKE_SYSROOT %s)\n"
                "set(CMAKE_FIND_ROOT_PATH %s)\n"
                "set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)\n"
                "set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)\n"
                "set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)\n"
                "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)\n" % (sysroot, sysroot))
    # Each way a board project finds the packages: a multiarch install beside
    # the build machine's own packages (the unpacked root standing for the
    # machine's root), found by the toolchain file alone; the SDK's sysroot
    # folder; the SDK's own toolchain file.
    no_pkg_config_env = {k: v for k, v in os.environ.items() if not k.startswith("PKG_CONFIG_")}
    routes = [("multiarch", ["-DBOARD_MULTIARCH_ROOT=" + root], no_pkg_config_env),
              ("sysroot", ["-DBOARD_SDK=" + sysroot], env),
              ("sdk-toolchain", ["-DBOARD_SDK=" + sdk_toolchain], env)]
    for route, options, route_env in routes:
        caller_build = os.path.join(work, "caller-" + route)
        steps = [["cmake", "-S", project, "-B", caller_build, "-G", "Ninja",
                  "-DCMAKE_TOOLCHAIN_FILE=" + toolchain] + options,
                 ["cmake", "--build", caller_build]]
        for step in steps:
            done = run(step, env=route_env)
            check(done.returncode == 0, "board project (%s): %s\n%s"
                  % (route, " ".join(step), done.stdout + done.stderr))
            if done.returncode != 0:
                break
        else:
            caller = os.path.join(caller_build, "caller")
            check(needed(caller) == {"libc.so.6", "libvellum.so"}, "caller needs %s" % sorted(needed(caller)))
            out = run(arm(root, caller, env=["LD_PRELOAD=" + SIM, "DEVSIM_DIR=" + devices]),
                      timeout=60)
            check(out.returncode == 0 and out.stdout == "0x500 0x604a\n",
                  "caller (%s): %d %r %r" % (route, out.returncode, out.stdout, out.stderr))

    # Without CMake: the compiler and pkg-config pointed at the multiarch
    # folder's .pc files, as after a multiarch install (the unpacked root
    # standing for the machine's root).
    flags = run(["pkg-config", "--cflags", "--libs", "libvellum", "crc16"],
                env=dict(no_pkg_config_env, PKG_CONFIG_SYSROOT_DIR=root,
                         PKG_CONFIG_LIBDIR=os.path.join(root, MULTIARCH_LIB, "pkgconfig")))
    check(flags.returncode == 0, "pkg-config of the multiarch .pc files: %s" % flags.stderr)
    caller = os.path.join(work, "caller-pkg-config")
    built = run(["arm-linux-gnueabihf-gcc", "-Wall", "-Werror", "-o", caller,
                 os.path.join(project, "caller.c")] + flags.stdout.split())
    check(built.returncode == 0, "board program with pkg-config's flags: %s" % built.stderr)
    if built.returncode == 0:
        out = run(arm(root, caller, env=["LD_PRELOAD=" + SIM, "DEVSIM_DIR=" + devices]), timeout=60)
        check(out.returncode == 0 and out.stdout == "0x500 0x604a\n",
              "caller (pkg-config): %d %r %r" % (out.returncode, out.stdout, out.stderr))

if failures:
    sys.exit("%d check(s) failed" % len(failures))
print("board packages checked: " + ", ".join(sorted(PACKAGES)))
