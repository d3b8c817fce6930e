#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with, when any
# of them is missing. Nothing else is downloaded.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config libgtest-dev googletest
  libavcodec-dev libavutil-dev libswresample-dev
  libavformat-dev libswscale-dev
  libcli11-dev nlohmann-json3-dev
  ffmpeg mjpegtools dvdauthor lsdvd libdvdread-dev
  ffmsindex clang libclang-rt-14-dev util-linux bc
  help2man
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav ges1.0-tools python3-gst-1.0
  pybind11-dev python3-dev python3-numpy python3-pytest
  lintian
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
