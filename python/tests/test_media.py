"""probe, open, the media information, coded frames and key frames against zemidx, and
the errors of bad input."""
import os
import shutil

import pytest

import zemmpgidx
from conftest import cli


def test_version_and_error_type():
    assert zemmpgidx.__version__ == cli("--version").stdout.decode().split()[-1]
    assert issubclass(zemmpgidx.Error, Exception)


def test_probe_and_info_are_the_dicts_of_zemidx(stream):
    path = stream("pal_ac3_mp2.vob")
    assert zemmpgidx.probe(path) == cli("probe", str(path), json_out=True)
    with zemmpgidx.open(path) as media:
        expected = cli("info", str(path), json_out=True)
        assert media.info == expected
        assert media.audio_streams == expected["audio"] and len(media.audio_streams) == 2
        assert (media.width, media.height) == (expected["width"], expected["height"])
        assert media.fps == 25 and media.frame_count == expected["frameCount"]
    assert media.closed


def test_coded_frames_and_key_frames_are_what_zemidx_gives(stream, tmp_path):
    path = stream("ps_open_gop.vob")
    media = zemmpgidx.open(path)
    assert media.frame_count == 75
    for n in (0, 1, 2, 13, 40, 74):
        out = tmp_path / ("f%d.m2v" % n)
        cli("frame", str(path), str(n), "-o", str(out))
        assert media.coded_frame(n) == out.read_bytes()
        assert media.picture_type(n) == cli("frame", str(path), str(n), json_out=True)["pictureType"]
        for backward in (False, True):
            args = ["keyframe", str(path), str(n)] + (["--backward"] if backward else [])
            assert media.keyframe(n, backward=backward) == cli(*args, json_out=True)["keyFrame"]
    for n in (-1, 75):
        for call in (media.coded_frame, media.picture_type, media.keyframe):
            with pytest.raises(IndexError):
                call(n)


def test_index_gives_the_keys_of_zemidx_index(stream, tmp_path):
    path = stream("ps_open_gop.vob", index=False)
    ours = zemmpgidx.index(path, tmp_path / "ours.idx")
    theirs = cli("index", str(path), "-o", str(tmp_path / "theirs.idx"), json_out=True)
    assert set(ours) == set(theirs)
    for key in ("bytes", "videoFrames", "audio", "damaged", "stopped"):
        assert ours[key] == theirs[key]
    assert (tmp_path / "ours.idx").read_bytes() == (tmp_path / "theirs.idx").read_bytes()


def test_open_builds_a_missing_index_or_takes_an_explicit_one(stream, tmp_path):
    source = stream("ps_open_gop.vob", index=False)
    media_path = tmp_path / "movie.vob"
    shutil.copyfile(source, media_path)
    with pytest.raises(zemmpgidx.Error, match="no index of .*zemidx index"):
        zemmpgidx.open(media_path, build=False)
    explicit = tmp_path / "elsewhere" / "m.idx"
    explicit.parent.mkdir()
    with zemmpgidx.open(media_path, index=explicit) as media:
        assert explicit.exists() and not (tmp_path / "movie.idx").exists()
        assert media.index == str(explicit) and media.frame_count == 75
    with zemmpgidx.open(media_path) as media:  # the location rule: beside the media
        assert (tmp_path / "movie.idx").exists() and len(media) == 75


def test_bad_input_raises_and_never_crashes(stream, tmp_path):
    with pytest.raises(zemmpgidx.Error, match="cannot open"):
        zemmpgidx.open(tmp_path / "missing.vob")
    with pytest.raises(zemmpgidx.Error, match="cannot open"):
        zemmpgidx.probe(tmp_path)
    text = tmp_path / "text.vob"
    text.write_bytes(b"not a stream\n" * 2000)
    for call in (zemmpgidx.probe, zemmpgidx.open, zemmpgidx.index):
        with pytest.raises(zemmpgidx.Error, match="not an MPEG program stream|cannot index"):
            call(text)

    source = stream("ps_open_gop.vob", index=False)
    media_path = tmp_path / "a.vob"
    shutil.copyfile(source, media_path)
    # A damaged index, a truncated one and the index of another file are refused.
    damaged = tmp_path / "damaged.idx"
    damaged.write_bytes(os.urandom(4096))
    other = stream("pal_ac3_mp2.vob")
    truncated = tmp_path / "truncated.idx"
    truncated.write_bytes(other.with_suffix(".idx").read_bytes()[:100])
    for index in (damaged, truncated):
        with pytest.raises(zemmpgidx.Error, match="cannot be read"):
            zemmpgidx.open(media_path, index=index, build=True)
    # Another file's index is well formed, but its entries do not fit this media: it is
    # refused when the media is opened, before anything is served through it.
    with pytest.raises(zemmpgidx.Error, match="does not describe|cannot be read"):
        zemmpgidx.open(media_path, index=other.with_suffix(".idx"))

    media = zemmpgidx.open(media_path)
    media.close()
    for call in (lambda: media.coded_frame(0), lambda: media.picture(0), lambda: media.audio(0),
                 lambda: media.info, lambda: len(media)):
        with pytest.raises(zemmpgidx.Error, match="closed"):
            call()
    media.close()  # twice is harmless
