#!/usr/bin/env bash
# figure noop_sync_vs_rsync: a sync with nothing to do, of 10,000 songs that are already on
# the phone, against `rsync -an` of the same music tree to a copy of it in the phone's
# folder (also nothing to do), timed side by side in this run. The sync is the whole
# command line: library read, connect, statistics pass, manifest, plan, and the playlists
# and song details it always sends; the phone is zorbits-phone on loopback.
#   usage: bench/noop_sync.sh [SONGS]   (run by bench/run; builds itself when run alone)
songs=${1:-10000}
rounds=5
source "$(dirname "$0")/lib/sync_setup.sh"
zorbits sync --address "127.0.0.1:$port" >/dev/null
rsync -a "$work/music/" "$work/phone/rsync-copy/"

# The median of `rounds` timed runs of a command, in seconds.
median() {
    local times=() start end
    for _ in $(seq 1 "$rounds"); do
        start=$(now)
        "$@" >/dev/null
        end=$(now)
        times+=("$(elapsed "$start" "$end")")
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
