#!/usr/bin/env bash
# Stops what notifications-up.sh started in <run-dir>, by PID only.
#   usage: notifications-down.sh <run-dir>
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
env_down "$@"
env_stop_pidfile "$RUN/server.pid"
env_stop_pidfile "$RUN/dbus.pid"
env_stop_pidfile "$RUN/xvfb.pid"
env_remove_socket_dir "$RUN"
rm -f "$RUN/session-bus"
echo "notification service stopped"
