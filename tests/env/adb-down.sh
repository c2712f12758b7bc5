#!/usr/bin/env bash
# Stops the private adb server that tests started through adb-up.sh's settings.
#   usage: adb-down.sh <run-dir>
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <run-dir>" >&2; exit 2; }
[ -d "$1" ] || exit 0
RUN=$(cd "$1" && pwd)
rm -f "$RUN.env"
if [ -s "$RUN/server.env" ] && command -v adb >/dev/null; then
    (
        set -a
        . "$RUN/server.env"
        set +a
        adb kill-server >/dev/null 2>&1 || true
    )
fi
rm -f "$RUN/server.env"
echo "adb environment stopped"
