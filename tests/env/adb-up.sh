#!/usr/bin/env bash
# Starts a private adb server for the tests: on a port of its own (never the default 5037
# of a user's server), with its own HOME (~/.android/adbkey) and TMPDIR (adb.<uid>.log).
# Writes <run-dir>.env once the server answers; adb-down.sh stops it.
#   usage: adb-up.sh <run-dir>
# adb takes the port as a number, so nothing can hold it for the server until the server
# listens. Hence the port is one the kernel never hands out by itself (below the ephemeral
# range, so no socket of a test lands on it), it is checked free, and the server is started
# here, once, before any test runs: tests started side by side no longer race to start it.
# When the server cannot bind (someone took the port in between; adb then says "didn't
# ACK"), or another server already answers there, it tries again on another port.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
env_up adb "$@" -- adb python3
mkdir -p "$RUN/home" "$RUN/tmp"
export HOME="$RUN/home" TMPDIR="$RUN/tmp"

read -r EPHEMERAL _ < /proc/sys/net/ipv4/ip_local_port_range || EPHEMERAL=32768
LOW=10000
[ "$EPHEMERAL" -gt $((LOW + 1000)) ] || LOW=1024

# A port in [LOW, EPHEMERAL) that is free on loopback right now.
free_port() {
    python3 - "$LOW" "$EPHEMERAL" <<'EOF'
import random, socket, sys
low, high = int(sys.argv[1]), int(sys.argv[2])
for _ in range(500):
    port = random.randrange(low, high)
    if port == 5037:
        continue
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    sys.exit(0)
sys.exit(1)
EOF
}

# The PID of the server this run started on port $1 (its HOME is ours), or nothing.
server_pid() {
    local p cmd
    for p in /proc/[0-9]*; do
        cmd=$(tr '\0' ' ' 2>/dev/null < "$p/cmdline") || continue
        [[ $cmd == "adb -L tcp:$1 fork-server server --reply-fd "* ]] || continue
        grep -qzxF "HOME=$HOME" "$p/environ" 2>/dev/null || continue
        echo "${p#/proc/}"
        return
    done
}

PORT=
for attempt in 1 2 3 4 5; do
    port=$(free_port) || env_fail "no free port below $EPHEMERAL for the adb server"
    export ANDROID_ADB_SERVER_PORT=$port
    # start-server answers only once the server acknowledged; the time limit is for a
    # machine so loaded that it never does.
    if timeout 60 adb start-server < /dev/null > "$RUN/start.log" 2>&1 \
        && grep -q 'daemon started successfully' "$RUN/start.log"; then
        pid=$(server_pid "$port")
        if [ -n "$pid" ]; then
            echo "$pid" > "$RUN/adb.pid"
            # Ready when it answers a listing.
            for _ in $(seq 1 100); do
                if timeout 10 adb devices > /dev/null 2>&1; then PORT=$port; break; fi
                env_alive "$pid" || break
                sleep 0.1
            done
            [ -n "$PORT" ] && break
            env_stop_pidfile "$RUN/adb.pid"
        fi
    elif pid=$(server_pid "$port") && [ -n "$pid" ]; then
        # Ours, but it did not come up in time: stopped before the next port is tried.
        echo "$pid" > "$RUN/adb.pid"
        env_stop_pidfile "$RUN/adb.pid"
    fi
    # A server that answered without being started is someone else's: left alone.
    echo "adb server on port $port did not start (attempt $attempt):" >&2
    cat "$RUN/start.log" >&2
done
[ -n "$PORT" ] || env_fail "the adb server did not start" "$RUN/start.log"

{
    printf 'ANDROID_ADB_SERVER_PORT=%s\n' "$PORT"
    printf 'HOME=%s\n' "$RUN/home"
    printf 'TMPDIR=%s\n' "$RUN/tmp"
} > "$ENV_FILE.tmp"
mv "$ENV_FILE.tmp" "$ENV_FILE"
cp "$ENV_FILE" "$RUN/server.env"
echo "adb environment ready (server port $PORT, PID $(cat "$RUN/adb.pid"))"
