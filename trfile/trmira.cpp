/*
 * Implements the Mira flavour on two raw byte arrays, the file header and the current set header,
 * whose fields are decoded at fixed offsets on each access. Setters change only these copies;
 * WriteFileHeader and WriteSetHeader carry them to the file. Reading the file header supplies the
 * sizes from which SetPosition derives set offsets, so it comes before any seek to a set.
 * ReadSetHeader then loads the bytes behind the channel, time stamp, limit and gain accessors.
 */
#include "trfile/trmira.h"

#include <cmath>

#include "trfile/bytes.h"

using namespace trbytes;

namespace {
// File header offsets.
constexpr size_t kSetCountAt = 0;
constexpr size_t kHeaderSizeAt = 6;
constexpr size_t kSetHeaderSizeAt = 8;
constexpr size_t kDataBytesAt = 14;
constexpr size_t kRateDivisorAt = 20;
// Set header offsets.
constexpr size_t kChannelAt = 0;
constexpr size_t kPreTriggerAt = 2;
constexpr size_t kTimeStampAt = 4;
constexpr size_t kTRIndexAt = 12;
constexpr size_t kStatusAt = 19;
constexpr size_t kLimitCodeAt = 20;
constexpr size_t kGainAt = 31;

// Each entry is the one before divided by the square root of 2, rounded.
constexpr float kGainTable[6] = {1.0f, 0.7071f, 0.5f, 0.35355f, 0.25f, 0.17677f};
} // namespace

TTRFileMira::TTRFileMira(std::string fileName) : TTRBasicFile(std::move(fileName)) {}

TTRFileMira::TTRFileMira(std::string fileName, std::shared_ptr<TFileIO> source)
    : TTRBasicFile(std::move(fileName), std::move(source))
{
}

std::unique_ptr<TTRBasicFile> TTRFileMira::NewSibling(std::shared_ptr<TFileIO> source) const
{
    return std::make_unique<TTRFileMira>(FileName(), std::move(source));
}

int64_t TTRFileMira::SetPosition(int32_t n) const
{
    // H + (n - 1) * (S + D), all from the header; D may lie, so the product is checked.
    const int64_t h = GetU16(FFileHeader, kHeaderSizeAt);
    const int64_t s = GetU16(FFileHeader, kSetHeaderSizeAt);
    const int64_t d = GetI32(FFileHeader, kDataBytesAt);
    const int64_t record = s + d;
    int64_t offset = 0;
    // With H = 40, S = 32 and D = 2048, set 3 starts at 40 + 2 * 2080 = 4200.
    if (__builtin_mul_overflow(int64_t(n) - 1, record, &offset))
        return -1;
    const int64_t position = h + offset;
    // A negative D can place later sets before the start of the file; those offsets become -1.
    return position < 0 ? -1 : position;
}

bool TTRFileMira::SeekSet(int32_t n)
{
    if (n < 1 || n > SetCount())
        return false;
    const int64_t position = SetPosition(n);
    return File().Seek(0, position);
}

bool TTRFileMira::SeekSample(int32_t n, int32_t k)
{
    if (!TTRBasicFile::SeekSample(n, k))
        return false;
    const int64_t position = SetPosition(n);
    // The seek to -1 is meant to fail, so that File() holds the reason. Adding the header size and
    // sample offset to -1 would instead give a plausible but wrong position.
    if (position < 0)
        return File().Seek(0, -1);
    const int64_t s = GetU16(FFileHeader, kSetHeaderSizeAt);
    // With the header's S = 32 and set 3 at 4200, sample 100 lies at 4200 + 32 + 200 = 4432.
    return File().Seek(0, position + s + 2 * int64_t(k));
}

int32_t TTRFileMira::SetCount() const { return GetI32(FFileHeader, kSetCountAt); }
int32_t TTRFileMira::MaxSetCount() const { return SetCount(); }
int32_t TTRFileMira::SamplesPerSet() const { return GetI32(FFileHeader, kDataBytesAt) / 2; }
// An odd D loses its last byte here: 2049 gives 1024 samples and a page of 2048, while SetPosition
// still steps by the full 2049.
int32_t TTRFileMira::PageSize() const { return SamplesPerSet() * 2; }
uint8_t TTRFileMira::BytesPerSample() const { return 2; }
int32_t TTRFileMira::PreTriggerSamples() const { return GetU16(FSetHeader, kPreTriggerAt); }
double TTRFileMira::TriggerTime() const { return 0.0; }

int32_t TTRFileMira::SampleRate() const
{
    const uint32_t divisor = FFileHeader[kRateDivisorAt];
    return divisor == 0 ? 0 : int32_t(uint32_t(ClockRate) / divisor);
}

int32_t TTRFileMira::TimeBase() const { return ClockRate; }

float TTRFileMira::UpperLimit() const
{
    const double l = FSetHeader[kLimitCodeAt];
    return float((double(SampleOffset()) + l) * double(Scale()));
}

float TTRFileMira::LowerLimit() const
{
    const double l = FSetHeader[kLimitCodeAt];
    // The extra 1 makes the limits symmetric around zero: code 100 at scale 0.0122 gives raw 100
    // and -101, which with the offset of 0.5 are +1.2261 and -1.2261 mV.
    return float((double(SampleOffset()) - l - 1.0) * double(Scale()));
}

