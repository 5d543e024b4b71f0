#include "app/featurefile.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "trfile/bytes.h"
#include "trfile/tfile.h"

using namespace trbytes;

const std::array<uint8_t, 42> FeatureFileSignature = [] {
    static constexpr char text[] = "Orvane Transient Recorder Feature File\r\n\x1A";
    static_assert(sizeof text == 42); // the text, 0Dh 0Ah 1Ah and the terminating 0
    std::array<uint8_t, 42> bytes{};
    std::copy(std::begin(text), std::end(text), bytes.begin());
    return bytes;
}();

namespace {
// Header fields.
constexpr size_t OffVersion = 128;
constexpr size_t OffRecordSize = 130;
constexpr size_t OffFeatureCount = 132;
constexpr size_t OffClosed = 133;
constexpr size_t OffFeatureCodes = 134;
constexpr size_t OffLastTRIndex = 150;
constexpr size_t OffRecordCount = 154;
// Record fields.
constexpr size_t OffChannel = 0;
constexpr size_t OffTime = 2;
constexpr size_t OffTRIndex = 10;
constexpr size_t OffFeatures = 18;

constexpr int64_t slotOffset(int64_t n) { return int64_t(FeatureFileHeaderSize) + int64_t(FeatureFileSlotSize) * n; }

constexpr uint16_t recordSizeFor(size_t featureCount) { return uint16_t(FeatureRecordFixedSize + 4 * featureCount); }

// Flushes the written data to the disk. A file system that cannot flush this file counts as
// success: there is nothing more to be had there, and the header must still go on.
bool syncData(int fd)
{
    if (::fdatasync(fd) == 0)
        return true;
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EROFS;
}
} // namespace

TFeatureFileLayout MakeFeatureFileLayout(std::span<const uint8_t> codes)
{
    TFeatureFileLayout layout;
    const size_t count = std::min(codes.size(), FeatureFileMaxFeatures);
    layout.FeatureCount = uint8_t(count);
    layout.RecordSize = recordSizeFor(count);
    std::copy_n(codes.begin(), count, layout.FeatureCodes.begin());
    return layout;
}

