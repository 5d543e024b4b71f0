"""kelpfeat.read_features against feature files built byte by byte and against kelpfeat-cli."""
import csv
import io
import subprocess
import sys

import numpy as np
import pytest

import kelpfeat
from conftest import run
from fixtures import feature_file, toska_file

RECORDS = [
    (1, 1000, 4711, [101.5, 250.25]),
    (4, -7, 4712, [float("nan"), 0.0]),
    (255, 2**62, 2**31 - 1, [3.4e38, 1e-45]),
]


def test_records_columns_and_values(tmp_path):
    path = tmp_path / "f.trf"
    path.write_bytes(feature_file(RECORDS))
    frame = kelpfeat.read_features(path)
    assert list(frame.columns) == ["set", "channel", "tr_index", "time", "MedianFrequency_kHz", "PeakFrequency_kHz"]
    assert [str(t) for t in frame.dtypes] == ["int64", "uint8", "int32", "int64", "float32", "float32"]
    assert frame["set"].tolist() == [1, 2, 3]
    assert frame["channel"].tolist() == [1, 4, 255]
    assert frame["time"].tolist() == [1000, -7, 2**62]
    assert frame["tr_index"].tolist() == [4711, 4712, 2**31 - 1]
    np.testing.assert_array_equal(frame["MedianFrequency_kHz"].to_numpy(),
                                  np.float32([101.5, np.nan, 3.4e38]))
    np.testing.assert_array_equal(frame["PeakFrequency_kHz"].to_numpy(), np.float32([250.25, 0.0, 1e-45]))
    assert frame.attrs["codes"] == [90, 91] and frame.attrs["closed"] and frame.attrs["record_count"] == 3

    table = kelpfeat.read_features(path, as_numpy=True)
    assert table.dtype.names == tuple(frame.columns)
    for name in table.dtype.names:
        np.testing.assert_array_equal(table[name], frame[name].to_numpy())


def test_only_counted_records_and_empty_file(tmp_path):
    growing = tmp_path / "g.trf"
    growing.write_bytes(feature_file(RECORDS, counted=2, closed=False))
    assert kelpfeat.read_features(growing)["tr_index"].tolist() == [4711, 4712]
    empty = tmp_path / "e.trf"
    empty.write_bytes(feature_file([]))
    frame = kelpfeat.read_features(empty)
    assert len(frame) == 0 and "MedianFrequency_kHz" in frame.columns
    assert len(kelpfeat.read_features(empty, as_numpy=True)) == 0


def test_columns_follow_the_codes_of_the_header(tmp_path):
    path = tmp_path / "codes.trf"
    codes = (91, 94, 100, 102, 120)
    path.write_bytes(feature_file([(2, 5, 6, [1.0, 2.0, 3.0, 4.0, 5.0])], codes=codes))
    frame = kelpfeat.read_features(path)
    assert list(frame.columns)[4:] == ["PeakFrequency_kHz", "PartialPower1_pct", "RiseTime_us", "Counts",
                                       "Feature120"]
    assert frame.iloc[0, 4:].tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]
    assert [kelpfeat.feature_unit(c) for c in codes] == ["kHz", "%", "µs", "", ""]


def test_seconds_from_the_transient_file_beside(tmp_path):
    records = [(1, 10, 1, [1.0, 2.0]), (1, 25_000_000, 2, [1.0, 2.0])]
    (tmp_path / "run.trf").write_bytes(feature_file(records))
    assert "time_s" not in kelpfeat.read_features(tmp_path / "run.trf").columns
    # An 8 MHz clock: the run wrote 10 MHz ticks.
    (tmp_path / "run.tra").write_bytes(toska_file([dict()], samples_per_set=4, time_base=8_000_000))
    frame = kelpfeat.read_features(tmp_path / "run.trf")
    assert frame["time_s"].tolist() == [1e-6, 2.5] and frame.attrs["time_base"] == 10_000_000
    assert kelpfeat.read_features(tmp_path / "run.trf", time_base=5)["time_s"].tolist() == [2.0, 5_000_000.0]


def test_errors_carry_the_readers_texts(tmp_path):
    with pytest.raises(FileNotFoundError, match="File .*none.trf : File not found!"):
        kelpfeat.read_features(tmp_path / "none.trf")
    foreign = tmp_path / "foreign.trf"
    foreign.write_bytes(b"x" * 2000)
    with pytest.raises(ValueError, match="File .*foreign.trf : "):
        kelpfeat.read_features(foreign)
    short = tmp_path / "short.trf"
    short.write_bytes(feature_file(RECORDS, counted=3, closed=False)[:-20])
    with pytest.raises(ValueError, match="the header counts 3 records, but the file holds only 2"):
        kelpfeat.read_features(short)


def test_records_equal_the_command_line_csv(tmp_path, cli, tragen):
    tra = str(tmp_path / "gen.tra")
    run([tragen, "--flavour", "mira", "--sets", "300", "--samples", "1024", "--quiet", tra])
    run([cli, "extract", tra, "--offset", "-64", "--window", "512", "--fft", "1024", "--no-cutoff"])
    trf = str(tmp_path / "gen.trf")
    text = run([cli, "features", trf, "--csv", "--time-base", "5000000"]).stdout
    rows = list(csv.reader(io.StringIO(text)))
    frame = kelpfeat.read_features(trf)
    assert len(rows) - 1 == len(frame) == 300
    assert frame.attrs["time_base"] == 5_000_000
    columns = list(zip(*rows[1:]))
    assert [int(v) for v in columns[0]] == frame["channel"].tolist()
    assert [int(v) for v in columns[1]] == frame["time"].tolist()
    assert [float(v) for v in columns[2]] == frame["time_s"].tolist()
    assert [int(v) for v in columns[3]] == frame["tr_index"].tolist()
    for k, name in ((4, "MedianFrequency_kHz"), (5, "PeakFrequency_kHz")):
        np.testing.assert_array_equal(np.float32([float(v) for v in columns[k]]), frame[name].to_numpy())


def test_module_command_line(tmp_path):
    path = tmp_path / "f.trf"
    path.write_bytes(feature_file(RECORDS[:1]))
    python = [sys.executable, "-m", "kelpfeat"]
    out = run(python + ["features", str(path), "--csv"]).stdout.splitlines()
    assert out == ["set,channel,tr_index,time,MedianFrequency_kHz,PeakFrequency_kHz", "1,1,4711,1000,101.5,250.25"]
    tra = tmp_path / "t.tra"
    tra.write_bytes(toska_file([dict(tr_index=5)], samples_per_set=4))
    out = run(python + ["info", str(tra)]).stdout
    assert "Flavour: Toska" in out and "Sets: 1" in out and "First set: TR index 5" in out
    failed = subprocess.run(python + ["info", str(tmp_path / "no.tra")], capture_output=True, text=True)
    assert failed.returncode == 1 and "no.tra not found." in failed.stderr
