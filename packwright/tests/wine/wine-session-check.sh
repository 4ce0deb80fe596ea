#!/usr/bin/env bash
# Checks wine-session.sh itself, with stand-ins for wine on a PATH that hides
# the real one: a wine that is missing or cannot run the builder fails the
# session loudly and the tests never start; a working one runs them, and the
# prefixes of sessions killed long ago are removed.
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
for tool in bash dirname mktemp timeout grep cat rm find touch; do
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

# Runs a session in its own temporary folder; the command it is given leaves
# "ran" behind. Sets status, err and ran.
run_session() {
  local bin="$1" tmp="$2"
  rm -f "$work/ran"
  err="$(PATH="$bin:$tools" TMPDIR="$tmp" "$session" "$work/Packwright.exe" \
    bash -c 'touch "$0"/ran; exit 7' "$work" 2>&1 >/dev/null)"
  status=$?
  ran=no
  [ -e "$work/ran" ] && ran=yes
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
  [ "$status" -ne 0 ] || bad "$name: the session ended with status 0"
  [ "$status" -ne 7 ] || bad "$name: the session ran its command"
  [ "$ran" = no ] || bad "$name: the command ran"
  [ -z "$says" ] || [[ "$err" == *"$says"* ]] || bad "$name: standard error lacks '$says': $err"
  [ -z "$(ls -A "$tmp")" ] || bad "$name: left $(ls -A "$tmp") behind"
done

# A working wine: the command runs and its status comes back; the prefix of
# a session long gone is removed, those of a live session or of one only just
# gone are kept, and the session removes its own.
tmp="$work/tmp-working"
mkdir "$tmp"
bash -c 'exit 0' &
gone=$!
wait "$gone"
mkdir "$tmp/packwright-wine.$gone.old" "$tmp/packwright-wine.$gone.recent" \
  "$tmp/packwright-wine.$$.live"
touch -d '2 hours ago' "$tmp/packwright-wine.$gone.old" "$tmp/packwright-wine.$$.live"
stand_ins "$work/bin" "$usage" ":"
run_session "$work/bin" "$tmp"
[ "$status" -eq 7 ] || bad "working wine: status $status, not the command's 7: $err"
[ "$ran" = yes ] || bad "working wine: the command did not run"
left="$(ls -A "$tmp" | sort | tr '\n' ' ')"
expected="$(printf '%s\n' "packwright-wine.$$.live" "packwright-wine.$gone.recent" | sort |
  tr '\n' ' ')"
[ "$left" = "$expected" ] || bad "working wine: left '$left', expected '$expected'"

[ "$failures" -eq 0 ] || exit 1
echo "wine-session-check: all cases behaved"
