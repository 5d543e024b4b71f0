"""The two features of every set the way a numpy user would compute them: the file memory-mapped,
the windows gathered per block of sets, one vectorised rfft per block. Prints the number of sets
and the seconds; with a feature file, also how many records agree with it.

    extract_numpy.py FILE.tra OFFSET WINDOW FFT [FILE.trf]
"""
import sys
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
    block = 8192
    for i in range(0, count, block):
        j = min(i + block, count)
        pretrigger = np.ascontiguousarray(sets[i:j, 20:24]).view("<i4").ravel()
        gain = np.ascontiguousarray(sets[i:j, 32:36]).view("<f4").ravel()
        scale = (0.152587890625 / 10.0 ** (gain / 20.0)).astype(np.float32)
        index = (pretrigger + offset)[:, None] + k
        x = np.take_along_axis(samples[i:j], index, axis=1).astype(np.float32) * scale[:, None]
        magnitude = np.abs(np.fft.rfft(x * hamming, n=nfft, axis=1)[:, :half]) * (2.048 / nfft)
        peak[i:j] = (magnitude.argmax(axis=1) + 0.5) * df
        running = np.cumsum(magnitude, axis=1)
        median[i:j] = ((running >= running[:, -1:] / 2).argmax(axis=1) + 0.5) * df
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
