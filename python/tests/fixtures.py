"""Files built byte by byte from the layout tables, with the offsets and widths of the C++ tests'
fixture builders (trfile/tests/fixtures.cpp, app/tests/toskafixture.cpp, cli/tests/features_test.cpp),
never through the package or the program's writers."""
import struct

TOSKA_IDENT = b"Orvane Transient Recorder File\r\n\x1a"  # 33 characters, NUL at 33
FEATURE_SIGNATURE = b"Orvane Transient Recorder Feature File\r\n\x1a\x00"  # 42 bytes


class Bytes(bytearray):
    def put(self, at, fmt, *values):
        end = at + struct.calcsize(fmt)
        if len(self) < end:
            self.extend(bytes(end - len(self)))
        struct.pack_into(fmt, self, at, *values)
        return self


def toska_header(sets, samples_per_set=64, page_size=None, sample_rate=10_000_000, time_base=10_000_000,
                 extra_area=0, version=256):
    page = page_size if page_size is not None else samples_per_set * 2
    b = Bytes(1024)
    b[0:len(TOSKA_IDENT)] = TOSKA_IDENT
    b.put(320, "<H", version).put(322, "<H", 1024).put(324, "<H", extra_area).put(330, "<H", 128)
    b.put(332, "<i", sets).put(336, "<i", samples_per_set).put(340, "<B", 2).put(341, "<B", 16)
    b.put(356, "<i", sample_rate).put(360, "<i", time_base).put(364, "<i", page)
    return b


def toska_set(page, channel=1, time=0, tr_index=1, pretrigger=0, gain_db=0.0, samples=(), limit_code=0,
              limit_flag=False):
    """One set record: the 128-byte set header, then a page of `page` bytes (samples, then zeros)."""
    b = Bytes(128 + page)
    b.put(2, "<H", channel).put(5, "<B", 0x80 if limit_flag else 0).put(8, "<q", time).put(16, "<i", tr_index)
    b.put(20, "<i", pretrigger).put(26, "<H", limit_code).put(32, "<f", gain_db)
    for k, s in enumerate(samples):
        b.put(128 + 2 * k, "<h", s)
    return b


def toska_file(sets, samples_per_set=64, page_size=None, **header):
    """A Toska file; sets: a list of dicts of toska_set's arguments."""
    page = page_size if page_size is not None else samples_per_set * 2
    b = toska_header(len(sets), samples_per_set, page, **header)
    b.extend(bytes(header.get("extra_area", 0)))
    for s in sets:
        b.extend(toska_set(page, **s))
    return bytes(b)


def mira_file(sets, data_bytes, divisor=5):
    """A Mira file: 256-byte header (set count at 0, H 256 at 6, S 32 at 8, D at 14, divisor at 20),
    then per set a 32-byte set header and D bytes of samples. sets: dicts of channel, pretrigger,
    time, tr_index, gain_index, samples."""
    b = Bytes(256)
    b.put(0, "<i", len(sets)).put(6, "<H", 256).put(8, "<H", 32).put(14, "<i", data_bytes).put(20, "<B", divisor)
    for s in sets:
        h = Bytes(32 + data_bytes)
        h.put(0, "<B", s.get("channel", 1)).put(2, "<H", s.get("pretrigger", 0)).put(4, "<q", s.get("time", 0))
        h.put(12, "<i", s.get("tr_index", 1)).put(20, "<B", s.get("limit_code", 0))
        h.put(31, "<B", s.get("gain_index", 0) << 4)
        for k, v in enumerate(s.get("samples", ())):
            h.put(32 + 2 * k, "<h", v)
        b.extend(h)
    return bytes(b)


def feature_file(records, codes=(90, 91), counted=None, closed=True, last_tr_index=None):
    """A feature file: 512-byte header, slot 0 empty, record n in slot n (82 bytes), the first
    18 + 4 * len(codes) bytes of a slot used; a closed file ends with the zeros of one more slot.
    records: tuples (channel, time, tr_index, [feature values])."""
    counted = len(records) if counted is None else counted
    b = Bytes(512)
    b[0:42] = FEATURE_SIGNATURE
    b.put(128, "<H", 256).put(130, "<H", 18 + 4 * len(codes)).put(132, "<B", len(codes)).put(133, "<B", int(closed))
    for i, code in enumerate(codes):
        b.put(134 + i, "<B", code)
    last = last_tr_index if last_tr_index is not None else (records[counted - 1][2] if counted else 0)
    b.put(150, "<i", last).put(154, "<i", counted)
    for n, (channel, time, tr_index, values) in enumerate(records, start=1):
        at = 512 + 82 * n
        b.put(at, "<B", channel).put(at + 2, "<q", time).put(at + 10, "<i", tr_index)
        for i, v in enumerate(values):
            b.put(at + 18 + 4 * i, "<f", v)
    end = 512 + 82 * (len(records) + 1) if closed else len(b)
    if len(b) < end:
        b.extend(bytes(end - len(b)))
    return bytes(b)


def feature_header(path):
    """(RecordSize, FeatureCount, Closed, codes, LastTRIndex, RecordCount) as the file's header holds them."""
    with open(path, "rb") as f:
        h = f.read(512)
    size, count, closed = struct.unpack_from("<HBB", h, 130)
    last, records = struct.unpack_from("<ii", h, 150)
    return size, count, closed, list(h[134:134 + count]), last, records


def assert_closed_feature_file(path):
    """A file closed by its writer: Closed 1 and exactly 512 + 82 * (RecordCount + 1) bytes; returns the count."""
    import os

    _, _, closed, _, _, records = feature_header(path)
    assert closed == 1, "the feature file is not closed"
    assert os.path.getsize(path) == 512 + 82 * (records + 1)
    return records
