"""kelpfeat.locate: the location run of kelpfeat-cli locate, its table, its counts and its errors."""
import io
import json
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pandas as pd
import pytest

import kelpfeat
from conftest import HANG_BOUND, run
from fixtures import toska_file

PLATE = {"type": "planar", "unit": "mm", "velocity": 5000,
         "sensors": [{"channel": 1, "x": 0, "y": 0}, {"channel": 2, "x": 400, "y": 0},
                     {"channel": 3, "x": 400, "y": 200}, {"channel": 4, "x": 0, "y": 200}]}
SOURCES = 80
SUMMARY_KEYS = ["hits", "hits_left_out", "pick_fallbacks", "events", "located", "too_few_hits", "no_solution",
                "median_residual"]


def generate(tragen, folder, name, seed):
    layout = folder / "plate.json"
    layout.write_text(json.dumps(PLATE))
    tra, truth = folder / (name + ".tra"), folder / (name + ".csv")
    run([tragen, "--layout", str(layout), "--sources", str(SOURCES), "--truth", str(truth), "--seed", str(seed),
         "--quiet", str(tra)])
    return str(tra), str(truth)


@pytest.fixture(scope="module")
def plate(tmp_path_factory, tragen):
    folder = tmp_path_factory.mktemp("plate")
    first, truth = generate(tragen, folder, "first", 1)
    second, _ = generate(tragen, folder, "second", 2)
    return dict(layout=str(folder / "plate.json"), tra=first, truth=truth, second=second)


def cli_events(cli, files, layout, options):
    done = run([cli, "locate", *files, "--layout", layout, "--csv", *options])
    return pd.read_csv(io.StringIO(done.stdout), dtype={"channels": str, "sets": str, "file": str})


def cli_summary(cli, files, layout, options):
    """The counts that kelpfeat-cli locate prints without --csv, by the names of attrs["summary"]."""
    out = run([cli, "locate", *files, "--layout", layout, *options], env=dict(os.environ, LC_ALL="C")).stdout
    count = lambda label: int(re.search(r"^%s: (\d+)" % re.escape(label), out, re.M).group(1))
    not_located = re.search(r"^Not located: \d+ \((\d+) with too few hits, (\d+) without a solution\)", out, re.M)
    median = re.search(r"^Median residual: (\S+)", out, re.M).group(1)
    return dict(hits=count("Hits"), hits_left_out=count("Hits left out (channel not in the layout)"),
                pick_fallbacks=count("Picks that fell back to the trigger time"), events=count("Events"),
                located=count("Located"), too_few_hits=int(not_located.group(1)),
                no_solution=int(not_located.group(2)), median_residual=0.0 if median == "none" else float(median))


# Half the last printed digit of the CSV's numbers (time to the nanosecond, coordinates to the
# micrometre, amplitude to a hundredth of a dB), with room for the rounding of the text.
TOLERANCE = {"time_s": 0.51e-9, "x_mm": 0.51e-4, "y_mm": 0.51e-4, "z_mm": 0.51e-4, "residual_mm": 0.51e-4,
             "amplitude_dB": 0.0051}


def assert_same_events(ours, theirs):
    assert list(ours.columns) == list(theirs.columns)
    assert len(ours) == len(theirs) > 0
    for name in ours.columns:
        if name in ("channels", "sets"):
            assert all(isinstance(v, int) for row in ours[name] for v in row)
            assert [" ".join(map(str, row)) for row in ours[name]] == list(theirs[name]), name
        elif name == "file" or np.issubdtype(ours[name].dtype, np.integer):
            assert list(ours[name]) == list(theirs[name]), name
        else:
            np.testing.assert_allclose(ours[name], theirs[name], rtol=0, atol=TOLERANCE[name], err_msg=name)


@pytest.mark.parametrize("layout_form,arguments,options", [
    ("dict", dict(), []),
    ("path", dict(pick="threshold", threshold=2.0), ["--pick", "threshold", "--threshold", "2"]),
    ("dict", dict(pick="trigger", event_window=150, min_hits=4, threads=1),
     ["--pick", "trigger", "--event-window", "150", "--min-hits", "4", "--threads", "1"]),
])
def test_same_events_as_the_command_line(cli, plate, layout_form, arguments, options):
    layout = PLATE if layout_form == "dict" else plate["layout"]
    ours = kelpfeat.locate(plate["tra"], layout, **arguments)
    assert_same_events(ours, cli_events(cli, [plate["tra"]], plate["layout"], options))
    summary = ours.attrs["summary"]
    assert list(summary) == SUMMARY_KEYS
    theirs = cli_summary(cli, [plate["tra"]], plate["layout"], options)
    # The command line prints the median to three digits.
    assert summary["median_residual"] == pytest.approx(theirs.pop("median_residual"), rel=5e-3)
    assert {key: summary[key] for key in theirs} == theirs
    assert summary["located"] == len(ours)


