#!/bin/bash
# zemmpgdemux against GStreamer's stock MPEG-PS demuxer (mpegpsdemux), in one run.
#
#   bench/gst_demux_bench.sh [BUILD_DIR] [SEEKS]
#
# Makes 20 s of PAL DVD with B pictures in open GOPs of 15 (ffmpeg -f dvd -bf 2 -g 15),
# indexes it with zemidx (the index build is not timed) and prints:
#   - SEEKS (default 100) random seeks, time from the flushing seek to the first decoded
#     picture: zemmpgdemux ACCURATE against mpegpsdemux KEY_UNIT (the stock demuxer's
#     fastest seek), mean and ratio;
#   - how many of mpegpsdemux's ACCURATE seeks to the same targets give a first picture
#     other than the target (MD5 against ffmpeg's linear decode), and how many of ours;
#   - the time from PAUSED to the first picture prerolled (opening the index);
#   - playback of the whole stream to fakesink: the video pad alone, video and audio, and
#     the video decoded; best of three each, and the ratios.
set -euo pipefail

source "$(dirname "$0")/bench_common.sh"
bench_init gst_demux_bench "${1:-}"
seeks=${2:-100}
[ -f "$build/gst/libgstzemmpgidx.so" ] || { echo "gst_demux_bench: no $build/gst/libgstzemmpgidx.so" >&2; exit 1; }
export GST_PLUGIN_PATH="$build/gst"
export GST_REGISTRY="$tmp/registry.bin"

ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
  -f lavfi -i "sine=f=440:r=48000,aformat=channel_layouts=stereo" -t 20 -map 0:v -map 1:a \
  -target pal-dvd -bf 2 -g 15 -c:a ac3 -b:a 192k -f dvd -threads 1 "$tmp/movie.vob"
"$zemidx" --quiet index "$tmp/movie.vob" > /dev/null

/usr/bin/python3 - "$tmp/movie.vob" "$seeks" <<'EOF'
import hashlib, random, subprocess, sys, time
import gi
gi.require_version("Gst", "1.0"); gi.require_version("GstVideo", "1.0"); gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstVideo, GstApp
Gst.init(None)
path, seeks = sys.argv[1], int(sys.argv[2])

out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map", "0:v:0",
                      "-vsync", "passthrough", "-pix_fmt", "yuv420p", "-f", "framemd5", "-"],
                     check=True, capture_output=True, text=True).stdout
ref = [l.split(",")[-1].strip() for l in out.splitlines() if l.strip() and not l.startswith("#")]

