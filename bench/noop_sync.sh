#!/usr/bin/env bash
# figure noop_sync_vs_rsync: a sync with nothing to do, of 10,000 songs that are already on
# the phone, against `rsync -an` of the same music tree to a copy of it in the phone's
# folder (also nothing to do), timed side by side in this run. The sync is the whole
# command line: library read, connect, statistics pass, manifest, plan, and the playlists
# and song details it always sends; the phone is zorbits-phone on loopback.
#   usage: bench/noop_sync.sh [SONGS]   (run by bench/run; builds itself when run alone)
set -euo pipefail
cd "$(dirname "$0")/.."
songs=${1:-10000}
rounds=5
build=${ZORBITS_BENCH_BUILD:-}
if [ -z "$build" ]; then
    build=$PWD/build-bench
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORBITS_BENCH=ON -DZORBITS_TESTS=OFF >/dev/null
    cmake --build "$build" --target zorbits-cli zorbits-phone zorbits-sample-library >/dev/null
fi
bin=$build/src

work=$(mktemp -d "${TMPDIR:-/tmp}/zorbits-noop.XXXXXX")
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
zorbits library scan "$work/music" >/dev/null

"$bin/simphone/zorbits-phone" --data "$work/phone" --port 0 --control-port 0 --no-announce --pairing --code 246810 \
    --total-bytes 100000000000 > "$work/phone.out" 2> "$work/phone.log" &
phone_pid=$!
for _ in $(seq 1 300); do grep -q '^ready$' "$work/phone.out" && break; sleep 0.1; done
port=$(awk '$1 == "port" { print $2; exit }' "$work/phone.out")
[ -n "$port" ] || { cat "$work/phone.log" >&2; exit 1; }
zorbits pair --address "127.0.0.1:$port" 246810 >/dev/null
zorbits select "$(awk '$1 == "id" { print $2; exit }' "$work/phone.out")" --entire-library >/dev/null
zorbits sync --address "127.0.0.1:$port" >/dev/null
rsync -a "$work/music/" "$work/phone/rsync-copy/"

# The median of `rounds` timed runs of a command, in seconds.
median() {
    local times=() start end
    for _ in $(seq 1 "$rounds"); do
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (rounds + 1) / 2 ))p"
}
check=$(zorbits sync --address "127.0.0.1:$port" | tail -n 1)
[ "$check" = "Everything was already up to date." ] || { echo "the sync was not a no-op: $check" >&2; exit 1; }
sync_s=$(median "$bin/cli/zorbits" sync --address "127.0.0.1:$port")
rsync_s=$(median rsync -an "$work/music/" "$work/phone/rsync-copy/")
ratio=$(awk -v a="$sync_s" -v b="$rsync_s" 'BEGIN { printf "%.6f", a / b }')
printf 'noop_sync_vs_rsync: %d songs, zorbits sync %.3f s, rsync -an %.3f s (medians of %d)\n' "$songs" "$sync_s" "$rsync_s" "$rounds" >&2
printf 'figure noop_sync_vs_rsync: %.2f x (goal <= 2)\n' "$ratio"
