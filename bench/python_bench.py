"""Speed of the Python package beside plain numpy and the programs, on files it generates.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_bench.py BUILD [--folder DIR] [--sets N]

1. A feature file of 1,000,000 records into a DataFrame (and a structured array) beside
   numpy.fromfile of the same bytes, raw and as a structured record type (the decoding a numpy
   user would write). The package should take at most 1.5 times the structured fromfile.
2. Every sample of a 200,000-set file (--sets) into numpy through TransientFile beside the C++
   reader reading the same sets and samples (bench/extract_readfloor with the whole set as its
   window), both from the page cache.
3. kelpfeat.extract beside kelpfeat-cli extract on the same file with the same options.

Each figure is the best of several runs (wall clock). Run it when the machine is otherwise idle.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import kelpfeat

RECORD = np.dtype({"names": ["channel", "time", "tr_index", "median", "peak"],
                   "formats": ["u1", "<i8", "<i4", "<f4", "<f4"],
                   "offsets": [0, 2, 10, 18, 22], "itemsize": 82})


def best(function, repeat=5, clock=time.perf_counter):
    times = []
    for _ in range(repeat):
        began = clock()
        function()
        times.append(clock() - began)
    return min(times)


def feature_file(path, count):
    slots = np.zeros(count + 1, dtype=RECORD)
    n = np.arange(1, count + 1)
    slots["channel"][1:] = n % 4 + 1
    slots["time"][1:] = n * 50_000
    slots["tr_index"][1:] = n
    slots["median"][1:] = (n % 400).astype(np.float32) + 0.5
    slots["peak"][1:] = (n % 300).astype(np.float32) + 0.25
    header = bytearray(512)
    header[0:42] = b"Orvane Transient Recorder Feature File\r\n\x1a\x00"
    header[128:134] = (256).to_bytes(2, "little") + (26).to_bytes(2, "little") + bytes([2, 1])
    header[134:136] = bytes([90, 91])
    header[150:158] = int(count).to_bytes(4, "little") + int(count).to_bytes(4, "little")
    with open(path, "wb") as out:
        out.write(header)
        out.write(slots.tobytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--folder", default=None)
    parser.add_argument("--sets", type=int, default=200_000)
    parser.add_argument("--extract-sets", type=int, default=40_000)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cli = os.path.join(build, "cli", "kelpfeat-cli")
    tragen = os.path.join(build, "tools", "tragen", "tragen")
    readfloor = os.path.join(build, "bench", "extract_readfloor")
    folder = tempfile.mkdtemp(prefix="kf-pybench-", dir=args.folder)
    os.environ.setdefault("XDG_CONFIG_HOME", os.path.join(folder, "config"))
    os.environ.setdefault("XDG_RUNTIME_DIR", os.path.join(folder, "run"))
    os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    try:
        # 1. Feature file of 1,000,000 records.
        trf = os.path.join(folder, "million.trf")
        feature_file(trf, 1_000_000)
        raw = best(lambda: np.fromfile(trf, dtype=np.uint8), 15)
        structured = best(lambda: np.fromfile(trf, dtype=RECORD, offset=512 + 82)[:1_000_000], 15)
        frame = best(lambda: kelpfeat.read_features(trf), 15)
        table = best(lambda: kelpfeat.read_features(trf, as_numpy=True), 15)
        print("1,000,000 records (%.0f MB): numpy.fromfile bytes %.3f s, records %.3f s; "
              "read_features DataFrame %.3f s (%.2fx the records), as_numpy %.3f s (%.2fx)"
              % (os.path.getsize(trf) / 1e6, raw, structured, frame, frame / structured, table, table / structured))
        # Processor time of the process: steadier than the wall clock on a shared machine.
        structured_cpu = best(lambda: np.fromfile(trf, dtype=RECORD, offset=512 + 82)[:1_000_000], 15, time.process_time)
        frame_cpu = best(lambda: kelpfeat.read_features(trf), 15, time.process_time)
        print("  processor time: numpy.fromfile records %.3f s, read_features DataFrame %.3f s (%.2fx)"
              % (structured_cpu, frame_cpu, frame_cpu / structured_cpu))

        # 2. Every sample of many sets.
        tra = os.path.join(folder, "many.tra")
        subprocess.run([tragen, "--sets", str(args.sets), "--samples", "1024", "--pretrigger", "256",
                        "--quiet", tra], check=True)

        def all_samples():
            total = 0
            for s in kelpfeat.TransientFile(tra):
                total += s.raw.size
            assert total == args.sets * 1024

        package = best(all_samples, 3)
        reader = float("nan")
        if os.access(readfloor, os.X_OK):
            reader = best(lambda: subprocess.run([readfloor, tra, "-256", "1024"], check=True,
                                                 stdout=subprocess.DEVNULL), 3)
        print("%d sets of 1024 samples (%.0f MB): TransientFile %.3f s (%.0f sets/s), C++ reader %.3f s "
              "(%.2fx)" % (args.sets, os.path.getsize(tra) / 1e6, package, args.sets / package, reader,
                           package / reader))

        # 3. The run from Python beside the command line.
        ex = os.path.join(folder, "run.tra")
        subprocess.run([tragen, "--sets", str(args.extract_sets), "--samples", "2048", "--quiet", ex], check=True)
        options = dict(offset=0, window=256, fft=256)
        by_cli = best(lambda: subprocess.run([cli, "extract", ex, "--offset", "0", "--window", "256", "--fft", "256",
                                              "--no-cutoff"], check=True, stderr=subprocess.DEVNULL), 3)
        by_python = best(lambda: kelpfeat.extract(ex, **options), 3)
        print("extract %d sets 256/256: kelpfeat-cli %.3f s, kelpfeat.extract %.3f s (%.2fx)"
              % (args.extract_sets, by_cli, by_python, by_python / by_cli))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("load average %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    sys.exit(main())
