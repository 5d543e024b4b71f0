"""Transient data files (.tra) and feature files (.trf) of Orvane TR-Kelpfeat in Python.

The package reads through the program's own readers and runs the program's own extraction:

    TransientFile(path)        a transient data file; its sets with samples as numpy arrays
    read_features(path)        a feature file as a pandas DataFrame (or a numpy structured array)
    follow_features(path)      the new records of a feature file while a run writes it
    extract(tra, ...)          the extraction run of kelpfeat-cli extract; returns the feature file
    locate(tra, layout, ...)   the location run of kelpfeat-cli locate; the located events
    plot(path, view, output)   a view of kelpfeat-cli plot drawn into an image file

Errors: OSError (FileNotFoundError, PermissionError) when the system refuses a file, ValueError
when a file is damaged, foreign or lies in its header; the texts are those of the readers.
"""
import json
import numbers
import os
import shutil
import subprocess
import struct
import time as _time

import numpy as np

from . import _kelpfeat
from ._codes import FEATURE_CODES, column_name, feature_name, feature_unit
from ._kelpfeat import TransientSet

__all__ = [
    "TransientFile", "TransientSet", "read_features", "follow_features", "extract", "locate", "plot",
    "FEATURE_CODES", "feature_name", "feature_unit", "column_name",
]


