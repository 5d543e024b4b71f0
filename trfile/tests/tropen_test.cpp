// Flavour detection, the opener's messages, and bad input of each flavour: every case must give
// a clean false, never a crash, a hang or an allocation of what a header claims.
#include "trfile/tropen.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>

#include "trfile/tests/fixtures.h"
#include "trfile/trmira.h"
#include "trfile/trtoska.h"

namespace {

TEST(OpenTransientFile, DetectsFlavourAndReportsWhy)
{
    TTempDir dir;
    WriteWholeFile(dir.File("mira.tra"), MiraFile(0, 4096).Data);
    WriteWholeFile(dir.File("toska.tra"), ToskaFile(0).Data);
    // Whatever else it holds, 256 and 32 at offsets 6 and 8 make a Mira file.
    TBytes odd = ToskaFile(0);
    // The rest stays a Toska file, so this fails if the Toska signature is given precedence over
    // the two Mira sizes.
    odd.U16(6, 256).U16(8, 32);
    WriteWholeFile(dir.File("odd.tra"), odd.Data);
    // 200 bytes are fewer than the 256 of a Mira header, so neither flavour can match.
    WriteWholeFile(dir.File("short.tra"), std::vector<uint8_t>(200, 0));
    TBytes old = ToskaFile(0);
    // The signature is intact but the version at offset 320 is 255, which the Toska reader refuses
    // to open.
    old.U16(320, 255);
    WriteWholeFile(dir.File("old.tra"), old.Data);

    const struct {
        std::string name;
        int kind; // 0: no reader
        std::string message;
    } cases[] = {
        {dir.File("mira.tra"), 1, ""},
        {dir.File("toska.tra"), 2, ""},
        {dir.File("odd.tra"), 1, ""},
        {dir.File("short.tra"), 0, dir.File("short.tra") + " is not a valid transient data file."},
        {dir.File("old.tra"), 0, dir.File("old.tra") + " is not a valid transient data file."},
        {dir.File("missing.tra"), 0, dir.File("missing.tra") + " not found."},
        {dir.Path().string(), 0, dir.Path().string() + " not found."},
        {"", 0, " not found."},
        {"<none>", 0, ""},
    };
    for (const auto &c : cases) {
        bool exists = true;
        auto reader = OpenTransientFile(c.name, exists);
        EXPECT_EQ(reader ? reader->FileKind() : 0, c.kind) << c.name;
        if (reader) {
            EXPECT_TRUE(reader->File().IsOpen());
        }
        // A new notifier for each name, so that the comparison below sees the messages of this
        // case alone and also catches a message sent twice.
        TRecordingNotifier notifier;
        EXPECT_EQ(CheckTransientFile(c.name, notifier), c.kind != 0) << c.name;
        if (c.message.empty())
            EXPECT_TRUE(notifier.Messages.empty()) << c.name;
        else
            EXPECT_EQ(notifier.Messages, std::vector<std::string>{c.message});
    }
}

// A set count of zero is no reason to refuse a file: the reader opens, and it is the request for
// set 1 that fails.
TEST(OpenTransientFile, ExactlyAHeaderIsAnEmptyToskaFile)
{
    auto reader = OpenTransientData(ToskaFile(0).Source());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->FileKind(), 2);
    EXPECT_EQ(reader->SetCount(), 0);
    EXPECT_FALSE(reader->ReadSetHeader(1));
}

// Each row is a lying or broken header; the reader must refuse cleanly or read what is there.
struct TBadInput {
    // Names the row in the failure output, through SCOPED_TRACE.
    const char *what;
    TBytes bytes;
};

// Drives a reader through its calls on a broken file. Results of the reads are ignored on purpose,
// since both success and failure are acceptable; what counts is that the calls return, stay within
// the buffer and produce no more lines than the input has bytes.
void ExpectCleanFailureOrBoundedReads(const TBadInput &input)
{
    SCOPED_TRACE(input.what);
    auto reader = OpenTransientData(input.bytes.Source());
    // Refusing the file outright is a good outcome too.
    if (!reader)
        return;
    int16_t samples[64] = {};
    TStringList lines;
    const int32_t count = reader->SetCount();
    // First sets, middle, last and one past the last. A count of INT32_MAX is not incremented, as
    // that would overflow. A negative count gives negative set numbers: -5 leads to -2, -5 and -4.
    for (int32_t n : {1, 2, count / 2, count, count == INT32_MAX ? count : count + 1}) {
        reader->ReadSetHeader(n);
        reader->ReadSamples(n, 0, samples, 64);
        reader->SetDataToStrings(n, lines);
        EXPECT_LE(lines.size(), input.bytes.Data.size()); // never more lines than bytes there are
        reader->TimeText();
        (void)reader->Scale();
        (void)reader->TicksPerSample();
    }
    int32_t found = 0;
    // A header may claim 2^31-1 sets, so a search that trusts the count alone would show up here
    // as a hang.
    reader->FindSetByTRIndex(5, found);
    reader->FileInfoToStrings(lines);
}

