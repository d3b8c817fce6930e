#!/bin/bash
# Decoding audio through the index against ffmpeg's own decode of the same stream, for an
# AC-3 and an MPEG audio stream of a SECONDS (default 120) PAL DVD stream: the time of
# `zemidx audio --stream K` against `ffmpeg -i MEDIA -map 0:a:K -f s16le -y /dev/null`
# (best of three, page cache warm), and 1,000 random one-second requests against a
# sequential read of the same number of samples (bench_audio_random).
#
#   bench/audio_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init audio_bench "${1:-}"
seconds=${2:-120}
random="$build/bench/bench_audio_random"
[ -x "$random" ] || { echo "audio_bench: no $random" >&2; exit 1; }

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=720x576:rate=25" \
  -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=5.1" -f lavfi -i "sine=f=880:r=48000,aformat=channel_layouts=stereo" \
  -t "$seconds" -map 0:v -map 1:a -map 2:a -target pal-dvd \
  -c:a:0 ac3 -b:a:0 448k -c:a:1 mp2 -b:a:1 192k -f dvd -threads 1 "$tmp/a.vob"
"$zemidx" index -q "$tmp/a.vob" > /dev/null

quiet() { "$@" > /dev/null 2>&1; }
for k in 0 1; do
  name=$([ "$k" -eq 0 ] && echo "AC-3 5.1 448k" || echo "MP2 stereo 192k")
  z=$(best 3 quiet "$zemidx" audio -q "$tmp/a.vob" --stream "$k")
  f=$(best 3 quiet ffmpeg -nostdin -v error -threads 1 -i "$tmp/a.vob" -map "0:a:$k" -f s16le -threads 1 -y /dev/null)
  printf '%-16s zemidx audio %7.3f s   ffmpeg %7.3f s   ffmpeg / zemidx %.2f\n' "$name" "$z" "$f" "$(calc "$f / $z")"
  "$random" "$tmp/a.vob" "$k" 1000 | sed "s/^/$name  /"
done
