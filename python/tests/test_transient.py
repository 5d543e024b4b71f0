"""kelpfeat.TransientFile against transient data files built byte by byte."""
import os
import resource

import numpy as np
import pytest

import kelpfeat
from fixtures import mira_file, toska_file, toska_header, toska_set


def write(path, data):
    path.write_bytes(data)
    return str(path)


def expected_mv(raw, scale, offset):
    # The run's conversion: sum and product in double precision, rounded once to float32.
    return ((np.asarray(raw, dtype=np.float64) + float(offset)) * float(scale)).astype(np.float32)


def test_toska_header_sets_and_samples(tmp_path):
    samples = [0, 1, -1, 32767, -32768, 1234]
    path = write(tmp_path / "t.tra", toska_file(
        [dict(channel=3, time=36_615_000_000, tr_index=4711, pretrigger=17, gain_db=0.0, samples=samples,
              limit_code=32767, limit_flag=True),
         dict(channel=258, time=36_615_000_001, tr_index=4713, pretrigger=2, gain_db=20.0, samples=[5, -5])],
        samples_per_set=8, page_size=32, sample_rate=2_000_000, extra_area=100))
    f = kelpfeat.TransientFile(path)
    assert (f.flavour, f.set_count, f.samples_per_set, f.page_size, f.sample_rate, f.time_base) == \
           ("Toska", 2, 8, 32, 2_000_000, 10_000_000)
    assert (f.ticks_per_sample, f.set_header_size, f.bytes_per_sample, f.data_unit) == (5, 128, 2, "mV")
    assert len(f) == 2

    s = f.set(1)
    assert (s.number, s.channel, s.tr_index, s.time, s.normalized_time, s.pretrigger) == \
           (1, 3, 4711, 36_615_000_000, 36_615_000_000, 17)
    assert s.time_text == "  0  1:01:01 500.0000"
    assert s.scale == np.float32(0.152587890625) and s.offset == 0.0
    assert s.limit_flag and s.upper_limit == np.float32(32767 * np.float32(0.152587890625))
    assert s.lower_limit == np.float32(-32768 * np.float32(0.152587890625))
    assert s.raw.dtype == np.int16 and s.raw.tolist() == samples + [0, 0]
    assert s.mv.dtype == np.float32
    np.testing.assert_array_equal(s.mv, expected_mv(s.raw, s.scale, 0.0))
    assert not s.raw.flags.writeable

    second = f[1]
    assert (second.number, second.channel, second.tr_index) == (2, 258, 4713)
    assert second.scale == np.float32(0.152587890625 / 10)
    np.testing.assert_array_equal(second.mv, expected_mv([5, -5, 0, 0, 0, 0, 0, 0], second.scale, 0.0))


def test_mira_header_sets_and_samples(tmp_path):
    # Divisor 4: 1,250,000 Hz; gain index 2: 0.0122 * 0.5; samples are offset by 0.5.
    path = write(tmp_path / "m.tra", mira_file(
        [dict(channel=7, pretrigger=300, time=5_000_000, tr_index=9, gain_index=2, samples=[0, -1, 100], limit_code=127),
         dict(channel=2, tr_index=10, samples=[1])],
        data_bytes=9, divisor=4))
    f = kelpfeat.TransientFile(path)
    assert (f.flavour, f.set_count, f.samples_per_set, f.page_size, f.sample_rate, f.time_base) == \
           ("Mira", 2, 4, 8, 1_250_000, 5_000_000)
    s = f.set(1)
    assert (s.channel, s.pretrigger, s.time, s.tr_index, s.time_s) == (7, 300, 5_000_000, 9, 1.0)
    assert s.scale == np.float32(0.0061) and s.offset == 0.5
    assert s.upper_limit == np.float32(127.5 * np.float64(s.scale))
    assert s.raw.tolist() == [0, -1, 100, 0]
    np.testing.assert_array_equal(s.mv, expected_mv(s.raw, s.scale, 0.5))
    assert s.mv[0] == np.float32(0.5 * np.float64(np.float32(0.0061)))
    # An odd D keeps sets D + 32 bytes apart: set 2 is found there.
    assert f.set(2).channel == 2 and f.set(2).raw.tolist() == [1, 0, 0, 0]


