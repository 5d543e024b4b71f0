#pragma once
// File access for fixed-layout record files: the transient readers and the feature file.
//
// TFile never throws. Every operation returns a boolean and leaves an error code (TFileError)
// whose message ErrorText() builds. The error belongs to this object only, so two readers of the
// same file on two threads never see each other's failures.
//
// Reads and writes go through a small I/O interface (TFileIO): normally a POSIX file opened by
// Open/Rewrite, or a caller-supplied source (TMemoryFileIO) so that tests and the fuzzer can feed
// bytes from memory. TFile keeps its own 64-bit file pointer and transfers each buffer with one
// positioned read or write.
//
// Read-ahead (off unless SetReadAhead is called): a Read that lies wholly below the read-ahead
// limit is served from a block of consecutive bytes filled by one positioned read, so that a
// reader walking many small records makes one system call per block instead of several per
// record. The block never reaches past the limit (the owner sets it to the end of the data it
// knows to be complete) nor past the end of the file, and it is dropped by every write, open,
// close, truncation and change of the limit. A Read that the block cannot serve completely goes
// to the file as without read-ahead, so short reads fail exactly as before.
//
// Spans (ReadAheadSpans): instead of consecutive bytes, the read-ahead block may hold a few bytes
// of each of many records, all read with one batch of reads (io_uring), for a walk that needs only
// a set header and a window of each set: the pages between them are neither fetched from the
// device nor copied. A Read or View that a span holds completely is served from it; any other
// Read goes straight to the file (never fills the block, which keeps the spans), so short reads
// fail exactly as before. The spans are dropped like the block.
//
// Thread-safety: a TFile belongs to one owner and is not shared between threads. Distinct TFile
// objects (even on the same file) may be used on distinct threads at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

// Error codes of TFile. Codes 3, 17, 18 and 22 to 26 belong to the vocabulary (other parts of
// the system report them through TFile::ErrorTextFor) but no TFile operation sets them.
enum TFileError : uint8_t {
    feNone = 0,
    feNotOpen = 1,
    feNoFileName = 2,
    feFatalNotOpen = 3,
    feNotFound = 4,
    feInvalidPath = 5,
    feTooManyFiles = 6,
    feAccessDenied = 7,
    feInvalidHandle = 8,
    feInvalidAccessCode = 9,
    feReserved10 = 10,
    feInvalidAccessMode = 11,
    feInvalidDrive = 12,
    feShareError = 13,
    feLockError = 14,
    feShareBufferExceeded = 15,
    feAccessError = 16,
    feOpenError = 17,
    feCreateError = 18,
    feReadError = 19,
    feSeekError = 20,
    feWriteError = 21,
    feCloseError = 22,
    feDiskFull = 23,
    feUnexpectedEOF = 24,
    feOutOfMemory = 25,
    feInvalidFormat = 26,
    feWriteProtected = 27,
};

// Open modes: access in bits 0-1 (0 read, 1 write, 2 read and write), sharing in bits 4-7
// (0 or 1 none, 2 others may read, 3 others may write, 4 others may read and write).
constexpr int fmReadShareAll = 64;      // every transient reader
constexpr int fmReadWriteShareAll = 66; // Reset of a closed file
constexpr int fmReadWriteShareRead = 34; // a writer that keeps other writers out

// Byte source/sink behind a TFile. Positions are 64-bit and never negative when called by TFile.
// Results follow pread/pwrite: bytes transferred (possibly fewer than asked), or -1 with an
// errno value in error.
class TFileIO {
public:
    virtual ~TFileIO() = default;
    virtual int64_t ReadAt(void *buffer, size_t count, int64_t position, int &error) = 0;
    virtual int64_t WriteAt(const void *buffer, size_t count, int64_t position, int &error) = 0;
    // Sets the length of the data; false with an errno value on failure.
    virtual bool Resize(int64_t length, int &error) = 0;
    // Current length, or -1 with an errno value.
    virtual int64_t Length(int &error) = 0;
    // The descriptor of a file in the file system, for reads in batches; -1 for other sources.
    virtual int Descriptor() const { return -1; }
};

