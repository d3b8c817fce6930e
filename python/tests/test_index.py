"""Indexing from Python: progress, Ctrl-C and an exception of the progress callback, on a
real stream followed by a 4 GiB sparse tail of zeros (the scan would take seconds)."""
import os
import shutil
import signal
import threading
import time

import pytest

import zemmpgidx


@pytest.fixture
def large(stream, tmp_path):
    path = tmp_path / "large.vob"
    shutil.copyfile(stream("ps_open_gop.vob", index=False), path)
    os.truncate(path, 4 << 30)
    return path


def test_progress_runs_from_0_to_1(stream, tmp_path):
    seen = []
    result = zemmpgidx.index(stream("ps_open_gop.vob", index=False), tmp_path / "x.idx", progress=seen.append)
    assert result["videoFrames"] == 75 and result["index"] == str(tmp_path / "x.idx")
    assert seen and seen[-1] == 1.0 and seen == sorted(seen) and 0.0 <= seen[0]


def test_ctrl_c_stops_the_scan_within_a_second(large):
    seen = []
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    def progress(fraction):
        # Once the scan runs, Ctrl-C comes from another thread, which runs while the
        # scan holds no GIL.
        if not seen:
            threading.Timer(0.2, interrupt).start()
        seen.append(fraction)

    with pytest.raises(KeyboardInterrupt):
        zemmpgidx.index(large, progress=progress)
    assert sent and time.monotonic() - sent[0] < 1.0
    assert seen and max(seen) < 0.9
    # The index of what was scanned is written and serves the real stream at its start
    # (all but the last frame, whose end the scan had not reached).
    with zemmpgidx.open(large, build=False) as media:
        assert 70 <= media.frame_count <= 75
        media.coded_frame(media.frame_count - 1)


def test_an_exception_of_progress_stops_the_scan(large, tmp_path):
    class Enough(Exception):
        pass

    def progress(fraction):
        if fraction > 0.02:
            raise Enough()

    start = time.monotonic()
    with pytest.raises(Enough):
        zemmpgidx.index(large, tmp_path / "p.idx", progress=progress)
    assert time.monotonic() - start < 2.0
    assert (tmp_path / "p.idx").exists()


def test_an_index_that_cannot_be_created_raises(stream, tmp_path):
    with pytest.raises(zemmpgidx.Error, match="cannot create the index file"):
        zemmpgidx.index(stream("ps_open_gop.vob", index=False), tmp_path / "missing" / "x.idx")
