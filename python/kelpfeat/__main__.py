"""python3 -m kelpfeat info FILE.tra | features FILE.trf [--csv]: the package's calls on the command line."""
import argparse
import sys

import numpy as np

from . import TransientFile, read_features


def _info(args):
    with TransientFile(args.file) as f:
        print("File: %s" % f.path)
        print("Flavour: %s" % f.flavour)
        print("Sets: %d" % f.set_count)
        print("Samples per set: %d" % f.samples_per_set)
        print("Page size: %d bytes" % f.page_size)
        print("Sample rate: %d Hz" % f.sample_rate)
        print("Time base: %d Hz" % f.time_base)
        for label, n in (("First set", 1), ("Last set", f.set_count)):
            if n < 1:
                print("%s: none" % label)
                continue
            s = f.set(n)
            print("%s: TR index %d, channel %d, time %s" % (label, s.tr_index, s.channel, s.time_text))
    return 0


def _features(args):
    table = read_features(args.file, as_numpy=True, time_base=args.time_base)
    if args.csv:
        names = table.dtype.names
        print(",".join(names))
        for row in table:
            print(",".join(repr(float(v)) if isinstance(v, np.floating) else str(v) for v in row))
        return 0
    codes = [n for n in table.dtype.names if n not in ("set", "channel", "tr_index", "time", "time_s")]
    print("File: %s" % args.file)
    print("Records: %d" % len(table))
    if len(table):
        channels = np.unique(table["channel"])
        print("Channels: %s" % ", ".join(str(int(c)) for c in channels))
        print("Time [ticks]: first %d, last %d" % (table["time"][0], table["time"][-1]))
        if "time_s" in table.dtype.names:
            print("Time [s]: first %r, last %r" % (float(table["time_s"][0]), float(table["time_s"][-1])))
    for name in codes:
        values = table[name]
        values = values[~np.isnan(values)]
        if len(values):
            print("%s: min %r, mean %r, max %r" % (name, float(values.min()), float(np.float32(values.mean())),
                                                  float(values.max())))
        else:
            print("%s: no values" % name)
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m kelpfeat",
                                     description="Transient data files and feature files of Orvane TR-Kelpfeat.")
    commands = parser.add_subparsers(dest="command", required=True)
    info = commands.add_parser("info", help="header values of a transient data file")
    info.add_argument("file")
    features = commands.add_parser("features", help="summary or CSV of a feature file")
    features.add_argument("file")
    features.add_argument("--csv", action="store_true", help="one line per record")
    features.add_argument("--time-base", type=float, default=None, metavar="HZ",
                          help="clock of the time stamps (default: the transient data file beside it)")
    args = parser.parse_args(argv)
    try:
        return _info(args) if args.command == "info" else _features(args)
    except BrokenPipeError:
        return 1
    except (OSError, ValueError) as error:
        print("python3 -m kelpfeat %s: %s" % (args.command, error), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