// Bytes in memory behind a TFile; the fuzzer and tests build files with it. It can be shared by
// several TFile objects (for example a writer and a reader in one test); access is serialised.
class TMemoryFileIO : public TFileIO {
public:
    TMemoryFileIO() = default;
    explicit TMemoryFileIO(std::vector<uint8_t> bytes);
    TMemoryFileIO(const uint8_t *data, size_t size);

    int64_t ReadAt(void *buffer, size_t count, int64_t position, int &error) override;
    int64_t WriteAt(const void *buffer, size_t count, int64_t position, int &error) override;
    bool Resize(int64_t length, int &error) override;
    int64_t Length(int &error) override;

    std::vector<uint8_t> Bytes() const;
    // A limit on the length, so that a test can make writes run short (a full disk).
    void SetMaxLength(int64_t maxLength);

private:
    mutable std::mutex FLock;
    std::vector<uint8_t> FBytes;
    int64_t FMaxLength = int64_t(1) << 32; // memory files never need to be larger than 4 GB
};

class TFile {
public:
    // Stores the name; no file access. The file is closed and ErrorCode() is 0.
    explicit TFile(std::string fileName);
    // Same, but Open/Rewrite use the given byte source instead of the file system; the name is
    // used only in messages. A null source behaves like the plain constructor.
    TFile(std::string fileName, std::shared_ptr<TFileIO> source);
    virtual ~TFile(); // closes the file if open
    TFile(const TFile &) = delete;
    TFile &operator=(const TFile &) = delete;

    // Moves the file pointer (origin 0 = start of file, the only origin used). Not open: code 1.
    // A negative position fails with code 20. Success sets code 0.
    virtual bool Seek(int origin, int64_t position);
    // Closes the handle if open; always true; leaves ErrorCode() as it was.
    virtual bool Close();
    // errno value -> error code, by meaning (ENOENT -> 4, EACCES -> 7, a lock conflict -> 13, ...).
    virtual uint8_t MapOSError(int osError);
    // Maps the pending errno through MapOSError.
    virtual uint8_t MapIOResult();

    // Opens the existing file with the access and sharing of mode. Empty name or "<none>": code 2.
    // Missing file: code 4; any other failure: code 16; a writer whose mode keeps other writers
    // out while another such writer holds the file: code 13. A failed open leaves it closed.
    bool Open(int mode);
    // Empties the file in place (same inode, so a reader that follows it keeps seeing it) or
    // creates it, and leaves it open for reading and writing with other writers kept out.
    bool Rewrite();
    // Writes count bytes at the file pointer and advances it. Short write: code 21.
    bool Write(const void *buffer, size_t count);
    // Reads count bytes at the file pointer and advances it. Short read (end of file included):
    // code 19, the bytes that were read stay in the buffer.
    bool Read(void *buffer, size_t count);
    // Open: Seek to 0. Closed: Open with mode 66.
    bool Reset();
    // Ends the file at the file pointer. Not open: code 1. Leaves ErrorCode() unchanged otherwise.
    bool Truncate();
    // Message of the current code; empty for 0, 10 and codes above 27.
    std::string ErrorText() const;
    // The message that code would have for this file.
    std::string ErrorTextFor(uint8_t code) const;

    uint8_t ErrorCode() const { return FErrorCode; }
    const std::string &FileName() const { return FFileName; }
    bool IsOpen() const { return FIsOpen; }
    // The POSIX descriptor while a real file is open, else -1.
    int Handle() const { return FHandle; }
    // A byte source reading the same open file, for a reader on another thread: the
    // caller-supplied source itself, or the file through a descriptor of its own, which stays
    // valid after this TFile is closed. Null when not open or no descriptor is left.
    std::shared_ptr<TFileIO> ShareSource() const;
    int64_t Position() const { return FPosition; }
    // Length of the open file, or -1 (not open or the query failed; ErrorCode() unchanged).
    int64_t Length();

