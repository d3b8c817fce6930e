#!/bin/bash
# The cost of opening an indexed program stream: `zemidx frame X 100` and
# `zemidx decode X 100` on a 24 MiB DVD program stream, as ratios to `zemidx --version`
# (the process start and the library's load), and the in-process opens of
# bench_open_bench. With a second build folder the same is measured there in the same
# run, so that a change can be compared with the build before it.
#
#   bench/open_bench.sh [BUILD_DIR] [BEFORE_BUILD_DIR]
#
# Targets: frame and decode within 10 ms of --version plus libavcodec's first load
# (decode of a picture loads it; frame does not), the index reader's open within 5 ms.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init open_bench "${1:-}"
before=${2:-}
runs=15

make_dvd_stream "$tmp/ps.vob" 24
"$zemidx" --quiet index "$tmp/ps.vob" > /dev/null
cat "$tmp/ps.vob" "$tmp/ps.idx" > /dev/null

quiet() { "$@" > /dev/null 2>&1; }

measure() {
  local label=$1 tool=$2 prog=$3 v f d
  # Once in the open, so that a failing command stops the script instead of being timed.
  "$tool" --quiet frame "$tmp/ps.vob" 100 -o "$tmp/f.m2v" -y > /dev/null
  "$tool" --quiet decode "$tmp/ps.vob" 100 -o "$tmp/p.y4m" -y > /dev/null
  v=$(best $runs quiet "$tool" --version)
  f=$(best $runs quiet "$tool" --quiet frame "$tmp/ps.vob" 100 -o "$tmp/f.m2v" -y)
  d=$(best $runs quiet "$tool" --quiet decode "$tmp/ps.vob" 100 -o "$tmp/p.y4m" -y)
  printf '%s\n' "$label"
  printf '  zemidx --version           %8.2f ms\n' "$(calc "$v * 1000")"
  printf '  zemidx frame X 100         %8.2f ms  (%.2f x --version, +%.2f ms)\n' \
    "$(calc "$f * 1000")" "$(calc "$f / $v")" "$(calc "($f - $v) * 1000")"
  printf '  zemidx decode X 100        %8.2f ms  (%.2f x --version, +%.2f ms)\n' \
    "$(calc "$d * 1000")" "$(calc "$d / $v")" "$(calc "($d - $v) * 1000")"
  if [ -x "$prog" ]; then
    local out load
    out=$("$prog" "$tmp/ps.vob" 20)
    printf '%s\n' "$out" | sed 's/^/  /'
    load=$(printf '%s\n' "$out" | sed -n "s/.*libav's first load: \([0-9.]*\) ms.*/\1/p")
    if [ -n "$load" ]; then
      printf '  decode less --version and libav'"'"'s first load: %.2f ms\n' "$(calc "($d - $v) * 1000 - $load")"
    fi
  fi
}

echo "DVD program stream of at least 24 MiB ($(stat -c %s "$tmp/ps.vob") bytes, whole 20 s pieces); best of $runs runs"
measure "this build ($build)" "$zemidx" "$build/bench/bench_open_bench"
if [ -n "$before" ]; then
  [ -x "$before/zemidx" ] || { echo "open_bench: no zemidx in $before" >&2; exit 1; }
  measure "before ($before)" "$before/zemidx" "$before/bench/bench_open_bench"
fi
