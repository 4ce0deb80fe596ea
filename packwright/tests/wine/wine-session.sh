#!/usr/bin/env bash
# One wine session for all the wine tests, in a wine prefix made for it and
# removed after it. CTest starts it in a fixture's set-up test, runs each test
# in it and stops it in the fixture's clean-up test:
#
#   wine-session.sh start STATE PACKWRIGHT_EXE
#   wine-session.sh run STATE PACKWRIGHT_EXE COMMAND [ARGS...]
#   wine-session.sh stop STATE
#
# `start` makes a fresh prefix, starts the wine server, checks that wine runs
# the builder and records the prefix in the file STATE. `run` runs COMMAND in
# the session; COMMAND sees PACKWRIGHT_CMD (the .exe), PACKWRIGHT_WRAPPER
# (wine-exec.sh, which starts a Windows program under this session's wine) and
# PACKWRIGHT_TEXT_MODE=1 (console lines as the Windows runtime writes them).
# `stop` ends the server and removes the prefix.
#
# A missing .exe, or a wine that cannot start it, fails `start` and every
# `run`: passing without having run the .exe would hide a broken Windows build.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"

fail() {
  echo "wine-session: $*" >&2
  exit 1
}

usage() {
  fail "usage: wine-session.sh start STATE PACKWRIGHT_EXE | run STATE PACKWRIGHT_EXE COMMAND [ARGS...] | stop STATE"
}

need_builder_and_wine() {
  [ -f "$1" ] || fail "the Windows builder $1 does not exist (build the windows preset first)"
  command -v wine >/dev/null || fail "wine is not installed"
  command -v wineserver >/dev/null || fail "wineserver is not installed"
}

# What every program of the session runs with. The server keeps its socket
# folder in TMPDIR: a folder of the prefix, so that it goes with the prefix.
wine_environment() {
  export WINEPREFIX="$1"
  export TMPDIR="$1/tmp"
  mkdir -p "$TMPDIR"
  export WINEDEBUG=-all
  # Without this a crashing program starts the debugger and exits with status 0.
  export WINEDLLOVERRIDES=winedbg.exe=d
  export LANG=C.UTF-8
  unset LC_ALL LC_CTYPE DISPLAY WAYLAND_DISPLAY
}

# The prefix a STATE file records, when it is one this script made.
recorded_prefix() {
  local prefix
  [ -s "$1" ] || return 1
  prefix="$(cat "$1")"
  case "$prefix" in */packwright-wine.*.*) ;; *) return 1 ;; esac
  [ -d "$prefix" ] || return 1
  printf '%s\n' "$prefix"
}

end_session() {
  WINEPREFIX="$1" TMPDIR="$1/tmp" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$1" || true
}

# A session killed outright (a test timeout, a killed test run) cannot clean
# up: it leaves its prefix, some 700 MB, and possibly its server. A prefix is
# named after the process that started the session (the test run); once that
# is gone and the prefix is an hour old, it is removed. The age spares
# sessions this shell cannot see.
remove_abandoned_prefixes() {
  local old pid
  for old in "${TMPDIR:-/tmp}"/packwright-wine.*.*; do
    [ -d "$old" ] && [ -O "$old" ] || continue
    pid="${old##*/packwright-wine.}"
    pid="${pid%%.*}"
    case "$pid" in '' | *[!0-9]*) continue ;; esac
    kill -0 "$pid" 2>/dev/null && continue
    [ -n "$(find "$old" -maxdepth 0 -mmin +60)" ] || continue
    end_session "$old"
  done
}

start() {
  [ $# -eq 2 ] || usage
  local state="$1" exe="$2" old
  need_builder_and_wine "$exe"
  remove_abandoned_prefixes
  # A session that STATE still records was not stopped; it ends here.
  if old="$(recorded_prefix "$state")"; then end_session "$old"; fi
  rm -f "$state"

  # Global, for the trap that removes it when the start fails.
  prefix="$(mktemp -d "${TMPDIR:-/tmp}/packwright-wine.$PPID.XXXXXX")"
  trap 'end_session "$prefix"' EXIT
  wine_environment "$prefix"
  # One server for the whole session, so that each program start is quick; it
  # ends by itself a little after its last program, even if the run is killed.
  wineserver -p30

  # The builder without arguments prints its usage line and ends with status
  # 0; anything else means wine cannot run it here. The first start also fills
  # the new prefix, which is the slow part; a wine that hangs there is cut off.
  local probe_out="$prefix/probe.out" probe_err="$prefix/probe.err" probe_status=0
  timeout 300 "$here/wine-exec.sh" "$exe" </dev/null >"$probe_out" 2>"$probe_err" ||
    probe_status=$?
  if [ "$probe_status" -ne 0 ] || ! grep -q '^Usage: Packwright' "$probe_out"; then
    echo "wine-session: wine cannot run $exe (status $probe_status)" >&2
    echo "--- standard output" >&2
    cat "$probe_out" >&2
    echo "--- standard error" >&2
    cat "$probe_err" >&2
    exit 1
  fi
  rm -f "$probe_out" "$probe_err"
  printf '%s\n' "$prefix" >"$state"
  trap - EXIT
  echo "wine-session: started in $prefix"
}

run() {
  [ $# -ge 3 ] || usage
  local state="$1" exe="$2" prefix
  shift 2
  need_builder_and_wine "$exe"
  prefix="$(recorded_prefix "$state")" ||
    fail "no wine session is recorded in $state; its start failed or did not run"
  wine_environment "$prefix"
  export PACKWRIGHT_CMD="$exe"
  export PACKWRIGHT_WRAPPER="$here/wine-exec.sh"
  export PACKWRIGHT_TEXT_MODE=1
  exec "$@"
}

stop() {
  [ $# -eq 1 ] || usage
  local prefix
  if prefix="$(recorded_prefix "$1")"; then end_session "$prefix"; fi
  rm -f "$1"
}

[ $# -ge 1 ] || usage
action="$1"
shift
case "$action" in
  start) start "$@" ;;
  run) run "$@" ;;
  stop) stop "$@" ;;
  *) usage ;;
esac
