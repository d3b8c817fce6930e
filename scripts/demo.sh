#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds, makes a sample
# DVD program stream and an MPEG-2 video elementary stream, then indexes and reads them
# with zemidx.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target zemidx zemmpgidx rarudovedav zemAudBufDec
Z="$BUILD_DIR/zemidx"
OUT=${DEMO_DIR:-"$BUILD_DIR/demo"}
mkdir -p "$OUT"

echo "== making a 6-second PAL DVD program stream (AC-3 and MP2 audio) in $OUT"
ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 \
  -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=stereo" -f lavfi -i "sine=f=880:r=48000" \
  -t 6 -map 0:v -map 1:a -map 2:a -target pal-dvd -c:a:0 ac3 -b:a:0 192k -c:a:1 mp2 -b:a:1 192k \
  -threads 1 "$OUT/sample.vob"
ffmpeg -v error -y -i "$OUT/sample.vob" -map 0:v:0 -c copy -f mpeg2video -threads 1 "$OUT/sample.m2v"

echo; echo "== zemidx probe sample.vob"
"$Z" probe "$OUT/sample.vob"
echo; echo "== zemidx index sample.vob"
"$Z" index --quiet -o "$OUT/sample.vob.idx" "$OUT/sample.vob"
echo; echo "== cat sample.vob | zemidx index - (indexed while it arrives: the same index)"
cat "$OUT/sample.vob" | "$Z" index --quiet - -o "$OUT/sample.piped.idx"
cmp "$OUT/sample.vob.idx" "$OUT/sample.piped.idx" && echo "the piped index equals the file index"
echo; echo "== zemidx index-dump (first lines)"
"$Z" index-dump "$OUT/sample.vob.idx" > "$OUT/sample.idx.txt"
head -n 25 "$OUT/sample.idx.txt"
echo; echo "== zemidx index sample.vob (beside it, where the reader looks), then read it"
"$Z" index --quiet "$OUT/sample.vob" > /dev/null
"$Z" info "$OUT/sample.vob"
"$Z" -y frame "$OUT/sample.vob" 30 -o "$OUT/ps_frame30.m2v"
"$Z" keyframe "$OUT/sample.vob" 30 --backward
echo; echo "== zemidx index of a damaged copy (the length field of the first packet of 4 packs made 0xFFFF)"
cp "$OUT/sample.vob" "$OUT/damaged.vob"
for pack in 25 75 125 175; do
  # A DVD pack is 2048 bytes; its first packet follows the 14-byte pack header.
  printf '\377\377' | dd of="$OUT/damaged.vob" bs=1 seek=$(( pack * 2048 + 18 )) conv=notrunc status=none
done
"$Z" index -o "$OUT/damaged.vob.idx" "$OUT/damaged.vob" 2>/dev/null | grep -E "video|audio|damaged"
echo; echo "== zemidx es-index sample.m2v"
"$Z" es-index --quiet "$OUT/sample.m2v"
echo; echo "== zemidx es-info sample.m2v"
"$Z" es-info "$OUT/sample.m2v"
echo; echo "== zemidx es-frame sample.m2v 12 -o frame12.m2v"
"$Z" -y es-frame "$OUT/sample.m2v" 12 -o "$OUT/frame12.m2v"
ls -l "$OUT/frame12.m2v"
echo; echo "== zemidx plugin sample.m2v --frame 12 (the same frame through the reader plug-in interface)"
"$Z" -y plugin "$OUT/sample.m2v" --frame 12 -o "$OUT/plugin12.m2v"
cmp "$OUT/frame12.m2v" "$OUT/plugin12.m2v" && echo "identical to es-frame's"
echo; echo "== a DVD title of sample.vob (dvdauthor), read with zemidx dvd: seek to 3 s, frames and MP2 audio"
rm -rf "$OUT/dvd"
printf '<dvdauthor dest="%s"><vmgm/><titleset><titles><audio lang="en"/><audio lang="fr"/><pgc><vob file="%s" chapters="0,0:03"/></pgc></titles></titleset></dvdauthor>\n' \
  "$OUT/dvd" "$OUT/sample.vob" > "$OUT/dvd.xml"
