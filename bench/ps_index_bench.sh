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
# prints the times and the ratios.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-}
if [ -z "$build" ]; then
  if [ -x "$here/../zemidx" ]; then build="$here/.."; else build="$here/../build"; fi
fi
zemidx="$build/zemidx"
[ -x "$zemidx" ] || { echo "ps_index_bench: no zemidx in $build" >&2; exit 1; }
size_mb=${2:-1024}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ps_index_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
  -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=stereo" -f lavfi -i "sine=f=880:r=48000" \
  -t 20 -map 0:v -map 1:a -map 2:a -target pal-dvd -b:v 8000k -maxrate 9000k -bufsize 1835k \
  -c:a:0 ac3 -b:a:0 192k -c:a:1 mp2 -b:a:1 192k -f dvd "$tmp/piece.vob"
piece=$(stat -c %s "$tmp/piece.vob")
target=$((size_mb * 1024 * 1024))
copies=$(((target + piece - 1) / piece))
cp "$tmp/piece.vob" "$tmp/block.vob"
: > "$tmp/ps.vob"
n=$copies
while [ "$n" -gt 0 ]; do
  if [ $((n & 1)) -eq 1 ]; then cat "$tmp/block.vob" >> "$tmp/ps.vob"; fi
  n=$((n >> 1))
  if [ "$n" -gt 0 ]; then cat "$tmp/block.vob" "$tmp/block.vob" > "$tmp/block2.vob"; mv "$tmp/block2.vob" "$tmp/block.vob"; fi
done
rm -f "$tmp/block.vob" "$tmp/piece.vob"
file="$tmp/ps.vob"
bytes=$(stat -c %s "$file")

cat "$file" > /dev/null
cat "$file" > /dev/null

now() { date +%s.%N; }
once() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
best() {
  local b="" d
  for _ in 1 2 3; do
    d=$(once "$@")
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" -eq 1 ]; then b=$d; fi
  done
  echo "$b"
}
run_cat() { cat "$file" > /dev/null; }
run_index() { "$zemidx" --quiet index "$file" -o "$tmp/ps.idx" > /dev/null; }
run_ffms() { ffmsindex -f "$file" "$tmp/ps.ffindex" > /dev/null 2>&1; }
run_ffprobe() { ffprobe -v error -show_packets "$file" > /dev/null; }

t_cat=$(best run_cat)
t_idx=$(best run_index)
t_ffms=$(once run_ffms)
t_probe=$(once run_ffprobe)
frames=$("$zemidx" --json index-dump --no-entries "$tmp/ps.idx" | sed -n 's/.*"entries": \([0-9]*\).*/\1/p' | head -1)

mbps() { echo "$bytes / $1 / 1000000" | bc -l; }
printf 'input:              %d bytes (%d copies of a %d-byte piece), %s video frames\n' "$bytes" "$copies" "$piece" "$frames"
printf 'cat:                %.3f s (%.0f MB/s)\n' "$t_cat" "$(mbps "$t_cat")"
printf 'zemidx index:       %.3f s (%.0f MB/s)\n' "$t_idx" "$(mbps "$t_idx")"
printf 'ffmsindex:          %.3f s (%.0f MB/s)\n' "$t_ffms" "$(mbps "$t_ffms")"
printf 'ffprobe packets:    %.3f s (%.0f MB/s)\n' "$t_probe" "$(mbps "$t_probe")"
printf 'ratio index / cat:        %.2f (target: at most 4)\n' "$(echo "$t_idx / $t_cat" | bc -l)"
printf 'ratio ffmsindex / index:  %.2f (target: at least 2)\n' "$(echo "$t_ffms / $t_idx" | bc -l)"
printf 'ratio ffprobe / index:    %.2f\n' "$(echo "$t_probe / $t_idx" | bc -l)"
