// A reader that follows a file while an acquisition appends to it must never see a set count
// before the sets' data are there.
#include "tools/tragen/generator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tools/tragen/tests/tempdir.h"
#include "trfile/tropen.h"

namespace {

TEST(TragenFollow, ReaderNeverSeesACountAheadOfTheData)
{
    TGenTempDir dir;
    const std::string path = dir.File("grow.tra");
    TGeneratorOptions o;
    o.SamplesPerSet = 128;
    o.ExtraAreaSize = 0;
    o.GapRate = 0;
    std::string error;
    TToskaAppender appender;
    ASSERT_TRUE(appender.Create(path, o, error)) << error;

    constexpr int32_t total = 300;
    std::thread writer([&] {
        std::string writeError;
        for (int32_t i = 0; i < total; ++i)
            if (!appender.AppendSet(writeError))
                return;
    });

    bool exists = false;
    auto reader = OpenTransientFile(path, exists);
    ASSERT_TRUE(reader);
    int32_t seen = 0;
    int16_t samples[128];
    int failures = 0;
    while (seen < total) {
        if (!reader->ReadFileHeader()) {
            ++failures;
            break;
        }
        const int32_t count = reader->SetCount();
        if (count > seen) {
            // The newest set must be complete: header and every sample.
            if (!reader->ReadSamples(count, 0, samples, 128) || reader->TRIndex() != count)
                ++failures;
            seen = count;
        } else {
            std::this_thread::yield(); // the file gives no signal; readers poll its header
        }
    }
    writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(seen, total);
}

} // namespace
