"""kelpfeat.plot: the views of kelpfeat-cli plot from Python, its results and its errors."""
import struct

import pytest

import kelpfeat
from conftest import run


@pytest.fixture(scope="module")
def hits(tmp_path_factory, tragen):
    folder = tmp_path_factory.mktemp("plot")
    tra = folder / "hits.tra"
    run([tragen, "--sets", "600", "--signal", "burst", "--amplitude-b", "1.2", "--quiet", str(tra)])
    return kelpfeat.extract(str(tra), features="amplitude,energy,counts")


def png_size(path):
    data = open(path, "rb").read(24)
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


@pytest.mark.parametrize("view, options", [
    ("distribution", dict(b_range=(60, 100))),
    ("distribution", dict(feature="PeakAmplitude", b_range=(60, float("inf")))),
    ("correlation", dict(feature="energy", against=98)),
    ("bvalue", dict(b_hits=50, b_range=60)),
    ("cumulative", dict(quantity="energy", per_channel=True, channels=[1, 2])),
    ("time", dict(feature="amplitude", channels="1-3")),
])
def test_each_view_is_drawn_at_the_size_asked_for(hits, tmp_path, view, options):
    out = tmp_path / (view + ".png")
    assert kelpfeat.plot(hits, view, out, size=(500, 300), dpi=120, **options) == out
    assert png_size(out) == (500, 300)


def test_location_of_a_transient_data_file(tmp_path, tragen):
    layout = tmp_path / "bar.json"
    layout.write_text('{"type": "linear", "unit": "mm", "velocity": 5000, '
                      '"sensors": [{"channel": 1, "x": 0}, {"channel": 2, "x": 800}]}')
    tra = tmp_path / "bar.tra"
    run([tragen, "--layout", str(layout), "--sources", "40", "--quiet", str(tra)])
    out = str(tmp_path / "bar.png")
    assert kelpfeat.plot(tra, "location", out, layout=layout, colour="time", size=(640, 480)) == out
    assert png_size(out) == (640, 480)
    with pytest.raises(ValueError, match="--layout"):
        kelpfeat.plot(tra, "location", tmp_path / "y.png")


def test_wrong_options_write_nothing(hits, tmp_path):
    out = tmp_path / "x.png"
    with pytest.raises(ValueError, match="view"):
        kelpfeat.plot(hits, "pie", out)
    with pytest.raises(ValueError, match="b-value range"):
        kelpfeat.plot(hits, "distribution", out, b_range=(70, 60))
    with pytest.raises(ValueError, match="--channels"):
        kelpfeat.plot(hits, "time", out, channels="0")
    with pytest.raises(TypeError, match="quantity"):
        kelpfeat.plot(hits, "cumulative", out, quantity=2)
    with pytest.raises(TypeError, match="dpi"):
        kelpfeat.plot(hits, "time", out, dpi=96.5)
    with pytest.raises(OSError, match="not found"):
        kelpfeat.plot(tmp_path / "none.trf", "time", out)
    assert not out.exists()
