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

wine "$@"
status=$?
# wine's own status for a program or DLL it could not find; the builder never
# ends with it.
if [ "$status" -eq 53 ]; then
  echo "wine-exec: wine could not find $1 or a DLL it needs (status 53)" >&2
fi
exit "$status"
