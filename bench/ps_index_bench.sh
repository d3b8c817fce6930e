#!/bin/bash
# Program-stream indexing against a plain read of the same file and against two
# indexers of the field, whole process, from the page cache.
#
#   bench/ps_index_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Builds a SIZE_MB (default 1024) DVD program stream in a temporary folder by repeating
# a 20 s ffmpeg DVD encoding (8 Mbit/s video, AC-3 and MP2 audio), warms the page
# cache, then times in one run: `cat FILE > /dev/null` and `zemidx index --quiet FILE`
# (best of three each), `ffmsindex` and `ffprobe -show_packets` (one run each), and
# prints the times and the ratios. With ZEM_BENCH_BASELINE naming another zemidx (an
# earlier build), that one is timed in the same run too, for the ratio of the two.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init ps_index_bench "${1:-}"
size_mb=${2:-1024}

make_dvd_stream "$tmp/ps.vob" "$size_mb"
file="$tmp/ps.vob"
bytes=$(stat -c %s "$file")

cat "$file" > /dev/null
cat "$file" > /dev/null

run_cat() { cat "$file" > /dev/null; }
run_index() { "$zemidx" --quiet index "$file" -o "$tmp/ps.idx" > /dev/null; }
run_ffms() { ffmsindex -f "$file" "$tmp/ps.ffindex" > /dev/null 2>&1; }
run_ffprobe() { ffprobe -v error -show_packets "$file" > /dev/null; }

t_cat=$(best 3 run_cat)
t_idx=$(best 3 run_index)
t_base=""
if [ -n "${ZEM_BENCH_BASELINE:-}" ]; then
  run_base() { "$ZEM_BENCH_BASELINE" --quiet index "$file" -o "$tmp/base.idx" > /dev/null; }
  t_base=$(best 3 run_base)
  cmp -s "$tmp/ps.idx" "$tmp/base.idx" || echo "ps_index_bench: the baseline's index differs" >&2
fi
t_ffms=$(once run_ffms)
t_probe=$(once run_ffprobe)
frames=$("$zemidx" --json index-dump --no-entries "$tmp/ps.idx" | sed -n 's/.*"entries": \([0-9]*\).*/\1/p' | head -1)

mbps() { calc "$bytes / $1 / 1000000"; }
share=$(search_share "$zemidx" --quiet index "$file" -o "$tmp/ps.idx")
printf 'input:              %d bytes (%d copies of a %d-byte piece), %s video frames\n' "$bytes" "$copies" "$piece" "$frames"
printf 'cat:                %.3f s (%.0f MB/s)\n' "$t_cat" "$(mbps "$t_cat")"
printf 'zemidx index:       %.3f s (%.0f MB/s, %.2f GB/s)\n' "$t_idx" "$(mbps "$t_idx")" "$(gbps "$bytes" "$t_idx")"
printf 'ffmsindex:          %.3f s (%.0f MB/s)\n' "$t_ffms" "$(mbps "$t_ffms")"
printf 'ffprobe packets:    %.3f s (%.0f MB/s)\n' "$t_probe" "$(mbps "$t_probe")"
printf 'ratio index / cat:        %.2f (target: at most 2)\n' "$(calc "$t_idx / $t_cat")"
printf 'ratio ffmsindex / index:  %.2f (target: at least 5)\n' "$(calc "$t_ffms / $t_idx")"
printf 'start-code search:        %s %% of the index run (perf profile)\n' "$share"
printf 'ratio ffprobe / index:    %.2f\n' "$(calc "$t_probe / $t_idx")"
if [ -n "$t_base" ]; then
  printf 'baseline index:     %.3f s (%.0f MB/s), %.2f x cat\n' "$t_base" "$(mbps "$t_base")" "$(calc "$t_base / $t_cat")"
  printf 'ratio index / baseline:   %.2f (at most 1: not slower)\n' "$(calc "$t_idx / $t_base")"
fi
