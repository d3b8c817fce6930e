#!/bin/bash
# Decoded pictures through the index, whole process and per picture.
#
#   bench/picture_bench.sh [BUILD_DIR] [SECONDS]
#
# Makes SECONDS (default 60) of 720x576 MPEG-2 video at 25 frames/s with B-frames in open
# GOPs, as a DVD program stream and as an elementary stream, indexes both, then prints
# for each:
#   - 1,000 random pictures against the linear decode of one GOP (bench_picture_random);
#   - all pictures in order, `zemidx decode MEDIA 0 --count ALL -o x.y4m`, against
#     `ffmpeg -i MEDIA -f yuv4mpegpipe -y x.y4m` (best of three each).
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init picture_bench "${1:-}"
seconds=${2:-60}
random_bin="$build/bench/bench_picture_random"
[ -x "$random_bin" ] || { echo "picture_bench: no $random_bin" >&2; exit 1; }

# bench_one MEDIA: both measurements on one indexed stream.
bench_one() {
  local media=$1
  echo "== random pictures ($(basename "$media"))"
  "$random_bin" "$media" 1000
  echo "== all pictures in order to YUV4MPEG2 ($(basename "$media"))"
  cat "$media" > /dev/null
  run_ours() { "$zemidx" --quiet -y decode "$media" 0 --count ALL -o "$tmp/ours.y4m" > /dev/null; }
  run_ffmpeg() { ffmpeg -nostdin -v error -i "$media" -f yuv4mpegpipe -y "$tmp/ref.y4m"; }
  t_ours=$(best 3 run_ours)
  t_ffmpeg=$(best 3 run_ffmpeg)
  bytes=$(stat -c %s "$tmp/ours.y4m")
  printf 'zemidx decode:    %.3f s (%d bytes of YUV4MPEG2)\n' "$t_ours" "$bytes"
  printf 'ffmpeg:           %.3f s\n' "$t_ffmpeg"
  printf 'ratio decode ALL / ffmpeg: %.2f (target: at most 1.1)\n' "$(calc "$t_ours / $t_ffmpeg")"
  rm -f "$tmp/ours.y4m" "$tmp/ref.y4m"
}

# A DVD program stream (interlaced, B-frames in open 15-frame GOPs, AC-3 audio) and a
# video elementary stream (12-frame GOPs).
vob="$tmp/video.vob"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
  -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=stereo" -t "$seconds" -map 0:v -map 1:a \
  -target pal-dvd -b:v 6000k -bf 2 -g 15 -flags +ilme+ildct -top 1 -c:a ac3 -b:a 192k -f dvd -threads 1 "$vob"
"$zemidx" --quiet index "$vob" > /dev/null
bench_one "$vob"

es="$tmp/video.m2v"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -t "$seconds" \
  -c:v mpeg2video -b:v 6000k -maxrate 9000k -bufsize 1835k -bf 2 -g 12 -f mpeg2video -threads 1 "$es"
"$zemidx" --quiet es-index "$es" > /dev/null
bench_one "$es"
