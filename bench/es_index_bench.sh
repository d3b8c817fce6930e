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

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-}
if [ -z "$build" ]; then
  if [ -x "$here/../zemidx" ]; then build="$here/.."; else build="$here/../build"; fi
fi
zemidx="$build/zemidx"
[ -x "$zemidx" ] || { echo "es_index_bench: no zemidx in $build" >&2; exit 1; }
size_mb=${2:-1024}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/es_index_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# One 20 s piece of 720x576 video at about 8 Mbit/s, repeated up to the size.
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -t 20 \
  -c:v mpeg2video -b:v 8000k -maxrate 9000k -bufsize 1835k -bf 2 -g 12 -f mpeg2video "$tmp/piece.m2v"
piece=$(stat -c %s "$tmp/piece.m2v")
target=$((size_mb * 1024 * 1024))
copies=$(((target + piece - 1) / piece))
# Doubling keeps the build fast: piece x 2^k, then the remainder.
cp "$tmp/piece.m2v" "$tmp/block.m2v"
: > "$tmp/es.m2v"
n=$copies
while [ "$n" -gt 0 ]; do
  if [ $((n & 1)) -eq 1 ]; then cat "$tmp/block.m2v" >> "$tmp/es.m2v"; fi
  n=$((n >> 1))
  if [ "$n" -gt 0 ]; then cat "$tmp/block.m2v" "$tmp/block.m2v" > "$tmp/block2.m2v"; mv "$tmp/block2.m2v" "$tmp/block.m2v"; fi
done
rm -f "$tmp/block.m2v"
file="$tmp/es.m2v"
bytes=$(stat -c %s "$file")

# Warm the page cache.
cat "$file" > /dev/null
cat "$file" > /dev/null

now() { date +%s.%N; }
best() {  # best of three runs of "$@", in seconds
  local b=""
  for _ in 1 2 3; do
    local t0 t1 d
    t0=$(now)
    "$@"
    t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" -eq 1 ]; then b=$d; fi
  done
  echo "$b"
}
run_cat() { cat "$file" > /dev/null; }
run_index() { "$zemidx" --quiet es-index "$file" > /dev/null; }

t_cat=$(best run_cat)
t_idx=$(best run_index)
frames=$(od -An -tu4 -N4 "$file.idx" | tr -d ' ')
ratio=$(echo "$t_idx / $t_cat" | bc -l)

printf 'input:            %d bytes (%d copies of a %d-byte piece), %s frames\n' "$bytes" "$copies" "$piece" "$frames"
printf 'cat:              %.3f s (%.0f MB/s)\n' "$t_cat" "$(echo "$bytes / $t_cat / 1000000" | bc -l)"
printf 'zemidx es-index:  %.3f s (%.0f MB/s)\n' "$t_idx" "$(echo "$bytes / $t_idx / 1000000" | bc -l)"
printf 'ratio es-index / cat: %.2f (target: at most 8)\n' "$ratio"
