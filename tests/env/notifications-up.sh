#!/usr/bin/env bash
# Starts a desktop notification service the way a desktop runs it, headless: an X server
# (Xvfb, on a display it picks itself), a private D-Bus session bus, and on them either
# dunst (which lists "actions" among its capabilities) or notify-osd (which does not).
# dunst opens its context menu through <run-dir>/pick.sh, which answers with the first
# entry holding the text in <run-dir>/pick (what a user would pick) and keeps the entries
# it was offered in <run-dir>/menu. Writes <run-dir>.env with DBUS_SESSION_BUS_ADDRESS and
# DISPLAY once the service owns org.freedesktop.Notifications; PIDs go into <run-dir>/ for
# notifications-down.sh.
#   usage: notifications-up.sh <run-dir> dunst|notify-osd
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
server=${2:-}
case $server in
    dunst) tools=(dunst dunstctl) ;;
    notify-osd) tools=() ;;
    *) echo "usage: notifications-up.sh <run-dir> dunst|notify-osd" >&2; exit 2 ;;
esac
env_up notifications "$1" -- Xvfb dbus-daemon dbus-send "${tools[@]}"
rm -rf "$RUN/home" "$RUN/runtime"
mkdir -p "$RUN/home/.config" "$RUN/runtime"
chmod 700 "$RUN/runtime"

exec 4> "$RUN/display"
Xvfb -displayfd 4 -screen 0 800x600x24 -nolisten tcp -noreset > "$RUN/xvfb.log" 2>&1 &
echo $! > "$RUN/xvfb.pid"
exec 4>&-
for _ in $(seq 1 300); do [ -s "$RUN/display" ] && break; sleep 0.05; done
[ -s "$RUN/display" ] || env_fail "Xvfb did not say its display" "$RUN/xvfb.log"
export DISPLAY=:$(head -n1 "$RUN/display")

SOCKET=$(env_socket_dir "$RUN")/session-bus
env_start_bus "$RUN" dbus "$HERE/session-bus.conf" "$SOCKET"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$SOCKET
export HOME=$RUN/home XDG_CONFIG_HOME=$RUN/home/.config XDG_RUNTIME_DIR=$RUN/runtime NO_AT_BRIDGE=1

if [ "$server" = dunst ]; then
    cat > "$RUN/pick.sh" <<PICK
#!/bin/sh
tee "$RUN/menu" | grep -m1 -F -- "\$(cat "$RUN/pick")"
PICK
    chmod 755 "$RUN/pick.sh"
    : > "$RUN/pick"
    printf '[global]\n    dmenu = %s\n    timeout = 0\n    idle_threshold = 0\n' "$RUN/pick.sh" > "$RUN/dunstrc"
    dunst -config "$RUN/dunstrc" -print > "$RUN/server.log" 2>&1 &
else
    GSETTINGS_BACKEND=memory /usr/lib/x86_64-linux-gnu/notify-osd > "$RUN/server.log" 2>&1 &
fi
echo $! > "$RUN/server.pid"

for _ in $(seq 1 200); do
    env_alive "$(cat "$RUN/server.pid")" || env_fail "$server exited during start" "$RUN/server.log"
    if dbus-send --session --print-reply --reply-timeout=1000 --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q "boolean true"; then
        printf 'DBUS_SESSION_BUS_ADDRESS=%s\nDISPLAY=%s\n' "$DBUS_SESSION_BUS_ADDRESS" "$DISPLAY" > "$ENV_FILE.tmp"
        mv "$ENV_FILE.tmp" "$ENV_FILE"
        echo "$server running (pid $(cat "$RUN/server.pid"), display $DISPLAY, bus $SOCKET)"
        exit 0
    fi
    sleep 0.05
done
env_fail "$server did not take org.freedesktop.Notifications within 10 s" "$RUN/server.log"
