#pragma once
// Transient data files for the display tests, written set by set through the Toska writer, and
// a temporary folder that also serves as the test's home.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct TFixtureSet {
    std::vector<int16_t> Samples;
    uint16_t Channel = 1;
    int32_t TRIndex = 1;
    int64_t TimeStamp = 0; // ticks of the 10 MHz time base
    int32_t PreTrigger = 256;
    bool LimitFlag = false;
};

// Writes a Toska file holding the sets (all of samplesPerSet samples; shorter sample vectors are
// padded with zeros). False when writing fails.
bool WriteToskaFixture(const std::string &path, const std::vector<TFixtureSet> &sets,
                       int32_t samplesPerSet, int32_t sampleRate = 10000000);

// Writes a Toska file of one set whose header claims samplesPerSet samples in a page of pageBytes,
// with head at the start of the set, and then sets the file's length to fileLength: a larger
// length leaves a hole (a sparse file that takes no room on disk), a smaller one cuts the set.
bool WriteSparseToskaSet(const std::string &path, int32_t samplesPerSet, int32_t pageBytes,
                         const std::vector<int16_t> &head, int64_t fileLength, int32_t sampleRate = 10000000,
                         int32_t preTrigger = 256);
// The length of a Toska file of one set that holds all of its page.
int64_t ToskaLengthOfOneSet(int32_t pageBytes);

class TTestDir {
public:
    TTestDir();
    ~TTestDir();
    std::string File(const std::string &name) const { return (FPath / name).string(); }
    const std::filesystem::path &Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};
