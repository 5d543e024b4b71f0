/*
 * Holds one file header and one set header in memory and decodes the queried fields from them at
 * the fixed offsets below. A file header has to be loaded or initialised first, because SeekSet
 * checks set numbers against its count and SetPosition computes from its sizes. ReadSetHeader then
 * decides which set the channel, time stamp, limits and scale belong to. The setters change only
 * the copies in memory; WriteFileHeader and WriteSetHeader carry them to the file.
 */
#include "trfile/trtoska.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "trfile/bytes.h"

using namespace trbytes;

// The class declares this array without a bound, so sizeof works on it only below this definition.
// It yields 34: the 33 characters and the closing NUL.
const char TTRFileToska::Signature[] = "Orvane Transient Recorder File\r\n\x1a";

namespace {
// File header offsets.
constexpr size_t kIdentAt = 0;
constexpr size_t kIdentLength = 65;
constexpr size_t kVersionAt = 320;
constexpr size_t kHeaderSizeAt = 322;
constexpr size_t kExtraAreaAt = 324;
constexpr size_t kSetHeaderSizeAt = 330;
constexpr size_t kSetCountAt = 332;
constexpr size_t kSamplesPerSetAt = 336;
constexpr size_t kBytesPerSampleAt = 340;
constexpr size_t kBitsAt = 341;
constexpr size_t kSampleRateAt = 356;
constexpr size_t kTimeBaseAt = 360;
constexpr size_t kPageSizeAt = 364;
constexpr size_t kMaxSetCountAt = 368;
// Set header offsets.
constexpr size_t kChannelAt = 2;
constexpr size_t kStatusAt = 5;
constexpr size_t kTimeStampAt = 8;
constexpr size_t kTRIndexAt = 16;
constexpr size_t kPreTriggerAt = 20;
constexpr size_t kLimitCodeAt = 26;
constexpr size_t kGainAt = 32;

constexpr int32_t kDefaultClock = 10000000;
} // namespace

TTRFileToska::TTRFileToska(std::string fileName) : TTRBasicFile(std::move(fileName)) {}

TTRFileToska::TTRFileToska(std::string fileName, std::shared_ptr<TFileIO> source)
    : TTRBasicFile(std::move(fileName), std::move(source))
{
}

std::unique_ptr<TTRBasicFile> TTRFileToska::NewSibling(std::shared_ptr<TFileIO> source) const
{
    return std::make_unique<TTRFileToska>(FileName(), std::move(source));
}

// Sets count from 1 and start behind the file header and the extra area. With the sizes from
// InitFileHeader and a record of 128 + 4096 = 4224 bytes, set 1 starts at 1024 + 36864 = 37888 and
// set 3 at 37888 + 2 * 4224 = 46336. A result of -1 means that there is no usable position.
int64_t TTRFileToska::SetPosition(int32_t n) const
{
    // The product is formed in 64 bits before the 16-bit header fields are added; a lying page
    // size can still overflow it, which fails the seek instead of wrapping.
    int64_t offset = 0;
    if (__builtin_mul_overflow(int64_t(n) - 1, SetRecordSize(), &offset))
        return -1;
    const int64_t position = offset + GetU16(FFileHeader, kHeaderSizeAt) + GetU16(FFileHeader, kExtraAreaAt);
    return position < 0 ? -1 : position;
}

// The count comes from the header copy in memory, so a set appended to the file since the last
// ReadFileHeader is refused until the header is read again.
bool TTRFileToska::SeekSet(int32_t n)
{
    if (n < 1 || n > SetCount())
        return false;
    return File().Seek(0, SetPosition(n));
}

