#!/usr/bin/env bash
# Makes the stores of the real music players over one small library of tagged tones, for
# the tests of the players' libraries: Strawberry and Clementine are started headless
# (offscreen Qt, a private session bus and HOME each), once to make their database, then
# again with the music folder in it, and asked to quit once they have scanned every song;
# beets imports the folder as it is (no copy, no tag written, no autotagger). The
# pristine stores are left in <run-dir>/stores/, the music in <run-dir>/music/; a test
# copies a store before it uses it. Writes <run-dir>.env with ZORBITS_PLAYER_STORES.
#   usage: players-up.sh <run-dir> <fixtures-dir>
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib.sh"
FIXTURES=$2
set -- "$1" -- dbus-daemon dbus-send ffmpeg sqlite3 strawberry clementine beet
env_up players "$@"
rm -rf "$RUN/music" "$RUN/stores" "$RUN/homes"
mkdir -p "$RUN/music/Tone Band/First Album" "$RUN/music/Other" "$RUN/stores" "$RUN/homes"

# Four songs, one in a folder whose name needs escaping in a URL.
tag() {  # tag SRC DEST TITLE ARTIST ALBUM TRACK
    ffmpeg -loglevel error -y -i "$1" -c copy -map_metadata -1 -metadata title="$3" -metadata artist="$4" \
        -metadata album="$5" -metadata track="$6" "$2"
}
tag "$FIXTURES/tone.flac" "$RUN/music/Tone Band/First Album/01 One.flac" "One" "Tone Band" "First Album" 1
tag "$FIXTURES/tone.flac" "$RUN/music/Tone Band/First Album/02 Two.flac" "Two" "Tone Band" "First Album" 2
tag "$FIXTURES/tone.mp3" "$RUN/music/Tone Band/First Album/03 Three.mp3" "Three" "Tone Band" "First Album" 3
tag "$FIXTURES/tone.mp3" "$RUN/music/Other/Caf\u00e9 #1 100%.mp3" "Café" "Someone" "Singles" 1
mv "$RUN/music/Other/Caf\u00e9 #1 100%.mp3" "$RUN/music/Other/Café #1 100%.mp3"
SONGS=4

# run_player NAME BINARY DB: starts it in its own home, waits for DB to hold SONGS songs
# (or, with SONGS 0, for DB to exist), and stops it with SIGTERM.
run_player() {
    local name=$1 binary=$2 db=$3 want=$4 home=$RUN/homes/$1
    mkdir -p "$home/data" "$home/config" "$home/cache" "$home/runtime" "$home/tmp"
    chmod 700 "$home/runtime"
    local socket
    socket=$(env_socket_dir "$RUN")/$name-bus
    env_start_bus "$RUN" "$name-bus" "$HERE/session-bus.conf" "$socket"
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" QT_QPA_PLATFORM=offscreen \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$socket" "$binary" > "$RUN/$name.log" 2>&1 &
    echo $! > "$RUN/$name.pid"
    trap 'env_stop_pidfile "$RUN/'$name'.pid"; env_stop_pidfile "$RUN/'$name'-bus.pid"' EXIT
    local done="" deadline=$((SECONDS + 90))
    while [ $SECONDS -lt $deadline ]; do
        env_alive "$(cat "$RUN/$name.pid")" || env_fail "$name exited during start" "$RUN/$name.log"
        if [ -s "$db" ]; then
            if [ "$want" = 0 ]; then
                sqlite3 "$db" "SELECT count(*) FROM directories" > /dev/null 2>&1 && { done=1; break; }
            else
                local n
                n=$(sqlite3 "$db" "PRAGMA busy_timeout=1000; SELECT count(*) FROM songs" 2>/dev/null | tail -1 || echo 0)
                [ "${n:-0}" -ge "$want" ] && { done=1; break; }
            fi
        fi
        sleep 0.1
    done
    # A moment more for the last writes, then a clean quit (MPRIS Quit: a signal could stop it
    # in the middle of a write and leave its journal behind).
    sleep 0.5
    DBUS_SESSION_BUS_ADDRESS="unix:path=$socket" dbus-send --session --print-reply --reply-timeout=5000 \
        --dest="org.mpris.MediaPlayer2.$name" /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit > /dev/null 2>&1 || true
    local gone=$((SECONDS + 15))
    while [ $SECONDS -lt $gone ] && env_alive "$(cat "$RUN/$name.pid")"; do sleep 0.05; done
    env_stop_pidfile "$RUN/$name.pid"
    env_stop_pidfile "$RUN/$name-bus.pid"
    trap - EXIT
    [ -n "$done" ] || env_fail "$name did not fill $db within 90 s" "$RUN/$name.log"
}

# make_store NAME BINARY DB-RELATIVE-TO-HOME
make_store() {
    local name=$1 binary=$2 db=$RUN/homes/$1/$3
    run_player "$name" "$binary" "$db" 0
    sqlite3 "$db" "INSERT INTO directories(path, subdirs) VALUES('$RUN/music', 1)"
    run_player "$name" "$binary" "$db" "$SONGS"
    cp "$db" "$RUN/stores/$name.db"
}

make_store strawberry strawberry data/strawberry/strawberry/strawberry.db
make_store clementine clementine config/Clementine/clementine.db

mkdir -p "$RUN/homes/beets"
cat > "$RUN/homes/beets/config.yaml" <<YAML
directory: $RUN/music
library: $RUN/homes/beets/library.db
import:
  copy: no
  move: no
  write: no
  autotag: no
YAML
HOME="$RUN/homes/beets" BEETSDIR="$RUN/homes/beets" beet import -A -q "$RUN/music" > "$RUN/beets.log" 2>&1 \
    || env_fail "beet import failed" "$RUN/beets.log"
n=$(sqlite3 "$RUN/homes/beets/library.db" "SELECT count(*) FROM items")
[ "$n" -eq "$SONGS" ] || env_fail "beets imported $n of $SONGS songs" "$RUN/beets.log"
cp "$RUN/homes/beets/library.db" "$RUN/stores/beets.db"

printf 'ZORBITS_PLAYER_STORES=%s\n' "$RUN" > "$ENV_FILE.tmp"
mv "$ENV_FILE.tmp" "$ENV_FILE"
echo "player stores made in $RUN/stores"