    // Gives the read-ahead block a capacity of bytes (allocated here, once); 0 turns it off.
    // The limit is left as it is.
    void SetReadAhead(size_t bytes);
    // Bytes beyond end are never read ahead (0: nothing is); drops the block.
    void SetReadAheadLimit(int64_t end);
    // Forgets the bytes read ahead, so the next Read goes to the file.
    void DropReadAhead()
    {
        FAheadLength = 0;
        FSpanCount = 0;
    }
    // Forgets the bytes read ahead that the file no longer has (one length query; nothing while
    // the block is empty), so that a file cut short fails at the first record it has lost.
    void TrimReadAhead();
    size_t ReadAheadCapacity() const { return FAheadCapacity; }
    int64_t ReadAheadLimit() const { return FAheadLimit; }
    // The count bytes at the file pointer inside the read-ahead block, without a copy, when the
    // block already holds all of them and they begin at a multiple of alignment; the file pointer
    // moves on as by Read. Null otherwise, and nothing changes (no read is made). The bytes stay
    // there until the block is filled again or resized, which ReadAheadFills() counts.
    const uint8_t *View(size_t count, size_t alignment = 1);
    // Whether the read-ahead block holds the count bytes at offset.
    bool Resident(int64_t offset, int64_t count) const;
    uint64_t ReadAheadFills() const { return FAheadFills; }
    // Reads count spans of length bytes at first, first + step, ... (step >= length) into the
    // read-ahead block with one batch of reads, each clipped to the read-ahead limit; a span the
    // file ends in holds what the file has. Counts as a fill. False (nothing held, reads go on as
    // before) when the source is not a file in the file system, the system offers no batched
    // reads, or the block is too small for the spans. hints: while reads wait for the device,
    // the kernel is asked beforehand for the pages of that many spans after these.
    // direct: read past the page cache where the file system allows it (whole pages, many at
    // once), for spans that Cold() found not cached; the pages read are not kept by the cache.
    bool ReadAheadSpans(int64_t first, int64_t step, int count, int64_t length, int hints = 0,
                        bool direct = false);
    // Bytes of the read-ahead block that one span of length bytes takes.
    static int64_t SpanSlotBytes(int64_t length, bool direct);
    // Whether the page cache holds few of the length bytes at offset (fewer than one page in
    // eight) and none of them waits to be written; false where the system cannot tell.
    bool Cold(int64_t offset, int64_t length) const;

protected:
    uint8_t FErrorCode = feNone;

private:
    bool OpenSource(int mode, bool truncate);
    // Copies count bytes at the file pointer from the read-ahead block, filling it first if
    // needed; false (nothing copied) when the block cannot serve the whole request.
    bool ReadAhead(void *buffer, size_t count);

    std::string FFileName;
    std::shared_ptr<TFileIO> FSource; // caller-supplied bytes, or null for the file system
    std::unique_ptr<TFileIO> FPosixIO; // the open descriptor's I/O
    TFileIO *FIO = nullptr;            // what reads and writes go to while open
    bool FIsOpen = false;
    int FHandle = -1;
    int64_t FPosition = 0;
    static constexpr size_t PageBytes = 4096;
    struct TPageFree {
        void operator()(uint8_t *bytes) const { ::operator delete[](bytes, std::align_val_t{PageBytes}); }
    };
    std::unique_ptr<uint8_t[], TPageFree> FAhead; // the read-ahead block's storage
    size_t FAheadCapacity = 0;         // its length
    int64_t FAheadStart = 0;      // file offset of FAhead[0]
    size_t FAheadLength = 0;      // valid bytes in FAhead
    int64_t FAheadLimit = 0;      // nothing at or beyond this offset is read ahead
    uint64_t FAheadFills = 0;     // fills and reallocations of FAhead
    // The count bytes at offset where a span holds them; null otherwise.
    const uint8_t *SpanBytes(int64_t offset, size_t count) const;
    struct TBatchReader; // the system's batched reads, set up on first use
    std::unique_ptr<TBatchReader> FBatch;
    int64_t FSpanFirst = 0;  // file offset of span 0
    int64_t FSpanStep = 0;   // ... from one span to the next
    int64_t FSpanSlot = 0;   // bytes of FAhead per span
    int FSpanCount = 0;      // spans held; 0: the block holds consecutive bytes (or nothing)
    int64_t FSpanAlign = 1;  // read past the cache in pieces of this: a span lies at its offset in one
    // Where span index begins in its slot.
    int64_t SpanLead(int64_t index) const;
    // The descriptor reading the open file past the page cache, opened on first use; -1 where
    // that is not possible.
    int DirectDescriptor();
    std::vector<int64_t> FSpanValid; // bytes read of each span
};

// True if a file (not a directory) of that name exists.
bool FileExists(const std::string &fileName);
