#!/usr/bin/env bash
# Prepares a private place for the real adb: its own server port (a free one, never the
# default 5037 of a user's server), its own HOME (~/.android/adbkey) and TMPDIR
# (adb.<uid>.log). Writes <run-dir>.env; the server itself starts with the first adb
# call of a test and is stopped by adb-down.sh.
#   usage: adb-up.sh <run-dir>
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
env_up adb "$@" -- adb python3
mkdir -p "$RUN/home" "$RUN/tmp"
# The kernel picks a free port; adb takes it over a moment later.
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
[[ $PORT =~ ^[0-9]+$ ]] || env_fail "no free port for the adb server"
{
    printf 'ANDROID_ADB_SERVER_PORT=%s\n' "$PORT"
    printf 'HOME=%s\n' "$RUN/home"
    printf 'TMPDIR=%s\n' "$RUN/tmp"
} > "$ENV_FILE.tmp"
mv "$ENV_FILE.tmp" "$ENV_FILE"
cp "$ENV_FILE" "$RUN/server.env"
echo "adb environment ready (server port $PORT)"
