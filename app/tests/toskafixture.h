#pragma once
// Test fixtures of the extraction core: Toska transient data files written byte by byte from
// the layout table (not through our own writer), a temporary folder, and a Qt event loop for
// runs. Shared by every test program of app/.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/waits.h"

struct TFixtureSet {
    std::uint16_t Channel = 1;
    std::int64_t TimeStamp = 0;
    std::int32_t TRIndex = 1;
    std::int32_t PreTrigger = 0;
    float GainDB = 0.0f; // Scale = 0.152587890625 / 10^(gain / 20)
    std::vector<std::int16_t> Samples; // up to SamplesPerSet; the rest of the page is 0
};

struct TFixtureFile {
    std::int32_t SamplesPerSet = 64;
    std::int32_t PageSize = 0; // bytes; 0: SamplesPerSet * 2
    std::int32_t SampleRate = 10000000;
    std::int32_t TimeBase = 10000000;
    std::uint16_t ExtraAreaSize = 0;
    std::vector<TFixtureSet> Sets;

    std::int32_t Page() const { return PageSize ? PageSize : SamplesPerSet * 2; }
};

// The whole file: 1024-byte header, extra area, then 128-byte set headers and pages.
std::vector<std::uint8_t> ToskaBytes(const TFixtureFile &file);
// One set record (header and page) as it follows the others.
std::vector<std::uint8_t> ToskaSetRecord(const TFixtureFile &file, const TFixtureSet &set);
void WriteBytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
std::vector<std::uint8_t> ReadBytes(const std::string &path);
// Appends sets to a fixture file on disk as an acquisition does: data first, then the count.
void AppendToskaSets(const std::string &path, const TFixtureFile &file, const std::vector<TFixtureSet> &sets,
                     std::int32_t newSetCount);

// n sets of SamplesPerSet samples, TR index 100 + set number, channel set number % 4 + 1.
TFixtureFile PlainFile(int sets, std::int32_t samplesPerSet, std::int32_t preTrigger);

// A sine of Amplitude raw steps that falls exactly on bin Bin of an FFT of Length points.
std::vector<std::int16_t> ExactBinSine(int samples, int bin, int length, double amplitude);

std::uint32_t ReadU32(const std::vector<std::uint8_t> &bytes, std::size_t offset);
// The bits of a float, for comparisons that must hold bit for bit.
std::uint32_t FloatBits(float value);
float ReadF32(const std::vector<std::uint8_t> &bytes, std::size_t offset);

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    const std::string &Path() const { return Dir; }
    std::string File(const std::string &name) const { return Dir + "/" + name; }

private:
    std::string Dir;
};

// Creates the QCoreApplication of the test program once and points the settings store and
// the acquisition link's folders at a private temporary folder.
void EnsureCoreApplication();
// Processes events until done() or the timeout (by default the bound that only catches a hang);
// returns done().
bool ProcessEventsUntil(const std::function<bool()> &done, int timeoutMs = testwait::HangBoundMs());
