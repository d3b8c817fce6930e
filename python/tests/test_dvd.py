"""The DVD reader from Python against zemidx dvd: title, seek by time, video and audio
frames on the title's time line."""
import pytest

import zemmpgidx
from conftest import cli, fixture_path

@pytest.fixture(scope="module")
def dvd():
    return fixture_path("dvd_two_vobs.dvd")


def test_title_frames_and_seek_equal_zemidx_dvd(dvd):
    expected = cli("dvd", str(dvd), "--frames", "--audio", "1", "--limit", "0", json_out=True)
    reader = zemmpgidx.Dvd(dvd)
    assert reader.title == expected["title"]
    frames = list(reader.video_frames())
    assert len(frames) == len(expected["frames"]) > 100
    for got, want in zip(frames, expected["frames"]):
        assert (got["size"], got["pts"], got["timelinePts"]) == (want["size"], want["pts"], want["timelinePts"])
        # zemidx dvd --json names the picture type by its letter, as the binding does.
        assert got["pictureType"] == want["pictureType"] and len(got["data"]) == got["size"]
    audio = list(zemmpgidx.Dvd(dvd).audio_frames(1))
    assert [(a["size"], a["pts"], a["timelinePts"]) for a in audio] == [
        (a["size"], a["pts"], a["timelinePts"]) for a in expected["audioFrames"]]

    seeked = cli("dvd", str(dvd), "--seek", "3.5", "--frames", "--limit", "5", json_out=True)
    reader = zemmpgidx.Dvd(dvd, vts=1)
    assert reader.seek(3.5) == seeked["seekPts"] > 0
    first = [f["timelinePts"] for _, f in zip(range(5), reader.video_frames())]
    assert first == [f["timelinePts"] for f in seeked["frames"]]


def test_dvd_errors(dvd, tmp_path):
    with pytest.raises(zemmpgidx.Error, match="no title VOB of title set 7"):
        zemmpgidx.Dvd(dvd, vts=7)
    with pytest.raises(zemmpgidx.Error, match="cannot open"):
        zemmpgidx.Dvd(tmp_path / "none")
    with pytest.raises(IndexError):
        zemmpgidx.Dvd(dvd).audio_frames(2)
