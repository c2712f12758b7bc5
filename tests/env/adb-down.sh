#!/usr/bin/env bash
# Stops the private adb server that adb-up.sh started.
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
        timeout 10 adb kill-server >/dev/null 2>&1 || true
    )
fi
# By its PID too, should it not have listened.
env_stop_pidfile "$RUN/adb.pid"
rm -f "$RUN/server.env"
echo "adb environment stopped"
