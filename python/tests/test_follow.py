"""kelpfeat.follow_features over a live run and over files started over."""
import signal
import subprocess
import threading

import pandas as pd

import kelpfeat
from conftest import HANG_BOUND, run, wait_until
from fixtures import assert_closed_feature_file, feature_file, feature_header


def test_follow_a_run_on_a_growing_file(tmp_path, cli, tragen):
    tra = str(tmp_path / "live.tra")
    trf = tmp_path / "live.trf"
    run([tragen, "--sets", "50", "--samples", "512", "--quiet", tra])
    extraction = subprocess.Popen([cli, "extract", tra, "--follow", "--window", "128", "--fft", "128"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    frames = []
    try:
        follower = kelpfeat.follow_features(trf, interval=0.05)
        frames.append(next(follower))  # the first records, while the run goes on
        appending = subprocess.Popen([tragen, "--append", "250", "--rate", "2000", "--quiet", tra])
        assert appending.wait(HANG_BOUND) == 0
        wait_until(lambda: feature_header(trf)[5] == 300, "the run to count the appended sets")
        extraction.send_signal(signal.SIGINT)
        # The follower ends by itself once the run has closed the file.
        frames.extend(follower)
        # 0: it was waiting for data with every set done, as a stop of --follow then ends.
        assert extraction.wait(HANG_BOUND) in (0, 130), extraction.stderr.read()
    finally:
        extraction.kill()
    assert assert_closed_feature_file(trf) == 300
    followed = pd.concat(frames, ignore_index=True)
    assert followed["set"].tolist() == list(range(1, 301))
    assert not any(frame.attrs["restarted"] for frame in frames)
    pd.testing.assert_frame_equal(followed, kelpfeat.read_features(trf), check_like=False)


def test_follow_starts_over_with_the_file(tmp_path):
    path = tmp_path / "again.trf"
    first = [(1, 10, 1, [1.0, 2.0]), (1, 20, 2, [3.0, 4.0]), (2, 30, 3, [5.0, 6.0])]
    path.write_bytes(feature_file(first[:2], closed=False))
    follower = kelpfeat.follow_features(path, interval=0.01)
    frame = next(follower)
    assert frame["tr_index"].tolist() == [1, 2] and not frame.attrs["restarted"]
    path.write_bytes(feature_file(first, closed=False))
    assert next(follower)["set"].tolist() == [3]

    # Started over in place (same file, emptied and written anew) with as many records as before:
    # only the records themselves tell.
    second = [(3, 10, 1, [9.0, 9.0]), (3, 20, 2, [8.0, 8.0]), (3, 30, 3, [7.0, 7.0])]
    with open(path, "r+b") as out:
        out.truncate(0)
        out.write(feature_file(second, closed=False))
    frame = next(follower)
    assert frame.attrs["restarted"] and frame.attrs["generation"] == 1
    assert frame["set"].tolist() == [1, 2, 3] and frame["channel"].tolist() == [3, 3, 3]

    # A count that falls is a restart as well; the closed mark ends the following.
    with open(path, "r+b") as out:
        out.truncate(0)
        out.write(feature_file(second[:1], closed=True))
    frame = next(follower)
    assert frame.attrs["restarted"] and frame.attrs["generation"] == 2 and len(frame) == 1
    assert list(follower) == []


def test_follow_waits_for_the_file_and_yields_numpy(tmp_path):
    path = tmp_path / "later.trf"
    follower = kelpfeat.follow_features(path, interval=0.01, as_numpy=True)
    # Not there, then only a part of a header (a writer creating it): both are waited for.
    path.write_bytes(b"\0" * 100)
    timer = threading.Timer(0.2, lambda: path.write_bytes(feature_file([(1, 5, 7, [1.5, 2.5])])))
    timer.start()
    try:
        tables = list(follower)
    finally:
        timer.cancel()
    assert len(tables) == 1 and tables[0]["tr_index"].tolist() == [7]
    assert tables[0]["MedianFrequency_kHz"][0] == 1.5
