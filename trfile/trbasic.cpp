/*
 * Holds the reader logic shared by the flavours: range checks, sample transfer, read-ahead limits,
 * text export and the search by TR index. It knows no layout of its own; offsets come from the
 * derived class through SetPosition, where -1 marks an offset that does not fit, and header values
 * come through the virtual accessors. A sample read checks the page bound, loads the set header,
 * lets the flavour's SeekSample place the file pointer and then reads from there. The per-set
 * accessors describe whichever set header was loaded last, so methods that use them load theirs
 * first.
 */
#include "trfile/trbasic.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

// FFileName is declared before FFile, so it takes its copy before the argument is moved into
// FFile. With the members declared the other way round the copy would come from a moved-from
// string.
TTRBasicFile::TTRBasicFile(std::string fileName) : FFileName(fileName), FFile(std::move(fileName)) {}

TTRBasicFile::TTRBasicFile(std::string fileName, std::shared_ptr<TFileIO> source)
    : FFileName(fileName), FFile(std::move(fileName), std::move(source))
{
}

TTRBasicFile::~TTRBasicFile() = default;

bool TTRBasicFile::SeekSample(int32_t n, int32_t) { return n >= 1 && n <= SetCount(); }

std::string TTRBasicFile::GetErrorText() const { return FFile.ErrorText(); }

int32_t TTRBasicFile::TicksPerSample() const
{
    const int32_t rate = SampleRate();
    if (rate <= 0)
        return 0;
    // nearbyint follows the current rounding mode, by default ties to even: a time base of 5 at a
    // rate of 2 gives 2.5 and so 2 ticks.
    return int32_t(std::nearbyint(double(TimeBase()) / double(rate)));
}

int64_t TTRBasicFile::NormalizedTime() const { return TimeStamp(); }

std::string TTRBasicFile::DataUnit() const { return "mV"; }

uint8_t TTRBasicFile::FileKind() const { return 0; }

bool TTRBasicFile::Open(int mode) { return FFile.Open(mode); }

bool TTRBasicFile::CreateNew()
{
    FFile.Close();
    if (!FFile.Rewrite())
        return false;
    return WriteFileHeader();
}

void TTRBasicFile::LimitReadAhead(bool headerRead)
{
    int64_t end = 0;
    // Before the header read the count is taken as 0, so the limit becomes 0 whatever the old
    // header copy says.
    const int32_t count = headerRead ? SetCount() : 0;
    if (count >= 1) {
        // The end of the last counted set's page; a header whose numbers do not give one leaves
        // every read to the file.
        const int64_t last = SetPosition(count);
        const int64_t record = int64_t(SetHeaderSize()) + int64_t(PageSize());
        // An overflowing add still stores the wrapped sum in end, which is why end is put back to
        // 0 here.
        if (last < 0 || record <= 0 || __builtin_add_overflow(last, record, &end))
            end = 0;
    }
    FFile.SetReadAheadLimit(end);
}

std::unique_ptr<TTRBasicFile> TTRBasicFile::OpenSibling()
{
    std::shared_ptr<TFileIO> source = FFile.ShareSource();
    if (!source)
        return nullptr;
    std::unique_ptr<TTRBasicFile> sibling = NewSibling(std::move(source));
    // A sibling that fails to open or to adopt the header is destroyed on return, so the caller
    // gets either a usable reader or null.
    if (!sibling || !sibling->Open(fmReadShareAll) ||
        !sibling->AdoptFileHeader(FileHeaderBytes(), FFile.ReadAheadLimit()))
        return nullptr;
    return sibling;
}

bool TTRBasicFile::ReadAheadSets(int32_t first, int32_t count, int64_t span, int hints, bool direct)
{
    const int64_t begin = first >= 1 ? SetPosition(first) : -1;
    const int64_t distance = SetDistance();
    // distance must be positive before the clamp below, whose bounds would otherwise be reversed.
    // With a distance of 2080, a span of 0 becomes 1 and a span of 5000 becomes 2080.
    if (begin < 0 || distance <= 0)
        return false;
    // Only sets the header counted are hinted (the read-ahead limit bounds them).
    return FFile.ReadAheadSpans(begin, distance, count, std::clamp<int64_t>(span, 1, distance), hints, direct);
}

