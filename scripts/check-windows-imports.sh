#!/usr/bin/env bash
# Checks that Windows programs need nothing but the system's own libraries, so that a folder of
# them runs with nothing else installed: check-windows-imports.sh PROGRAM.exe...
set -euo pipefail
status=0
for program in "$@"; do
    foreign=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p' |
              grep -viE '^(advapi32|gdi32|glu32|kernel32|msvcrt|opengl32|shell32|user32|winmm)\.dll$' || true)
    if [ -n "$foreign" ]; then
        echo "check-windows-imports: $program needs libraries Windows does not have:" $foreign >&2
        status=1
    fi
done
exit "$status"
