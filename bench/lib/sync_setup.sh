# Sourced by the sync figures' scripts (bench/noop_sync.sh, bench/first_sync_10k_vs_curl.sh): the
# programs (built here when run alone), a scratch folder removed on exit, a sample library
# of `songs` one-second tones scanned into the library database (or, with
# library_player=strawberry, listed in a Strawberry library the library takes), and
# zorbits-phone on loopback paired with the command line and set to the entire library.
#   after sourcing: $work, $bin, $port, $control_port, $phone_id, zorbits (the command)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
build=${ZORBITS_BENCH_BUILD:-}
if [ -z "$build" ]; then
    build=$PWD/build-bench
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORBITS_BENCH=ON -DZORBITS_TESTS=OFF >/dev/null
    cmake --build "$build" --target zorbits-cli zorbits-phone zorbits-sample-library >/dev/null
fi
bin=$build/src

work=$(mktemp -d "${TMPDIR:-/tmp}/zorbits-sync-bench.XXXXXX")
phone_pid=
cleanup() {
    if [ -n "$phone_pid" ]; then kill "$phone_pid" 2>/dev/null || true; wait "$phone_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
export ZORBITS_HOME=$work/computer ZORBITS_LIBRARY=$work/computer/library.db ZORBITS_MAC_NAME=bench
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus
zorbits() { "$bin/cli/zorbits" "$@"; }

ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -ac 1 -b:a 32k "$work/tone.mp3"
"$bin/cli/zorbits-sample-library" --out "$work/music" --songs "$songs" "$work/tone.mp3" >/dev/null
if [ "${library_player:-}" = strawberry ]; then
    # The library takes Strawberry's library of the same songs instead of the folder: a store
    # on the schema Strawberry writes, its songs' tags from a scan into a database of their own.
    ZORBITS_LIBRARY=$work/scanned.db zorbits library scan "$work/music" >/dev/null
    sqlite3 "$work/strawberry.db" < tests/fixtures/players/strawberry-schema.sql
    sqlite3 "$work/strawberry.db" "ATTACH '$work/scanned.db' AS l;
        INSERT INTO songs(title, album, artist, albumartist, track, disc, year, genre, length, source, directory_id,
                          url, filetype, playcount, skipcount, lastplayed, rating)
        SELECT title, album_title, artist_name, album_artist, track_number, disc_number, year, genre,
               total_time * 1000000, 2, 1, 'file://' || replace(replace(location, '%', '%25'), ' ', '%20'), 2, 0, 0,
               -1, -1 FROM l.items ORDER BY id"
    zorbits library use strawberry "$work/strawberry.db" >/dev/null
else
    zorbits library scan "$work/music" >/dev/null
fi

"$bin/simphone/zorbits-phone" --data "$work/phone" --port 0 --control-port 0 --no-announce --pairing --code 246810 \
    --total-bytes 100000000000 > "$work/phone.out" 2> "$work/phone.log" &
phone_pid=$!
for _ in $(seq 1 300); do grep -q '^ready$' "$work/phone.out" && break; sleep 0.1; done
port=$(awk '$1 == "port" { print $2; exit }' "$work/phone.out")
control_port=$(awk '$1 == "control" { print $2; exit }' "$work/phone.out")
phone_id=$(awk '$1 == "id" { print $2; exit }' "$work/phone.out")
[ -n "$port" ] || { cat "$work/phone.log" >&2; exit 1; }
zorbits pair --address "127.0.0.1:$port" 246810 >/dev/null
zorbits select "$phone_id" --entire-library >/dev/null

# Seconds since the epoch, to the nanosecond, and the difference of two.
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

# The median of `rounds` (default 5) timed runs of a command, in seconds.
median() {
    local times=() start end n=${rounds:-5}
    for _ in $(seq 1 "$n"); do
        start=$(now)
        "$@" >/dev/null
        end=$(now)
        times+=("$(elapsed "$start" "$end")")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (n + 1) / 2 ))p"
}