def test_several_files_add_up(cli, plate):
    files = [plate["tra"], plate["second"]]
    both = kelpfeat.locate(files, plate["layout"])
    assert_same_events(both, cli_events(cli, files, plate["layout"], []))
    alone = [kelpfeat.locate(f, PLATE) for f in files]
    assert list(both["file"].unique()) == files
    # Event numbers count within each file; the rows are those of each file alone.
    for file, single in zip(files, alone):
        rows = both[both["file"] == file].drop(columns="file").reset_index(drop=True)
        pd.testing.assert_frame_equal(rows, single, check_exact=True)
    for key in SUMMARY_KEYS[:-1]:
        assert both.attrs["summary"][key] == sum(single.attrs["summary"][key] for single in alone), key


def test_events_lie_where_the_sources_were(plate):
    # The generator wrote where each source was; the event of a source starts with its first
    # arrival, within one travel time across the plate after the source's own time.
    events = kelpfeat.locate(plate["tra"], PLATE)
    truth = pd.read_csv(plate["truth"])
    span = np.hypot(400, 200) / 5e6
    source = np.searchsorted(truth["time_s"].to_numpy(), events["time_s"].to_numpy()) - 1
    assert (source >= 0).all()
    assert (events["time_s"].to_numpy() - truth["time_s"].to_numpy()[source] <= span).all()
    miss = np.hypot(events["x_mm"].to_numpy() - truth["x_mm"].to_numpy()[source],
                    events["y_mm"].to_numpy() - truth["y_mm"].to_numpy()[source])
    assert len(events) >= 0.9 * SOURCES
    assert np.median(miss) < 5.0


def sensors(*positions):
    return [dict(channel=n, **p) for n, p in enumerate(positions, start=1)]


@pytest.mark.parametrize("layout,axes", [
    (dict(type="linear", unit="m", velocity=5000, sensors=sensors(dict(x=0), dict(x=0.4))), ["x_m"]),
    (dict(PLATE, unit="m", sensors=sensors(dict(x=0, y=0), dict(x=0.4, y=0), dict(x=0.4, y=0.2), dict(x=0, y=0.2))),
     ["x_m", "y_m"]),
    (dict(type="3d", unit="mm", velocity=5000,
          sensors=sensors(dict(x=0, y=0, z=0), dict(x=400, y=0, z=0), dict(x=400, y=200, z=0),
                          dict(x=0, y=200, z=100))), ["x_mm", "y_mm", "z_mm"]),
])
def test_columns_follow_the_layouts_axes_and_unit(plate, layout, axes):
    events = kelpfeat.locate(plate["tra"], layout)
    assert list(events.columns) == ["event", "time_s"] + axes + ["residual_" + axes[0][2:], "hits", "channels",
                                                                  "sets", "amplitude_dB"]
    assert events["event"].dtype == np.int64 and events["event"].is_monotonic_increasing
    assert events.attrs["layout"]["type"] == layout["type"]
    # Hits of channels without a sensor (3 and 4 on the line) are counted, never part of an event.
    channels = {s["channel"] for s in layout["sensors"]}
    with kelpfeat.TransientFile(plate["tra"]) as f:
        outside = sum(s.channel not in channels for s in f)
    assert events.attrs["summary"]["hits_left_out"] == outside
    assert all(set(row) <= channels for row in events["channels"])


@pytest.mark.parametrize("pick,fallbacks", [("aic", 2), ("trigger", 0)])
def test_events_not_located_are_only_counted(tmp_path, pick, fallbacks):
    # Channels 1 and 2 hit 10 µs apart, channel 9 has no sensor: one event of two hits, too few
    # for a plane. Sets without pretrigger are too short for the AIC: each falls back.
    path = tmp_path / "two.tra"
    path.write_bytes(toska_file([dict(channel=1, time=0, tr_index=1, samples=[100] * 64),
                                 dict(channel=2, time=100, tr_index=2, samples=[100] * 64),
                                 dict(channel=9, time=200, tr_index=3, samples=[100] * 64)]))
    events = kelpfeat.locate(path, PLATE, pick=pick)
    assert len(events) == 0
    assert list(events.columns) == ["event", "time_s", "x_mm", "y_mm", "residual_mm", "hits", "channels", "sets",
                                    "amplitude_dB"]
    assert events.attrs["summary"] == dict(hits=3, hits_left_out=1, pick_fallbacks=fallbacks, events=1, located=0,
                                           too_few_hits=1, no_solution=0, median_residual=0.0)


