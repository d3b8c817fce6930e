"""verify: the check of zemidx verify, with the same choice of pictures for a seed."""
import pytest

import zemmpgidx
from conftest import cli


@pytest.mark.parametrize("name,audio", [("ps_open_gop.vob", True), ("ps_422.vob", False)])
def test_verify_equals_zemidx_verify(stream, name, audio):
    path = stream(name)
    ours = zemmpgidx.verify(path, samples=12, seed=3, audio=audio)
    args = ["verify", str(path), "--samples", "12", "--seed", "3"] + (["--audio"] if audio else [])
    assert ours == cli(*args, json_out=True)
    assert ours["checked"] == 12 and ours["mismatches"] == [] and not ours["stale"]
    if audio:
        assert ours["audioChecked"] == 12 and ours["audioMismatches"] == []


def test_verify_finds_an_index_of_another_file(stream):
    ours = zemmpgidx.verify(stream("ps_open_gop.vob"), samples=4, index=stream("ps_422.vob").with_suffix(".idx"))
    assert ours["stale"] and ours["staleReason"]
    with pytest.raises(ValueError):
        zemmpgidx.verify(stream("ps_open_gop.vob"), samples=-1)
