#!/usr/bin/env bash
# Builds (Release, or the build type in BUILD_TYPE) into ${BUILD_DIR:-build} and runs
# every test. Extra arguments go to cmake's configure step. ZEM_JOBS sets the build and
# test parallelism (default: the number of cores, at most 6: the tool's sources each take
# several hundred MiB to compile, so a wide machine would run out of memory first).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cores=$(nproc)
JOBS=${ZEM_JOBS:-$(( cores < 6 ? cores : 6 ))}
# Ninja, when installed, for a new build folder (an existing one keeps its generator).
generator=()
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S . -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS"
