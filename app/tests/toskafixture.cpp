/*
 * Turns plain descriptions of recordings into the bytes of transient data files, puts them on disk
 * and reads results back. Fields are written at fixed offsets into zeroed buffers, so whatever is
 * not set stays 0. Whole files and later appends share one record builder, which keeps their sets
 * alike. The remaining helpers provide a temporary folder, the Qt application and event processing
 * with a time limit. The application has to be set up before events are processed or the settings
 * store is used.
 */
#include "app/tests/toskafixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {
// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12. The index is not
// checked, so the caller must have sized the buffer for both bytes.
void Put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::vector<std::uint8_t> &b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
} // namespace

std::vector<std::uint8_t> ToskaSetRecord(const TFixtureFile &file, const TFixtureSet &set)
{
    // 64 samples without an explicit page size give 128 + 128 = 256 bytes.
    std::vector<std::uint8_t> b(128 + static_cast<std::size_t>(file.Page()), 0);
    Put16(b, 2, set.Channel);
    // The casts to unsigned keep the bit pattern, so negative values are stored in two's
    // complement.
    Put64(b, 8, static_cast<std::uint64_t>(set.TimeStamp));
    Put32(b, 16, static_cast<std::uint32_t>(set.TRIndex));
    Put32(b, 20, static_cast<std::uint32_t>(set.PreTrigger));
    Put16(b, 26, 32767);
    std::uint32_t gain = 0;
    // Copies the bits of the float; a conversion would store the rounded number instead.
    std::memcpy(&gain, &set.GainDB, 4);
    Put32(b, 32, gain);
    // Samples beyond the page are dropped, and a sample is written only if both its bytes fit: a
    // page of 5 bytes takes two samples and its last byte stays 0.
    for (std::size_t k = 0; k < set.Samples.size() && 2 * k + 1 < static_cast<std::size_t>(file.Page()); ++k)
        Put16(b, 128 + 2 * k, static_cast<std::uint16_t>(set.Samples[k]));
    return b;
}

std::vector<std::uint8_t> ToskaBytes(const TFixtureFile &file)
{
    std::vector<std::uint8_t> b(1024 + file.ExtraAreaSize, 0);
    const char signature[] = "Orvane Transient Recorder File\r\n\x1a";
    std::memcpy(b.data(), signature, sizeof signature); // 33 characters and the NUL
    Put16(b, 320, 256);
    Put16(b, 322, 1024);
    Put16(b, 324, file.ExtraAreaSize);
    Put16(b, 330, 128);
    Put32(b, 332, static_cast<std::uint32_t>(file.Sets.size()));
    Put32(b, 336, static_cast<std::uint32_t>(file.SamplesPerSet));
    b[340] = 2;
    b[341] = 16;
    Put32(b, 356, static_cast<std::uint32_t>(file.SampleRate));
    Put32(b, 360, static_cast<std::uint32_t>(file.TimeBase));
    // Writes the size in effect, not the raw PageSize, which may be 0: 64 samples give 128.
    Put32(b, 364, static_cast<std::uint32_t>(file.Page()));
    for (const TFixtureSet &set : file.Sets) {
        const std::vector<std::uint8_t> record = ToskaSetRecord(file, set);
        b.insert(b.end(), record.begin(), record.end());
    }
    return b;
}

void WriteBytes(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Also catches a file that could not be opened, since writing to such a stream fails.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadBytes(const std::string &path)
{
    // A file that cannot be opened gives an empty vector, not an exception.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AppendToskaSets(const std::string &path, const TFixtureFile &file, const std::vector<TFixtureSet> &sets,
                     std::int32_t newSetCount)
{
    {
        // The enclosing block closes this stream, and so flushes the records, before the header is
        // touched. A reader that goes by the count then does not look for sets still in the
        // buffer.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        for (const TFixtureSet &set : sets) {
            const std::vector<std::uint8_t> record = ToskaSetRecord(file, set);
            out.write(reinterpret_cast<const char *>(record.data()), static_cast<std::streamsize>(record.size()));
        }
    }
    // Opening for both reading and writing keeps the content; output alone would truncate the
    // file.
    std::fstream header(path, std::ios::binary | std::ios::in | std::ios::out);
    // The same offset at which ToskaBytes stores the set count. The new count is the total,
    // written as given and not derived from the sets appended.
    header.seekp(332);
    std::vector<std::uint8_t> count(4, 0);
    Put32(count, 0, static_cast<std::uint32_t>(newSetCount));
    header.write(reinterpret_cast<const char *>(count.data()), 4);
}

