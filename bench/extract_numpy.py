"""The two features of every set the way a capable numpy user would compute them: the file
memory-mapped, whole blocks of sets at a time, the windows taken as one slice when every set of
the block has the same pretrigger (gathered otherwise), float32 wherever it is as precise, one
rfft over the block. Prints the number of sets and the seconds; with a feature file, also how
many records agree with it.

    extract_numpy.py FILE.tra OFFSET WINDOW FFT [FILE.trf]

What was tried (40,000 sets of 2,048 samples, processor time on a loaded 2-core machine):
slicing the windows instead of take_along_axis and leaving out the scale (without a cut-off it
multiplies a whole spectrum and moves neither the peak nor the median bin) halve the time;
blocks of about 2 MB of spectrum beat blocks of 8,192 sets at 1024 points (1.0 s against
1.4 s) and tie at 256; the magnitude of the complex128 transform beats turning it into
complex64 first (0.36 s against 0.45 s) and np.hypot (0.42 s); numpy's rfft works in double
whatever the input type. Threads: the same transforms ran ten times faster in a worker thread
than in the main thread, whose large temporaries glibc maps and unmaps for every block.
"""
import concurrent.futures
import os
import sys
import threading
import time

import numpy as np


def main():
    path, offset, window, nfft = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    began = time.perf_counter()
    raw = np.memmap(path, dtype=np.uint8, mode="r")
    header = np.asarray(raw[:1024])
    u16 = lambda at: int(header[at:at + 2].view("<u2")[0])
    i32 = lambda at: int(header[at:at + 4].view("<i4")[0])
    first = u16(322) + u16(324)
    count, rate, page = i32(332), i32(356), i32(364)
    record = 128 + page
    sets = np.ndarray((count, record), dtype=np.uint8, buffer=raw, offset=first)
    samples = np.ndarray((count, page // 2), dtype="<i2", buffer=raw, offset=first + 128, strides=(record, 2))

    k = np.arange(window)
    c = window // 2
    hamming = (0.54 + 0.46 * np.cos(2 * np.pi * (k + 1 - c) / window)).astype(np.float32)
    half = nfft // 2
    df = rate / 2000 / half
    median = np.empty(count, np.float32)
    peak = np.empty(count, np.float32)
    # About 2 MB of spectrum per block keeps the transform in the caches.
    block = int(os.environ.get("KF_NUMPY_BLOCK", max(64, (1 << 21) // (16 * half))))
    local = threading.local()

    def features(i):
        j = min(i + block, count)
        n = j - i
        if not hasattr(local, "x"):
            local.x = np.empty((block, window), np.float32)
        x = local.x[:n]
        pretrigger = np.ascontiguousarray(sets[i:j, 20:24]).view("<i4").ravel()
        p0 = int(pretrigger[0])
        if np.all(pretrigger == p0):
            np.multiply(samples[i:j, p0 + offset:p0 + offset + window], hamming, out=x, casting="unsafe")
        else:
            index = (pretrigger + offset)[:, None] + k
            np.multiply(np.take_along_axis(samples[i:j], index, axis=1), hamming, out=x, casting="unsafe")
        magnitude = np.abs(np.fft.rfft(x, n=nfft, axis=1)[:, :half])
        peak[i:j] = (magnitude.argmax(axis=1) + 0.5) * df
        running = np.cumsum(magnitude, axis=1, out=magnitude)
        median[i:j] = ((running >= running[:, -1:] / 2).argmax(axis=1) + 0.5) * df

    # One thread per core: the transforms release the interpreter lock, and worker threads keep
    # their blocks' memory in their own malloc arena instead of mapping it afresh for each block.
    threads = int(os.environ.get("KF_NUMPY_THREADS", os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        list(pool.map(features, range(0, count, block)))
    seconds = time.perf_counter() - began
    line = f"{count} {seconds:.6f}"
    if len(sys.argv) > 5:
        trf = np.fromfile(sys.argv[5], dtype=np.uint8)
        records = int(trf[154:158].view("<i4")[0])
        slots = trf[512 + 82:512 + 82 * (records + 1)].reshape(records, 82)
        ours_median = np.ascontiguousarray(slots[:, 18:22]).view("<f4").ravel()
        ours_peak = np.ascontiguousarray(slots[:, 22:26]).view("<f4").ravel()
        n = min(records, count)
        line += f" {int(np.sum(ours_peak[:n] == peak[:n]))} {int(np.sum(ours_median[:n] == median[:n]))} {n}"
    print(line)


if __name__ == "__main__":
    main()