TEST(BadInput, MiraHeaders)
{
    const TBadInput inputs[] = {
        {"empty", TBytes(0)},
        {"nonsense", [] { TBytes b(300); for (size_t i = 0; i < 300; ++i) b.U8(i, uint8_t(i * 37 + 11)); return b; }()},
        {"header only, claims sets", MiraFile(1000, 4096)},
        {"truncated header", [] { TBytes b = MiraFile(3, 8); b.Data.resize(255); return b; }()},
        {"2^31-1 sets of 2 GB", MiraFile(INT32_MAX, INT32_MAX)},
        {"negative data bytes", MiraFile(5, -100)},
        {"negative set count", MiraFile(-5, 8)},
        {"divisor 0", [] { TBytes b = MiraFile(1, 8, 0); b.Grow(256 + 40); return b; }()},
    };
    for (const auto &input : inputs)
        ExpectCleanFailureOrBoundedReads(input);

    // Opened directly, because the helper above does not look at error codes. Set 2^31-1 would
    // start near 2^62, which still fits in int64_t, so the seek succeeds and the read fails with
    // code 19.
    TTRFileMira reader("m.tra", MiraFile(INT32_MAX, INT32_MAX).Source());
    ASSERT_TRUE(reader.OpenForRead());
    EXPECT_FALSE(reader.ReadSetHeader(INT32_MAX)); // far beyond the end: a failed read, no wrap
    EXPECT_EQ(reader.File().ErrorCode(), 19);
    // With -100 data bytes the sets are 32 - 100 = -68 bytes apart, so set 5 would start at 256 -
    // 4 * 68 = -16. The seek itself is refused, hence code 20.
    TTRFileMira negative("m.tra", MiraFile(5, -100).Source());
    ASSERT_TRUE(negative.OpenForRead());
    EXPECT_FALSE(negative.ReadSetHeader(5)); // a position before the start
    EXPECT_EQ(negative.File().ErrorCode(), 20);
}

TEST(BadInput, ToskaHeaders)
{
    // Builds an intact file of three sets, each 128 + 8 = 136 bytes, and applies the edit last, so
    // that a row differs from a good file just in the fields it names.
    auto toska = [](auto edit) {
        TBytes b = ToskaFile(3, 4, 8, 0);
        b.Grow(1024 + 3 * 136);
        edit(b);
        return b;
    };
    // Among the page sizes, -128 cancels the 128-byte set header and puts all sets at the same
    // offset, while -4096 makes them run backwards.
    const TBadInput inputs[] = {
        {"signature only", [] { TBytes b; b.Text(0, "Orvane Transient Recorder File\r\n\x1a", 34); return b; }()},
        {"truncated header", [] { TBytes b = ToskaFile(1); b.Data.resize(1000); return b; }()},
        {"claims 2^31-1 sets", toska([](TBytes &b) { b.I32(332, INT32_MAX); })},
        {"page of 2 GB", toska([](TBytes &b) { b.I32(364, INT32_MAX).I32(336, INT32_MAX); })},
        {"negative page", toska([](TBytes &b) { b.I32(364, -4096); })},
        {"page smaller than the set header", toska([](TBytes &b) { b.I32(364, -128); })},
        {"sample rate 0", toska([](TBytes &b) { b.I32(356, 0); })},
        {"negative sample rate", toska([](TBytes &b) { b.I32(356, -1); })},
        {"time base negative", toska([](TBytes &b) { b.I32(360, INT32_MIN); })},
        {"sample width 0 and huge samples", toska([](TBytes &b) { b.U8(340, 0).I32(336, INT32_MAX).I32(364, INT32_MAX); })},
        {"sample width 255", toska([](TBytes &b) { b.U8(340, 255); })},
        {"extra area beyond the file", toska([](TBytes &b) { b.U16(324, 65535); })},
        {"nan gain", toska([](TBytes &b) { b.F32(1024 + 32, std::nanf("")); })},
    };
    for (const auto &input : inputs)
        ExpectCleanFailureOrBoundedReads(input);

    // The table merely shows that a zero rate does no harm; here the results are fixed as well: 0
    // ticks, not a division by zero.
    auto reader = OpenTransientData(toska([](TBytes &b) { b.I32(356, 0); }).Source());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->SampleRate(), 0);
    EXPECT_EQ(reader->TicksPerSample(), 0);
}

} // namespace