class TransientFile(_kelpfeat.TransientFile):
    """A transient data file of either flavour (Mira or Toska), open for reading.

    Header values are properties (flavour, set_count, samples_per_set, sample_rate, time_base,
    page_size, ...). Sets count from 1 as in the file: f.set(1) is the first set. As a Python
    sequence the file counts from 0: len(f) sets, f[0] is set 1, f[-1] the last, and iterating
    gives every set in order. A file that is still written shows new sets after refresh().
    """

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self.set(i + 1) for i in range(*index.indices(len(self)))]
        index = int(index)
        count = len(self)
        if index < 0:
            index += count
        if not 0 <= index < count:
            raise IndexError("set index %d is outside 0 ... %d" % (index, count - 1))
        return self.set(index + 1)

    def __iter__(self):
        # Sets in order: blocks of consecutive sets are read at once while the walk goes on.
        self._sequential(True)
        try:
            for n in range(1, len(self) + 1):
                yield self.set(n)
        finally:
            if not self.closed:
                self._sequential(False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        if self.closed:
            return "<TransientFile %r (closed)>" % self.path
        return "<TransientFile %r: %s, %d sets of %d samples at %d Hz>" % (
            self.path, self.flavour, self.set_count, self.samples_per_set, self.sample_rate)


def _time_base(path, time_base):
    if time_base is not None:
        if not time_base > 0:
            raise ValueError("time_base must be a clock rate in Hz above 0")
        return float(time_base)
    return float(_kelpfeat.time_base_beside(path))


def _table(columns, time_base, as_numpy):
    """The columns of read_columns as a DataFrame or a structured array."""
    count = len(columns["time"])
    first = columns["first"]
    fields = [
        ("set", np.arange(first, first + count, dtype=np.int64)),
        ("channel", columns["channel"]),
        ("tr_index", columns["tr_index"]),
        ("time", columns["time"]),
    ]
    if time_base > 0:
        fields.append(("time_s", columns["time"] / time_base))
    names = []
    for code, values in zip(columns["codes"], columns["features"]):
        name = column_name(code)
        while name in names:  # a code twice in one file: keep both columns
            name += "_"
        names.append(name)
        fields.append((name, values))
    if as_numpy:
        table = np.empty(count, dtype=[(name, values.dtype) for name, values in fields])
        for name, values in fields:
            table[name] = values
        return table
    import pandas as pd

    frame = pd.DataFrame(dict(fields), copy=False)
    frame.attrs.update({
        "codes": list(columns["codes"]),
        "closed": columns["closed"],
        "record_count": columns["record_count"],
        "time_base": time_base if time_base > 0 else None,
    })
    return frame


def read_features(path, as_numpy=False, time_base=None):
    """The records of a feature file (.trf) that its header counts, also while a run writes it.

    Columns: set (the record's number, 1 ... record count: the set number when every set gave a
    record), channel, tr_index, time (ticks), time_s (seconds; only when the clock is known: the
    transient data file beside the feature file, or time_base in Hz), then one column per feature
    in the file's order, named by its code (MedianFrequency_kHz, PeakFrequency_kHz, ...).

    Returns a pandas DataFrame (attrs: codes, closed, record_count, time_base), or with
    as_numpy=True a numpy structured array with the same fields, without pandas.
    """
    path = os.fspath(path)
    columns = _kelpfeat.read_columns(path)
    return _table(columns, _time_base(path, time_base), as_numpy)


def _float_bits(values):
    return tuple(struct.pack("<f", v) for v in values)


def _record_key(channel, time, tr_index, features):
    return (int(channel), int(time), int(tr_index), _float_bits(features))


def follow_features(path, interval=0.25, as_numpy=False, time_base=None):
    """Yields the new records of a feature file as a run writes them, as tables like read_features.

    Waits for a file that is not there yet. When the file is started over (emptied and written
    anew, replaced, or its records no longer read as before), the reading starts over from the
    first record: that table has attrs["restarted"] True (DataFrames; attrs["generation"] counts
    the restarts). Ends after the last record of a file its writer has closed. interval: seconds
    between two looks at the file.
    """
    path = os.fspath(path)
    base = None
    read = 0
    generation = 0
    restarted = False
    identity = layout = None
    closed_before = False
    known = {}  # record number -> key, for the restart check
    while True:
        try:
            info = os.stat(path)
        except FileNotFoundError:
            if read:
                read, known, generation, restarted = 0, {}, generation + 1, True
            _time.sleep(interval)
            continue
        probe = sorted(known)
        try:
            columns = _kelpfeat.read_columns(path, first=read + 1, probe=probe)
        except ValueError:
            # A file being created or started over has no complete header for a moment.
            if info.st_size < 512:
                _time.sleep(interval)
                continue
            raise
        now = ((info.st_dev, info.st_ino), (columns["record_size"], tuple(columns["codes"])))
        if read:
            probed = columns["probe"]
            same = all(n in probed and _record_key(*probed[n]) == key for n, key in known.items())
            if (now[0] != identity or now[1] != layout or columns["record_count"] < read
                    or (closed_before and not columns["closed"]) or not same):
                read, known, generation, restarted = 0, {}, generation + 1, True
                closed_before = False
                continue
        identity, layout = now
        if base is None:
            base = _time_base(path, time_base)
        count = len(columns["time"])
        if count:
            table = _table(columns, base, as_numpy)
            if not as_numpy:
                table.attrs["generation"] = generation
                table.attrs["restarted"] = restarted
            for i in {0, count - 1}:
                known[read + 1 + i] = _record_key(columns["channel"][i], columns["time"][i], columns["tr_index"][i],
                                                  [values[i] for values in columns["features"]])
            known = {n: known[n] for n in (min(known), max(known))}
            read += count
            restarted = False
            yield table
        if columns["closed"] and read >= columns["record_count"]:
            return
        closed_before = columns["closed"]
        _time.sleep(interval)


def extract(tra, trf=None, offset=0, window=256, fft=256, cutoff=None, threads=None, progress=None,
            follow=False, features=None, bands=None, threshold=None):
    """Runs the extraction of kelpfeat-cli extract on a transient data file; returns the feature file's path.

    offset: first window sample relative to the trigger sample (-4096 ... 4096); window: samples
    in the window (8 ... 4096); fft: FFT length (up to 4096, raised to the window and to a power
    of two); cutoff: None (off), an absolute limit in microvolts, or (microvolts, percent of the
    spectrum's maximum); threads: None for one per core, or 1 ... 256; trf: the feature file,
    by default FILE.trf beside FILE.tra.

    features: the features of each record, as kelpfeat-cli extract --features takes them: a text
    "median,peak,centroid" or a sequence of codes and names ([90, 91, "pp1-4"]); None: median and
    peak. bands: the four bands of the partial powers in kHz, "0-150,150-300,300-450,450-1000" or
    four (lower, upper) pairs. threshold: the hit threshold in mV of energy, rise time, duration
    and counts (default 0.1). A choice a run cannot write raises ValueError before the feature
    file is touched.

    progress, when given, is called as progress(sets_processed, sets_total) at the run's progress
    interval (250 ms); returning False stops the run. follow=True waits for more sets after the
    last one, as kelpfeat-cli extract --follow, until stopped.

    The interpreter lock is released while the run goes on. Ctrl+C (KeyboardInterrupt) or an
    exception of progress stops the run; the feature file is closed complete with the records
    written so far, and then the exception is raised. The run's errors raise OSError or ValueError
    with their texts.
    """
    return _kelpfeat.extract(tra, trf, offset, window, fft, cutoff, threads, progress, follow, features, bands,
                             threshold)


def _path_list(tra):
    """The transient data files of a call: one path, or a sequence of them."""
    if isinstance(tra, (str, bytes, os.PathLike)):
        return [tra]
    try:
        files = list(tra)
    except TypeError:
        raise TypeError("tra must be a path or a sequence of paths, not %r" % (tra,)) from None
    if not files:
        raise ValueError("tra: no transient data file given")
    for file in files:
        if not isinstance(file, (str, bytes, os.PathLike)):
            raise TypeError("tra: %r is not a path" % (file,))
    return files


def _json_value(value):
    # Values of numpy (a layout built from arrays or a DataFrame) as the JSON's plain numbers.
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, np.ndarray):
        return value.tolist()
    raise TypeError("layout: %r cannot stand in a layout" % (value,))


