"""Shared pieces of the Python module's tests: the real streams of tests/fixtures/
(made once per build tree, as the C++ tests make them), a private indexed copy of each,
zemidx to compare with, and ffmpeg's linear decode."""
import json
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

BUILD = Path(os.environ.get("ZEM_BINARY_DIR", Path(__file__).resolve().parents[2] / "build"))
SOURCE = Path(os.environ.get("ZEM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
ZEMIDX = str(BUILD / "zemidx")


def fixture_path(name):
    """The cached fixture, made by its recipe under a lock (the C++ tests share the cache)."""
    folder = BUILD / "fixtures"
    folder.mkdir(parents=True, exist_ok=True)
    out = folder / name
    if not out.exists():
        recipe = SOURCE / "tests" / "fixtures" / (name + ".sh")
        script = ('[ -e "{o}" ] || {{ bash "{r}" "{o}.part" >"{o}.log" 2>&1 && mv "{o}.part" "{o}"; }}'
                  .format(o=out, r=recipe))
        subprocess.run(["flock", str(out) + ".lock", "sh", "-c", script], check=True)
    assert out.exists(), (out.with_name(name + ".log")).read_text()
    return out


@pytest.fixture(scope="session")
def stream(tmp_path_factory):
    """stream(name): a copy of the fixture in a folder of this session, indexed there by
    zemidx (the index lies beside it, where the location rule looks)."""
    made = {}

    def get(name, index=True):
        key = (name, index)
        if key not in made:
            folder = tmp_path_factory.mktemp(name.replace(".", "_"))
            copy = folder / name
            shutil.copyfile(fixture_path(name), copy)
            if index:
                cli("index", str(copy), "--quiet")
            made[key] = copy
        return made[key]

    return get


def cli(*args, json_out=False, check=True):
    """Runs zemidx; its standard output (bytes), or the parsed JSON with json_out. Outputs
    of earlier calls are replaced (-y)."""
    argv = [ZEMIDX, "-y"] + list(args) + (["--json"] if json_out else [])
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and r.returncode != 0:
        raise AssertionError("zemidx %s failed: %s" % (" ".join(args), r.stderr.decode()))
    return json.loads(r.stdout) if json_out else r


def linear_decode(path, pix_fmt, width, height):
    """Every picture of ffmpeg's linear decode of the video, in display order, as the
    three planes of pix_fmt (yuv420p or yuv422p)."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", str(path), "-map", "0:v:0",
                          "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"], stdout=subprocess.PIPE, check=True).stdout
    cw = width // 2
    ch = height // 2 if pix_fmt == "yuv420p" else height
    size = width * height + 2 * cw * ch
    assert len(raw) % size == 0
    frames = []
    for k in range(len(raw) // size):
        b = np.frombuffer(raw, np.uint8, size, k * size)
        y = b[:width * height].reshape(height, width)
        u = b[width * height:width * height + cw * ch].reshape(ch, cw)
        v = b[width * height + cw * ch:].reshape(ch, cw)
        frames.append((y, u, v))
    return frames


def rgb_decode(path, width, height):
    """ffmpeg's linear decode converted to RGB24, shape (pictures, height, width, 3)."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", str(path), "-map", "0:v:0",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)
