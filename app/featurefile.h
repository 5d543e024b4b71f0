#pragma once
// The feature file (".trf"): one record of spectral features per transient set, readable by other
// programs while it grows.
//
// Layout (little-endian, floats IEEE 754 single):
//   header, 512 bytes at 0: signature text (128), Version u16 = 256, RecordSize u16, FeatureCount
//     u8 (<= 16), Closed u8, FeatureCodes 16 x u8, LastTRIndex i32, RecordCount i32, 354 reserved.
//   records: slots of 82 bytes after the header; slot 0 is never written, record n (1-based)
//     lies at 512 + 82 * n and fills the first RecordSize bytes of its slot: Channel u8, reserved
//     u8, Time i64, TRIndex i32, reserved 4, then FeatureCount floats.
//   A file closed by its writer is 512 + 82 * (RecordCount + 1) bytes long.
//
// TFeatureFile writes such a file; TFeatureFileReader reads and validates one.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class TFile;
class TFileIO;

constexpr size_t FeatureFileHeaderSize = 512;
constexpr size_t FeatureFileSlotSize = 82;
constexpr size_t FeatureFileMaxFeatures = 16;
constexpr size_t FeatureRecordFixedSize = 18; // Channel … reserved, before the features
constexpr uint16_t FeatureFileVersion = 256;
// "Orvane Transient Recorder Feature File" followed by 0Dh 0Ah 1Ah 00h: 42 bytes.
extern const std::array<uint8_t, 42> FeatureFileSignature;

// Feature codes written by this system (values in kHz).
constexpr uint8_t MedianFrequency = 90;
constexpr uint8_t PeakFrequency = 91;

// The record layout the caller passes to CreateFile.
struct TFeatureFileLayout {
    uint16_t RecordSize = 0;   // 18 + 4 * FeatureCount
    uint8_t FeatureCount = 0;  // at most 16
    std::array<uint8_t, FeatureFileMaxFeatures> FeatureCodes{};
};

// The layout for the given codes (at most 16; extra codes are ignored):
// MakeFeatureFileLayout({MedianFrequency, PeakFrequency}) gives RecordSize 26, FeatureCount 2.
TFeatureFileLayout MakeFeatureFileLayout(std::span<const uint8_t> codes);

// One record in memory, as written or read.
struct TFeatureRecord {
    uint8_t Channel = 0;
    int64_t Time = 0;      // ticks of the set's normalised time
    int32_t TRIndex = 0;
    uint8_t FeatureCount = 0;
    std::array<float, FeatureFileMaxFeatures> Features{};
};

// The bytes of a record: all zero, then the fields. Only the first 18 + 4 * FeatureCount bytes are
// meaningful; pass the whole array to AppendRecord.
std::array<uint8_t, FeatureFileSlotSize> EncodeFeatureRecord(const TFeatureRecord &record);

// Writer of one feature file.
//
// Calling order: construction, CreateFile, any number of AppendRecord and WriteHeader, destruction.
// CreateFile may be called again to start the file over (empty again apart from the new header).
//
// Threads: AppendRecord may run on one thread while WriteHeader, CreateFile and destruction run on
// another; every operation holds the object's lock for its whole file access (WriteHeader lets go
// of it only while it waits for the records to reach the disk, which touches no shared state).
// HeaderCurrent and RecordCount may be read without the lock from any thread.
//
// Readers in other processes: a record is written completely before any header that counts it,
// and the data are flushed to disk before such a header is written, so a reader (or a file left
// behind by a killed process or a crash) never finds a counted record that is incomplete. The
// count on disk lags behind the records by up to one WriteHeader call.
//
// Record blocks (SetBlockRecords; off by default): records are collected in memory and written
// with one write when the block is full, before every header write and at close. Records still
// in the block are not in the file: a killed process loses them, as it would have lost records
// it had not yet appended, and no header ever counts them. A caller that uses blocks calls
// WriteHeader once more when its last record is appended: a block that cannot be written at close
// is no longer reported.
//
// Failures: every operation returns false and leaves the reason in ErrorCode/ErrorText (the codes
// of TFile). Without a block, a failed AppendRecord changes nothing in memory; the next one writes
// the same slot. When a block cannot be written (completely), the records of it that did reach
// the file are kept and counted, the rest are dropped, RecordCount() falls back to the records in
// the file (so RecordCount() + 1 is the first record that could not be written) and the operation
// that wrote the block (AppendRecord, WriteHeader) and every later AppendRecord fail. Likewise once
// flushing the records to disk has failed (an I/O error, a disk that filled up behind the page
// cache), WriteHeader and every later AppendRecord fail, so the run ends and the file is closed
// with what it has.
// While created, the file is held open with an exclusive advisory lock: a second writer of the
// same file (this or another process) fails in CreateFile and leaves the first file untouched.
class TFeatureFile {
public:
    // No file access; the file name is UTF-8.
    explicit TFeatureFile(const std::string &fileName);
    // Same, writing into source instead of the file system (tests); the name is used in messages.
    TFeatureFile(const std::string &fileName, std::shared_ptr<TFileIO> source);
    // If CreateFile was called: the file is cut (or zero-extended) to 512 + 82 * (RecordCount + 1)
    // bytes, then the final header with Closed = 1 is written, so a reader that sees the closed
    // mark also sees the final length; synced and closed. Failures here are not reported. A file
    // that was never created is not touched.
    ~TFeatureFile();
    TFeatureFile(const TFeatureFile &) = delete;
    TFeatureFile &operator=(const TFeatureFile &) = delete;

