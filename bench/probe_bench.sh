#!/bin/bash
# The program-stream probe reads only the first and the last 7 MiB of a file, so its
# time should not grow with the file. Times `zemidx probe --json` on a 16 s piece (about 14 MiB) and a
# SIZE_MB (default 512) DVD program stream (best of five each, page cache warm) and
# `ffprobe -show_streams` on the same files, and prints the times and ratios.
#
#   bench/probe_bench.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init probe_bench "${1:-}"
size_mb=${2:-512}

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
  -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=stereo" -f lavfi -i "sine=f=880:r=48000" \
  -t 16 -map 0:v -map 1:a -map 2:a -target pal-dvd -b:v 8000k -maxrate 9000k -bufsize 1835k \
  -c:a:0 ac3 -b:a:0 192k -c:a:1 mp2 -b:a:1 192k -f dvd -threads 1 "$tmp/small.vob"
repeat_to_size "$tmp/small.vob" "$tmp/large.vob" "$size_mb"
cat "$tmp/small.vob" "$tmp/large.vob" > /dev/null
run_cat() { cat "$tmp/large.vob" > /dev/null; }
tc=$(best 3 run_cat)

quiet() { "$@" > /dev/null 2>&1; }

zs=$(best 5 quiet "$zemidx" probe --json "$tmp/small.vob")
zl=$(best 5 quiet "$zemidx" probe --json "$tmp/large.vob")
fs=$(best 5 quiet ffprobe -v error -show_streams "$tmp/small.vob")
fl=$(best 5 quiet ffprobe -v error -show_streams "$tmp/large.vob")
ss=$(stat -c %s "$tmp/small.vob"); ls_=$(stat -c %s "$tmp/large.vob")
printf 'file sizes:            %8.1f MiB  %8.1f MiB\n' "$(calc "$ss / 1048576")" "$(calc "$ls_ / 1048576")"
printf 'zemidx probe:          %8.3f s    %8.3f s    large/small %.2f\n' "$zs" "$zl" "$(calc "$zl / $zs")"
printf 'ffprobe -show_streams: %8.3f s    %8.3f s    large/small %.2f\n' "$fs" "$fl" "$(calc "$fl / $fs")"
printf 'zemidx / ffprobe:      %8.2f      %8.2f\n' "$(calc "$zs / $fs")" "$(calc "$zl / $fl")"
# The probe reads two 7 MiB windows: its speed over the bytes it reads.
win=$(( 2 * 7 * 1048576 )); [ "$ls_" -lt "$win" ] && win=$ls_
printf 'zemidx probe, large:   %.2f GB/s over the %d bytes it reads; %.3f of the time cat takes for the whole file\n' \
  "$(gbps "$win" "$zl")" "$win" "$(calc "$zl / $tc")"
printf 'start-code search:     %s %% of the large probe run (perf profile)\n' \
  "$(search_share "$zemidx" probe --json "$tmp/large.vob")"
