#!/bin/bash
# Frame reads through the index against plain reads of the same bytes, and the whole
# video stream through the index against ffmpeg's stream copy, from the page cache.
#
#   bench/frame_read_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Builds a SIZE_MB (default 1024) DVD program stream in a temporary folder by repeating
# a 20 s ffmpeg DVD encoding (8 Mbit/s video, AC-3 and MP2 audio), indexes it with
# zemidx, warms the page cache, then runs bench_frame_read_bench on it: 10,000 random
# GetFrame calls against 10,000 preads of the frames' byte ranges (target: at most 2 x),
# and every frame in order against `ffmpeg -c copy -f mpeg2video` (target: faster).
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init frame_read_bench "${1:-}"
size_mb=${2:-1024}
prog="$build/bench/bench_frame_read_bench"
[ -x "$prog" ] || { echo "frame_read_bench: no $prog" >&2; exit 1; }

make_dvd_stream "$tmp/ps.vob" "$size_mb"
"$zemidx" --quiet index "$tmp/ps.vob" > /dev/null

cat "$tmp/ps.vob" > /dev/null
cat "$tmp/ps.vob" > /dev/null
"$prog" "$tmp/ps.vob" 10000