VIDEO_FORMAT=PAL dvdauthor -x "$OUT/dvd.xml" > /dev/null 2>&1
"$Z" dvd "$OUT/dvd" --vts 1 --seek 3 --frames --audio 1 --limit 5
echo; echo "== zemidx titles dvd (the disc overview), then title 1 indexed and read as one stream"
"$Z" titles "$OUT/dvd"
"$Z" index --quiet "$OUT/dvd" --title 1
"$Z" info "$OUT/dvd" --title 1 | head -n 3
echo; echo "== zemidx plugin sample.vob --index --audio 0 --start 0 --count 48000 -o plugin.wav"
"$Z" -y --quiet plugin "$OUT/sample.vob" --index --audio 0 --start 0 --count 48000 -o "$OUT/plugin.wav"
echo; echo "== zemidx audio sample.vob --stream 0 -o sample_ac3.wav (decoded AC-3, sample 0 at the first picture)"
"$Z" -y audio "$OUT/sample.vob" --stream 0 -o "$OUT/sample_ac3.wav"
echo; echo "== zemidx audio sample.vob --channel 2 --start 48000 --count 4800 --json (the MP2 stream from 1 s)"
"$Z" -y audio "$OUT/sample.vob" --channel 2 --start 48000 --count 4800 -o "$OUT/sample_mp2.wav" --json
echo; echo "== zemidx frame sample.vob 30 --audio 0 -o frame30.wav (the AC-3 audio of video frame 30)"
"$Z" -y frame "$OUT/sample.vob" 30 --audio 0 -o "$OUT/frame30.wav"
echo; echo "== zemidx decode sample.vob 12 -o picture12.png (picture 12 in display order, decoded through the index)"
"$Z" -y decode "$OUT/sample.vob" 12 -o "$OUT/picture12.png"
"$Z" decode "$OUT/sample.vob" 12 --json
echo; echo "== zemidx decode sample.vob 0 --count ALL -o - | ffmpeg -i - (every picture into a pipe, as YUV4MPEG2)"
"$Z" --quiet decode "$OUT/sample.vob" 0 --count ALL -o - | ffmpeg -v error -nostdin -threads 1 -i - -f framemd5 - | tail -n 2
echo; echo "== zemidx verify sample.vob (random pictures through the index against a linear decode)"
"$Z" verify "$OUT/sample.vob" --samples 20 --quiet && echo "the index serves the pictures of a linear decode"
if grep -q '^ZEM_BUILD_PYTHON:BOOL=ON' "$BUILD_DIR/CMakeCache.txt"; then
  echo; echo "== Python: import zemmpgidx (picture 12 as a numpy array, 0.1 s of the MP2 stream from 1 s)"
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target zemmpgidx_python > /dev/null
  PYTHONPATH="$BUILD_DIR/python" /usr/bin/python3 -c "import zemmpgidx as z; m = z.open('$OUT/sample.vob'); p = m.picture(12); a = m.audio(1, 48000, 4800); print(f'zemmpgidx {z.__version__}: {len(m)} pictures at {m.fps} frames/s, picture 12 {p.shape} {p.dtype}, audio {a.shape} {a.dtype}')"
fi
if grep -q '^ZEM_BUILD_GST:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" && command -v gst-launch-1.0 >/dev/null; then
  echo; echo "== GStreamer: filesrc ! zemmpgdemux ! avdec_mpeg2video (the element reads the VOB through its index)"
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target gstzemmpgidx > /dev/null
  pictures=$(GST_PLUGIN_PATH="$BUILD_DIR/gst" gst-launch-1.0 filesrc location="$OUT/sample.vob" ! zemmpgdemux name=d \
    d.video_e0 ! avdec_mpeg2video ! fakesink silent=false -v 2>/dev/null | grep -c 'fakesink0.*chain' || true)
  echo "zemmpgdemux played $pictures decoded pictures"
fi
echo; echo "demo done: files in $OUT"