@pytest.mark.parametrize("arguments,error,text", [
    (dict(layout=dict(PLATE, sensors=sensors(dict(x=0, y=0), dict(x=400, y=0), dict(x=400, y="5O")))),
     ValueError, r'<dict>: sensors\[2\]\.y: "5O" is not a number'),
    (dict(layout=dict(PLATE, unit="inch")), ValueError, r'<dict>: unit: "inch" is not a unit'),
    (dict(layout="missing.json"), ValueError, "missing.json: layout file not found"),
    (dict(pick="aicc"), ValueError, 'pick: "aicc" is not a pick method'),
    (dict(pick="threshold"), ValueError, "threshold: the threshold pick needs a threshold"),
    (dict(pick="threshold", threshold=-0.5), ValueError, "threshold: -0.5 is not a threshold"),
    (dict(event_window=0), ValueError, "event_window: 0 is not a time"),
    (dict(event_window=float("nan")), ValueError, "event_window: nan is not a time"),
    (dict(pick="aic", threshold=0.1), ValueError, 'threshold: 0.1 is for pick "threshold", not "aic"'),
    (dict(min_hits=2), ValueError, "min_hits: 2 is below the 3 hits that a planar location needs"),
    (dict(min_hits=0), ValueError, "min_hits: 0 is below the 3 hits"),
    (dict(min_hits=5), ValueError, "min_hits: 5 is more than the 4 sensors"),
    (dict(threads=0), ValueError, "threads must be a whole number from 1 to 256, not 0"),
    (dict(threshold="0.1"), TypeError, "threshold must be a number"),
    (dict(min_hits=3.5), TypeError, "min_hits must be a whole number"),
    (dict(tra=[]), ValueError, "tra: no transient data file given"),
])
def test_values_a_run_cannot_use(tmp_path, monkeypatch, arguments, error, text):
    monkeypatch.chdir(tmp_path)
    call = dict(tra=tmp_path / "never-read.tra", layout=PLATE)
    call.update(arguments)
    with pytest.raises(error, match=text):
        kelpfeat.locate(**call)


def test_files_raise_as_extract_does(tmp_path, plate):
    foreign = tmp_path / "notes.tra"
    foreign.write_bytes(b"not transient data\n" * 100)
    # The header counts three sets, the file holds two.
    cut = tmp_path / "cut.tra"
    cut.write_bytes(toska_file([dict(tr_index=n, samples=[n] * 64) for n in (1, 2, 3)], samples_per_set=512)[:-600])
    for tra, error, text in [
        (tmp_path / "none.tra", FileNotFoundError, "none.tra not found."),
        ([plate["tra"], tmp_path / "none.tra"], FileNotFoundError, "none.tra not found."),
        (foreign, ValueError, "notes.tra is not a valid transient data file."),
        (cut, ValueError, "Error reading file .*cut.tra at set 3"),
    ]:
        with pytest.raises(error, match=text):
            kelpfeat.locate(tra, PLATE)
        with pytest.raises(error, match=text):
            kelpfeat.extract(tra if not isinstance(tra, list) else tra[1], trf=tmp_path / "x.trf")


def test_interpreter_lock_is_released_during_the_run(plate, monkeypatch):
    # With a switch interval far beyond the test, the other thread gets the lock only when this
    # one gives it up: inside the run, or later (making the DataFrame may give it up, so the run
    # counts as over once the columns are back). The file twenty times over leaves the other
    # thread time to wake however busy the machine is.
    go = threading.Event()
    inside = [False]
    seen = []
    make_frame = kelpfeat._events_frame

    def run_over(found, several):
        inside[0] = False
        return make_frame(found, several)

    monkeypatch.setattr(kelpfeat, "_events_frame", run_over)
    worker = threading.Thread(target=lambda: (go.wait(HANG_BOUND), seen.append(inside[0])))
    interval = sys.getswitchinterval()
    worker.start()
    sys.setswitchinterval(HANG_BOUND)
    try:
        inside[0] = True
        go.set()
        kelpfeat.locate([plate["tra"]] * 20, PLATE, threads=1)
    finally:
        sys.setswitchinterval(interval)
        go.set()
        worker.join(HANG_BOUND)
    assert seen == [True]


def test_the_plot_of_the_docs_runs(tmp_path, plate):
    # The worked example of docs/python.md, on the generated plate instead of /data.
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md"), encoding="utf-8") as f:
        docs = f.read()
    section = docs[docs.index("## Worked example: events on a plate"):]
    code = section[section.index("```python\n") + 10:section.index("```\n", section.index("```python\n") + 10)]
    figure = tmp_path / "events.png"
    for old, new in [("/data/plate.tra", plate["tra"]), ("/data/plate.json", plate["layout"]),
                     ("/tmp/events.png", str(figure))]:
        assert old in code
        code = code.replace(old, new)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=HANG_BOUND,
                          cwd=tmp_path, env=dict(os.environ, MPLBACKEND="Agg"))
    assert done.returncode == 0, done.stderr
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
