import zemmpgidx
def test_version():
    assert zemmpgidx.__version__
