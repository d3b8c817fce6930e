"""Helpers of the zemmpgdemux tests: fixtures, ffmpeg's linear decode, pipelines."""
import hashlib
import os
import shutil
import subprocess

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp, GstVideo  # noqa: E402

Gst.init(None)

SOURCE_DIR = os.environ["ZEM_SOURCE_DIR"]
BINARY_DIR = os.environ["ZEM_BINARY_DIR"]
FIXTURES = os.path.join(BINARY_DIR, "fixtures")


def fixture(name):
    """The cached fixture made by tests/fixtures/<name>.sh (made first when missing), with
    the same lock and temporary name as the GoogleTest programs use."""
    out = os.path.join(FIXTURES, name)
    if not os.path.exists(out):
        os.makedirs(FIXTURES, exist_ok=True)
        recipe = os.path.join(SOURCE_DIR, "tests", "fixtures", name + ".sh")
        script = '[ -e "$1" ] || { bash "$2" "$1.part" >"$1.log" 2>&1 && mv "$1.part" "$1"; }'
        subprocess.run(["flock", out + ".lock", "sh", "-c", script, "sh", out, recipe], check=True)
    return out


def private_copy(name, folder):
    """A copy of the fixture in folder, so that its index is built there."""
    dst = os.path.join(folder, name)
    src = fixture(name)
    if os.path.isdir(src):
        shutil.copytree(src, dst)
    else:
        shutil.copyfile(src, dst)
    return dst


def linear_md5(path):
    """MD5 of the planes of every picture of ffmpeg's linear decode, in display order."""
    out = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map", "0:v:0",
         "-vsync", "passthrough", "-pix_fmt", "yuv420p", "-f", "framemd5", "-"],
        check=True, capture_output=True, text=True).stdout
    sums = []
    for line in out.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        sums.append(line.split(",")[-1].strip())
    return sums


def linear_audio(path, stream, rate, channels):
    """ffmpeg's decode of audio stream number stream as 16-bit interleaved PCM."""
    return subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map", "0:a:%d" % stream,
         "-f", "s16le", "-ac", str(channels), "-ar", str(rate), "-"],
        check=True, capture_output=True).stdout


def frame_md5(sample):
    """MD5 of the planes of a decoded I420 picture, rows without padding."""
    buf = sample.get_buffer()
    info = GstVideo.VideoInfo.new_from_caps(sample.get_caps())
    ok, m = buf.map(Gst.MapFlags.READ)
    assert ok
    try:
        data = m.data
        h = hashlib.md5()
        w, hh = info.width, info.height
        sizes = [(w, hh), ((w + 1) // 2, (hh + 1) // 2), ((w + 1) // 2, (hh + 1) // 2)]
        for plane, (width, height) in enumerate(sizes):
            off, stride = info.offset[plane], info.stride[plane]
            for row in range(height):
                start = off + row * stride
                h.update(data[start:start + width])
        return h.hexdigest()
    finally:
        buf.unmap(m)


class VideoPipeline:
    """filesrc ! zemmpgdemux ! avdec_mpeg2video ! appsink, in PAUSED."""

    def __init__(self, path, demux="zemmpgdemux"):
        self.pipeline = Gst.parse_launch(
            "filesrc name=src ! %s name=d d.video_e0 ! avdec_mpeg2video ! video/x-raw,format=I420 ! "
            "appsink name=sink sync=false max-buffers=4" % demux
            if demux == "zemmpgdemux" else
            "filesrc name=src ! mpegpsdemux name=d d.video_00 ! mpegvideoparse ! avdec_mpeg2video ! "
            "video/x-raw,format=I420 ! appsink name=sink sync=false max-buffers=4")
        self.pipeline.get_by_name("src").set_property("location", path)
        self.demux = self.pipeline.get_by_name("d")
        self.sink = self.pipeline.get_by_name("sink")
        self.pipeline.set_state(Gst.State.PAUSED)
        ret, _, _ = self.pipeline.get_state(20 * Gst.SECOND)
        if ret == Gst.StateChangeReturn.FAILURE:
            raise RuntimeError("pipeline does not preroll: %s" % self.error())

    def error(self):
        msg = self.pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
        return msg.parse_error()[0].message if msg else "no error message"

    def seek(self, fmt, position, flags):
        ok = self.pipeline.seek(1.0, fmt, Gst.SeekFlags.FLUSH | flags, Gst.SeekType.SET, position,
                                Gst.SeekType.SET, -1)
        if not ok:
            raise RuntimeError("seek refused")
        self.pipeline.get_state(20 * Gst.SECOND)
        return self.sink.try_pull_preroll(20 * Gst.SECOND)

    def play_all(self):
        """Every sample to the end, from PLAYING."""
        self.pipeline.set_state(Gst.State.PLAYING)
        samples = []
        while True:
            s = self.sink.try_pull_sample(20 * Gst.SECOND)
            if s is None:
                break
            samples.append(s)
        return samples

    def close(self):
        self.pipeline.set_state(Gst.State.NULL)


def y4m_md5(path):
    """MD5 of the planes of every picture of a 4:2:0 YUV4MPEG2 file."""
    data = open(path, "rb").read()
    end = data.index(b"\n")
    fields = data[:end].split()
    width = int(next(f[1:] for f in fields if f.startswith(b"W")))
    height = int(next(f[1:] for f in fields if f.startswith(b"H")))
    size = width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)
    pos = end + 1
    sums = []
    while pos < len(data):
        line_end = data.index(b"\n", pos)
        start = line_end + 1
        if start + size > len(data):
            break
        sums.append(hashlib.md5(data[start:start + size]).hexdigest())
        pos = start + size
    return sums


def start_times(path):
    """ffprobe's start times in ns: "v" of the first video stream, 0, 1, ... of the audio."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,start_time", "-of",
                          "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    starts, audio = {}, 0
    for line in out.splitlines():
        kind, _, start = line.strip().partition(",")
        start = start.split(",")[0]
        if kind == "video" and "v" not in starts:
            starts["v"] = int(round(float(start) * Gst.SECOND))
        elif kind == "audio":
            starts[audio] = int(round(float(start) * Gst.SECOND))
            audio += 1
    return starts