def md5(sample):
    info = GstVideo.VideoInfo.new_from_caps(sample.get_caps())
    buf = sample.get_buffer()
    ok, m = buf.map(Gst.MapFlags.READ)
    h = hashlib.md5()
    w, ht = info.width, info.height
    for p, (pw, ph) in enumerate([(w, ht), ((w + 1) // 2, (ht + 1) // 2), ((w + 1) // 2, (ht + 1) // 2)]):
        for r in range(ph):
            s = info.offset[p] + r * info.stride[p]
            h.update(m.data[s:s + pw])
    buf.unmap(m)
    return h.hexdigest()

DEMUX = {
    "zemmpgdemux": "filesrc location=%s ! zemmpgdemux name=d d.video_e0 ! ",
    "mpegpsdemux": "filesrc location=%s ! mpegpsdemux name=d d.video_e0 ! mpegvideoparse ! ",
}

def open_pipeline(demux):
    p = Gst.parse_launch(DEMUX[demux] % path + "avdec_mpeg2video ! video/x-raw,format=I420 ! "
                         "appsink name=sink sync=false max-buffers=2")
    p.set_state(Gst.State.PAUSED)
    p.get_state(30 * Gst.SECOND)
    return p, p.get_by_name("sink")

def seek_run(demux, flags, targets):
    p, sink = open_pipeline(demux)
    times, wrong = [], 0
    for n in targets:
        t0 = time.perf_counter()
        p.seek(1.0, Gst.Format.TIME, Gst.SeekFlags.FLUSH | flags, Gst.SeekType.SET, n * 40 * Gst.MSECOND,
               Gst.SeekType.NONE, -1)
        s = sink.try_pull_preroll(30 * Gst.SECOND)
        times.append(time.perf_counter() - t0)
        if s is None or md5(s) != ref[n]:
            wrong += 1
    p.set_state(Gst.State.NULL)
    return sum(times) / len(times), wrong

rnd = random.Random(27)
targets = [rnd.randrange(len(ref)) for _ in range(seeks)]
ours, ours_wrong = seek_run("zemmpgdemux", Gst.SeekFlags.ACCURATE, targets)
stock_key, _ = seek_run("mpegpsdemux", Gst.SeekFlags.KEY_UNIT, targets)
stock_acc, stock_wrong = seek_run("mpegpsdemux", Gst.SeekFlags.ACCURATE, targets)
print("== %d random seeks to the first decoded picture (%d pictures)" % (seeks, len(ref)))
print("   zemmpgdemux ACCURATE   %7.2f ms" % (ours * 1000))
print("   mpegpsdemux KEY_UNIT   %7.2f ms   (ours / stock: %.2f)" % (stock_key * 1000, ours / stock_key))
print("   mpegpsdemux ACCURATE   %7.2f ms   (ours / stock: %.2f)" % (stock_acc * 1000, ours / stock_acc))
print("== first picture after an ACCURATE seek is not the target")
print("   zemmpgdemux %d of %d, mpegpsdemux %d of %d" % (ours_wrong, seeks, stock_wrong, seeks))

PLAY = {
    "zemmpgdemux": "filesrc location=%s ! zemmpgdemux name=d d.video_e0 ! %s",
    "mpegpsdemux": "filesrc location=%s ! mpegpsdemux name=d d.video_e0 ! mpegvideoparse ! %s",
}
AUDIO = {"zemmpgdemux": " d.audio_00 ! queue ! fakesink sync=false",
         "mpegpsdemux": " d.audio_80 ! queue ! fakesink sync=false"}

def play(demux, tail, audio):
    best = None
    for _ in range(3):
        p = Gst.parse_launch(PLAY[demux] % (path, tail) + (AUDIO[demux] if audio else ""))
        t0 = time.perf_counter()
        p.set_state(Gst.State.PLAYING)
        msg = p.get_bus().timed_pop_filtered(120 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
        t = time.perf_counter() - t0
        p.set_state(Gst.State.NULL)
        if msg is None or msg.type != Gst.MessageType.EOS:
            raise SystemExit("%s playback failed" % demux)
        best = t if best is None else min(best, t)
    return best

def open_time(demux):
    best = None
    for _ in range(3):
        p = Gst.parse_launch(PLAY[demux] % (path, "fakesink"))
        t0 = time.perf_counter()
        p.set_state(Gst.State.PAUSED)
        p.get_state(30 * Gst.SECOND)
        t = time.perf_counter() - t0
        p.set_state(Gst.State.NULL)
        best = t if best is None else min(best, t)
    return best

a, b = open_time("zemmpgdemux"), open_time("mpegpsdemux")
print("== open to the first picture prerolled (index present; best of three)")
print("   zemmpgdemux %6.1f ms, mpegpsdemux %6.1f ms" % (a * 1000, b * 1000))
print("== playback of %d pictures to fakesink (best of three)" % len(ref))
for label, tail, audio in (("video", "queue ! fakesink sync=false", False),
                           ("video + audio", "queue ! fakesink sync=false", True),
                           ("video decoded", "queue ! avdec_mpeg2video ! fakesink sync=false", False)):
    a = play("zemmpgdemux", tail, audio)
    b = play("mpegpsdemux", tail, audio)
    print("   %-14s zemmpgdemux %6.3f s (%5.0f pictures/s), mpegpsdemux %6.3f s (%5.0f pictures/s), ours / stock %.2f"
          % (label, a, len(ref) / a, b, len(ref) / b, a / b))
EOF
