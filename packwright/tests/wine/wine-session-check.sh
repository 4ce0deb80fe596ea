#!/usr/bin/env bash
# Checks wine-session.sh itself, with stand-ins for wine on a PATH that hides
# the real one: a wine that is missing or cannot run the builder fails the
# start loudly, leaves nothing behind, and no test runs in the session; a
# working one runs them, the prefixes of sessions killed long ago are removed
# and stopping the session removes its own.
#
#   wine-session-check.sh
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
session="$here/wine-session.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/wine-session-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT

failures=0
bad() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A folder of the tools the session needs, without wine.
tools="$work/tools"
mkdir "$tools"
for tool in bash dirname mktemp timeout grep cat rm find touch mkdir; do
  ln -s "$(command -v "$tool")" "$tools/$tool" || exit 1
done
touch "$work/Packwright.exe"

# Puts stand-ins for wine and wineserver into a fresh bin folder; an empty
# body leaves that program out.
stand_ins() {
  local bin="$1" wine_body="$2" server_body="$3"
  rm -rf "$bin"
  mkdir -p "$bin"
  if [ -n "$wine_body" ]; then
    printf '#!%s\n%s\n' "$(command -v bash)" "$wine_body" >"$bin/wine"
    chmod +x "$bin/wine"
  fi
  if [ -n "$server_body" ]; then
    printf '#!%s\n%s\n' "$(command -v bash)" "$server_body" >"$bin/wineserver"
    chmod +x "$bin/wineserver"
  fi
}

# Starts a session in its own temporary folder and runs a command in it that
# leaves "ran" behind. Sets status (of the start), err (of the start), ran and
# run_status.
run_session() {
  local bin="$1" tmp="$2"
  rm -f "$work/ran"
  err="$(PATH="$bin:$tools" TMPDIR="$tmp" "$session" start "$work/state" "$work/Packwright.exe" \
    2>&1 >/dev/null)"
  status=$?
  run_status=0
  PATH="$bin:$tools" TMPDIR="$tmp" "$session" run "$work/state" "$work/Packwright.exe" \
    bash -c 'touch "$0"/ran; exit 7' "$work" >/dev/null 2>&1 || run_status=$?
  ran=no
  [ -e "$work/ran" ] && ran=yes
}

stop_session() {
  PATH="$1:$tools" TMPDIR="$2" "$session" stop "$work/state" || bad "stop failed"
  [ ! -e "$work/state" ] || bad "stop left the state file"
}

usage='printf "Usage: Packwright  [rc filename] [output filename]\r\n"'

# name | wine | wineserver | what standard error must say
failing_cases=(
  "wine is missing||:|wine is not installed"
  "wineserver is missing|$usage||wineserver is not installed"
  "wine starts nothing and says so with 0|exit 0|:|wine cannot run"
  "wine finds no program or DLL|exit 53|:|(status 53)"
  "the program crashes after its usage line|$usage; exit 5|:|(status 5)"
  "wine itself fails to start|echo broken >&2; exit 1|:|broken"
  "the server cannot start|$usage|exit 1|"
)

for entry in "${failing_cases[@]}"; do
  IFS='|' read -r name wine_body server_body says <<<"$entry"
  tmp="$work/tmp-failing"
  rm -rf "$tmp"
  mkdir "$tmp"
  stand_ins "$work/bin" "$wine_body" "$server_body"
  run_session "$work/bin" "$tmp"
  [ "$status" -ne 0 ] || bad "$name: the start ended with status 0"
  [ "$run_status" -ne 0 ] || bad "$name: a run in the failed session ended with status 0"
  [ "$run_status" -ne 7 ] || bad "$name: the failed session ran its command"
  [ "$ran" = no ] || bad "$name: the command ran"
  [ -z "$says" ] || [[ "$err" == *"$says"* ]] || bad "$name: standard error lacks '$says': $err"
  [ -z "$(ls -A "$tmp")" ] || bad "$name: left $(ls -A "$tmp") behind"
  [ ! -e "$work/state" ] || bad "$name: a failed start left the state file"
  stop_session "$work/bin" "$tmp"
done

# A working wine: the command runs and its status comes back; the prefix of
# a session long gone is removed, those of a live session or of one only just
# gone are kept, and stopping the session removes its own, the server's
# socket folder with it.
tmp="$work/tmp-working"
mkdir "$tmp"
bash -c 'exit 0' &
gone=$!
wait "$gone"
mkdir "$tmp/packwright-wine.$gone.old" "$tmp/packwright-wine.$gone.recent" \
  "$tmp/packwright-wine.$$.live"
touch -d '2 hours ago' "$tmp/packwright-wine.$gone.old" "$tmp/packwright-wine.$$.live"
# The server makes its socket folder in TMPDIR, as wine's does.
stand_ins "$work/bin" "$usage" 'mkdir -p "$TMPDIR/wine-server"'
run_session "$work/bin" "$tmp"
[ "$status" -eq 0 ] || bad "working wine: the start ended with status $status: $err"
[ "$run_status" -eq 7 ] || bad "working wine: status $run_status, not the command's 7"
[ "$ran" = yes ] || bad "working wine: the command did not run"
own="$(cat "$work/state" 2>/dev/null)"
[ -n "$own" ] && [ -d "$own" ] || bad "working wine: the session's prefix '$own' is not there"
stop_session "$work/bin" "$tmp"
[ ! -e "$own" ] || bad "working wine: stop left the session's prefix"
left="$(ls -A "$tmp" | sort | tr '\n' ' ')"
expected="$(printf '%s\n' "packwright-wine.$$.live" "packwright-wine.$gone.recent" | sort |
  tr '\n' ' ')"
[ "$left" = "$expected" ] || bad "working wine: left '$left', expected '$expected'"

[ "$failures" -eq 0 ] || exit 1
echo "wine-session-check: all cases behaved"
