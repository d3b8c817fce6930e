"""zemmpgdemux in GStreamer pipelines, against ffmpeg's linear decode of the same streams."""
import array
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zemgst  # noqa: E402
from zemgst import Gst  # noqa: E402

# Streams with B pictures in open GOPs, interlaced coding, 3:2 pull-down, and two VOBs
# joined whose time stamps restart.
OPEN_GOP = "ps_open_gop.vob"      # 352x288, 25 fps, GOPs of 15, interlaced tff, MPEG audio
PAL = "pal_bframes.vob"           # 720x576 4:3, GOPs of 12
PULLDOWN = "ps_pulldown.vob"      # 352x480 film with repeat_first_field
JOINED = "ps_joined.vob"          # 2 s + 2 s, AC-3
NTSC = "ntsc_ac3_lpcm.vob"        # 720x480 16:9, 30000/1001, AC-3 and LPCM


class Fixtures(unittest.TestCase):
    """Each test class gets private copies of its fixtures (their indexes are built there)
    and ffmpeg's linear decode of each."""

    names = ()

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="zemgst.")
        cls.path = {}
        cls.ref = {}
        for name in cls.names:
            cls.path[name] = zemgst.private_copy(name, cls.tmp.name)
            cls.ref[name] = zemgst.linear_md5(cls.path[name])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def pipeline(self, name):
        p = zemgst.VideoPipeline(self.path[name])
        self.addCleanup(p.close)
        return p


def period(caps):
    s = caps.get_structure(0)
    ok, n, d = s.get_fraction("framerate")
    return n, d


def picture_time(k, rate):
    n, d = rate
    return Gst.util_uint64_scale(k, d * Gst.SECOND, n)


class Playback(Fixtures):
    names = (OPEN_GOP, PAL, PULLDOWN, JOINED)

    def test_every_picture_in_order_with_its_time(self):
        for name in self.names:
            with self.subTest(name):
                p = self.pipeline(name)
                samples = p.play_all()
                ref = self.ref[name]
                self.assertEqual(len(samples), len(ref))
                rate = period(samples[0].get_caps())
                for k, s in enumerate(samples):
                    self.assertEqual(zemgst.frame_md5(s), ref[k], "picture %d" % k)
                    self.assertEqual(s.get_buffer().pts, picture_time(k, rate), "picture %d" % k)
                    self.assertEqual(s.get_buffer().duration, picture_time(k + 1, rate) - picture_time(k, rate))

    def test_coded_pictures_carry_decode_times_and_key_flags(self):
        for name in (OPEN_GOP, JOINED):
            with self.subTest(name):
                pipe = Gst.parse_launch("filesrc location=%s ! zemmpgdemux name=d d.video_e0 ! fakesink sync=false"
                                        % self.path[name])
                seen = []

                def probe(pad, info):
                    b = info.get_buffer()
                    seen.append((b.pts, b.dts, bool(b.get_flags() & Gst.BufferFlags.DELTA_UNIT)))
                    return Gst.PadProbeReturn.OK

                pipe.get_by_name("d").connect(
                    "pad-added", lambda e, pad: pad.add_probe(Gst.PadProbeType.BUFFER, probe)
                    if pad.get_name() == "video_e0" else None)
                pipe.set_state(Gst.State.PLAYING)
                msg = pipe.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
                pipe.set_state(Gst.State.NULL)
                self.assertEqual(msg.type, Gst.MessageType.EOS)
                rate = (25, 1)
                self.assertEqual(sorted(p for p, _, _ in seen),
                                 [picture_time(k, rate) for k in range(len(self.ref[name]))])
                dts = [d for _, d, _ in seen if d != Gst.CLOCK_TIME_NONE]
                self.assertGreater(len(dts), len(seen) - 4)
                self.assertEqual(dts, sorted(dts))
                for p, d, _ in seen:
                    if d != Gst.CLOCK_TIME_NONE:
                        self.assertLessEqual(d, p)
                keys = [round(p / picture_time(1, rate)) for p, _, delta in seen if not delta]
                self.assertEqual(keys, key_pictures(self.path[name]))

    def test_caps_from_the_sequence_header(self):
        cases = [
            # name, width, height, framerate, pixel-aspect-ratio, interlace-mode
            (PAL, 720, 576, (25, 1), (16, 15), "mixed"),
            (OPEN_GOP, 352, 288, (25, 1), None, "mixed"),
            (PULLDOWN, 352, 480, (24000, 1001), None, None),
        ]
        for name, w, h, rate, par, interlace in cases:
            with self.subTest(name):
                p = self.pipeline(name)
                caps = p.demux.get_static_pad("video_e0").get_current_caps().get_structure(0)
                self.assertEqual(caps.get_name(), "video/mpeg")
                self.assertEqual(caps.get_int("mpegversion")[1], 2)
                self.assertFalse(caps.get_boolean("systemstream")[1])
                self.assertTrue(caps.get_boolean("parsed")[1])
                self.assertEqual((caps.get_int("width")[1], caps.get_int("height")[1]), (w, h))
                self.assertEqual(tuple(caps.get_fraction("framerate")[1:]), rate)
                if par:
                    self.assertEqual(tuple(caps.get_fraction("pixel-aspect-ratio")[1:]), par)
                if interlace:
                    self.assertEqual(caps.get_string("interlace-mode"), interlace)

    def test_ntsc_wide_pixel_aspect(self):
        # 16:9 on 720x480: 32:27.
        tmp = tempfile.TemporaryDirectory(prefix="zemgst.")
        self.addCleanup(tmp.cleanup)
        p = zemgst.VideoPipeline(zemgst.private_copy(NTSC, tmp.name))
        self.addCleanup(p.close)
        caps = p.demux.get_static_pad("video_e0").get_current_caps().get_structure(0)
        self.assertEqual(tuple(caps.get_fraction("pixel-aspect-ratio")[1:]), (32, 27))
        self.assertEqual(tuple(caps.get_fraction("framerate")[1:]), (30000, 1001))


