#!/usr/bin/env bash
# figure noop_sync_vs_rsync: a sync with nothing to do, of 10,000 songs that are already on
# the phone, against `rsync -an` of the same music tree to a copy of it in the phone's
# folder (also nothing to do), timed side by side in this run. The sync is the whole
# command line: library read, connect, statistics pass, manifest, plan, and the playlists
# and song details it always sends; the phone is zorbits-phone on loopback. A second figure,
# noop_sync_vs_rsync_converting, does the same with conversion on and a share of the songs
# in Ogg Vorbis, already converted and cached.
#   usage: bench/noop_sync.sh [SONGS]   (run by bench/run; builds itself when run alone)
songs=${1:-10000}
rounds=5
source "$(dirname "$0")/lib/sync_setup.sh"
zorbits sync --address "127.0.0.1:$port" >/dev/null
rsync -a "$work/music/" "$work/phone/rsync-copy/"

check=$(zorbits sync --address "127.0.0.1:$port" | tail -n 1)
[ "$check" = "Everything was already up to date." ] || { echo "the sync was not a no-op: $check" >&2; exit 1; }
sync_s=$(median "$bin/cli/zorbits" sync --address "127.0.0.1:$port")
rsync_s=$(median rsync -an "$work/music/" "$work/phone/rsync-copy/")
ratio=$(awk -v a="$sync_s" -v b="$rsync_s" 'BEGIN { printf "%.6f", a / b }')
printf 'noop_sync_vs_rsync: %d songs, zorbits sync %.3f s, rsync -an %.3f s (medians of %d)\n' "$songs" "$sync_s" "$rsync_s" "$rounds" >&2
printf 'figure noop_sync_vs_rsync: %.2f x (goal <= 0.6)\n' "$ratio"

# The same with conversion on: a tenth as many songs again in Ogg Vorbis (Ogg/ in the music
# tree), converted and sent by one sync first. The no-op sync then finds each conversion in
# the cache by the source's and the entry's metadata alone: it runs no ffmpeg (the one named
# counts its runs) and opens no converted file (strace watches one sync). The yardstick is
# rsync -an of the whole tree, Ogg/ included.
oggs=$(( songs / 10 ))
[ "$oggs" -ge 1 ] || oggs=1
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -ac 1 -c:a libvorbis "$work/tone.ogg"
"$bin/cli/zorbits-sample-library" --out "$work/music/Ogg" --songs "$oggs" "$work/tone.ogg" >/dev/null
zorbits library scan >/dev/null
export XDG_CACHE_HOME=$work/cache
printf '#!/bin/sh\necho run >> "%s"\nexec ffmpeg "$@"\n' "$work/ffmpeg-runs" > "$work/ffmpeg"
chmod +x "$work/ffmpeg"
export ZORBITS_FFMPEG=$work/ffmpeg
zorbits select "$phone_id" --convert >/dev/null
zorbits sync --address "127.0.0.1:$port" >/dev/null
rsync -a "$work/music/" "$work/phone/rsync-copy/"
converted=$(wc -l < "$work/ffmpeg-runs")
[ "$converted" -ge "$oggs" ] || { echo "only $converted of $oggs songs were converted" >&2; exit 1; }
check=$(zorbits sync --address "127.0.0.1:$port")
grep -qx "Everything was already up to date." <<< "$check" || { echo "the converting sync was not a no-op: $check" >&2; exit 1; }
strace -f -qq -e trace=open,openat -o "$work/trace" "$bin/cli/zorbits" sync --address "127.0.0.1:$port" >/dev/null
opened=$(grep -c -E "\"$work/cache/[^\"]*\.(m4a|flac)\"" "$work/trace" || true)
[ "$opened" -eq 0 ] || { echo "the no-op sync opened $opened converted files" >&2; exit 1; }
convert_s=$(median "$bin/cli/zorbits" sync --address "127.0.0.1:$port")
rsync_all_s=$(median rsync -an "$work/music/" "$work/phone/rsync-copy/")
again=$(wc -l < "$work/ffmpeg-runs")
[ "$again" -eq "$converted" ] || { echo "the no-op syncs ran ffmpeg $(( again - converted )) times" >&2; exit 1; }
ratio=$(awk -v a="$convert_s" -v b="$rsync_all_s" 'BEGIN { printf "%.6f", a / b }')
printf 'noop_sync_vs_rsync_converting: %d songs + %d converted from Ogg, zorbits sync %.3f s, rsync -an %.3f s (medians of %d); no ffmpeg run, no converted file opened\n' \
    "$songs" "$oggs" "$convert_s" "$rsync_all_s" "$rounds" >&2
printf 'figure noop_sync_vs_rsync_converting: %.2f x (goal <= 2)\n' "$ratio"
