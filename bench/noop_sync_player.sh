#!/usr/bin/env bash
# figure noop_sync_vs_rsync_player: noop_sync_vs_rsync (bench/noop_sync.sh) with a music
# player as the library's source: the 10,000 songs are those of a Strawberry library the
# library takes, not of a music folder. A sync with nothing to do asks the store's change
# token (its file and log's sizes and times) and reads nothing more of it; the yardstick is
# `rsync -an` of the music tree to a copy of it, as there.
#   usage: bench/noop_sync_player.sh [SONGS]   (run by bench/run; builds itself when run alone)
songs=${1:-10000}
rounds=5
library_player=strawberry
source "$(dirname "$0")/lib/sync_setup.sh"
zorbits sync --address "127.0.0.1:$port" >/dev/null
rsync -a "$work/music/" "$work/phone/rsync-copy/"
check=$(zorbits sync --address "127.0.0.1:$port" | tail -n 1)
[ "$check" = "Everything was already up to date." ] || { echo "the sync was not a no-op: $check" >&2; exit 1; }
tracks=$(zorbits library show --json | python3 -c 'import json, sys; print(json.load(sys.stdin)["songs"])' 2>/dev/null || echo "?")
sync_s=$(median "$bin/cli/zorbits" sync --address "127.0.0.1:$port")
rsync_s=$(median rsync -an "$work/music/" "$work/phone/rsync-copy/")
ratio=$(awk -v a="$sync_s" -v b="$rsync_s" 'BEGIN { printf "%.6f", a / b }')
printf 'noop_sync_vs_rsync_player: %d songs from Strawberry'"'"'s library (%s in the library), zorbits sync %.3f s, rsync -an %.3f s (medians of %d)\n' \
    "$songs" "$tracks" "$sync_s" "$rsync_s" "$rounds" >&2
printf 'figure noop_sync_vs_rsync_player: %.2f x (goal <= 2)\n' "$ratio"
