/*
 * Builds small transient data files through TTRFileToska and owns the temporary folder they can go
 * in. Both writers fill in the file header, create the file with a set count of 0, write set
 * headers and samples, then write the file header again with the final count. Any failed write
 * ends them with false.
 */
#include "trfixtures.h"

#include "trfile/trtoska.h"

#include <algorithm>
#include <random>
#include <stdexcept>

bool WriteToskaFixture(const std::string &path, const std::vector<TFixtureSet> &sets,
                       int32_t samplesPerSet, int32_t sampleRate)
{
    TTRFileToska file(path);
    file.InitFileHeader();
    file.SetSamplesPerSet(samplesPerSet);
    file.SetPageSize(samplesPerSet * 2);
    file.SetSampleRate(sampleRate);
    file.SetTimeBase(10000000);
    file.SetSetCount(0);
    if (!file.CreateNew())
        return false;
    std::vector<int16_t> page(size_t(samplesPerSet), 0);
    int32_t n = 0;
    for (const TFixtureSet &set : sets) {
        ++n;
        // Starts each set from a zeroed header, so no field carries over from the set before.
        std::fill(file.SetHeaderBytes().begin(), file.SetHeaderBytes().end(), uint8_t(0));
        file.SetChannel(set.Channel);
        file.SetPreTriggerSamples(set.PreTrigger);
        file.SetTimeStamp(set.TimeStamp);
        file.SetLimitFlag(set.LimitFlag);
        file.SetLimitCode(16000);
        file.SetGainDB(0.0f);
        file.SetTRIndex(set.TRIndex);
        std::fill(page.begin(), page.end(), int16_t(0));
        // Copies at most one page: 3 samples in a set of 64 leave 61 zeros, and samples beyond the
        // page are dropped.
        std::copy_n(set.Samples.begin(), std::min(set.Samples.size(), page.size()), page.begin());
        file.SetSetCount(n);
        if (!file.WriteSetHeader(n) || !file.WriteSamples(n, 0, page.data(), samplesPerSet))
            return false;
    }
    file.SetSetCount(n);
    const bool ok = file.WriteFileHeader();
    file.Close();
    return ok;
}

bool WriteSparseToskaSet(const std::string &path, int32_t samplesPerSet, int32_t pageBytes,
                         const std::vector<int16_t> &head, int64_t fileLength, int32_t sampleRate,
                         int32_t preTrigger)
{
    {
        TTRFileToska file(path);
        file.InitFileHeader();
        file.SetSamplesPerSet(samplesPerSet);
        file.SetPageSize(pageBytes);
        file.SetSampleRate(sampleRate);
        file.SetTimeBase(10000000);
        file.SetSetCount(0);
        if (!file.CreateNew())
            return false;
        std::fill(file.SetHeaderBytes().begin(), file.SetHeaderBytes().end(), uint8_t(0));
        file.SetChannel(1);
        file.SetPreTriggerSamples(preTrigger);
        file.SetGainDB(0.0f);
        file.SetTRIndex(1);
        file.SetSetCount(1);
        if (!file.WriteSetHeader(1) || (!head.empty() && !file.WriteSamples(1, 0, head.data(), int32_t(head.size())))
            || !file.WriteFileHeader())
            return false;
        file.Close();
    }
    // The block above has ended the writer's life, so the length changes only after the file is
    // closed. The error_code form reports failure as false instead of throwing.
    std::error_code error;
    std::filesystem::resize_file(path, uintmax_t(fileLength), error);
    return !error;
}

int64_t ToskaLengthOfOneSet(int32_t pageBytes)
{
    // Widening the first term makes the whole sum 64-bit, so a pageBytes near INT32_MAX does not
    // overflow. With 0 the result is the length before any sample.
    return int64_t(TTRFileToska::FileHeaderLength) + TTRFileToska::DefaultExtraAreaSize + TTRFileToska::SetHeaderLength
        + pageBytes;
}

TTestDir::TTestDir()
{
    std::random_device random;
    FPath = std::filesystem::temp_directory_path()
        / ("kf-trdisplay-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(FPath);
}

TTestDir::~TTestDir()
{
    // A destructor must not throw, so a folder that cannot be removed is left behind silently.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}