std::array<uint8_t, FeatureFileSlotSize> EncodeFeatureRecord(const TFeatureRecord &record)
{
    std::array<uint8_t, FeatureFileSlotSize> bytes{};
    bytes[OffChannel] = record.Channel;
    PutI64(bytes, OffTime, record.Time);
    PutI32(bytes, OffTRIndex, record.TRIndex);
    const size_t count = std::min<size_t>(record.FeatureCount, FeatureFileMaxFeatures);
    for (size_t i = 0; i < count; ++i)
        PutF32(bytes, OffFeatures + 4 * i, record.Features[i]);
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Writer

TFeatureFile::TFeatureFile(const std::string &fileName) : TFeatureFile(fileName, nullptr) {}

TFeatureFile::TFeatureFile(const std::string &fileName, std::shared_ptr<TFileIO> source)
    : FileName(fileName), File(std::make_unique<TFile>(fileName, std::move(source)))
{
}

void TFeatureFile::SetBlockRecords(int32_t records)
{
    std::lock_guard guard(Lock);
    BlockRecords = std::max<int32_t>(1, records);
}

TFeatureFile::~TFeatureFile()
{
    std::lock_guard guard(Lock);
    if (Created)
        CloseLocked();
    File.reset();
}

void TFeatureFile::CloseLocked()
{
    if (!File->IsOpen())
        return; // never created (no permission, another writer): nothing of ours to finish
    // What the block holds goes to the file first; what of it cannot be written is not counted.
    WriteBlockLocked();
    // Trim first, so that a reader that sees the closed mark also sees the final length. A record
    // whose write failed half-way lies beyond the end and goes with the trim; extending a file
    // whose last slot is short only fills it with zeros.
    const int32_t counted = GetI32(Header, OffRecordCount);
    if (File->Seek(0, slotOffset(int64_t(counted) + 1)))
        File->Truncate();
    // The closed mark is written even if the flush fails: a file left without it would keep its
    // readers waiting for records that never come.
    if (File->Handle() >= 0)
        syncData(File->Handle());
    DataSynced = true;
    Header[OffClosed] = 1;
    WriteHeaderLocked();
    if (File->Handle() >= 0)
        ::fsync(File->Handle()); // the closed file is complete on disk before we let go of it
    File->Close();
    ++Generation;
}

bool TFeatureFile::CreateFile(const TFeatureFileLayout &layout)
{
    std::lock_guard guard(Lock);
    // Set even if what follows fails, so that destruction still finishes a file that was opened.
    Created = true;
    ++Generation;
    OwnError = 0;
    Count.store(0, std::memory_order_release);
    HeaderIsCurrent.store(false, std::memory_order_release);
    DataSynced = true;
    SyncFailed = false;
    BlockFailed = false;
    Buffered = 0;
    Written = 0;
    WritebackFrom = 0;
    // Allocated here, once per file, and zeroed: the bytes between two records in a block are
    // the zeros that the file has there.
    Block.assign(BlockRecords > 1 ? size_t(BlockRecords) * FeatureFileSlotSize : 0, 0);

    Header.fill(0);
    std::copy(FeatureFileSignature.begin(), FeatureFileSignature.end(), Header.begin());
    PutU16(Header, OffVersion, FeatureFileVersion);
    PutU16(Header, OffRecordSize, layout.RecordSize);
    Header[OffFeatureCount] = layout.FeatureCount;
    Header[OffClosed] = 0;
    std::copy(layout.FeatureCodes.begin(), layout.FeatureCodes.end(), Header.begin() + OffFeatureCodes);

    // A record that does not fit its slot would overwrite the next one.
    if (layout.FeatureCount > FeatureFileMaxFeatures || layout.RecordSize != recordSizeFor(layout.FeatureCount)) {
        File->Close();
        OwnError = feInvalidFormat;
        return false;
    }
    // Rewrite leaves the file open for reading and writing with other writers locked out; it is
    // kept open so: closing and re-opening it would give another writer a moment to take it over.
    if (!File->Rewrite())
        return false;
    return WriteHeaderLocked();
}

bool TFeatureFile::AppendRecord(std::span<const uint8_t> record)
{
    std::lock_guard guard(Lock);
    OwnError = 0;
    const size_t recordSize = GetU16(Header, OffRecordSize);
    const int32_t count = Count.load(std::memory_order_relaxed);
    if (!Created || record.size() < recordSize || recordSize > FeatureFileSlotSize) {
        OwnError = feInvalidFormat;
        return false;
    }
    // After a failed flush nobody can tell which records reached the disk; the run ends here
    // rather than write on into a failing file.
    if (count == std::numeric_limits<int32_t>::max() || SyncFailed || BlockFailed) {
        OwnError = feWriteError; // (or the header cannot count another record)
        return false;
    }
    if (!File->IsOpen()) {
        OwnError = feNotOpen;
        return false;
    }
    if (Block.empty()) {
        if (!File->Seek(0, slotOffset(int64_t(count) + 1)) || !File->Write(record.data(), recordSize))
            return false;
        RecordsWrittenLocked(1, GetI32(record, OffTRIndex));
    } else {
        if (size_t(Buffered + 1) * FeatureFileSlotSize > Block.size() && !WriteBlockLocked())
            return false;
        std::copy_n(record.begin(), recordSize, Block.begin() + ptrdiff_t(size_t(Buffered) * FeatureFileSlotSize));
        ++Buffered;
    }
    Count.store(count + 1, std::memory_order_release);
    HeaderIsCurrent.store(false, std::memory_order_release);
    return true;
}

void TFeatureFile::RecordsWrittenLocked(int32_t count, int32_t lastTRIndex)
{
    if (count <= 0)
        return;
    Written += count;
    PutI32(Header, OffRecordCount, Written);
    PutI32(Header, OffLastTRIndex, lastTRIndex);
    DataSynced = false;
}

bool TFeatureFile::WriteBlockLocked()
{
    if (Buffered == 0)
        return true;
    const size_t recordSize = GetU16(Header, OffRecordSize);
    const size_t bytes = size_t(Buffered - 1) * FeatureFileSlotSize + recordSize;
    const int64_t start = slotOffset(int64_t(Written) + 1);
    const auto lastTRIndexOf = [this, recordSize](int32_t records) {
        return GetI32(std::span<const uint8_t>(Block).subspan(size_t(records - 1) * FeatureFileSlotSize, recordSize),
                      OffTRIndex);
    };
    if (File->Seek(0, start) && File->Write(Block.data(), bytes)) {
        RecordsWrittenLocked(Buffered, lastTRIndexOf(Buffered));
        Buffered = 0;
        StartWritebackLocked(start + int64_t(bytes));
        return true;
    }
    // A short write (a full disk, a size limit) leaves the first records complete in the file:
    // they are kept and counted. The rest are given up, and with them the run.
    const int64_t done = File->IsOpen() ? std::max<int64_t>(0, File->Position() - start) : 0;
    int32_t complete = 0;
    if (done >= int64_t(recordSize))
        complete = int32_t(std::min<int64_t>(Buffered, (done - int64_t(recordSize)) / int64_t(FeatureFileSlotSize) + 1));
    if (complete > 0)
        RecordsWrittenLocked(complete, lastTRIndexOf(complete));
    Buffered = 0;
    BlockFailed = true;
    Count.store(Written, std::memory_order_release);
    HeaderIsCurrent.store(false, std::memory_order_release);
    return false;
}

void TFeatureFile::StartWritebackLocked(int64_t end)
{
    // Without this the kernel leaves the records in the page cache until the next flush, which
    // then waits for all of them at once: the flush at close alone took about a sixth of a run
    // over a large file. The disk writes them while the run goes on; the flushes stay as they are
    // and report any failure. Only whole pieces behind the end are started, so the piece that the
    // next records go into is not under writeback while they are written.
    constexpr int64_t piece = 64 * 1024;
    constexpr int64_t least = 1024 * 1024;
    const int64_t whole = end / piece * piece;
    if (whole - WritebackFrom < least || File->Handle() < 0)
        return;
    ::sync_file_range(File->Handle(), WritebackFrom, whole - WritebackFrom, SYNC_FILE_RANGE_WRITE);
    WritebackFrom = whole;
}

bool TFeatureFile::WriteHeader()
{
    std::unique_lock guard(Lock);
    OwnError = 0;
    if (!WriteBlockLocked())
        return false;
    if (DataSynced || !File->IsOpen() || File->Handle() < 0)
        return WriteHeaderLocked();
    // The flush of the records takes milliseconds; it runs outside the lock so that the thread
    // that appends records goes on meanwhile. The header written afterwards is the one taken
    // before the flush, so it counts only flushed records.
    const std::array<uint8_t, FeatureFileHeaderSize> image = Header;
    const int32_t countBefore = Count.load(std::memory_order_relaxed);
    const int32_t writtenBefore = Written;
    const uint64_t generation = Generation;
    const int fd = File->Handle();
    guard.unlock();
    const bool synced = syncData(fd);
    guard.lock();
    if (Generation != generation)
        return false; // the file was started over or closed meanwhile
    if (!synced) {
        SyncFailed = true;
        OwnError = feWriteError;
        HeaderIsCurrent.store(false, std::memory_order_release);
        return false;
    }
    const bool ok = File->Seek(0, 0) && File->Write(image.data(), image.size());
    // Records written meanwhile are not flushed yet; records appended meanwhile are not counted.
    if (Written == writtenBefore)
        DataSynced = true;
    HeaderIsCurrent.store(ok && Count.load(std::memory_order_relaxed) == countBefore, std::memory_order_release);
    return ok;
}

bool TFeatureFile::WriteHeaderLocked()
{
    // The records this header counts reach the disk before the header does, so even after a
    // crash of the machine no header counts a record that is not there. (Readers on this
    // machine are served from the page cache and see each record once its write has returned.)
    if (!DataSynced && File->IsOpen() && File->Handle() >= 0) {
        if (!syncData(File->Handle())) {
            SyncFailed = true;
            OwnError = feWriteError;
            HeaderIsCurrent.store(false, std::memory_order_release);
            return false;
        }
    }
    DataSynced = true;
    const bool ok = File->Seek(0, 0) && File->Write(Header.data(), Header.size());
    HeaderIsCurrent.store(ok, std::memory_order_release);
    return ok;
}

uint8_t TFeatureFile::ErrorCode() const
{
    std::lock_guard guard(Lock);
    return OwnError ? OwnError : File->ErrorCode();
}

std::string TFeatureFile::ErrorText() const
{
    std::lock_guard guard(Lock);
    return OwnError ? File->ErrorTextFor(OwnError) : File->ErrorText();
}

// ---------------------------------------------------------------------------------------------
// Reader

TFeatureFileReader::TFeatureFileReader() = default;
TFeatureFileReader::~TFeatureFileReader() = default;

bool TFeatureFileReader::Fail(std::string text)
{
    Error = std::move(text);
    return false;
}

bool TFeatureFileReader::ParseHeader(std::span<const uint8_t> bytes, TFeatureFileHeader &header, std::string &error)
{
    if (bytes.size() < FeatureFileHeaderSize) {
        error = "not a feature file (" + std::to_string(bytes.size()) + " bytes, shorter than its 512-byte header)";
        return false;
    }
    if (!std::equal(FeatureFileSignature.begin(), FeatureFileSignature.end(), bytes.begin())) {
        error = "not a feature file (no feature file signature)";
        return false;
    }
    TFeatureFileHeader h;
    h.Version = GetU16(bytes, OffVersion);
    h.RecordSize = GetU16(bytes, OffRecordSize);
    h.FeatureCount = bytes[OffFeatureCount];
    h.Closed = bytes[OffClosed];
    std::copy_n(bytes.begin() + OffFeatureCodes, FeatureFileMaxFeatures, h.FeatureCodes.begin());
    h.LastTRIndex = GetI32(bytes, OffLastTRIndex);
    h.RecordCount = GetI32(bytes, OffRecordCount);
    if (h.Version != FeatureFileVersion) {
        error = "unsupported feature file version " + std::to_string(h.Version) + " (expected 256)";
        return false;
    }
    if (h.FeatureCount > FeatureFileMaxFeatures) {
        error = "invalid feature count " + std::to_string(h.FeatureCount) + " (at most 16)";
        return false;
    }
    if (h.RecordSize != recordSizeFor(h.FeatureCount)) {
        error = "record size " + std::to_string(h.RecordSize) + " does not match " + std::to_string(h.FeatureCount) +
                " features (expected " + std::to_string(recordSizeFor(h.FeatureCount)) + ")";
        return false;
    }
    if (h.Closed > 1) {
        error = "invalid closed mark " + std::to_string(h.Closed);
        return false;
    }
    if (h.RecordCount < 0) {
        error = "invalid record count " + std::to_string(h.RecordCount);
        return false;
    }
    header = h;
    return true;
}

bool TFeatureFileReader::DecodeRecord(std::span<const uint8_t> bytes, const TFeatureFileHeader &header, TFeatureRecord &record)
{
    if (header.FeatureCount > FeatureFileMaxFeatures || bytes.size() < recordSizeFor(header.FeatureCount))
        return false;
    record = TFeatureRecord{};
    record.Channel = bytes[OffChannel];
    record.Time = GetI64(bytes, OffTime);
    record.TRIndex = GetI32(bytes, OffTRIndex);
    record.FeatureCount = header.FeatureCount;
    for (size_t i = 0; i < header.FeatureCount; ++i)
        record.Features[i] = GetF32(bytes, OffFeatures + 4 * i);
    return true;
}

bool TFeatureFileReader::Open(const std::string &fileName) { return OpenSource(fileName, nullptr); }

bool TFeatureFileReader::OpenMemory(std::span<const uint8_t> bytes)
{
    return OpenSource("<memory>", std::make_shared<TMemoryFileIO>(bytes.data(), bytes.size()));
}

bool TFeatureFileReader::OpenSource(const std::string &name, std::shared_ptr<TFileIO> source)
{
    FileHeader = TFeatureFileHeader{};
    Size = 0;
    Error.clear();
    Source = std::make_unique<TFile>(name, std::move(source));
    // Read-only with full sharing and no lock: the writer goes on undisturbed.
    if (!Source->Open(fmReadShareAll))
        return Fail(Source->ErrorText());
    return Validate();
}

bool TFeatureFileReader::Validate()
{
    const std::string prefix = "File " + Source->FileName() + " : ";
    // The writer rewrites the header in place while we may be reading it; a read that overlaps
    // such a write could mix the bytes of two counts. Two equal reads in a row are a stable one.
    std::array<uint8_t, FeatureFileHeaderSize> image{};
    std::array<uint8_t, FeatureFileHeaderSize> again{};
    size_t got = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        got = 0;
        if (!Source->Seek(0, 0))
            return Fail(Source->ErrorText());
        if (!Source->Read(image.data(), image.size())) {
            const int64_t length = Source->Length();
            got = length < 0 ? 0 : size_t(std::min<int64_t>(length, int64_t(image.size())));
            break;
        }
        got = image.size();
        if (!Source->Seek(0, 0) || !Source->Read(again.data(), again.size()) || again == image)
            break;
    }
    std::string reason;
    if (!ParseHeader(std::span(image.data(), got), FileHeader, reason)) {
        FileHeader = TFeatureFileHeader{};
        return Fail(prefix + reason);
    }
    // The length is taken after the header: the file only grows behind a header that counts its
    // records, so every record counted then is present now.
    const int64_t length = Source->Length();
    if (length < 0)
        return Fail(Source->ErrorTextFor(feReadError));
    Size = uint64_t(length);
    if (RecordsPresent() < FileHeader.RecordCount)
        return Fail(prefix + "the header counts " + std::to_string(FileHeader.RecordCount) +
                    " records, but the file holds only " + std::to_string(RecordsPresent()) + " complete records");
    return true;
}

