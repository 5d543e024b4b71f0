// Records appended on one thread while the header is rewritten on another: no write lands in
// the wrong place, and the counts read without the lock stay sane.
#include "app/featurefile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "trfile/tfile.h"

namespace fs = std::filesystem;

namespace {
// All fields follow from n, so a record in the wrong slot or one mixed from two writes shows when
// it is read back. Up to 4000 the floats hold n exactly.
std::array<uint8_t, FeatureFileSlotSize> recordFor(int32_t n)
{
    TFeatureRecord r;
    r.Channel = uint8_t(n % 5);
    r.Time = int64_t(n) * 3;
    r.TRIndex = n;
    r.FeatureCount = 2;
    r.Features[0] = float(n);
    r.Features[1] = float(-n);
    return EncodeFeatureRecord(r);
}

TEST(FeatureFileThreadTest, HeaderWritesNeverDisturbAppendedRecords)
{
    constexpr int32_t Total = 4000;
    std::string pattern = (fs::temp_directory_path() / "kf-trft-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;

    // In memory the header write stays under the lock throughout; on disk it lets go of the lock
    // while the records are flushed.
    for (bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "file" : "memory");
        auto memory = std::make_shared<TMemoryFileIO>();
        const std::string name = (dir / "threads.trf").string();
        auto file = onDisk ? std::make_unique<TFeatureFile>(name) : std::make_unique<TFeatureFile>("mem.trf", memory);
        const uint8_t codes[] = {MedianFrequency, PeakFrequency};
        ASSERT_TRUE(file->CreateFile(MakeFeatureFileLayout(codes)));

        // Cleared by the thread after its last append, which ends the polling loop below. Failures
        // are counted there and judged on the main thread after the join.
        std::atomic<bool> appending{true};
        std::atomic<int32_t> failures{0};
        std::thread extraction([&] {
            for (int32_t n = 1; n <= Total; ++n)
                if (!file->AppendRecord(recordFor(n)))
                    ++failures;
            appending = false;
        });
        int32_t seen = 0;
        int headerWrites = 0;
        while (appending) {
            const int32_t count = file->RecordCount();
            // The count is polled while the other thread raises it; it may lag but must not go
            // back.
            EXPECT_GE(count, seen);
            seen = count;
            if (!file->HeaderCurrent()) {
                // EXPECT and not ASSERT while the thread runs: an early return would destroy a
                // joinable std::thread and end the whole program.
                EXPECT_TRUE(file->WriteHeader());
                ++headerWrites;
            }
        }
        // The join has to come before the file is released, as the thread still uses it through
        // the reference.
        extraction.join();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(file->RecordCount(), Total);
        // Closing writes the final header, so the reader finds all records counted even if the
        // last append came after the last header write.
        file.reset();

        TFeatureFileReader reader;
        ASSERT_TRUE(onDisk ? reader.Open(name) : reader.OpenMemory(memory->Bytes())) << reader.ErrorText();
        EXPECT_EQ(reader.Header().Closed, 1);
        ASSERT_EQ(reader.RecordCount(), Total);
        // Equal sizes mean that no write went past the end: 512 + 82 * 4001 = 328594 bytes.
        EXPECT_EQ(reader.DataSize(), reader.ClosedSize());
        std::vector<TFeatureRecord> records;
        ASSERT_TRUE(reader.ReadRecords(1, Total, records));
        for (int32_t n = 1; n <= Total; ++n) {
            const TFeatureRecord &r = records[size_t(n - 1)];
            ASSERT_TRUE(r.TRIndex == n && r.Time == int64_t(n) * 3 && r.Channel == n % 5 && r.Features[0] == float(n) &&
                        r.Features[1] == float(-n))
                << "record " << n;
        }
        // How many header writes fit in depends on scheduling, so the number is recorded and not
        // checked.
        RecordProperty(onDisk ? "header_writes_file" : "header_writes_memory", headerWrites);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
} // namespace
