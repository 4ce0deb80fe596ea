#!/usr/bin/env bash
# Runs a command with the Windows builder reachable under wine, in a wine
# prefix of its own that is made for this run and removed after it.
#
#   wine-session.sh PACKWRIGHT_EXE COMMAND [ARGS...]
#
# COMMAND sees PACKWRIGHT_CMD (the .exe), PACKWRIGHT_WRAPPER (wine-exec.sh,
# which starts a Windows program under this session's wine) and
# PACKWRIGHT_TEXT_MODE=1 (console lines as the Windows runtime writes them).
# A missing .exe or a wine that cannot start it fails the run: passing without
# having run the .exe would hide a broken Windows build.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"

fail() {
  echo "wine-session: $*" >&2
  exit 1
}

[ $# -ge 2 ] || fail "usage: wine-session.sh PACKWRIGHT_EXE COMMAND [ARGS...]"
exe="$1"
shift
[ -f "$exe" ] || fail "the Windows builder $exe does not exist (build the windows preset first)"
command -v wine >/dev/null || fail "wine is not installed"
command -v wineserver >/dev/null || fail "wineserver is not installed"

# A session killed outright (a test timeout) cannot clean up: it leaves its
# prefix, some 700 MB, and possibly its server. The pid in a prefix's name
# tells whether its session is gone; the age spares sessions this shell
# cannot see.
remove_abandoned_prefixes() {
  local old pid
  for old in "${TMPDIR:-/tmp}"/packwright-wine.*.*; do
    [ -d "$old" ] && [ -O "$old" ] || continue
    pid="${old##*/packwright-wine.}"
    pid="${pid%%.*}"
    case "$pid" in '' | *[!0-9]*) continue ;; esac
    kill -0 "$pid" 2>/dev/null && continue
    [ -n "$(find "$old" -maxdepth 0 -mmin +60)" ] || continue
    WINEPREFIX="$old" wineserver -k >/dev/null 2>&1 || true
    rm -rf "$old" || true
  done
}
remove_abandoned_prefixes

prefix="$(mktemp -d "${TMPDIR:-/tmp}/packwright-wine.$$.XXXXXX")"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# Without this a crashing program starts the debugger and exits with status 0.
export WINEDLLOVERRIDES=winedbg.exe=d
export LANG=C.UTF-8
unset LC_ALL LC_CTYPE DISPLAY WAYLAND_DISPLAY

finish() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap finish EXIT

# Keep one server for the whole run, so that each program start is quick; it
# ends by itself a little after its last program, even if this shell is killed.
wineserver -p30

# The builder without arguments prints its usage line and ends with status 0;
# anything else means wine cannot run it here. The first start also fills the
# new prefix, which is the slow part; a wine that hangs there is cut off.
probe_out="$prefix/probe.out"
probe_status=0
timeout 300 "$here/wine-exec.sh" "$exe" </dev/null >"$probe_out" 2>"$prefix/probe.err" ||
  probe_status=$?
if [ "$probe_status" -ne 0 ] || ! grep -q '^Usage: Packwright' "$probe_out"; then
  echo "wine-session: wine cannot run $exe (status $probe_status)" >&2
  echo "--- standard output" >&2
  cat "$probe_out" >&2
  echo "--- standard error" >&2
  cat "$prefix/probe.err" >&2
  exit 1
fi

export PACKWRIGHT_CMD="$exe"
export PACKWRIGHT_WRAPPER="$here/wine-exec.sh"
export PACKWRIGHT_TEXT_MODE=1
status=0
"$@" || status=$?
exit "$status"
