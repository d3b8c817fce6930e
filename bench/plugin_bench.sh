#!/bin/bash
# Indexing through the reader plug-in interface against the direct subcommands, whole
# process: the plug-in path (dlopen, module, class, StartIndex on the caller's thread)
# should cost nothing beside the job itself.
#
#   bench/plugin_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Builds a SIZE_MB (default 512) MPEG-2 video elementary stream and a program stream of
# about the same size by repeating short ffmpeg encodings, warms the page cache, then
# times (best of three each) `zemidx es-index` against `zemidx plugin --index` on the
# elementary stream and `zemidx index` against `zemidx plugin --index` on the program
# stream, and prints the times and the two ratios.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init plugin_bench "${1:-}"
size_mb=${2:-512}

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -t 20 \
  -c:v mpeg2video -b:v 8000k -maxrate 9000k -bufsize 1835k -bf 2 -g 12 -f mpeg2video -threads 1 "$tmp/piece.m2v"
repeat_to_size "$tmp/piece.m2v" "$tmp/es.m2v" "$size_mb"
es_copies=$copies
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
  -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=stereo" -t 20 -target pal-dvd \
  -c:a ac3 -b:a 192k -f dvd -threads 1 "$tmp/piece.vob"
repeat_to_size "$tmp/piece.vob" "$tmp/ps.vob" "$size_mb"
rm -f "$tmp/piece.m2v" "$tmp/piece.vob"
es="$tmp/es.m2v"
ps="$tmp/ps.vob"
cat "$es" "$ps" > /dev/null
cat "$es" "$ps" > /dev/null

run_es_direct() { "$zemidx" --quiet es-index "$es" > /dev/null; }
run_es_plugin() { "$zemidx" --quiet plugin "$es" --index > /dev/null; }
run_ps_direct() { "$zemidx" --quiet index "$ps" > /dev/null; }
run_ps_plugin() { "$zemidx" --quiet plugin "$ps" --index > /dev/null; }

t_es_direct=$(best 3 run_es_direct)
t_es_plugin=$(best 3 run_es_plugin)
t_ps_direct=$(best 3 run_ps_direct)
t_ps_plugin=$(best 3 run_ps_plugin)

printf 'elementary stream: %d bytes (%d copies)\n' "$(stat -c %s "$es")" "$es_copies"
printf '  zemidx es-index:        %.3f s\n' "$t_es_direct"
printf '  zemidx plugin --index:  %.3f s\n' "$t_es_plugin"
printf '  ratio plugin / direct:  %.2f (target: about 1)\n' "$(calc "$t_es_plugin / $t_es_direct")"
printf 'program stream:    %d bytes (%d copies)\n' "$(stat -c %s "$ps")" "$copies"
printf '  zemidx index:           %.3f s\n' "$t_ps_direct"
printf '  zemidx plugin --index:  %.3f s\n' "$t_ps_plugin"
printf '  ratio plugin / direct:  %.2f (target: about 1)\n' "$(calc "$t_ps_plugin / $t_ps_direct")"
