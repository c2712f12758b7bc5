#!/usr/bin/env bash
# Starts a private D-Bus session bus and a gnome-keyring daemon (Secret Service) on it,
# with its "login" keyring created and unlocked, headless and without systemd. HOME and
# the XDG folders of the daemon are private folders inside <run-dir>. Writes
# <run-dir>.env with DBUS_SESSION_BUS_ADDRESS=... once the default collection is there
# and unlocked; PIDs go into <run-dir>/ for keyring-down.sh.
#   usage: keyring-up.sh <run-dir>
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
env_up keyring "$@" -- dbus-daemon dbus-send gnome-keyring-daemon
rm -rf "$RUN/home" "$RUN/data" "$RUN/runtime" "$RUN/config" "$RUN/cache"
mkdir -p "$RUN/home" "$RUN/data" "$RUN/runtime" "$RUN/config" "$RUN/cache"
chmod 700 "$RUN/runtime"

SOCKET=$(env_socket_dir "$RUN")/session-bus
env_start_bus "$RUN" dbus "$HERE/session-bus.conf" "$SOCKET"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$SOCKET

# --unlock reads the password from standard input and creates the "login" keyring with it.
# No DISPLAY: with one, a locked keyring would open a prompt that waits forever.
printf %s "zorbits-test" > "$RUN/password"
env -u DISPLAY -u WAYLAND_DISPLAY -u GNOME_KEYRING_CONTROL \
    HOME="$RUN/home" XDG_DATA_HOME="$RUN/data" XDG_RUNTIME_DIR="$RUN/runtime" \
    XDG_CONFIG_HOME="$RUN/config" XDG_CACHE_HOME="$RUN/cache" \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
    < "$RUN/password" > "$RUN/keyring.log" 2>&1 &
echo $! > "$RUN/keyring.pid"

has_owner() {
    dbus-send --session --print-reply --reply-timeout=1000 --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
unlocked() {
    dbus-send --session --print-reply --reply-timeout=1000 --dest=org.freedesktop.secrets \
        /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q "boolean false"
}
for _ in $(seq 1 400); do
    env_alive "$(cat "$RUN/keyring.pid")" || env_fail "gnome-keyring-daemon exited during start" "$RUN/keyring.log"
    if has_owner && unlocked; then
        printf 'DBUS_SESSION_BUS_ADDRESS=%s\n' "$DBUS_SESSION_BUS_ADDRESS" > "$ENV_FILE.tmp"
        mv "$ENV_FILE.tmp" "$ENV_FILE"
        echo "gnome-keyring running (pid $(cat "$RUN/keyring.pid"), bus $SOCKET)"
        exit 0
    fi
    sleep 0.05
done
env_fail "the keyring's default collection is not there and unlocked within 20 s" "$RUN/keyring.log"
