#!/usr/bin/env bash
# Checks that a Windows program imports nothing but Windows system DLLs: a
# runtime DLL of the compiler (libstdc++, libgcc, libwinpthread) is missing on
# a user's machine and the program would not start.
#
#   imports-check.sh OBJDUMP PROGRAM.exe
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: imports-check.sh OBJDUMP PROGRAM.exe" >&2; exit 1; }
objdump="$1"
exe="$2"
[ -f "$exe" ] || { echo "imports-check: $exe does not exist (build the windows preset first)" >&2; exit 1; }

dlls="$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')"
[ -n "$dlls" ] || { echo "imports-check: no imports found in $exe" >&2; exit 1; }

bad=0
while IFS= read -r dll; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | user32.dll | gdi32.dll | advapi32.dll | \
      shell32.dll | ole32.dll | oleaut32.dll | ws2_32.dll | ntdll.dll | bcrypt.dll | \
      api-ms-win-*.dll)
      echo "system: $dll" ;;
    *)
      echo "imports-check: $exe imports $dll, which is no Windows system DLL" >&2
      bad=1 ;;
  esac
done <<<"$dlls"
exit "$bad"
