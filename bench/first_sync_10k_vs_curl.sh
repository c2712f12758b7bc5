#!/usr/bin/env bash
# figure first_sync_10k_vs_curl: the first sync of 10,000 small songs to a zorbits-phone that
# holds none of them, against curl sending the same files, with the same headers, to the
# same phone in the same run, one after the other over one keep-alive connection. The sync
# is the whole command line (library read, connect, statistics pass, manifest, plan, three
# uploads at a time, playlists and song details); curl sends each song again to where the
# sync put it. Below 1, the sync beats a plain sequential upload.
#   usage: bench/first_sync_10k_vs_curl.sh [SONGS]   (run by bench/run; builds itself when run alone)
songs=${1:-10000}
source "$(dirname "$0")/lib/sync_setup.sh"

start=$(now)
zorbits sync --address "127.0.0.1:$port" >/dev/null
sync_s=$(elapsed "$start" "$(now)")
held=$(find "$work/phone/music" -type f | wc -l)
[ "$held" -eq "$songs" ] || { echo "the phone holds $held songs, not $songs" >&2; exit 1; }

# One curl operation per song, in a private file: the token (read from the command line's
# token file) is written there and nowhere else.
curl -sS "http://127.0.0.1:$control_port/state" > "$work/state.json"
(umask 077 && python3 - "$ZORBITS_LIBRARY" "$work/state.json" "$(find "$ZORBITS_HOME" -type f -name "$phone_id")" \
    "https://127.0.0.1:$port" > "$work/curl.config") <<'PY'
import base64, json, sqlite3, sys
library, state, token_file, base = sys.argv[1:]
files = dict(sqlite3.connect(library).execute("SELECT printf('%016X', persistent_id), location FROM items"))
token = base64.urlsafe_b64encode(open(token_file, "rb").read()).decode().rstrip("=")
def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
blocks = []
for t in json.load(open(state))["tracks"]:
    header = {k: t[k] for k in ("artist", "durationMs", "path", "size", "sourceModified", "title")}
    value = base64.b64encode(json.dumps(header, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()).decode()
    blocks.append("\n".join([
        "url = " + quoted(base + "/v1/tracks/" + t["pid"]),
        "upload-file = " + quoted(files[t["pid"]]),
        "insecure", "http1.1", "silent", "show-error", "output = /dev/null",
        'write-out = "%{http_code}\\n"',
        "header = " + quoted("Authorization: Bearer " + token),
        "header = " + quoted("Zorbits-Track: " + value),
        'header = "Content-Type: application/octet-stream"',
        'header = "Expect:"']))
print("\nnext\n".join(blocks))
PY

start=$(now)
curl --config "$work/curl.config" > "$work/curl.codes"
curl_s=$(elapsed "$start" "$(now)")
answered=$(grep -c '^204$' "$work/curl.codes" || true)
[ "$answered" -eq "$songs" ] || { echo "curl stored $answered of $songs songs" >&2; sort "$work/curl.codes" | uniq -c >&2; exit 1; }

ratio=$(awk -v a="$sync_s" -v b="$curl_s" 'BEGIN { printf "%.6f", a / b }')
printf 'first_sync_10k_vs_curl: %d songs, zorbits sync %.3f s, curl %.3f s\n' "$songs" "$sync_s" "$curl_s" >&2
printf 'figure first_sync_10k_vs_curl: %.2f x (goal <= 1)\n' "$ratio"
