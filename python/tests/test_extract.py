"""kelpfeat.extract: the run of kelpfeat-cli extract, its stops and its errors."""
import os
import shutil
import signal
import subprocess
import sys
import threading

import pytest

import kelpfeat
from conftest import HANG_BOUND, run, wait_until
from fixtures import assert_closed_feature_file, feature_header, toska_file

SETS = 400


@pytest.fixture(scope="module")
def generated(tmp_path_factory, tragen):
    path = str(tmp_path_factory.mktemp("gen") / "gen.tra")
    run([tragen, "--flavour", "toska", "--sets", str(SETS), "--samples", "1024", "--quiet", path])
    return path


def copy(source, folder, name):
    target = str(folder / name)
    shutil.copyfile(source, target)
    return target


@pytest.mark.parametrize("options,arguments", [
    (["--offset", "0", "--window", "256", "--fft", "256", "--no-cutoff"], dict()),
    (["--offset", "-100", "--window", "300", "--fft", "1024", "--cutoff-uv", "40", "--cutoff-percent", "3",
      "--threads", "2"], dict(offset=-100, window=300, fft=1024, cutoff=(40, 3), threads=2)),
    (["--offset", "16", "--window", "64", "--fft", "32", "--cutoff-uv", "25", "--threads", "1"],
     dict(offset=16, window=64, fft=32, cutoff=25, threads=1)),
    (["--no-cutoff", "--features", "all", "--bands", "0-100,100-200,200-400,400-1000", "--threshold", "0.05"],
     dict(features=[90, "peak", "centroid", "wpf", "pp1-4", "amplitude", "energy", "risetime", "duration",
                    "counts", "rms"], bands=[(0, 100), (100, 200), (200, 400), (400, 1000)], threshold=0.05)),
])
def test_same_bytes_as_the_command_line(tmp_path, cli, generated, options, arguments):
    by_cli = copy(generated, tmp_path, "cli.tra")
    run([cli, "extract", by_cli] + options)
    by_python = copy(generated, tmp_path, "py.tra")
    written = kelpfeat.extract(by_python, **arguments)
    assert written == str(tmp_path / "py.trf")
    with open(tmp_path / "cli.trf", "rb") as a, open(written, "rb") as b:
        assert a.read() == b.read()
    assert assert_closed_feature_file(written) == SETS


def test_named_feature_file_and_progress(tmp_path, generated):
    calls = []
    target = tmp_path / "elsewhere" / "named.trf"
    target.parent.mkdir()
    written = kelpfeat.extract(copy(generated, tmp_path, "p.tra"), trf=target,
                               progress=lambda done, total: calls.append((done, total)))
    assert written == str(target) and not (tmp_path / "p.trf").exists()
    assert assert_closed_feature_file(target) == SETS
    assert calls and all(total == SETS and 0 <= done <= SETS for done, total in calls)


def test_progress_returning_false_stops_a_following_run(tmp_path, generated):
    # follow=True never ends by itself: only the stop ends it, with a complete closed file.
    written = kelpfeat.extract(copy(generated, tmp_path, "s.tra"), follow=True, progress=lambda done, total: False)
    records = assert_closed_feature_file(written)
    assert records == len(kelpfeat.read_features(written)) <= SETS


def test_keyboard_interrupt_in_progress_leaves_a_closed_file(tmp_path, generated):
    def interrupt(done, total):
        raise KeyboardInterrupt

    path = copy(generated, tmp_path, "k.tra")
    with pytest.raises(KeyboardInterrupt):
        kelpfeat.extract(path, follow=True, progress=interrupt)
    assert assert_closed_feature_file(str(tmp_path / "k.trf")) <= SETS


def test_ctrl_c_stops_the_run_with_a_complete_closed_file(tmp_path, generated):
    path = copy(generated, tmp_path, "c.tra")
    trf = tmp_path / "c.trf"
    script = ("import sys, kelpfeat\n"
              "try:\n"
              "    kelpfeat.extract(sys.argv[1], follow=True)\n"
              "except KeyboardInterrupt:\n"
              "    print('interrupted', flush=True)\n"
              "    sys.exit(3)\n")
    process = subprocess.Popen([sys.executable, "-c", script, path], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        # Every set is in the file and counted: the run now waits for data, as --follow does.
        wait_until(lambda: trf.exists() and os.path.getsize(trf) >= 512 and feature_header(trf)[5] == SETS,
                   "the run to count every set")
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=HANG_BOUND)
    finally:
        process.kill()
    assert (process.returncode, out) == (3, "interrupted\n"), err
    assert assert_closed_feature_file(trf) == SETS


def test_interpreter_lock_is_released_during_the_run(tmp_path, generated):
    path = copy(generated, tmp_path, "g.tra")
    trf = tmp_path / "g.trf"
    stop = threading.Event()
    failures = []

    def extraction():
        try:
            kelpfeat.extract(path, follow=True, progress=lambda done, total: not stop.is_set())
        except BaseException as error:  # reported by the test's thread
            failures.append(error)

    worker = threading.Thread(target=extraction)
    worker.start()
    try:
        # This thread runs Python meanwhile; with the lock held by the run it would hang here.
        wait_until(lambda: trf.exists() and os.path.getsize(trf) >= 512 and feature_header(trf)[5] == SETS,
                   "the run in the other thread")
    finally:
        stop.set()
        worker.join(HANG_BOUND)
    assert not worker.is_alive() and not failures
    assert assert_closed_feature_file(trf) == SETS


def test_errors_raise_with_the_runs_texts(tmp_path, generated):
    with pytest.raises(FileNotFoundError, match="none.tra not found."):
        kelpfeat.extract(tmp_path / "none.tra")
    foreign = tmp_path / "notes.tra"
    foreign.write_bytes(b"not transient data\n" * 100)
    with pytest.raises(ValueError, match="notes.tra is not a valid transient data file."):
        kelpfeat.extract(foreign)
    path = copy(generated, tmp_path, "e.tra")
    for arguments, text in [
        (dict(window=4), "window must be a whole number from 8 to 4096, not 4"),
        (dict(fft=8192), "fft must be a whole number from 1 to 4096"),
        (dict(offset=5000), "offset must be a whole number from -4096 to 4096"),
        (dict(threads=0), "threads must be a whole number from 1 to 256"),
        (dict(cutoff=-1), "cutoff: the microvolts must be"),
        (dict(cutoff=(1, 2, 3)), "cutoff must be None, microvolts, or"),
        (dict(features="median,loudness"), "features: .*loudness"),
        (dict(features="counts", threshold=0), "threshold: "),
        (dict(bands="0-200,150-300,300-450,450-1000"), "bands: .*overlap"),
    ]:
        with pytest.raises(ValueError, match=text):
            kelpfeat.extract(path, **arguments)
    assert not (tmp_path / "e.trf").exists()
    with pytest.raises(PermissionError, match="Write access to file .*/no/such/folder.trf has been denied"):
        kelpfeat.extract(path, trf=tmp_path / "no" / "such" / "folder.trf")

    # The header counts three sets, the file holds two: the run stops at set 3 with its message,
    # and the file keeps the two records, closed.
    data = toska_file([dict(tr_index=n, samples=[n] * 64) for n in (1, 2, 3)], samples_per_set=512)
    cut = tmp_path / "cut.tra"
    cut.write_bytes(data[:-600])
    with pytest.raises(ValueError, match="Error reading file .*cut.tra at set 3"):
        kelpfeat.extract(cut)
    assert assert_closed_feature_file(str(tmp_path / "cut.trf")) == 2
