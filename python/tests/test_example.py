"""The worked example of docs/python.md runs on a generated file and writes its figure."""
import os
import subprocess
import sys

import kelpfeat
from conftest import HANG_BOUND, run

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "kmeans_features.py")


def test_kmeans_example_writes_its_figure(tmp_path, tragen):
    tra = str(tmp_path / "hits.tra")
    run([tragen, "--sets", "600", "--samples", "1024", "--signal", "mixed", "--quiet", tra])
    trf = kelpfeat.extract(tra, window=512, fft=512)
    figure = tmp_path / "clusters.png"
    done = subprocess.run([sys.executable, EXAMPLE, trf, "--clusters", "3", "--out", str(figure)],
                          capture_output=True, text=True, timeout=HANG_BOUND, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "600 hits, 3 clusters on MedianFrequency_kHz, PeakFrequency_kHz" in done.stdout
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and figure.stat().st_size > 10_000
