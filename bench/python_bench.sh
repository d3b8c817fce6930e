#!/bin/bash
# The Python module against zemidx decode and the C++ picture reader (bench/python_bench.py).
#
#   bench/python_bench.sh [BUILD_DIR] [SIZE_MB]
#
# Makes a DVD program stream of SIZE_MB (default 60, about a minute: 1,500 pictures) with
# the shared recipe, indexes it and runs the Python benchmark with Debian's Python.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init python_bench "${1:-}"
size_mb=${2:-60}
script="$here/python_bench.py"
ls "$build"/python/zemmpgidx*.so > /dev/null 2>&1 || { echo "python_bench: no Python module in $build/python" >&2; exit 1; }
make_dvd_stream "$tmp/movie.vob" "$size_mb"
"$zemidx" --quiet index "$tmp/movie.vob" > /dev/null
/usr/bin/python3 "$script" "$build" "$tmp/movie.vob"
