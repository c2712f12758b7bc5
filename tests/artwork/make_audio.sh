#!/usr/bin/env bash
# Makes the real audio files the artwork tests read, in the folder given: a small JPEG
# cover; a tenth of a second of silence in each container without any tag; the same with
# the cover attached by ffmpeg (MP3 with ID3v2.3 and 2.4, M4A, FLAC); and WAV, AIFF and
# FLAC files tagged with a picture by python3-mutagen. TagLib variants are written by the
# tests themselves. Needs ffmpeg and Debian's python3-mutagen (scripts/setup).
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -y -v error "$@"; }
silence=(-f lavfi -t 0.1 -i anullsrc=r=8000:cl=mono)
attach=(-map 0:a -map 1:v -c:v copy -disposition:v attached_pic)

ff -f lavfi -i color=c=red:s=32x32 -frames:v 1 cover.jpg

ff "${silence[@]}" -c:a libmp3lame -write_xing 0 -id3v2_version 0 silence.mp3
ff "${silence[@]}" -c:a aac silence.m4a
ff "${silence[@]}" -c:a flac silence.flac
ff "${silence[@]}" silence.wav
ff "${silence[@]}" silence.aiff

ff "${silence[@]}" -i cover.jpg "${attach[@]}" -c:a libmp3lame -id3v2_version 3 -metadata title=Song ffmpeg-v23.mp3
ff "${silence[@]}" -i cover.jpg "${attach[@]}" -c:a libmp3lame -id3v2_version 4 -metadata title=Song ffmpeg-v24.mp3
ff "${silence[@]}" -i cover.jpg "${attach[@]}" -c:a aac -metadata title=Song ffmpeg.m4a
ff "${silence[@]}" -i cover.jpg "${attach[@]}" -c:a flac ffmpeg.flac

cp silence.wav mutagen.wav
cp silence.aiff mutagen.aiff
cp silence.flac mutagen.flac
/usr/bin/python3 - <<'PY'
from mutagen.aiff import AIFF
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, TIT2
from mutagen.wave import WAVE

cover = open("cover.jpg", "rb").read()
for kind, name in ((WAVE, "mutagen.wav"), (AIFF, "mutagen.aiff")):
    f = kind(name)
    f.add_tags()
    f.tags.add(TIT2(encoding=3, text="Song"))
    f.tags.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=cover))
    f.save()
f = FLAC("mutagen.flac")
p = Picture()
p.type = 3
p.mime = "image/jpeg"
p.data = cover
f.add_picture(p)
f.save()
PY