// The base call serves as a gate; the final position is set here, since only this class knows the
// placement byte. Sample 0 follows the set header directly. With the initial header, sample 10 of
// set 1 lies at 37888 + 128 + 2 * 10 = 38036.
bool TTRFileToska::SeekSample(int32_t n, int32_t k)
{
    if (!TTRBasicFile::SeekSample(n, k))
        return false;
    const int64_t position = SetPosition(n);
    if (position < 0)
        return File().Seek(0, -1);
    // A field of 0 would put every sample of a page on the same two bytes, so that a lying
    // sample count could be read (and exported) without end; such a header gets the format's 2.
    const uint8_t placement = FFileHeader[kBytesPerSampleAt] ? FFileHeader[kBytesPerSampleAt] : 2;
    const int64_t sampleOffset = int64_t(placement) * int64_t(k);
    return File().Seek(0, position + GetU16(FFileHeader, kSetHeaderSizeAt) + sampleOffset);
}

int32_t TTRFileToska::SetCount() const { return GetI32(FFileHeader, kSetCountAt); }
// InitFileHeader leaves the second count at 0, so the maximum keeps the answer from falling below
// the sets already present.
int32_t TTRFileToska::MaxSetCount() const { return std::max(GetI32(FFileHeader, kMaxSetCountAt), SetCount()); }
int32_t TTRFileToska::SamplesPerSet() const { return GetI32(FFileHeader, kSamplesPerSetAt); }
int32_t TTRFileToska::PageSize() const { return GetI32(FFileHeader, kPageSizeAt); }
uint8_t TTRFileToska::BytesPerSample() const { return 2; }
int32_t TTRFileToska::PreTriggerSamples() const { return GetI32(FSetHeader, kPreTriggerAt); }
double TTRFileToska::TriggerTime() const { return 0.0; }
int32_t TTRFileToska::SampleRate() const { return GetI32(FFileHeader, kSampleRateAt); }

int32_t TTRFileToska::TimeBase() const
{
    const int32_t clock = GetI32(FFileHeader, kTimeBaseAt);
    return clock == 0 ? kDefaultClock : clock;
}

float TTRFileToska::UpperLimit() const
{
    return float(double(GetU16(FSetHeader, kLimitCodeAt)) * double(Scale()));
}

// Reaches one step further than the upper limit, like the range of a signed integer: code 32767
// spans -32768 to 32767 steps. At 0 dB, code 100 gives about 15.26 above and -15.41 below.
float TTRFileToska::LowerLimit() const
{
    return float((-double(GetU16(FSetHeader, kLimitCodeAt)) - 1.0) * double(Scale()));
}

bool TTRFileToska::LimitFlag() const { return (FSetHeader[kStatusAt] & 0x80) != 0; }

// The cache needs no reset when a set header is read or the gain is set, because each call
// compares the stored bits with the header. Comparing bits instead of floats lets even a NaN gain
// hit the cache. Although const, the method writes members, so threads must not call it on one
// object at the same time.
float TTRFileToska::Scale() const
{
    // Consecutive sets nearly always share their gain: the power is computed once per gain.
    const uint32_t gainBits = GetU32(FSetHeader, kGainAt);
    if (FScaleKnown && gainBits == FScaleGainBits)
        return FScaleValue;
    FScaleValue = ScaleForGain(double(GetF32(FSetHeader, kGainAt)));
    FScaleGainBits = gainBits;
    FScaleKnown = true;
    return FScaleValue;
}

// A gain of 20 dB gives a power of 10 and a scale of about 0.01526. The fallback to 1 covers a NaN
// gain, 7000 dB (the power overflows), -7000 dB (it vanishes) and -800 dB, where the quotient of
// about 1.5e39 exceeds a float.
float TTRFileToska::ScaleForGain(double gain)
{
    // A power that overflows or vanishes, or a quotient beyond single precision, counts as a
    // failed computation.
    const double power = std::pow(10.0, gain / 20.0);
    if (!std::isfinite(power) || power == 0.0)
        return 1.0f;
    const double scale = 0.152587890625 / power;
    if (!std::isfinite(scale) || std::fabs(scale) > double(std::numeric_limits<float>::max()))
        return 1.0f;
    return float(scale);
}

float TTRFileToska::SampleOffset() const { return 0.0f; }
uint16_t TTRFileToska::Channel() const { return GetU16(FSetHeader, kChannelAt); }
int32_t TTRFileToska::TRIndex() const { return GetI32(FSetHeader, kTRIndexAt); }
int64_t TTRFileToska::TimeStamp() const { return GetI64(FSetHeader, kTimeStampAt); }