def test_sequence_iteration_and_tr_index(tmp_path):
    sets = [dict(tr_index=100 + 2 * n, channel=n % 4 + 1, samples=[n]) for n in range(1, 11)]
    f = kelpfeat.TransientFile(write(tmp_path / "s.tra", toska_file(sets, samples_per_set=2)))
    assert [s.number for s in f] == list(range(1, 11))
    assert f[0].number == 1 and f[-1].number == 10 and [s.number for s in f[2:5]] == [3, 4, 5]
    for bad in (10, -11):
        with pytest.raises(IndexError):
            f[bad]
    for bad in (0, 11):
        with pytest.raises(IndexError):
            f.set(bad)
    assert f.find_tr_index(102) == 1 and f.find_tr_index(120) == 10 and f.find_tr_index(112) == 6
    assert f.find_tr_index(103) is None
    with f:
        pass
    assert f.closed
    with pytest.raises(ValueError, match="closed"):
        f.set_count


def test_toska_8mhz_clock_normalised(tmp_path):
    path = write(tmp_path / "c.tra", toska_file([dict(time=8), dict(time=2)], samples_per_set=1,
                                                time_base=8_000_000))
    f = kelpfeat.TransientFile(path)
    assert (f.set(1).normalized_time, f.set(2).normalized_time) == (10, 2)


def test_refresh_sees_appended_sets(tmp_path):
    path = tmp_path / "g.tra"
    path.write_bytes(toska_file([dict(tr_index=1)], samples_per_set=4))
    f = kelpfeat.TransientFile(str(path))
    with open(path, "r+b") as out:  # as the acquisition appends: data first, then the count
        out.seek(0, os.SEEK_END)
        out.write(toska_set(8, tr_index=2, samples=[7]))
        out.flush()
        assert len(f) == 1
        out.seek(332)
        out.write((2).to_bytes(4, "little"))
    assert len(f) == 1
    assert f.refresh() == 2 and f[-1].tr_index == 2 and f[-1].raw[0] == 7


def test_errors_carry_the_readers_texts(tmp_path):
    missing = str(tmp_path / "missing.tra")
    with pytest.raises(FileNotFoundError, match="missing.tra not found."):
        kelpfeat.TransientFile(missing)
    foreign = write(tmp_path / "notes.tra", b"not transient data\n" * 100)
    with pytest.raises(ValueError, match="notes.tra is not a valid transient data file."):
        kelpfeat.TransientFile(foreign)
    # Version 255 passes the size checks but is no Toska file.
    old = write(tmp_path / "v255.tra", toska_file([dict()], samples_per_set=4, version=255))
    with pytest.raises(ValueError, match="is not a valid transient data file"):
        kelpfeat.TransientFile(old)

    # A truncated set: the header counts two sets, the second is cut in its samples.
    data = toska_file([dict(), dict(samples=[1, 2, 3])], samples_per_set=64)
    cut = kelpfeat.TransientFile(write(tmp_path / "cut.tra", data[:-10]))
    assert cut.set(1).raw.size == 64
    with pytest.raises(ValueError, match="Read error on file .*cut.tra"):
        cut.set(2)

    # A header that lies: more samples per set than its page holds.
    lying = kelpfeat.TransientFile(write(tmp_path / "lying.tra", toska_file([dict()], samples_per_set=2**31 - 1,
                                                                              page_size=128)))
    with pytest.raises(ValueError, match="2147483647 samples per set, but a page of 128 bytes holds 64"):
        lying.set(1)


def test_lying_page_never_allocates_what_it_claims(tmp_path):
    # Page and sample count claim 2 GB per set; the file holds 1 KB of it. The read fails with
    # the reader's text after at most one portion, without taking memory for the claim.
    header = toska_header(1, samples_per_set=2**30 - 1, page_size=2**31 - 2)
    data = bytes(header) + bytes(toska_set(1024))
    f = kelpfeat.TransientFile(write(tmp_path / "big.tra", data))
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    with pytest.raises(ValueError, match="Read error on file"):
        f.set(1)
    grown_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert grown_kb < 64 * 1024


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_unreadable_file_is_an_access_error(tmp_path):
    path = write(tmp_path / "locked.tra", toska_file([dict()], samples_per_set=4))
    os.chmod(path, 0)
    with pytest.raises(PermissionError, match="Access denied"):
        kelpfeat.TransientFile(path)