bool TTRFileMira::LimitFlag() const { return (FSetHeader[kStatusAt] & 0x80) != 0; }

float TTRFileMira::GainFactor(uint8_t index)
{
    // Index 6 continues the table with 2^-3 = 0.125. The mask makes indices above 15 wrap, though
    // GainIndex yields 0 to 15 only.
    if (index < 6)
        return kGainTable[index];
    // Beyond the table the 3 dB steps go on: each index halves the power once more.
    return float(std::pow(2.0, -double(index & 15) / 2.0));
}

uint8_t TTRFileMira::GainIndex() const { return uint8_t(FSetHeader[kGainAt] >> 4); }

float TTRFileMira::Scale() const { return float(0.0122 * double(GainFactor(GainIndex()))); }

float TTRFileMira::SampleOffset() const { return 0.5f; }
uint16_t TTRFileMira::Channel() const { return FSetHeader[kChannelAt]; }
int32_t TTRFileMira::TRIndex() const { return GetI32(FSetHeader, kTRIndexAt); }
int64_t TTRFileMira::TimeStamp() const { return GetI64(FSetHeader, kTimeStampAt); }
// This is the fixed length, whereas SetPosition uses the size stored in the file header;
// HeaderValid tells whether the two agree.
int32_t TTRFileMira::SetHeaderSize() const { return SetHeaderLength; }
uint8_t TTRFileMira::FileKind() const { return 1; }

bool TTRFileMira::CreateNew()
{
    const bool created = TTRBasicFile::CreateNew();
    const bool rewritten = created && WriteFileHeader();
    // The file is closed on success and failure alike, so a writer must open it again before
    // storing sets.
    File().Close();
    return created && rewritten;
}

bool TTRFileMira::WriteFileHeader()
{
    return File().Seek(0, 0) && File().Write(FFileHeader.data(), FFileHeader.size()) && File().Reset();
}

void TTRFileMira::InitFileHeader() { FFileHeader.fill(0); }

bool TTRFileMira::ReadFileHeader()
{
    // Clearing first means that a failed seek does not leave the former set count in use.
    FFileHeader.fill(0);
    // The limit drops to 0 before the read and is raised only from the new header, so the old
    // header's sizes never bound the new read-ahead.
    LimitReadAhead(false);
    const bool ok = File().Seek(0, 0) && File().Read(FFileHeader.data(), FFileHeader.size());
    LimitReadAhead(ok);
    return ok;
}

bool TTRFileMira::HeaderValid() const
{
    return GetU16(FFileHeader, kSetHeaderSizeAt) == SetHeaderLength &&
           GetU16(FFileHeader, kHeaderSizeAt) == FileHeaderLength;
}

bool TTRFileMira::ReadSetHeader(int32_t n)
{
    return SeekSet(n) && File().Read(FSetHeader.data(), FSetHeader.size());
}

bool TTRFileMira::WriteSetHeader(int32_t n)
{
    // SeekSet refuses a set beyond the count, so a writer adding one raises the count with
    // SetSetCount first.
    return SeekSet(n) && File().Write(FSetHeader.data(), FSetHeader.size());
}

void TTRFileMira::SetTRIndex(int32_t index) { PutI32(FSetHeader, kTRIndexAt, index); }
void TTRFileMira::SetSetCount(int32_t count) { PutI32(FFileHeader, kSetCountAt, count); }

void TTRFileMira::SetHeaderSizes(uint16_t headerSize, uint16_t setHeaderSize)
{
    // InitFileHeader leaves these sizes and D at 0, which puts every set at offset 0; they must be
    // filled in before sets are written.
    PutU16(FFileHeader, kHeaderSizeAt, headerSize);
    PutU16(FFileHeader, kSetHeaderSizeAt, setHeaderSize);
}

void TTRFileMira::SetDataBytes(int32_t dataBytes) { PutI32(FFileHeader, kDataBytesAt, dataBytes); }
void TTRFileMira::SetRateDivisor(uint8_t divisor) { FFileHeader[kRateDivisorAt] = divisor; }
void TTRFileMira::SetChannel(uint8_t channel) { FSetHeader[kChannelAt] = channel; }
void TTRFileMira::SetPreTriggerSamples(uint16_t samples) { PutU16(FSetHeader, kPreTriggerAt, samples); }
void TTRFileMira::SetTimeStamp(int64_t stamp) { PutI64(FSetHeader, kTimeStampAt, stamp); }

void TTRFileMira::SetLimitFlag(bool flag)
{
    // Only the top bit is the flag; the other seven are kept, so 0x05 becomes 0x85 when set.
    FSetHeader[kStatusAt] = uint8_t(flag ? (FSetHeader[kStatusAt] | 0x80) : (FSetHeader[kStatusAt] & 0x7F));
}

void TTRFileMira::SetLimitCode(uint8_t code) { FSetHeader[kLimitCodeAt] = code; }

void TTRFileMira::SetGainIndex(uint8_t index)
{
    // The index occupies the high four bits and the low four are kept: 0x37 with index 2 becomes
    // 0x27. Larger indices are masked, so 18 is also stored as 2.
    FSetHeader[kGainAt] = uint8_t((FSetHeader[kGainAt] & 0x0F) | ((index & 0x0F) << 4));
}