class AccurateSeek(Fixtures):
    names = (OPEN_GOP, PAL, PULLDOWN, JOINED)

    def check_seeks(self, name, count, seed):
        ref = self.ref[name]
        p = self.pipeline(name)
        rate = period(p.demux.get_static_pad("video_e0").get_current_caps())
        rnd = random.Random(seed)
        for i in range(count):
            n = rnd.randrange(len(ref))
            in_time = i % 2 == 1
            if in_time:
                # Any time within picture n's display period names picture n.
                t0, t1 = picture_time(n, rate), picture_time(n + 1, rate)
                target = rnd.randrange(t0, t1)
                s = p.seek(Gst.Format.TIME, target, Gst.SeekFlags.ACCURATE)
            else:
                target = picture_time(n, rate)
                s = p.seek(Gst.Format.DEFAULT, n, Gst.SeekFlags.ACCURATE)
            self.assertIsNotNone(s, "seek %d to picture %d" % (i, n))
            what = "seek %d to picture %d in %s" % (i, n, "TIME" if in_time else "DEFAULT")
            self.assertEqual(zemgst.frame_md5(s), ref[n], what)
            # The decoder clips the picture that shows at the target to the segment start.
            self.assertEqual(s.get_buffer().pts, target, what)
            self.assertEqual(s.get_segment().start, target, what)

    def test_fifty_random_seeks_open_gops(self):
        self.check_seeks(OPEN_GOP, 50, 27)

    def test_random_seeks_other_streams(self):
        for name in (PAL, PULLDOWN, JOINED):
            with self.subTest(name):
                self.check_seeks(name, 12, 5)

    def test_every_leading_b_picture_and_its_neighbours(self):
        # Pictures around each GOP boundary: the leading B pictures of an open GOP need
        # the GOP before.
        ref = self.ref[OPEN_GOP]
        p = self.pipeline(OPEN_GOP)
        for n in (0, 1, 12, 13, 14, 15, 16, 27, 28, 29, 30, 74):
            s = p.seek(Gst.Format.DEFAULT, n, Gst.SeekFlags.ACCURATE)
            self.assertEqual(zemgst.frame_md5(s), ref[n], "picture %d" % n)

    def test_segment_stop_ends_the_playback(self):
        ref = self.ref[OPEN_GOP]
        p = self.pipeline(OPEN_GOP)
        ok = p.pipeline.seek(1.0, Gst.Format.DEFAULT, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                             Gst.SeekType.SET, 20, Gst.SeekType.SET, 31)
        self.assertTrue(ok)
        p.pipeline.get_state(10 * Gst.SECOND)
        samples = p.play_all()
        self.assertEqual([zemgst.frame_md5(s) for s in samples], ref[20:31])

    def test_other_rates_and_non_flushing_seeks_are_refused(self):
        p = self.pipeline(OPEN_GOP)
        self.assertFalse(p.pipeline.seek(2.0, Gst.Format.TIME, Gst.SeekFlags.FLUSH, Gst.SeekType.SET, 0,
                                         Gst.SeekType.NONE, -1))
        self.assertFalse(p.pipeline.seek(-1.0, Gst.Format.TIME, Gst.SeekFlags.FLUSH, Gst.SeekType.SET, 0,
                                         Gst.SeekType.SET, Gst.SECOND))
        # A stop kept from the last seek that lies before the new start.
        self.assertTrue(p.pipeline.seek(1.0, Gst.Format.DEFAULT, Gst.SeekFlags.FLUSH, Gst.SeekType.SET, 5,
                                        Gst.SeekType.SET, 20))
        self.assertFalse(p.pipeline.seek(1.0, Gst.Format.DEFAULT, Gst.SeekFlags.FLUSH, Gst.SeekType.SET, 30,
                                         Gst.SeekType.NONE, -1))
        # The pipeline still serves a seek after that.
        s = p.seek(Gst.Format.DEFAULT, 33, Gst.SeekFlags.ACCURATE)
        self.assertEqual(zemgst.frame_md5(s), self.ref[OPEN_GOP][33])

    def test_seeks_while_playing(self):
        ref = self.ref[OPEN_GOP]
        p = self.pipeline(OPEN_GOP)
        p.pipeline.set_state(Gst.State.PLAYING)
        rnd = random.Random(11)
        for _ in range(60):
            flags = rnd.choice([Gst.SeekFlags.ACCURATE, Gst.SeekFlags.KEY_UNIT | Gst.SeekFlags.SNAP_AFTER])
            self.assertTrue(p.pipeline.seek(1.0, Gst.Format.DEFAULT, Gst.SeekFlags.FLUSH | flags, Gst.SeekType.SET,
                                            rnd.randrange(len(ref)), Gst.SeekType.SET, -1))
            p.sink.try_pull_sample(rnd.randrange(3) * Gst.MSECOND)
        p.pipeline.set_state(Gst.State.PAUSED)
        p.pipeline.get_state(10 * Gst.SECOND)
        s = p.seek(Gst.Format.DEFAULT, 52, Gst.SeekFlags.ACCURATE)
        self.assertEqual(zemgst.frame_md5(s), ref[52])
        self.assertIsNone(p.pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR))


