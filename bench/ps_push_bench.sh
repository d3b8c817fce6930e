#!/bin/bash
# Indexing a program stream pushed through a pipe (`cat FILE | zemidx index -`) against
# indexing the file itself and against the pipe alone, whole process, page-cached.
#
#   bench/ps_push_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Builds a SIZE_MB (default 1024) DVD program stream by repeating a 20 s ffmpeg DVD
# encoding, warms the page cache, then times in one run (best of three each):
# `cat FILE > /dev/null`, `zemidx index FILE`, `cat FILE | cat > /dev/null` (the pipe
# into a reader that discards) and `cat FILE | zemidx index - -o OUT`, and prints the
# times and the ratios of the pushed index to the file index and to the pipe.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init ps_push_bench "${1:-}"
size_mb=${2:-1024}

make_dvd_stream "$tmp/ps.vob" "$size_mb"
file="$tmp/ps.vob"
bytes=$(stat -c %s "$file")

cat "$file" > /dev/null
cat "$file" > /dev/null

run_cat() { cat "$file" > /dev/null; }
run_index() { "$zemidx" --quiet index "$file" -o "$tmp/file.idx" > /dev/null; }
run_pipe() { cat "$file" | cat > /dev/null; }
run_push() { cat "$file" | "$zemidx" --quiet index - -o "$tmp/push.idx" > /dev/null; }

t_cat=$(best 3 run_cat)
t_idx=$(best 3 run_index)
t_pipe=$(best 3 run_pipe)
t_push=$(best 3 run_push)
same="differ"
cmp -s "$tmp/file.idx" "$tmp/push.idx" && same="are identical"

mbps() { calc "$bytes / $1 / 1000000"; }
printf 'input:                    %d bytes (%d copies of a %d-byte piece)\n' "$bytes" "$copies" "$piece"
printf 'cat FILE:                 %.3f s (%.0f MB/s)\n' "$t_cat" "$(mbps "$t_cat")"
printf 'zemidx index FILE:        %.3f s (%.0f MB/s)\n' "$t_idx" "$(mbps "$t_idx")"
printf 'cat FILE | cat:           %.3f s (%.0f MB/s)\n' "$t_pipe" "$(mbps "$t_pipe")"
printf 'cat FILE | zemidx index -: %.3f s (%.0f MB/s)\n' "$t_push" "$(mbps "$t_push")"
printf 'ratio pushed / file index:   %.2f (target: at most 2)\n' "$(calc "$t_push / $t_idx")"
printf 'ratio pushed / pipe alone:   %.2f\n' "$(calc "$t_push / $t_pipe")"
printf 'ratio pipe alone / file index: %.2f\n' "$(calc "$t_pipe / $t_idx")"
printf 'the two index files %s\n' "$same"
