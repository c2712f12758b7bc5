#!/usr/bin/env bash
# Stops whatever players-up.sh left running (after a failed start) by PID.
#   usage: players-down.sh <run-dir>
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
env_down "$@"
for f in "$RUN"/*.pid; do [ -e "$f" ] && env_stop_pidfile "$f"; done
env_remove_socket_dir "$RUN"
exit 0