int64_t TFeatureFileReader::RecordsPresent() const
{
    // Record n is complete when its first RecordSize bytes lie inside the data.
    const int64_t after = int64_t(Size) - int64_t(FeatureFileHeaderSize) - int64_t(FileHeader.RecordSize);
    return after < int64_t(FeatureFileSlotSize) ? 0 : after / int64_t(FeatureFileSlotSize);
}

uint64_t TFeatureFileReader::ClosedSize() const { return uint64_t(slotOffset(int64_t(FileHeader.RecordCount) + 1)); }

bool TFeatureFileReader::ReadRecord(int32_t n, TFeatureRecord &record)
{
    std::vector<TFeatureRecord> one;
    if (!ReadRecords(n, 1, one))
        return false;
    record = one.front();
    return true;
}

bool TFeatureFileReader::ReadRecords(int32_t first, int32_t count, std::vector<TFeatureRecord> &records)
{
    records.clear();
    if (!Source || !Source->IsOpen())
        return Fail("No feature file open.");
    if (count < 0 || first < 1 || int64_t(first) + count - 1 > FileHeader.RecordCount)
        return Fail("Records " + std::to_string(first) + " to " + std::to_string(int64_t(first) + count - 1) +
                    " are outside 1 to " + std::to_string(FileHeader.RecordCount) + ".");
    if (count == 0)
        return true;
    // One read from the first record to the end of the last one (its slot may be short).
    const int64_t begin = slotOffset(first);
    const size_t span = size_t(count - 1) * FeatureFileSlotSize + FileHeader.RecordSize;
    std::vector<uint8_t> bytes(span);
    if (!Source->Seek(0, begin) || !Source->Read(bytes.data(), bytes.size()))
        return Fail("File " + Source->FileName() + " : records " + std::to_string(first) + " to " +
                    std::to_string(int64_t(first) + count - 1) + " could not be read completely.");
    records.resize(size_t(count));
    for (size_t i = 0; i < size_t(count); ++i)
        DecodeRecord(std::span(bytes).subspan(i * FeatureFileSlotSize, FileHeader.RecordSize), FileHeader, records[i]);
    return true;
}
