#!/usr/bin/env bash
# Starts one Windows program under the wine that wine-session.sh set up,
# passing its standard streams and exit status through unchanged.
#
#   wine-exec.sh PROGRAM.exe [ARGS...]
set -uo pipefail

if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-exec: no WINEPREFIX; run through wine-session.sh" >&2
  exit 1
fi

# On a loaded machine a client now and then loses its server connection
# ("wine client error:104") before the program has run; such a start is
# made again, a few times at most. Standard error is held back for that.
err="$(mktemp "${TMPDIR:-/tmp}/wine-exec.XXXXXX")"
trap 'rm -f "$err"' EXIT
for attempt in 1 2 3; do
  wine "$@" 2>"$err"
  status=$?
  grep -q '^wine client error:' "$err" || break
done
cat "$err" >&2
# wine's own status for a program or DLL it could not find; the builder never
# ends with it.
if [ "$status" -eq 53 ]; then
  echo "wine-exec: wine could not find $1 or a DLL it needs (status 53)" >&2
fi
exit "$status"
