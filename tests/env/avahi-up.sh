#!/usr/bin/env bash
# Starts a private D-Bus "system" bus and one avahi-daemon inside a network namespace of
# its own that has only lo, so the tests get a real DNS-SD daemon and no mDNS packet can
# leave the machine. Clients stay in the root namespace and reach the daemon over the
# bus socket. Writes <run-dir>.env with DBUS_SYSTEM_BUS_ADDRESS=... once the daemon
# answers; every PID goes into <run-dir>/ for avahi-down.sh. Needs root (ip netns).
#   usage: avahi-up.sh <run-dir>
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
env_up avahi "$@" -- ip dbus-daemon dbus-send avahi-daemon

# One namespace per run folder, so several build folders can run their tests at once.
NS=zorbits-$(printf %s "$RUN" | sha1sum | cut -c1-12)
echo "$NS" > "$RUN/netns"
ip netns add "$NS" 2> "$RUN/netns.log" || env_fail "cannot create network namespace $NS" "$RUN/netns.log"
ip -n "$NS" link set lo up

SOCKET=$(env_socket_dir "$RUN")/system-bus
env_start_bus "$RUN" dbus "$HERE/system-bus.conf" "$SOCKET"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$SOCKET

# avahi-daemon keeps its pid file and socket in /run/avahi-daemon: /run is covered by a
# tmpfs in the namespace's own mount namespace (ip netns exec makes one), so a host
# daemon or a parallel run never clashes and nothing is left behind. ip netns exec and
# sh both exec, so $! is the daemon's own PID.
ip netns exec "$NS" sh -c 'mount -t tmpfs tmpfs /run && exec avahi-daemon -f "$0" --no-chroot --no-drop-root --no-rlimits' \
    "$HERE/avahi-lo.conf" > "$RUN/avahi.log" 2>&1 &
echo $! > "$RUN/avahi.pid"

# Ready when the daemon is on the bus in state AVAHI_SERVER_RUNNING (2); up to 20 s on a
# loaded machine, but a daemon that died is reported at once.
for _ in $(seq 1 400); do
    env_alive "$(cat "$RUN/avahi.pid")" || env_fail "avahi-daemon exited during start" "$RUN/avahi.log"
    if dbus-send --system --print-reply --reply-timeout=1000 --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'; then
        printf 'DBUS_SYSTEM_BUS_ADDRESS=%s\n' "$DBUS_SYSTEM_BUS_ADDRESS" > "$ENV_FILE.tmp"
        mv "$ENV_FILE.tmp" "$ENV_FILE"
        echo "avahi-daemon running (netns $NS, pid $(cat "$RUN/avahi.pid"), bus $SOCKET)"
        exit 0
    fi
    sleep 0.05
done
env_fail "avahi-daemon did not reach the running state within 20 s" "$RUN/avahi.log"