bool TTRBasicFile::SetsCold(int32_t first, int32_t count) const
{
    const int64_t begin = first >= 1 ? SetPosition(first) : -1;
    const int64_t distance = SetDistance();
    // The division tests that begin + distance * count stays within 64 bits without forming the
    // product. False therefore also covers ranges that cannot be computed, not just cached ones.
    if (begin < 0 || distance <= 0 || count < 1 || (INT64_MAX - begin) / distance < count)
        return false;
    return FFile.Cold(begin, distance * count);
}

bool TTRBasicFile::AdoptFileHeader(std::span<const uint8_t> bytes, int64_t readAheadLimit)
{
    const std::span<uint8_t> header = FileHeaderBytes();
    if (bytes.size() != header.size())
        return false;
    std::copy(bytes.begin(), bytes.end(), header.begin());
    FFile.SetReadAheadLimit(readAheadLimit);
    return true;
}

bool TTRBasicFile::OpenFile(int mode) { return Open(mode) && ReadFileHeader(); }

bool TTRBasicFile::OpenForRead() { return OpenFile(fmReadShareAll); }

bool TTRBasicFile::SamplesFitPage(int32_t k, int32_t count) const
{
    if (k < 0 || count < 0)
        return false;
    const int32_t bytesPerSample = BytesPerSample();
    // The sum is formed in 64 bits because k + count may exceed int32_t. A page of 2048 bytes with
    // 2 bytes per sample holds 1024 samples: k = 1000 with count = 24 fits, count = 25 does not.
    return bytesPerSample > 0 && PageSize() / bytesPerSample >= int64_t(k) + count;
}

bool TTRBasicFile::ReadSamples(int32_t n, int32_t k, int16_t *buffer, int32_t count)
{
    // The page bound is tested first, so an impossible request neither touches the file nor
    // replaces the current set header.
    return SamplesFitPage(k, count) && ReadSetHeader(n) && ReadSamplesOfLoadedSet(n, k, buffer, count);
}

bool TTRBasicFile::ReadSamplesOfLoadedSet(int32_t n, int32_t k, int16_t *buffer, int32_t count)
{
    if (!SamplesFitPage(k, count))
        return false;
    const int32_t bytesPerSample = BytesPerSample();
    if (!SeekSample(n, k))
        return false;
    if (!FFile.Read(buffer, size_t(bytesPerSample) * size_t(count)))
        return false;
    if constexpr (std::endian::native == std::endian::big) {
        for (int32_t i = 0; i < count; ++i)
            buffer[i] = int16_t(uint16_t(__builtin_bswap16(uint16_t(buffer[i]))));
    }
    return true;
}

const int16_t *TTRBasicFile::ViewSamplesOfLoadedSet(int32_t n, int32_t k, int32_t count)
{
    if constexpr (std::endian::native != std::endian::little)
        return nullptr;
    // SeekSample comes last because View works from the file pointer; a request refused by the
    // earlier tests leaves that pointer where it was.
    if (BytesPerSample() != sizeof(int16_t) || !SamplesFitPage(k, count) || !SeekSample(n, k))
        return nullptr;
    // The read-ahead is an array of bytes, whose storage may hold the samples as int16_t.
    return reinterpret_cast<const int16_t *>(FFile.View(sizeof(int16_t) * size_t(count), alignof(int16_t)));
}

bool TTRBasicFile::SetResident(int32_t n) const
{
    const int64_t position = SetPosition(n);
    // SetDistance rather than SetRecordSize, so that padding between records counts as part of the
    // set.
    const int64_t distance = SetDistance();
    return position >= 0 && distance > 0 && FFile.Resident(position, distance);
}

bool TTRBasicFile::WriteSamples(int32_t n, int32_t k, const int16_t *buffer, int32_t count)
{
    if (count < 0)
        return false;
    const int32_t bytesPerSample = BytesPerSample();
    if (bytesPerSample <= 0 || PageSize() / bytesPerSample < int64_t(k) + count)
        return false;
    if (!SeekSample(n, k))
        return false;
    if constexpr (std::endian::native == std::endian::big) {
        // The caller's samples are const, so the byte swap is done in a copy.
        std::vector<int16_t> swapped(buffer, buffer + count);
        for (auto &s : swapped)
            s = int16_t(uint16_t(__builtin_bswap16(uint16_t(s))));
        return FFile.Write(swapped.data(), size_t(bytesPerSample) * size_t(count));
    }
    return FFile.Write(buffer, size_t(bytesPerSample) * size_t(count));
}

