#!/usr/bin/env bash
# Stops the private adb server that tests started through adb-up.sh's settings.
#   usage: adb-down.sh <run-dir>
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
env_down "$@"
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
