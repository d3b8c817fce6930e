#!/bin/bash
# Elementary-stream indexing against a plain read of the same file, whole process.
#
#   bench/es_index_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Builds a SIZE_MB (default 1024) MPEG-2 video elementary stream in a temporary folder
# by repeating a short ffmpeg encoding (B-frames, 12-frame GOP), warms the page cache,
# then times `cat FILE > /dev/null` and `zemidx es-index --quiet FILE` (best of three
# each) and prints both times and their ratio.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init es_index_bench "${1:-}"
size_mb=${2:-1024}

# One 20 s piece of 720x576 video at about 8 Mbit/s, repeated up to the size.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -t 20 \
  -c:v mpeg2video -b:v 8000k -maxrate 9000k -bufsize 1835k -bf 2 -g 12 -f mpeg2video -threads 1 "$tmp/piece.m2v"
repeat_to_size "$tmp/piece.m2v" "$tmp/es.m2v" "$size_mb"
rm -f "$tmp/piece.m2v"
file="$tmp/es.m2v"
bytes=$(stat -c %s "$file")

# Warm the page cache.
cat "$file" > /dev/null
cat "$file" > /dev/null

run_cat() { cat "$file" > /dev/null; }
run_index() { "$zemidx" --quiet es-index "$file" > /dev/null; }

t_cat=$(best 3 run_cat)
t_idx=$(best 3 run_index)
frames=$(od -An -tu4 -N4 "$file.idx" | tr -d ' ')
ratio=$(calc "$t_idx / $t_cat")
share=$(search_share "$zemidx" --quiet es-index "$file")

printf 'input:            %d bytes (%d copies of a %d-byte piece), %s frames\n' "$bytes" "$copies" "$piece" "$frames"
printf 'cat:              %.3f s (%.0f MB/s)\n' "$t_cat" "$(calc "$bytes / $t_cat / 1000000")"
printf 'zemidx es-index:  %.3f s (%.0f MB/s, %.2f GB/s)\n' "$t_idx" "$(calc "$bytes / $t_idx / 1000000")" "$(gbps "$bytes" "$t_idx")"
printf 'ratio es-index / cat: %.2f (target: at most 1.5)\n' "$ratio"
printf 'start-code search:    %s %% of the es-index run (perf profile)\n' "$share"
