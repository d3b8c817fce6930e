#!/bin/bash
# The program-stream probe reads only the first and the last 7 MiB of a file, so its
# time should not grow with the file. Times `zemidx probe --json` on a 16 s piece (about 14 MiB) and a
# SIZE_MB (default 512) DVD program stream (best of five each, page cache warm) and
# `ffprobe -show_streams` on the same files, and prints the times and ratios.
#
#   bench/probe_bench.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-}
if [ -z "$build" ]; then
  if [ -x "$here/../zemidx" ]; then build="$here/.."; else build="$here/../build"; fi
fi
zemidx="$build/zemidx"
[ -x "$zemidx" ] || { echo "probe_bench: no zemidx in $build" >&2; exit 1; }
size_mb=${2:-512}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/probe_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
  -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=stereo" -f lavfi -i "sine=f=880:r=48000" \
  -t 16 -map 0:v -map 1:a -map 2:a -target pal-dvd -b:v 8000k -maxrate 9000k -bufsize 1835k \
  -c:a:0 ac3 -b:a:0 192k -c:a:1 mp2 -b:a:1 192k -f dvd "$tmp/small.vob"
piece=$(stat -c %s "$tmp/small.vob")
copies=$(((size_mb * 1024 * 1024 + piece - 1) / piece))
for _ in $(seq "$copies"); do cat "$tmp/small.vob"; done > "$tmp/large.vob"
cat "$tmp/small.vob" "$tmp/large.vob" > /dev/null

best() {  # best wall time in seconds of five runs of the command
  local b=999999 s e t
  for _ in 1 2 3 4 5; do
    s=$(date +%s.%N); "$@" > /dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
  done
  echo "$b"
}

zs=$(best "$zemidx" probe --json "$tmp/small.vob")
zl=$(best "$zemidx" probe --json "$tmp/large.vob")
fs=$(best ffprobe -v error -show_streams "$tmp/small.vob")
fl=$(best ffprobe -v error -show_streams "$tmp/large.vob")
ss=$(stat -c %s "$tmp/small.vob"); ls_=$(stat -c %s "$tmp/large.vob")
printf 'file sizes:            %8.1f MiB  %8.1f MiB\n' "$(echo "$ss / 1048576" | bc -l)" "$(echo "$ls_ / 1048576" | bc -l)"
printf 'zemidx probe:          %8.3f s    %8.3f s    large/small %.2f\n' "$zs" "$zl" "$(echo "$zl / $zs" | bc -l)"
printf 'ffprobe -show_streams: %8.3f s    %8.3f s    large/small %.2f\n' "$fs" "$fl" "$(echo "$fl / $fs" | bc -l)"
printf 'zemidx / ffprobe:      %8.2f      %8.2f\n' "$(echo "$zs / $fs" | bc -l)" "$(echo "$zl / $fl" | bc -l)"