int64_t TTRFileToska::NormalizedTime() const
{
    const int64_t stamp = TimeStamp();
    if (TimeBase() != 8000000)
        return stamp;
    // stamp * 1.25 = (stamp + q) + r / 4 with q = floor(stamp / 4) and r = stamp - 4q in 0 ... 3;
    // rounded to nearest with ties to even, in integers so that large stamps keep every digit. A
    // result that does not fit 64 bits leaves the stamp as it is.
    int64_t q = stamp / 4;
    int64_t r = stamp % 4;
    // Division in C++ truncates toward zero, so a negative remainder is shifted to get the floor.
    // Stamp -1 gives q = -1 and r = 3, hence -2, which the rounding below lifts to -1, the nearest
    // integer to -1.25.
    if (r < 0) {
        r += 4;
        q -= 1;
    }
    int64_t result = 0;
    if (__builtin_add_overflow(stamp, q, &result))
        return stamp;
    // Stamp 6 stands for 7.5: the sum is 7 with r = 2, and being odd it goes up to 8. Stamp 2
    // stands for 2.5 and stays at the even 2.
    if (r == 3 || (r == 2 && (result & 1) != 0)) {
        if (__builtin_add_overflow(result, int64_t(1), &result))
            return stamp;
    }
    return result;
}

int32_t TTRFileToska::SetHeaderSize() const { return SetHeaderLength; }
uint8_t TTRFileToska::FileKind() const { return 2; }

bool TTRFileToska::CreateNew() { return TTRBasicFile::CreateNew(); }

bool TTRFileToska::WriteFileHeader()
{
    return File().Seek(0, 0) && File().Write(FFileHeader.data(), FFileHeader.size()) && File().Reset();
}

// Prepares the copy in memory only; nothing reaches the file before WriteFileHeader. The set
// header copy is left alone.
void TTRFileToska::InitFileHeader()
{
    FFileHeader.fill(0);
    std::memcpy(FFileHeader.data() + kIdentAt, Signature, sizeof Signature); // with its NUL
    FFileHeader[64] = 0;
    PutU16(FFileHeader, kVersionAt, FormatVersion);
    PutU16(FFileHeader, kHeaderSizeAt, uint16_t(FileHeaderLength));
    PutU16(FFileHeader, kExtraAreaAt, DefaultExtraAreaSize);
    PutU16(FFileHeader, kSetHeaderSizeAt, uint16_t(SetHeaderLength));
    PutI32(FFileHeader, kSetCountAt, 0);
    PutI32(FFileHeader, kPageSizeAt, 4096);
    // 2044 samples of 2 bytes take 4088 bytes, which leaves 8 bytes of the 4096-byte page unused.
    // Changing either number must keep the samples within the page.
    PutI32(FFileHeader, kSamplesPerSetAt, 2044);
    FFileHeader[kBytesPerSampleAt] = 2;
    FFileHeader[kBitsAt] = 16;
    PutI32(FFileHeader, kSampleRateAt, kDefaultClock);
    PutI32(FFileHeader, kTimeBaseAt, kDefaultClock);
}

namespace {
// NUL-terminated comparison of the identification field with the signature; the field is 65
// bytes, so an unterminated field never matches.
bool SignatureMatches(const std::array<uint8_t, TTRFileToska::FileHeaderLength> &header)
{
    const void *end = std::memchr(header.data() + kIdentAt, 0, kIdentLength);
    if (!end)
        return false;
    const size_t length = size_t(static_cast<const uint8_t *>(end) - header.data());
    // The length is compared first, so neither a shortened text nor one that continues past the
    // signature matches.
    return length == sizeof TTRFileToska::Signature - 1 &&
           std::memcmp(header.data(), TTRFileToska::Signature, length) == 0;
}
} // namespace

