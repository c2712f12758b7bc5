#!/usr/bin/env bash
# Stops what keyring-up.sh started in <run-dir>, by PID only.
#   usage: keyring-down.sh <run-dir>
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
env_down "$@"
env_stop_pidfile "$RUN/keyring.pid"
env_stop_pidfile "$RUN/dbus.pid"
env_remove_socket_dir "$RUN"
rm -f "$RUN/session-bus"
echo "keyring environment stopped"
