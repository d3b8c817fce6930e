"""Pictures in display order against ffmpeg's linear decode, byte for byte."""
import random

import numpy as np
import pytest

import zemmpgidx
from conftest import cli, linear_decode, rgb_decode

# B pictures in open GOPs, interlaced top field first: 4:2:0 and 4:2:2.
STREAMS = [("ps_open_gop.vob", "yuv420p"), ("ps_422.vob", "yuv422p")]


@pytest.fixture(scope="module", params=STREAMS, ids=[s[0] for s in STREAMS])
def decoded(request, stream):
    name, pix_fmt = request.param
    path = stream(name)
    media = zemmpgidx.open(path)
    linear = linear_decode(path, pix_fmt, media.width, media.height)
    yield media, linear
    media.close()


def same(planes, expected):
    return len(planes) == 3 and all(np.array_equal(a, b) for a, b in zip(planes, expected))


def test_yuv_pictures_equal_the_linear_decode_in_every_order(decoded):
    media, linear = decoded
    assert len(media) == media.picture_count == len(linear)
    numbers = list(range(len(linear)))
    shuffled = numbers[:]
    random.Random(7).shuffle(shuffled)
    for order in (numbers, numbers[::-1], shuffled):
        bad = [n for n in order if not same(media.picture(n, "yuv"), linear[n])]
        assert bad == []


def test_iteration_equals_the_linear_decode(decoded):
    media, linear = decoded
    got = list(media.pictures(format="yuv"))
    assert len(got) == len(linear)
    assert all(same(g, e) for g, e in zip(got, linear))
    # A slice starts and stops where it is told to.
    part = list(media.pictures(5, 9, format="gray"))
    assert len(part) == 4 and all(np.array_equal(p, linear[5 + i][0]) for i, p in enumerate(part))


def test_formats_and_owned_memory(decoded):
    media, linear = decoded
    y, u, v = media.picture(0, "yuv")
    assert y.dtype == np.uint8 and y.shape == (media.height, media.width)
    assert u.shape == v.shape == linear[0][1].shape
    gray = media.picture(1, "gray")
    assert np.array_equal(gray, linear[1][0])
    rgb = media.picture(1)
    assert rgb.shape == (media.height, media.width, 3) and rgb.dtype == np.uint8
    # The same colours as ffmpeg's conversion (BT.601 studio range), within rounding and
    # chroma interpolation.
    expected = rgb_decode(media.path, media.width, media.height)
    for n in (1, len(media) // 2):
        diff = np.abs(media.picture(n).astype(int) - expected[n].astype(int))
        assert diff.max() <= 4 and diff.mean() < 1.0
    # Arrays own their memory: later calls do not change an earlier result.
    keep = [p.copy() for p in (y, u, v)]
    for n in range(2, 6):
        media.picture(n, "yuv")
    assert same((y, u, v), keep)


def test_picture_info_is_what_zemidx_decode_reports(decoded, stream):
    media, _ = decoded
    expected = cli("decode", media.path, "0", "--count", "ALL", json_out=True)
    assert len(expected) == len(media)
    for n in (0, 1, 2, len(media) - 1, 7):
        assert media.picture_info(n) == expected[n]


def test_picture_numbers_out_of_range_raise_index_error(decoded):
    media, _ = decoded
    for n in (-1, len(media), 1 << 40):
        with pytest.raises(IndexError):
            media.picture(n)
    with pytest.raises(ValueError):
        media.picture(0, "bgr48")