bool TTRFileToska::ReadFileHeader()
{
    // Clearing first means that a failed seek leaves no fields of an earlier header behind: the
    // set count is then 0 and SeekSet refuses each number.
    FFileHeader.fill(0);
    LimitReadAhead(false);
    if (!File().Seek(0, 0) || !File().Read(FFileHeader.data(), FFileHeader.size()))
        return false;
    const bool valid = SignatureMatches(FFileHeader) && GetU16(FFileHeader, kVersionAt) == FormatVersion;
    LimitReadAhead(valid);
    return valid;
}

// Judges the copy in memory without touching the file. Unlike ReadFileHeader it accepts versions
// below 256 too, but it also demands the two header sizes. Counts, page size and extra area are
// not examined.
bool TTRFileToska::HeaderValid() const
{
    return SignatureMatches(FFileHeader) && GetU16(FFileHeader, kVersionAt) <= FormatVersion &&
           GetU16(FFileHeader, kHeaderSizeAt) == FileHeaderLength &&
           GetU16(FFileHeader, kSetHeaderSizeAt) == SetHeaderLength;
}

// If n is out of range, the copy still holds the set read before, so the result must be checked
// before its fields are used.
bool TTRFileToska::ReadSetHeader(int32_t n)
{
    return SeekSet(n) && File().Read(FSetHeader.data(), FSetHeader.size());
}

// SeekSet applies here as well: to write the header of a new set, raise the count with SetSetCount
// first, or the call returns false.
bool TTRFileToska::WriteSetHeader(int32_t n)
{
    return SeekSet(n) && File().Write(FSetHeader.data(), FSetHeader.size());
}

void TTRFileToska::SetTRIndex(int32_t index) { PutI32(FSetHeader, kTRIndexAt, index); }
void TTRFileToska::SetSetCount(int32_t count) { PutI32(FFileHeader, kSetCountAt, count); }
void TTRFileToska::SetVersion(uint16_t version) { PutU16(FFileHeader, kVersionAt, version); }
// SetPosition adds this size to each set's position, so changing it once sets are written makes
// their old places unreachable through this header.
void TTRFileToska::SetExtraAreaSize(uint16_t size) { PutU16(FFileHeader, kExtraAreaAt, size); }
void TTRFileToska::SetSamplesPerSet(int32_t samples) { PutI32(FFileHeader, kSamplesPerSetAt, samples); }
void TTRFileToska::SetSampleRate(int32_t rate) { PutI32(FFileHeader, kSampleRateAt, rate); }
void TTRFileToska::SetTimeBase(int32_t rate) { PutI32(FFileHeader, kTimeBaseAt, rate); }
void TTRFileToska::SetPageSize(int32_t bytes) { PutI32(FFileHeader, kPageSizeAt, bytes); }
void TTRFileToska::SetMaxSetCount(int32_t count) { PutI32(FFileHeader, kMaxSetCountAt, count); }
uint16_t TTRFileToska::ExtraAreaSize() const { return GetU16(FFileHeader, kExtraAreaAt); }
void TTRFileToska::SetChannel(uint16_t channel) { PutU16(FSetHeader, kChannelAt, channel); }
void TTRFileToska::SetPreTriggerSamples(int32_t samples) { PutI32(FSetHeader, kPreTriggerAt, samples); }
void TTRFileToska::SetTimeStamp(int64_t stamp) { PutI64(FSetHeader, kTimeStampAt, stamp); }

// Touches only the top bit of the status byte: 0x05 becomes 0x85 and returns to 0x05.
void TTRFileToska::SetLimitFlag(bool flag)
{
    FSetHeader[kStatusAt] = uint8_t(flag ? (FSetHeader[kStatusAt] | 0x80) : (FSetHeader[kStatusAt] & 0x7F));
}

void TTRFileToska::SetLimitCode(uint16_t code) { PutU16(FSetHeader, kLimitCodeAt, code); }
void TTRFileToska::SetGainDB(float gain) { PutF32(FSetHeader, kGainAt, gain); }
float TTRFileToska::GainDB() const { return GetF32(FSetHeader, kGainAt); }
