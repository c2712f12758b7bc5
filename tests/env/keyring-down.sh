#!/usr/bin/env bash
# Stops what keyring-up.sh started in <run-dir>, by PID only.
#   usage: keyring-down.sh <run-dir>
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
[ $# -eq 1 ] || { echo "usage: $0 <run-dir>" >&2; exit 2; }
[ -d "$1" ] || exit 0
RUN=$(cd "$1" && pwd)
rm -f "$RUN.env"
env_stop_pidfile "$RUN/keyring.pid"
env_stop_pidfile "$RUN/dbus.pid"
env_remove_socket_dir "$RUN"
rm -f "$RUN/session-bus"
echo "keyring environment stopped"
