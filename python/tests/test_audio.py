"""Decoded audio and the audio of a video frame against zemidx audio and frame --audio."""
import wave

import numpy as np
import pytest

import zemmpgidx
from conftest import cli


def wav_samples(path):
    """The samples of a PCM WAV file, shape (count, channels), int16 or int32 for 24 bits."""
    with wave.open(str(path)) as w:
        channels, width, raw = w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes())
    if width == 2:
        return np.frombuffer(raw, "<i2").reshape(-1, channels)
    assert width == 3
    b = np.frombuffer(raw, np.uint8).reshape(-1, 3).astype(np.int32)
    v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
    return np.where(v >= 1 << 23, v - (1 << 24), v).astype(np.int32).reshape(-1, channels)


# (fixture, stream, start, count): MPEG audio, AC-3, 16-bit LPCM and 24-bit LPCM that
# begins after the picture; ranges from the start, in the middle and across the end.
CASES = [
    ("ps_open_gop.vob", 0, 0, 4000),
    ("pal_ac3_mp2.vob", 0, 30000, 20000),
    ("pal_ac3_mp2.vob", 1, 1000, 5000),
    ("pal_lpcm24.vob", 0, 0, None),
    ("pal_lpcm24.vob", 1, 90000, 20000),
]


@pytest.mark.parametrize("name,k,start,count", CASES)
def test_audio_equals_zemidx_audio(stream, tmp_path, name, k, start, count):
    path = stream(name)
    out = tmp_path / "a.wav"
    args = ["audio", str(path), "--stream", str(k), "--start", str(start), "-o", str(out)]
    if count is not None:
        args += ["--count", str(count)]
    cli(*args)
    expected = wav_samples(out)
    with zemmpgidx.open(path) as media:
        got = media.audio(k, start, count)
        assert got.dtype == expected.dtype and got.shape == expected.shape
        assert np.array_equal(got, expected)
        assert got.shape[1] == media.audio_streams[k]["channels"]


def test_frame_audio_equals_zemidx_frame_audio(stream, tmp_path):
    for name, k in (("pal_ac3_mp2.vob", 1), ("pal_lpcm24.vob", 1)):
        path = stream(name)
        with zemmpgidx.open(path) as media:
            for n in (0, 7, media.frame_count - 1):
                out = tmp_path / ("f%d.wav" % n)
                cli("frame", str(path), str(n), "--audio", str(k), "-o", str(out))
                assert np.array_equal(media.frame_audio(n, k), wav_samples(out))


def test_audio_errors(stream):
    with zemmpgidx.open(stream("ps_open_gop.vob")) as media:
        for k in (-1, 1):
            with pytest.raises(IndexError):
                media.audio(k)
            with pytest.raises(IndexError):
                media.frame_audio(0, k)
        with pytest.raises(IndexError):
            media.frame_audio(media.frame_count, 0)
        with pytest.raises(ValueError):
            media.audio(0, -5, 10)
        with pytest.raises(ValueError):
            media.audio(0, 0, -1)
        assert media.audio(0, 0, 0).shape == (0, 2)