TFixtureFile PlainFile(int sets, std::int32_t samplesPerSet, std::int32_t preTrigger)
{
    TFixtureFile file;
    file.SamplesPerSet = samplesPerSet;
    // Numbering starts at 1. Set 4, for example, gets channel 4 % 4 + 1 = 1, time stamp 4000,
    // index 104 and a sine on bin 1 + 4 % 5 = 5; set 5 is back on bin 1.
    for (int n = 1; n <= sets; ++n) {
        TFixtureSet set;
        set.Channel = static_cast<std::uint16_t>(n % 4 + 1);
        set.TimeStamp = 1000LL * n;
        set.TRIndex = 100 + n;
        set.PreTrigger = preTrigger;
        set.Samples = ExactBinSine(samplesPerSet, 1 + n % 5, samplesPerSet, 1000.0);
        file.Sets.push_back(set);
    }
    return file;
}

// The sine makes exactly bin cycles in length points. With bin 1, length 64 and amplitude 1000,
// sample 16 is a quarter cycle in and gives 1000. The amplitude must stay within 32767 to fit the
// 16-bit samples.
std::vector<std::int16_t> ExactBinSine(int samples, int bin, int length, double amplitude)
{
    std::vector<std::int16_t> out(static_cast<std::size_t>(samples));
    for (int k = 0; k < samples; ++k)
        out[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2.0 * M_PI * bin * k / static_cast<double>(length))));
    return out;
}

std::uint32_t ReadU32(const std::vector<std::uint8_t> &bytes, std::size_t offset)
{
    std::uint32_t v = 0;
    // Goes from the highest byte down, so 34 12 00 00 reads as 0x1234. The checked access throws
    // if the buffer ends too early.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | bytes.at(offset + static_cast<std::size_t>(i));
    return v;
}

float ReadF32(const std::vector<std::uint8_t> &bytes, std::size_t offset)
{
    const std::uint32_t bits = ReadU32(bytes, offset);
    float value = 0.0f;
    std::memcpy(&value, &bits, 4);
    return value;
}

TTempDir::TTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kfapp-XXXXXX").string();
    // mkdtemp creates the folder and replaces the X characters in place, so pattern holds the real
    // name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    Dir = pattern;
}

TTempDir::~TTempDir()
{
    std::error_code ignored;
    // A test may have taken away write access to the folder, which would block the removal of its
    // content. Both calls report through the error code, so the destructor does not throw.
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(Dir, ignored);
}

void EnsureCoreApplication()
{
    // Removed when the program ends.
    static std::unique_ptr<TTempDir> home;
    // Makes repeated calls harmless: the folders are redirected only by the call that creates the
    // application.
    if (QCoreApplication::instance())
        return;
    home = std::make_unique<TTempDir>();
    ::setenv("XDG_CONFIG_HOME", (home->Path() + "/config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home->Path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home->Path() + "/cache").c_str(), 1);
    // QCoreApplication keeps referring to argc and argv, so they must outlive this function.
    static int argc = 1;
    static char name[] = "app_tests";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

bool ProcessEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // Asks once more, so a condition met in the last round counts even if the time has run out.
    return done();
}

// Comparing bits is stricter than comparing values: 0.0f and -0.0f are equal as floats but give 0
// and 0x80000000 here.
std::uint32_t FloatBits(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