void TTRBasicFile::Close() { FFile.Close(); }

namespace {

const char *const kTimePlaceholder = " XX XX:XX:XX XXX.XXXX";

// trunc((r + 0.4) / q) as an integer, or false when it is not a finite value in range.
bool TimeField(double r, double q, int64_t &field)
{
    // The 0.4 tick added absorbs rounding errors left by the earlier subtractions: with q = 3600,
    // r = 3599.7 counts as 1 whole unit instead of 0.
    const double v = std::trunc((r + 0.4) / q);
    // A zero time base makes the quotient infinite and ends here. The bound lies below the int64_t
    // maximum, so the cast that follows is defined.
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e18)
        return false;
    field = int64_t(v);
    return true;
}

} // namespace

std::string TTRBasicFile::TimeText() const
{
    const double t = double(TimeStamp());
    // q is the length of the current unit in clock ticks and r the ticks still to be shared out.
    // With a time base of 1000000, t = 93784500000 gives 1 day, then 2 hours, 3 minutes, 4 seconds
    // and 500 ms, printed as "  1  2:03:04 500.0000".
    double q = 86400.0 * double(TimeBase());
    int64_t days = 0, hours = 0, minutes = 0, seconds = 0;
    if (!TimeField(t, q, days))
        return kTimePlaceholder;
    double r = t - double(days) * q;
    q = q / 24;
    if (!TimeField(r, q, hours))
        return kTimePlaceholder;
    r = r - double(hours) * q;
    q = q / 60;
    if (!TimeField(r, q, minutes))
        return kTimePlaceholder;
    r = r - double(minutes) * q;
    q = q / 60;
    if (!TimeField(r, q, seconds))
        return kTimePlaceholder;
    r = r - double(seconds) * q;
    q = q / 1000;
    const float ms = float(r / q);
    if (!std::isfinite(ms))
        return kTimePlaceholder;

    // Minutes and seconds are printed as (value + 100) in width 3 whose first character becomes
    // the colon; for values outside 0 ... 99 that keeps the odd but faithful result.
    std::string minuteText = std::to_string(minutes + 100);
    std::string secondText = std::to_string(seconds + 100);
    // Padding guarantees a first character to overwrite. A value of 3 gives "103" and then ":03";
    // -95 gives "5", padded to "  5" and then ": 5".
    while (minuteText.size() < 3)
        minuteText.insert(minuteText.begin(), ' ');
    while (secondText.size() < 3)
        secondText.insert(secondText.begin(), ' ');
    minuteText[0] = ':';
    secondText[0] = ':';

    char head[64];
    std::snprintf(head, sizeof head, "%3lld%3lld", static_cast<long long>(days), static_cast<long long>(hours));
    char tail[64];
    std::snprintf(tail, sizeof tail, "%9.4f", double(ms));
    return std::string(head) + minuteText + secondText + tail;
}

int64_t TTRBasicFile::SetRecordSize() const { return int64_t(PageSize()) + int64_t(SetHeaderSize()); }

bool TTRBasicFile::FileInfoToStrings(TStringList &list)
{
    list.clear();
    // The header is read again, so a file that has grown is listed with its present set count.
    if (!ReadFileHeader())
        return false;
    list.push_back("[FILEINFO]");
    list.push_back("File: " + FFileName);
    list.push_back("SampleRate[Hz]: " + std::to_string(SampleRate()));
    list.push_back("SetsOnFile: " + std::to_string(SetCount()));
    list.push_back("Samples: " + std::to_string(SamplesPerSet()));
    return true;
}

bool TTRBasicFile::SetInfoToStrings(int32_t n, TStringList &list)
{
    list.clear();
    if (!ReadSetHeader(n))
        return false;
    list.push_back("[SETINFO]");
    list.push_back("Set: " + std::to_string(n));
    list.push_back("Index: " + std::to_string(TRIndex()));
    list.push_back("Time: " + TimeText());
    list.push_back("Channel: " + std::to_string(Channel()));
    list.push_back("PreTriggerSamples: " + std::to_string(PreTriggerSamples()));
    list.push_back("DataUnit: [" + DataUnit() + "]");
    return true;
}

