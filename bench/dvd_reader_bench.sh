#!/bin/bash
# The DVD reader over a SIZE_MB (default 1024) DVD-Video title against ffmpeg copying
# the same streams, from the page cache.
#
#   bench/dvd_reader_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Encodes a 30 s PAL piece (8 Mbit/s video, AC-3 and MP2 audio), lets dvdauthor make one
# title of it repeated until SIZE_MB (each repeat is a VOB of its own whose time stamps
# start again), warms the page cache, then times in one run: bench_dvd_reader reading
# every video and audio frame in DVD mode, and `ffmpeg -i VOBS -map 0:v -map 0:a -c copy
# -f null -` (best of three each); then 1,000 random SeekToTime + one frame against
# reading one VOBU sequentially.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init dvd_reader_bench "${1:-}"
size_mb=${2:-1024}
reader="$build/bench/bench_dvd_reader"
[ -x "$reader" ] || { echo "dvd_reader_bench: no $reader" >&2; exit 1; }

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
  -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=stereo" -f lavfi -i "sine=f=880:r=48000" \
  -t 30 -map 0:v -map 1:a -map 2:a -target pal-dvd -b:v 8000k -maxrate 9000k -bufsize 1835k \
  -c:a:0 ac3 -b:a:0 192k -c:a:1 mp2 -b:a:1 192k -threads 1 "$tmp/piece.mpg"
piece=$(stat -c %s "$tmp/piece.mpg")
copies=$(((size_mb * 1024 * 1024 + piece - 1) / piece))
{
  echo "<dvdauthor dest=\"$tmp/dvd\"><vmgm/><titleset><titles><pgc>"
  # dvdauthor takes one file named twice as the same VOB: each repeat gets a name.
  for i in $(seq "$copies"); do ln -s "$tmp/piece.mpg" "$tmp/piece_$i.mpg"; echo "<vob file=\"$tmp/piece_$i.mpg\"/>"; done
  echo "</pgc></titles></titleset></dvdauthor>"
} > "$tmp/dvd.xml"
VIDEO_FORMAT=PAL dvdauthor -x "$tmp/dvd.xml" > /dev/null 2>&1
rm -f "$tmp"/piece*.mpg
vobs=""
for f in "$tmp"/dvd/VIDEO_TS/VTS_01_[1-9].VOB; do vobs="${vobs:+$vobs+}$f"; done
ifo="$tmp/dvd/VIDEO_TS/VTS_01_0.IFO"
bytes=$(cat "$tmp"/dvd/VIDEO_TS/VTS_01_[1-9].VOB | wc -c)
concat="concat:${vobs//+/|}"

cat "$tmp"/dvd/VIDEO_TS/VTS_01_*.VOB > /dev/null

run_reader() { "$reader" "$vobs" "$ifo" 0 > "$tmp/reader.txt"; }
run_ffmpeg() { ffmpeg -nostdin -v error -i "$concat" -map 0:v -map 0:a -c copy -threads 1 -f null - 2>/dev/null; }

t_reader=$(best 3 run_reader)
t_ffmpeg=$(best 3 run_ffmpeg)
printf 'input:                 %d bytes in %s (%d copies of a %d-byte piece)\n' "$bytes" \
  "$(ls "$tmp"/dvd/VIDEO_TS/VTS_01_[1-9].VOB | wc -l) VOB files" "$copies" "$piece"
sed -n '1,3p' "$tmp/reader.txt"
printf 'DVD reader, all frames: %.3f s (%.0f MB/s)\n' "$t_reader" "$(calc "$bytes / $t_reader / 1000000")"
printf 'ffmpeg -c copy:        %.3f s (%.0f MB/s)\n' "$t_ffmpeg" "$(calc "$bytes / $t_ffmpeg / 1000000")"
printf 'ratio ffmpeg / reader: %.2f (target: above 1)\n' "$(calc "$t_ffmpeg / $t_reader")"
"$reader" "$vobs" "$ifo" 1000 | sed -n '5,$p'