def _whole_number(name, value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be a whole number or None, not %r" % (name, value))
    return int(value)


def _real_number(name, value):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number or None, not %r" % (name, value))
    return float(value)


def _events_frame(found, several):
    import pandas as pd

    unit = found["unit"]
    columns = {}
    if several:
        columns["file"] = np.array(found["files"], dtype=object)[found["file"]]
    columns["event"] = found["event"]
    columns["time_s"] = found["time_s"]
    for axis, name in enumerate(found["axes"]):
        columns["%s_%s" % (name, unit)] = found["position"][:, axis]
    columns["residual_" + unit] = found["residual"]
    columns["hits"] = found["hits"]
    columns["channels"] = found["channels"]
    columns["sets"] = found["sets"]
    columns["amplitude_dB"] = found["amplitude_dB"]
    frame = pd.DataFrame(columns)
    frame.attrs.update({
        "summary": found["summary"],
        "layout": json.loads(found["layout"]),
        "event_window_s": found["event_window_s"],
    })
    return frame


def locate(tra, layout, pick="aic", threshold=None, event_window=None, min_hits=None, threads=None):
    """Runs the location of kelpfeat-cli locate over transient data files; returns the located events.

    tra: a transient data file (str, bytes, os.PathLike) or a sequence of them, located with one
    run: the summary adds up over the files, event numbers count within each file. layout: the
    sensor layout, a JSON file's path or a dict of the same shape ({"type": "planar", "unit": "mm",
    "velocity": 5000, "sensors": [{"channel": 1, "x": 50, "y": 50}, ...]}).

    pick: "aic" (default), "threshold" or "trigger", the arrival of each hit; threshold: in mV,
    needed by pick="threshold" and refused with another pick. event_window: in µs, the span after
    an event's first arrival in which other channels' hits join it; None: 1.2 times the largest
    sensor distance over the velocity. min_hits: hits an event needs to be located; None: the
    layout's minimum (linear 2, planar 3, 3d 4), a smaller value is refused. threads: None for one
    per core, or 1 ... 256.

    Returns a pandas DataFrame with a row per located event and the columns of
    kelpfeat-cli locate --csv: event, time_s, the coordinates of the layout's axes and the residual
    in its unit (x_mm, y_mm, z_mm, residual_mm; x_m ... for "m"), hits (the event's), channels
    and sets (lists of ints, in order of arrival; the CSV separates them by spaces), amplitude_dB
    (the first hit's peak); with more than one file first a column file. attrs["summary"] holds
    the run's counts (hits, hits_left_out, pick_fallbacks, events, located, too_few_hits,
    no_solution, median_residual), attrs["layout"] the layout as parsed (a dict) and
    attrs["event_window_s"] the event window used.

    Values a run cannot use raise ValueError naming the value; the layout's mistakes carry the
    parser's message ("<dict>: sensors[2].y: ..." for a dict). The files raise as extract does:
    FileNotFoundError for a missing one, ValueError for a foreign or damaged one. The interpreter
    lock is released while the run goes on; Ctrl+C stops it and raises KeyboardInterrupt.
    """
    files = _path_list(tra)
    if isinstance(layout, dict):
        layout_text, is_json = json.dumps(layout, default=_json_value), True
    else:
        layout_text, is_json = os.fsdecode(layout), False
    if not isinstance(pick, str):
        raise TypeError("pick must be a text, not %r" % (pick,))
    found = _kelpfeat.locate(files, layout_text, is_json, pick, _real_number("threshold", threshold),
                             _real_number("event_window", event_window), _whole_number("min_hits", min_hits),
                             _whole_number("threads", threads))
    return _events_frame(found, len(files) > 1)


PLOT_VIEWS = ("time", "correlation", "distribution", "bvalue", "cumulative", "location")


def _plot_program():
    # The command-line program draws: its diagrams need Qt's widgets, which must not start inside
    # an interpreter that may run a Qt application of its own.
    program = os.environ.get("KF_CLI") or shutil.which("kelpfeat-cli")
    if not program:
        raise FileNotFoundError("kelpfeat-cli was not found on PATH (or in KF_CLI); kelpfeat.plot runs it")
    return program


def _feature_argument(name, value):
    if isinstance(value, bool) or not isinstance(value, (numbers.Integral, str)):
        raise TypeError("%s must be a feature code or name, not %s" % (name, type(value).__name__))
    return str(int(value)) if isinstance(value, numbers.Integral) else value


def plot(path, view, output, feature=None, against=None, b_range=None, b_hits=None, quantity=None,
         per_channel=False, channels=None, size=None, dpi=None, layout=None, colour=None, max_residual=None):
    """Draws a view of a feature file into an image file, as kelpfeat-cli plot does; returns output.

    path: the feature file (.trf), or the transient data file whose feature file lies beside it.
    view: "time", "correlation", "distribution", "bvalue", "cumulative" or "location" (of a
    transient data file on the sensor layout file layout, coloured by colour "amplitude" or
    "time", only events with a residual up to max_residual). output: a .png, .jpg
    or .bmp file name. feature, against: codes or names ("amplitude"); b_range: FROM or (FROM, TO)
    in dB; b_hits: hits per b-value over time; quantity: "hits", "energy" or "counts";
    per_channel: one cumulative curve per channel; channels: "1-4,7" or a list of channels;
    size: (width, height) in pixels; dpi: the resolution. Wrong options raise ValueError or
    TypeError and nothing is written; a file that cannot be read or written raises OSError.
    """
    if view not in PLOT_VIEWS:
        raise ValueError("view must be one of %s, not %r" % (", ".join(PLOT_VIEWS), view))
    target = os.fspath(output)
    args = [_plot_program(), "plot"]
    source = os.fsdecode(os.fspath(path))
    # A name that begins with a dash is a file, not an option.
    args += ["./" + source if source.startswith("-") else source, "--view", view,
             "-o", "./" + os.fsdecode(target) if os.fsdecode(target).startswith("-") else os.fsdecode(target)]
    if feature is not None:
        args += ["--feature", _feature_argument("feature", feature)]
    if against is not None:
        args += ["--against", _feature_argument("against", against)]
    if b_range is not None:
        ends = list(b_range) if isinstance(b_range, (tuple, list)) else [b_range]
        if not 1 <= len(ends) <= 2 or not all(isinstance(e, numbers.Real) and not isinstance(e, bool) for e in ends):
            raise TypeError("b_range must be FROM or (FROM, TO) in dB")
        if len(ends) == 2 and float(ends[1]) == float("inf"):
            ends.pop()  # no upper end: the open range
        args += ["--b-range", ":".join(repr(float(e)) for e in ends)]
    if b_hits is not None:
        args += ["--b-hits", str(_whole_number("b_hits", b_hits))]
    if quantity is not None:
        if not isinstance(quantity, str):
            raise TypeError("quantity must be \"hits\", \"energy\" or \"counts\", not %r" % (quantity,))
        args += ["--quantity", quantity]
    if per_channel:
        args.append("--per-channel")
    if channels is not None:
        if isinstance(channels, str):
            text = channels
        else:
            text = ",".join(str(_whole_number("channels", c)) for c in channels)
        args += ["--channels", text]
    if size is not None:
        width, height = size
        args += ["--size", "%dx%d" % (_whole_number("size", width), _whole_number("size", height))]
    if dpi is not None:
        args += ["--dpi", str(_whole_number("dpi", dpi))]
    if layout is not None:
        name = os.fsdecode(os.fspath(layout))
        args += ["--layout", "./" + name if name.startswith("-") else name]
    if colour is not None:
        if not isinstance(colour, str):
            raise TypeError("colour must be \"amplitude\" or \"time\", not %r" % (colour,))
        args += ["--colour", colour]
    if max_residual is not None:
        args += ["--max-residual", repr(_real_number("max_residual", max_residual))]
    for a in args:
        if "\0" in a:
            raise ValueError("arguments of plot must not hold NUL characters")
    done = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True)
    message = done.stderr.decode("utf-8", "replace").strip().splitlines()
    message = message[0] if message else "kelpfeat-cli plot failed with status %d" % done.returncode
    if message.startswith("kelpfeat-cli plot: "):
        message = message[len("kelpfeat-cli plot: "):]
    if done.returncode == 2:
        raise ValueError(message)
    if done.returncode != 0:
        raise OSError(message)
    return output
