#pragma once
// The transient reader that hides the flavour of a ".tra" file.
//
// A file holds sets 1 ... SetCount(); each set is a set header followed by a page of little-endian
// signed 16-bit samples. ReadSetHeader(n) makes set n current; the per-set accessors (TRIndex,
// Channel, TimeStamp, Scale, ...) then describe it. File-wide accessors read the copy of the file
// header that ReadFileHeader last loaded; a file that grows is seen only after ReadFileHeader.
// The millivolt value of raw sample s is Scale() * (s + SampleOffset()).
//
// Ownership: the reader owns its TFile (File()), created at construction and closed at
// destruction. OpenTransientFile (tropen.h) hands a reader to the caller as std::unique_ptr.
//
// Failures: no operation throws. A false result leaves the reason in File() (GetErrorText()).
// A failed ReadSetHeader may leave a partly overwritten set-header copy: use the per-set
// accessors only after a successful read. A failed ReadFileHeader leaves SetCount() at 0
// (Toska keeps the bytes read, see trtoska.h).
//
// Header values are never trusted: positions are formed in 64 bits, negative or overflowing
// positions fail the seek, nothing is allocated from a header value, and a zero rate does not
// divide.
//
// Thread-safety: a reader is used by one thread at a time and holds no lock. Several readers of
// the same file (each its own object) may run on different threads at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "trfile/tfile.h"

// Lines of 8-bit (UTF-8) text, as the ASCII export fills them.
using TStringList = std::vector<std::string>;

class TTRBasicFile {
public:
    explicit TTRBasicFile(std::string fileName);
    // Reads and writes go to source instead of the file system (tests, fuzzing).
    TTRBasicFile(std::string fileName, std::shared_ptr<TFileIO> source);
    virtual ~TTRBasicFile();
    TTRBasicFile(const TTRBasicFile &) = delete;
    TTRBasicFile &operator=(const TTRBasicFile &) = delete;

    // Positions the file at the header of set n; false if n < 1, n > SetCount() or the seek fails.
    virtual bool SeekSet(int32_t n) = 0;
    // Base: true exactly when 1 <= n <= SetCount(); the flavours then seek to sample k of set n.
    virtual bool SeekSample(int32_t n, int32_t k);
    // Text of the last error of File().
    virtual std::string GetErrorText() const;

    virtual int32_t SetCount() const = 0;
    virtual int32_t MaxSetCount() const = 0;
    virtual int32_t SamplesPerSet() const = 0;
    virtual int32_t PageSize() const = 0;
    virtual uint8_t BytesPerSample() const = 0;
    virtual int32_t PreTriggerSamples() const = 0;
    // Trigger position on the time axis in microseconds relative to the trigger sample.
    virtual double TriggerTime() const = 0;
    virtual int32_t SampleRate() const = 0; // Hz; 0 when the header gives no usable rate
    virtual int32_t TimeBase() const = 0;   // Hz of the time-stamp clock
    // TimeBase / SampleRate rounded to nearest (ties to even); 0 when SampleRate() <= 0.
    virtual int32_t TicksPerSample() const;
    virtual float UpperLimit() const = 0;
    virtual float LowerLimit() const = 0;
    virtual bool LimitFlag() const = 0;
    virtual float Scale() const = 0;
    virtual float SampleOffset() const = 0;
    virtual uint16_t Channel() const = 0;
    virtual int32_t TRIndex() const = 0;
    virtual int64_t TimeStamp() const = 0;
    // The time stamp on the common scale; base: TimeStamp().
    virtual int64_t NormalizedTime() const;
    virtual int32_t SetHeaderSize() const = 0;
    virtual std::string DataUnit() const; // "mV"
    virtual uint8_t FileKind() const;     // 0 base, 1 Mira, 2 Toska

    // Reading many sets in order (an extraction): set headers and samples of consecutive sets
    // are then served from blocks of this many bytes, each filled with one read of the file
    // (TFile::SetReadAhead). Only the sets that the last successful ReadFileHeader counted are
    // read ahead, and every ReadFileHeader forgets what was, so a file that changes is seen as
    // it is once its header has been read again. 0 turns it off (the default).
    static constexpr size_t DefaultReadAheadBytes = 256 * 1024;
    void SetReadAhead(size_t bytes = DefaultReadAheadBytes) { FFile.SetReadAhead(bytes); }
    // A walk calls this before each set when the file may be cut short under it (it is still
    // being written, or may be restarted): what the file lost is then not served from the block.
    void TrimReadAhead() { FFile.TrimReadAhead(); }

    // For a walk that needs only the first span bytes of each record (the set header and a
    // window near the trigger): reads those of sets first ... first + count - 1 into the
    // read-ahead block with one batch of reads (TFile::ReadAheadSpans), so that the rest of the
    // records is neither fetched nor copied. Reads of other bytes then go to the file. False
    // (nothing read ahead) where the file or the system cannot do that, or the block is too small.
    // hints: while the device is the limit, that many sets after these are asked for beforehand.
    // direct: past the page cache (TFile::ReadAheadSpans), for sets that SetsCold found.
    bool ReadAheadSets(int32_t first, int32_t count, int64_t span, int hints = 0, bool direct = false);
    // Whether the page cache holds few of the records of sets first ... first + count - 1
    // (TFile::Cold).
    bool SetsCold(int32_t first, int32_t count) const;

