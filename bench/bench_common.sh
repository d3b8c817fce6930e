# Shared by the benchmark scripts (sourced, not run): finding zemidx, the temporary
# folder, building a big input from a short piece, and timing commands.

# bench_init NAME [BUILD_DIR]: sets here, build, zemidx and tmp (removed on exit).
bench_init() {
  local name=$1
  here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
  build=${2:-}
  if [ -z "$build" ]; then
    if [ -x "$here/../zemidx" ]; then build="$here/.."; else build="$here/../build"; fi
  fi
  zemidx="$build/zemidx"
  [ -x "$zemidx" ] || { echo "$name: no zemidx in $build" >&2; exit 1; }
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
}

# repeat_to_size PIECE OUT SIZE_MB: OUT holds PIECE repeated up to at least SIZE_MB MiB
# (doubling a block keeps this fast). Sets piece (bytes) and copies.
repeat_to_size() {
  local src=$1 out=$2 size_mb=$3 n
  piece=$(stat -c %s "$src")
  copies=$(((size_mb * 1024 * 1024 + piece - 1) / piece))
  cp "$src" "$out.block"
  : > "$out"
  n=$copies
  while [ "$n" -gt 0 ]; do
    if [ $((n & 1)) -eq 1 ]; then cat "$out.block" >> "$out"; fi
    n=$((n >> 1))
    if [ "$n" -gt 0 ]; then cat "$out.block" "$out.block" > "$out.block2"; mv "$out.block2" "$out.block"; fi
  done
  rm -f "$out.block"
}

# make_dvd_stream OUT SIZE_MB: a DVD program stream of at least SIZE_MB MiB in OUT, a 20 s
# ffmpeg DVD encoding (8 Mbit/s video, AC-3 and MP2 audio) repeated. Sets piece and
# copies as repeat_to_size does.
make_dvd_stream() {
  local out=$1 size_mb=$2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
    -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=stereo" -f lavfi -i "sine=f=880:r=48000" \
    -t 20 -map 0:v -map 1:a -map 2:a -target pal-dvd -b:v 8000k -maxrate 9000k -bufsize 1835k \
    -c:a:0 ac3 -b:a:0 192k -c:a:1 mp2 -b:a:1 192k -f dvd -threads 1 "$out.piece.vob"
  repeat_to_size "$out.piece.vob" "$out" "$size_mb"
  rm -f "$out.piece.vob"
}

# once CMD...: wall time of one run, in seconds.
once() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

# best N CMD...: the best wall time of N runs, in seconds.
best() {
  local runs=$1 b="" d
  shift
  for _ in $(seq "$runs"); do
    d=$(once "$@")
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" -eq 1 ]; then b=$d; fi
  done
  echo "$b"
}

# calc EXPR: a bc expression.
calc() { echo "$1" | bc -l; }

# search_share CMD...: the share (in per cent) of CMD's samples spent in the start-code
# search, from one profile run with perf; "n/a" when perf cannot record here.
search_share() {
  local data="$tmp/perf.data" share
  if ! command -v perf > /dev/null 2>&1 || ! perf record -q -o "$data" -- "$@" > /dev/null 2>&1; then
    echo "n/a"
    return
  fi
  share=$(perf report -i "$data" --no-children --sort symbol --stdio 2>/dev/null |
    awk '/findStartCode|findNonSlice/ { sub("%", "", $1); s += $1 } END { printf "%.1f", s }')
  rm -f "$data"
  echo "${share:-0.0}"
}

# gbps BYTES SECONDS: gigabytes (10^9) per second.
gbps() { calc "$1 / $2 / 1000000000"; }