def key_pictures(path):
    """Display numbers of the I pictures (ffprobe, from a linear decode)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-threads", "1", "-select_streams", "v:0", "-show_entries",
                          "frame=pict_type", "-of", "csv=p=0", path], check=True, capture_output=True,
                         text=True).stdout.split()
    return [k for k, t in enumerate(out) if t.strip().startswith("I")]


class KeyUnitSeek(Fixtures):
    names = (OPEN_GOP, PAL)

    def test_snap_before_after_nearest(self):
        for name in self.names:
            keys = key_pictures(self.path[name])
            ref = self.ref[name]
            self.assertGreater(len(keys), 2)
            p = self.pipeline(name)
            rate = period(p.demux.get_static_pad("video_e0").get_current_caps())
            rnd = random.Random(3)
            targets = [0, len(ref) - 1, keys[1], keys[1] - 1, keys[1] + 1] + [rnd.randrange(len(ref)) for _ in range(8)]
            for n in targets:
                before = max(k for k in keys if k <= n)
                after = min([k for k in keys if k >= n] or [before])
                nearest = after if after - n < n - before else before
                for flag, want in ((Gst.SeekFlags.SNAP_BEFORE, before), (Gst.SeekFlags.SNAP_AFTER, after),
                                   (Gst.SeekFlags.SNAP_NEAREST, nearest), (Gst.SeekFlags.NONE, before)):
                    what = "%s picture %d flags %s" % (name, n, flag)
                    fmt = Gst.Format.TIME if n % 2 else Gst.Format.DEFAULT
                    pos = picture_time(n, rate) if fmt == Gst.Format.TIME else n
                    s = p.seek(fmt, pos, Gst.SeekFlags.KEY_UNIT | flag)
                    self.assertEqual(zemgst.frame_md5(s), ref[want], what)
                    self.assertEqual(s.get_buffer().pts, picture_time(want, rate), what)
                    self.assertEqual(s.get_segment().start, picture_time(want, rate), what)


class Queries(Fixtures):
    names = (OPEN_GOP, JOINED)

    def test_duration_seeking_convert_position(self):
        for name in self.names:
            ref = self.ref[name]
            p = self.pipeline(name)
            pad = p.demux.get_static_pad("video_e0")
            rate = period(pad.get_current_caps())
            total = picture_time(len(ref), rate)
            self.assertEqual(pad.query_duration(Gst.Format.DEFAULT), (True, len(ref)))
            self.assertEqual(pad.query_duration(Gst.Format.TIME), (True, total))
            self.assertEqual(p.pipeline.query_duration(Gst.Format.TIME), (True, total))
            q = Gst.Query.new_seeking(Gst.Format.TIME)
            self.assertTrue(pad.query(q))
            self.assertEqual(tuple(q.parse_seeking())[1:], (True, 0, total))
            q = Gst.Query.new_seeking(Gst.Format.DEFAULT)
            self.assertTrue(pad.query(q))
            self.assertEqual(tuple(q.parse_seeking())[1:], (True, 0, len(ref)))
            for k in (0, 1, 17, len(ref) - 1):
                self.assertEqual(pad.query_convert(Gst.Format.DEFAULT, k, Gst.Format.TIME),
                                 (True, picture_time(k, rate)))
                self.assertEqual(pad.query_convert(Gst.Format.TIME, picture_time(k, rate), Gst.Format.DEFAULT),
                                 (True, k))
                self.assertEqual(pad.query_convert(Gst.Format.TIME, picture_time(k + 1, rate) - 1,
                                                   Gst.Format.DEFAULT), (True, k))
            p.seek(Gst.Format.DEFAULT, 41, Gst.SeekFlags.ACCURATE)
            ok, pos = pad.query_position(Gst.Format.TIME)
            self.assertTrue(ok)
            self.assertGreaterEqual(pos, picture_time(41, rate))


class Audio(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="zemgst.")
        cls.path, cls.start = {}, {}
        for name in (NTSC, OPEN_GOP):
            cls.path[name] = zemgst.private_copy(name, cls.tmp.name)
            # Start times of the streams in ns: the video's first picture, each audio stream.
            cls.start[name] = zemgst.start_times(cls.path[name])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_accurate_seek_then_audio_as_ffmpeg_decodes_it(self):
        cases = [
            # fixture, stream, caps of the pad, decoder, samples per coded frame (0: PCM)
            (NTSC, 0, "audio/x-ac3", "avdec_ac3", 1536),
            (NTSC, 1, "audio/x-raw", None, 0),
            (OPEN_GOP, 0, "audio/mpeg", "avdec_mp2float", 1152),
        ]
        target = 1234567890  # ns
        for name, stream, caps_name, decoder, frame in cases:
            with self.subTest(name=name, stream=stream):
                chain = ("%s ! audioconvert dithering=none noise-shaping=none ! "
                         "audio/x-raw,format=S16LE,layout=interleaved,channels=2 ! " % decoder) if decoder else ""
                pipe = Gst.parse_launch("filesrc location=%s ! zemmpgdemux name=d d.audio_%02x ! queue ! %s"
                                        "appsink name=a sync=false" % (self.path[name], stream, chain))
                self.addCleanup(pipe.set_state, Gst.State.NULL)
                pipe.set_state(Gst.State.PAUSED)
                self.assertNotEqual(pipe.get_state(20 * Gst.SECOND)[0], Gst.StateChangeReturn.FAILURE)
                pad = pipe.get_by_name("d").get_static_pad("audio_%02x" % stream)
                caps = pad.get_current_caps().get_structure(0)
                self.assertEqual(caps.get_name(), caps_name)
                self.assertEqual(caps.get_int("rate")[1], 48000)
                self.assertEqual(caps.get_int("channels")[1], 2)
                # Buffers after the seek's segment (the queue may still take some from before).
                coded, after_seek = [], []

                def probe(p, info):
                    if info.type & Gst.PadProbeType.BUFFER:
                        if after_seek:
                            coded.append(info.get_buffer().pts)
                    elif info.get_event().type == Gst.EventType.SEGMENT:
                        if info.get_event().parse_segment().start == target:
                            after_seek.append(True)
                    return Gst.PadProbeReturn.OK

                pad.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_DOWNSTREAM, probe)
                self.assertTrue(pipe.seek(1.0, Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                                          Gst.SeekType.SET, target, Gst.SeekType.NONE, -1))
                pipe.get_state(20 * Gst.SECOND)
                pipe.set_state(Gst.State.PLAYING)
                sink = pipe.get_by_name("a")
                got, pts = array.array("h"), None
                while len(got) < 2 * 6000:
                    s = sink.try_pull_sample(20 * Gst.SECOND)
                    self.assertIsNotNone(s)
                    if pts is None:
                        pts = s.get_buffer().pts
                    ok, m = s.get_buffer().map(Gst.MapFlags.READ)
                    got.extend(array.array("h", bytes(m.data)))
                    s.get_buffer().unmap(m)
                pipe.set_state(Gst.State.NULL)
                # The first buffer after the seek holds the target time.
                period = frame * Gst.SECOND // 48000 if frame else Gst.SECOND // 48000
                self.assertLessEqual(coded[0], target)
                self.assertLess(target, coded[0] + period)
                self.assertLessEqual(abs(pts - target), Gst.SECOND // 48000 + 1)
                # ffmpeg's decode of the same stream from the sample that plays at the same
                # time (its sample 0 plays at the stream's start, the element's at the first
                # picture), past the first decoded frame, which has no frame before it.
                ref = array.array("h", zemgst.linear_audio(self.path[name], stream, 48000, 2))
                first = int(round(pts * 48000 / Gst.SECOND))
                lead = int(round((self.start[name]["v"] - self.start[name][stream]) * 48000 / Gst.SECOND))
                skip = frame
                diffs = []
                for shift in (-1, 0, 1):
                    at = 2 * (first + lead + shift + skip)
                    diffs.append(max(abs(x - y) for x, y in zip(got[2 * skip:2 * skip + 6000], ref[at:at + 6000])))
                self.assertLessEqual(min(diffs), 2, "stream %d: no alignment matches ffmpeg's decode" % stream)

    def test_stream_tags_with_the_language_of_the_title_set(self):
        tmp = tempfile.TemporaryDirectory(prefix="zemgst.")
        self.addCleanup(tmp.cleanup)
        vob = os.path.join(zemgst.private_copy("vts_subpictures.dvd", tmp.name), "VIDEO_TS", "VTS_01_1.VOB")
        pipe = Gst.parse_launch("filesrc location=%s ! zemmpgdemux name=d d.video_e0 ! queue ! fakesink "
                                "d.audio_00 ! queue ! fakesink name=a" % vob)
        self.addCleanup(pipe.set_state, Gst.State.NULL)
        pipe.set_state(Gst.State.PAUSED)
        self.assertNotEqual(pipe.get_state(20 * Gst.SECOND)[0], Gst.StateChangeReturn.FAILURE)
        event = pipe.get_by_name("a").get_static_pad("sink").get_sticky_event(Gst.EventType.TAG, 0)
        self.assertIsNotNone(event)
        tags = event.parse_tag()
        self.assertEqual(tags.get_string(Gst.TAG_LANGUAGE_CODE), (True, "en"))
        self.assertIn("AC-3", tags.get_string(Gst.TAG_AUDIO_CODEC)[1])


def chosen_demuxer(bin_):
    for e in bin_.iterate_recurse():
        f = e.get_factory()
        if f and f.get_name() in ("zemmpgdemux", "mpegpsdemux"):
            return f.get_name()
    return None


class Autoplug(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="zemgst.")
        cls.path = zemgst.private_copy(OPEN_GOP, cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_to_eos(self, pipe):
        pipe.set_state(Gst.State.PLAYING)
        msg = pipe.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
        name = chosen_demuxer(pipe)
        pipe.set_state(Gst.State.NULL)
        self.assertIsNotNone(msg)
        self.assertEqual(msg.type, Gst.MessageType.EOS, msg.parse_error()[0].message
                         if msg.type == Gst.MessageType.ERROR else "")
        return name

    def test_decodebin_chooses_the_element_for_a_file(self):
        pipe = Gst.parse_launch("uridecodebin uri=%s ! videoconvert ! fakesink sync=false"
                                % Gst.filename_to_uri(self.path))
        self.assertEqual(self.run_to_eos(pipe), "zemmpgdemux")

    def test_stock_demuxer_takes_a_stream_from_no_file(self):
        # fdsrc answers the URI query with fd://: the element declines, mpegpsdemux plays.
        fd = os.open(self.path, os.O_RDONLY)
        self.addCleanup(os.close, fd)
        pipe = Gst.parse_launch("fdsrc fd=%d ! decodebin ! videoconvert ! fakesink sync=false" % fd)
        self.assertEqual(self.run_to_eos(pipe), "mpegpsdemux")


def luma_planes(path, width, height):
    data = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map", "0:v:0",
                           "-vsync", "passthrough", "-pix_fmt", "gray", "-f", "rawvideo", "-"],
                          check=True, capture_output=True).stdout
    size = width * height
    return [data[i:i + size] for i in range(0, len(data) - size + 1, size)]


class Ges(unittest.TestCase):
    def test_clip_with_an_in_point_starts_at_that_picture(self):
        # GES composites in its own pixel format, so the rendered pictures are matched to
        # the linear decode by the smallest luma difference, not by MD5.
        tmp = tempfile.TemporaryDirectory(prefix="zemgst.")
        self.addCleanup(tmp.cleanup)
        path = zemgst.private_copy(OPEN_GOP, tmp.name)
        n, count = 37, 8
        out = os.path.join(tmp.name, "out.mkv")
        subprocess.run(["ges-launch-1.0", "--no-interactive", "+clip", Gst.filename_to_uri(path),
                        "inpoint=%f" % (n * 0.04), "duration=%f" % (count * 0.04), "--track-types", "video",
                        "--video-caps", "video/x-raw,width=(int)352,height=(int)288,framerate=(fraction)25/1",
                        "-o", Gst.filename_to_uri(out), "-f", "video/x-matroska:video/x-ffv"],
                       check=True, timeout=120, capture_output=True)
        ref = luma_planes(path, 352, 288)
        got = luma_planes(out, 352, 288)
        self.assertEqual(len(got), count)

        def distance(a, b):
            return sum(abs(x - y) for x, y in zip(a[::5], b[::5]))

        for i, picture in enumerate(got):
            best = min(range(len(ref)), key=lambda k: distance(picture, ref[k]))
            self.assertEqual(best, n + i, "rendered picture %d" % i)


class BadInput(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zemgst.")
        self.addCleanup(self.tmp.cleanup)

    def play(self, path, props=""):
        pipe = Gst.parse_launch("filesrc location=%s ! zemmpgdemux %s name=d d.video_e0 ! avdec_mpeg2video ! "
                                "fakesink sync=false" % (path, props))
        pipe.set_state(Gst.State.PLAYING)
        msg = pipe.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
        pipe.set_state(Gst.State.NULL)
        self.assertIsNotNone(msg, "no EOS nor error within 30 s")
        return msg

    def test_upstream_that_is_no_file_fails_with_an_error(self):
        fd = os.open(zemgst.fixture(OPEN_GOP), os.O_RDONLY)
        self.addCleanup(os.close, fd)
        pipe = Gst.parse_launch("fdsrc fd=%d ! zemmpgdemux ! fakesink" % fd)
        pipe.set_state(Gst.State.PAUSED)
        ret = pipe.get_state(20 * Gst.SECOND)[0]
        msg = pipe.get_bus().pop_filtered(Gst.MessageType.ERROR)
        pipe.set_state(Gst.State.NULL)
        self.assertEqual(ret, Gst.StateChangeReturn.FAILURE)
        self.assertIsNotNone(msg)
        self.assertIn("local file", msg.parse_error()[0].message)

    def test_not_a_program_stream_fails_with_an_error(self):
        path = os.path.join(self.tmp.name, "noise.vob")
        with open(path, "wb") as f:
            f.write(random.Random(1).randbytes(300000))
        msg = self.play(path)
        self.assertEqual(msg.type, Gst.MessageType.ERROR)
        self.assertIn("cannot index", msg.parse_error()[0].message)
        empty = os.path.join(self.tmp.name, "empty.vob")
        open(empty, "wb").close()
        self.assertEqual(self.play(empty).type, Gst.MessageType.ERROR)

    def test_no_index_and_building_turned_off(self):
        path = zemgst.private_copy(OPEN_GOP, self.tmp.name)
        msg = self.play(path, "build-index=false")
        self.assertEqual(msg.type, Gst.MessageType.ERROR)
        self.assertIn("has no index", msg.parse_error()[0].message)

    def test_index_named_by_the_property(self):
        # Built there when missing, read from there afterwards; nothing goes beside the file.
        path = zemgst.private_copy(OPEN_GOP, self.tmp.name)
        idx = os.path.join(self.tmp.name, "elsewhere", "open.idx")
        os.mkdir(os.path.dirname(idx))
        self.assertEqual(self.play(path, "index=%s" % idx).type, Gst.MessageType.EOS)
        self.assertTrue(os.path.getsize(idx) > 0)
        self.assertFalse(os.path.exists(os.path.splitext(path)[0] + ".idx"))
        self.assertEqual(self.play(path, "index=%s build-index=false" % idx).type, Gst.MessageType.EOS)
        msg = self.play(path, "index=%s build-index=false" % os.path.join(self.tmp.name, "none.idx"))
        self.assertEqual(msg.type, Gst.MessageType.ERROR)

    def test_index_build_posts_progress(self):
        path = zemgst.private_copy(OPEN_GOP, self.tmp.name)
        pipe = Gst.parse_launch("filesrc location=%s ! zemmpgdemux ! fakesink" % path)
        pipe.set_state(Gst.State.PAUSED)
        pipe.get_state(20 * Gst.SECOND)
        percents = []
        while True:
            msg = pipe.get_bus().pop_filtered(Gst.MessageType.ELEMENT)
            if msg is None:
                break
            if msg.get_structure().get_name() == "zemmpgdemux-index-progress":
                percents.append(msg.get_structure().get_int("percent")[1])
        pipe.set_state(Gst.State.NULL)
        self.assertTrue(percents)
        self.assertEqual(percents[-1], 100)
        self.assertEqual(percents, sorted(percents))

    def test_damaged_and_truncated_streams_play_to_the_end(self):
        src = zemgst.fixture(OPEN_GOP)
        data = bytearray(open(src, "rb").read())
        damaged = os.path.join(self.tmp.name, "damaged.vob")
        rnd = random.Random(9)
        for start in (60000, 150000):
            data[start:start + 6000] = rnd.randbytes(6000)
        open(damaged, "wb").write(data)
        truncated = os.path.join(self.tmp.name, "truncated.vob")
        open(truncated, "wb").write(data[:len(data) * 2 // 3 + 77])
        for path in (damaged, truncated):
            with self.subTest(path):
                self.assertEqual(self.play(path).type, Gst.MessageType.EOS)
                p = zemgst.VideoPipeline(path)
                for n in (5, 40, 60):
                    p.seek(Gst.Format.DEFAULT, n, Gst.SeekFlags.ACCURATE)
                p.close()


if __name__ == "__main__":
    unittest.main()