    // Another reader of this flavour on the same open file, for a walk that reads blocks of sets
    // on several threads: it has its own file pointer, read-ahead and set-header copy, and a copy
    // of this reader's file header and read-ahead limit instead of reading the header itself.
    // Null when the file is not open or cannot be shared (File().ShareSource()).
    std::unique_ptr<TTRBasicFile> OpenSibling();
    // Takes a copy of another reader's file header bytes (as FileHeaderBytes gives them, same
    // flavour) and read-ahead limit, as if ReadFileHeader had read them; drops the read-ahead.
    // False (nothing changed) when the length differs from this flavour's header.
    bool AdoptFileHeader(std::span<const uint8_t> bytes, int64_t readAheadLimit);

    // Opens File() with the mode (tfile.h).
    virtual bool Open(int mode);
    // Closes File(), empties or creates the file (TFile::Rewrite), then WriteFileHeader.
    virtual bool CreateNew();
    virtual bool WriteFileHeader() = 0;
    virtual void InitFileHeader() = 0;
    // Open with the mode, then ReadFileHeader; false if either fails.
    virtual bool OpenFile(int mode);
    // OpenFile(fmReadShareAll): read access; other processes may keep reading and writing.
    virtual bool OpenForRead();
    virtual bool ReadFileHeader() = 0;
    // Whether the header copy carries the flavour's signature.
    virtual bool HeaderValid() const = 0;
    virtual bool ReadSetHeader(int32_t n) = 0;
    virtual bool WriteSetHeader(int32_t n) = 0;
    // Reads count raw samples of set n from sample k into buffer with one read; loads and keeps
    // set n's header. The bound is the page, not SamplesPerSet(). Fails for k < 0, count < 0,
    // k + count beyond the page, a bad set number or a short read.
    virtual bool ReadSamples(int32_t n, int32_t k, int16_t *buffer, int32_t count);
    // The same for the set whose header ReadSetHeader(n) has just loaded, without reading the
    // header again (a walk that looks at each header before its samples).
    bool ReadSamplesOfLoadedSet(int32_t n, int32_t k, int16_t *buffer, int32_t count);
    // The same samples where the read-ahead already holds them in the machine's order and
    // alignment: no read, no copy, valid until File().ReadAheadFills() changes. Null otherwise
    // (then ReadSamplesOfLoadedSet reads them; its failures are the ones that count).
    const int16_t *ViewSamplesOfLoadedSet(int32_t n, int32_t k, int32_t count);
    // Whether the read-ahead holds the whole record of set n (header, samples and padding), so
    // that reading it fills nothing. (Virtual so that a test can make it wrong.)
    virtual bool SetResident(int32_t n) const;
    // Writes count samples at sample k of set n; the set header is not touched.
    virtual bool WriteSamples(int32_t n, int32_t k, const int16_t *buffer, int32_t count);
    virtual void Close();
    virtual void SetTRIndex(int32_t index) = 0;

    // Time of the current set as " ddd hh:mm:ss mmmm.mmmm" fields; " XX XX:XX:XX XXX.XXXX"
    // when it cannot be computed.
    std::string TimeText() const;
    // PageSize() + SetHeaderSize(): the distance between two set headers (64-bit: a lying page
    // size must not overflow).
    int64_t SetRecordSize() const;
    // ASCII export: each clears the list, then fills it; false (list empty) if the header read
    // fails. SetDataToStrings keeps the lines read so far and "[ENDDATA]" when a read fails.
    bool FileInfoToStrings(TStringList &list);
    bool SetInfoToStrings(int32_t n, TStringList &list);
    bool SetDataToStrings(int32_t n, TStringList &list);
    // Bisection over TR indices that rise with the set number. Found: setNumber = the set, true.
    // Not found: setNumber = 0, false; a failed header read: false, setNumber untouched.
    // The last header read stays current.
    bool FindSetByTRIndex(int32_t index, int32_t &setNumber);

    const std::string &FileName() const { return FFileName; }
    TFile &File() { return FFile; }
    const TFile &File() const { return FFile; }

    // --- writing support (the generator and the acquisition simulator) -----------------------
    // Raw copies of the file header and the current set header; writers fill them through the
    // flavour's typed setters and store them with WriteFileHeader / WriteSetHeader.
    virtual std::span<uint8_t> FileHeaderBytes() = 0;
    virtual std::span<uint8_t> SetHeaderBytes() = 0;
    virtual void SetSetCount(int32_t count) = 0;
    // Bytes from one set header to the next as this file's layout places them (Mira: S + D of
    // its header, which may differ from SetRecordSize() for an odd D); -1 if it does not fit.
    int64_t SetDistance() const;
    // Writes recordCount whole set records (set header, samples and padding; SetDistance() bytes
    // apiece) from set firstSet on with one write. The sets must lie within SetCount().
    bool WriteSetRecords(int32_t firstSet, const uint8_t *records, int32_t recordCount);

protected:
    // A reader of this flavour (closed, nothing read) on source, for OpenSibling.
    virtual std::unique_ptr<TTRBasicFile> NewSibling(std::shared_ptr<TFileIO> source) const = 0;
    // File offset of the header of set n (n >= 1), or -1 if it does not fit in 63 bits.
    virtual int64_t SetPosition(int32_t n) const = 0;
    // For the flavours' ReadFileHeader: before the read (headerRead false) nothing may be read
    // ahead; after a successful one, everything up to the end of the last counted set may.
    void LimitReadAhead(bool headerRead);
    // Whether samples k .. k + count - 1 lie within a page.
    bool SamplesFitPage(int32_t k, int32_t count) const;

private:
    std::string FFileName;
    TFile FFile;
};

// Formats one export value with the pattern "+000000e+00;-000000e+00;+000000e+00": sign, a
// six-digit integer mantissa holding the six most significant digits, "e", signed exponent of at
// least two digits, so that v = mantissa * 10^exponent.
std::string FormatSampleValue(float value);