    // Creates (or empties) the file, takes the writer's lock and writes the first header
    // (Closed 0, RecordCount 0, LastTRIndex 0). False if the file cannot be created or locked or
    // the header cannot be written, or if the layout is inconsistent.
    bool CreateFile(const TFeatureFileLayout &layout);
    // Writes the first RecordSize bytes of record into the next slot. record must hold at least
    // RecordSize bytes. The TR index of the record (bytes 10 to 13) becomes LastTRIndex.
    bool AppendRecord(std::span<const uint8_t> record);
    // Writes the header image (with the current RecordCount and LastTRIndex) at offset 0.
    bool WriteHeader();

    const std::string &GetFileName() const { return FileName; }
    // Whether the header on disk equals the header in memory (false after an AppendRecord).
    bool HeaderCurrent() const { return HeaderIsCurrent.load(std::memory_order_acquire); }
    // Records accepted by AppendRecord since the last CreateFile (written or in the block).
    int32_t RecordCount() const { return Count.load(std::memory_order_acquire); }

    static constexpr int32_t DefaultBlockRecords = 512;
    // Records collected before one write; 1 (or less, the default) writes each at once. Takes
    // effect at the next CreateFile.
    void SetBlockRecords(int32_t records);

    // Reason of the last failure (code and text of the underlying TFile).
    uint8_t ErrorCode() const;
    std::string ErrorText() const;

private:
    bool WriteHeaderLocked();
    void CloseLocked();
    // Writes the records in the block; see "Record blocks" above for a failure.
    bool WriteBlockLocked();
    // count more records are in the file; the last of them carries lastTRIndex.
    void RecordsWrittenLocked(int32_t count, int32_t lastTRIndex);
    // Starts writing the records before end to the disk without waiting for them.
    void StartWritebackLocked(int64_t end);

    const std::string FileName;
    std::unique_ptr<TFile> File;
    std::array<uint8_t, FeatureFileHeaderSize> Header{};
    std::atomic<int32_t> Count{0};
    std::atomic<bool> HeaderIsCurrent{false};
    bool Created = false;
    bool DataSynced = true;  // no record written since the last flush to disk
    bool SyncFailed = false; // a flush failed: later records are refused
    bool BlockFailed = false; // a block could not be written: later records are refused
    int32_t BlockRecords = 1; // records per block; 1 writes through
    std::vector<uint8_t> Block; // BlockRecords slots, zero between the records
    int32_t Buffered = 0;       // records in the block
    int32_t Written = 0;        // records in the file, which the header counts
    int64_t WritebackFrom = 0;  // bytes before this were handed to the disk's writeback already
    uint8_t OwnError = 0;    // a failure found here rather than by File (e.g. a bad layout)
    uint64_t Generation = 0; // counts CreateFile and close, so a flush knows its file is still there
    mutable std::mutex Lock;
};

// The decoded header of a feature file.
struct TFeatureFileHeader {
    uint16_t Version = 0;
    uint16_t RecordSize = 0;
    uint8_t FeatureCount = 0;
    uint8_t Closed = 0;
    std::array<uint8_t, FeatureFileMaxFeatures> FeatureCodes{};
    int32_t LastTRIndex = 0;
    int32_t RecordCount = 0;
};

// Reader of a feature file, also of one that is still being written. Open validates the header
// (signature, version, feature count, record size, record count) and checks that the data hold
// every record the header counts; records beyond the count are never read. Reading runs without
// any lock, so the writer is never disturbed.
//
// Not thread-safe; one reader per thread.
class TFeatureFileReader {
public:
    TFeatureFileReader();
    ~TFeatureFileReader();

    // Opens a file read-only, without any lock. False with ErrorText on failure.
    bool Open(const std::string &fileName);
    // Reads from bytes in memory (the fuzz target and tests); the bytes are copied.
    bool OpenMemory(std::span<const uint8_t> bytes);
    // Reads through a byte source of the file layer; the name is used in messages.
    bool OpenSource(const std::string &name, std::shared_ptr<TFileIO> source);

    const TFeatureFileHeader &Header() const { return FileHeader; }
    // Length of the data when the header was validated.
    uint64_t DataSize() const { return Size; }
    // Complete records the data held when the header was validated (may exceed RecordCount while
    // the file is written, since the header lags behind).
    int64_t RecordsPresent() const;
    // The length a file closed by its writer has: 512 + 82 * (RecordCount + 1).
    uint64_t ClosedSize() const;
    int32_t RecordCount() const { return FileHeader.RecordCount; }

    // Reads record n (1 … RecordCount). False with ErrorText if n is out of range or the record
    // cannot be read completely.
    bool ReadRecord(int32_t n, TFeatureRecord &record);
    // Reads count records from first on (1-based) into records (replacing its content).
    bool ReadRecords(int32_t first, int32_t count, std::vector<TFeatureRecord> &records);

    const std::string &ErrorText() const { return Error; }

    // Decodes and validates a 512-byte header image; false with a reason in error.
    static bool ParseHeader(std::span<const uint8_t> bytes, TFeatureFileHeader &header, std::string &error);
    // Decodes the first RecordSize bytes of bytes as a record of the given header.
    static bool DecodeRecord(std::span<const uint8_t> bytes, const TFeatureFileHeader &header, TFeatureRecord &record);

private:
    bool Validate();
    bool Fail(std::string text);

    std::unique_ptr<TFile> Source;
    TFeatureFileHeader FileHeader;
    uint64_t Size = 0;
    std::string Error;
};