bool TTRBasicFile::SetDataToStrings(int32_t n, TStringList &list)
{
    list.clear();
    if (!ReadSetHeader(n))
        return false;
    // Both values belong to set n and are fetched once its header is loaded. A raw sample of 100
    // with offset 0.5 and scale 0.0122 becomes 1.2261 mV.
    const float scale = Scale();
    const float offset = SampleOffset();
    list.push_back("[DATA]");
    std::array<int16_t, 256> buffer{};
    bool ok = true;
    int32_t pos = 0;
    const int32_t samples = SamplesPerSet();
    while (pos < samples && ok) {
        // A fixed buffer keeps memory independent of the header's sample count: 600 samples are
        // read as 256, 256 and 88.
        const int32_t m = std::min<int32_t>(samples - pos, int32_t(buffer.size()));
        ok = ReadSamples(n, pos, buffer.data(), m);
        if (ok) {
            for (int32_t i = 0; i < m; ++i) {
                const float v = (float(buffer[size_t(i)]) + offset) * scale;
                list.push_back(FormatSampleValue(v));
            }
            pos += m;
        }
    }
    list.push_back("[ENDDATA]");
    return ok;
}

bool TTRBasicFile::FindSetByTRIndex(int32_t index, int32_t &setNumber)
{
    const int32_t count = SetCount();
    // With no sets c is still 1, and the header read then fails and ends the search.
    int32_t c = std::max<int32_t>(1, count / 2);
    float step = float(count / 2);
    do {
        step = step / 2;
        if (!ReadSetHeader(c))
            return false;
        const int32_t current = TRIndex();
        // The move is step + 1, rounded to nearest with ties to even.
        const int64_t move = std::llrint(double(step + 1.0f));
        if (index > current) {
            c = int32_t(std::min<int64_t>(int64_t(c) + move, count));
        } else if (index < current) {
            c = int32_t(std::max<int64_t>(int64_t(c) - move, 1));
        } else {
            setNumber = c;
            return true;
        }
    } while (step >= 0.2f);
    setNumber = 0;
    return false;
}

bool TTRBasicFile::WriteSetRecords(int32_t firstSet, const uint8_t *records, int32_t recordCount)
{
    if (recordCount < 0 || firstSet < 1 || int64_t(firstSet) + recordCount - 1 > SetCount())
        return false;
    const int64_t recordSize = SetDistance();
    // Zero records succeed without a seek or write; a distance that is not positive fails as soon
    // as there is something to write.
    if (recordSize <= 0 || recordCount == 0)
        return recordCount == 0;
    if (!SeekSet(firstSet))
        return false;
    return FFile.Write(records, size_t(recordSize) * size_t(recordCount));
}

int64_t TTRBasicFile::SetDistance() const
{
    // Taking the difference of two positions leaves the layout to the flavour. Both are
    // non-negative when subtracted, so the result cannot overflow.
    const int64_t first = SetPosition(1);
    const int64_t second = SetPosition(2);
    return first < 0 || second < 0 ? -1 : second - first;
}

std::string FormatSampleValue(float value)
{
    const double v = double(value);
    if (std::isnan(v))
        return "NAN";
    if (std::isinf(v))
        return v > 0 ? "+INF" : "-INF";
    // Negative zero compares equal too, so it is also printed with a plus sign.
    if (v == 0.0)
        return "+000000e+00";
    // The exact decimal digits of the value (a float needs far fewer than 60 after the first),
    // then six significant digits rounded half away from zero, as the display format does.
    char text[96];
    std::snprintf(text, sizeof text, "%.60e", std::fabs(v));
    const char *e = std::strchr(text, 'e');
    if (!e)
        return "+000000e+00";
    std::string digits;
    // Keeping just the digits drops the decimal separator, whichever character the locale uses.
    for (const char *p = text; p < e; ++p)
        if (*p >= '0' && *p <= '9')
            digits.push_back(*p);
    int exponent = std::atoi(e + 1);
    long mantissa = std::stol(digits.substr(0, 6));
    if (digits.size() > 6 && digits[6] >= '5')
        ++mantissa;
    // Rounding can carry into a seventh digit: 999999.5 gives 999999, rounds to 1000000, and is
    // stored as 100000 with the exponent raised to 6, printed as "+100000e+01".
    if (mantissa == 1000000) {
        mantissa = 100000;
        ++exponent;
    }
    // Reading d.ddddd as a six-digit integer shifts the point by five places, so 1.5 becomes
    // "+150000e-05".
    exponent -= 5;
    char out[64];
    std::snprintf(out, sizeof out, "%c%06lde%c%02d", v < 0 ? '-' : '+', mantissa, exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    return out;
}
