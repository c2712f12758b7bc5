#!/usr/bin/env bash
# Stops what avahi-up.sh started in <run-dir>, by PID only, and deletes its namespace.
#   usage: avahi-down.sh <run-dir>
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
env_down "$@"
env_stop_pidfile "$RUN/avahi.pid"
env_stop_pidfile "$RUN/dbus.pid"
if [ -s "$RUN/netns" ]; then
    ip netns del "$(cat "$RUN/netns")" 2>/dev/null
    rm -f "$RUN/netns"
fi
env_remove_socket_dir "$RUN"
rm -f "$RUN/system-bus"
echo "avahi environment stopped"
