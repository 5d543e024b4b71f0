// kelpfeat-cli plot: every view drawn into an image of the size and resolution asked for, without
// a display; wrong options refused before anything is written.
#include "cli/tests/clitestfixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/featurefile.h"
#include "app/featureset.h"

namespace {
using clitest::TResult;

// PNG stores its integers with the most significant byte first. Each char goes through uint8_t
// because char may be signed: in 640 = 00 00 02 80 the last byte would otherwise turn negative and
// set the upper bits, where 2 * 256 + 128 is wanted. The caller makes sure that four bytes exist
// from at onwards.
uint32_t BigEndian32(const std::string &bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// Gives each test its own feature file of made-up hits, one usable sensor layout and one with a
// fault, so that the tests only build argument lists and look at the status, the messages and the
// images.
class PlotTest : public clitest::ProgramTest {
protected:
    PlotTest() : ProgramTest("kf-plot") {}
    void SetUp() override
    {
        ProgramTest::SetUp();
        // The help's status shows whether the command exists in this build. GTEST_SKIP leaves
        // SetUp at once, and the test body is then not run.
        if (Run({Cli, "plot", "--help"}).Status != 0)
            GTEST_SKIP() << "kelpfeat-cli is built without the diagrams";
        // Amplitude, energy and counts of 400 hits on channels 1 ... 4.
        const uint8_t codes[] = {FeatureCodePeakAmplitude, FeatureCodeEnergy, FeatureCodeCounts};
        TFeatureFile file(File("hits.trf"));
        ASSERT_TRUE(file.CreateFile(MakeFeatureFileLayout(codes)));
        for (int i = 0; i < 400; ++i) {
            TFeatureRecord r;
            // The channels go round 1, 2, 3, 4, which gives 100 hits to each. As 4 and 37 share no
            // factor, every channel still meets every amplitude.
            r.Channel = uint8_t(1 + i % 4);
            r.Time = int64_t(i) * 100000;
            r.TRIndex = i + 1;
            // The values stand in the order of the codes given to the layout above: amplitude,
            // energy, counts.
            r.FeatureCount = 3;
            // Runs from 40 to 76 and starts again, so the views get a spread of amplitudes.
            r.Features[0] = 40.0f + float(i % 37);
            // Energy follows from amplitude, 100 at 40 and 1000 at 60, so the correlation view has
            // a real relation to draw.
            r.Features[1] = std::pow(10.0f, r.Features[0] / 20.0f);
            r.Features[2] = float(1 + i % 9);
            ASSERT_TRUE(file.AppendRecord(EncodeFeatureRecord(r)));
        }
        std::ofstream(File("plate.json")) << R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [
            {"channel": 1, "x": 0, "y": 0}, {"channel": 2, "x": 400, "y": 0},
            {"channel": 3, "x": 400, "y": 200}, {"channel": 4, "x": 0, "y": 200}]})";
        // The second sensor's y is a text with a letter O in it, not a number. The refusal has to
        // name it as sensors[1].y, counted from 0.
        std::ofstream(File("bad.json")) << R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [
            {"channel": 1, "x": 0, "y": 0}, {"channel": 2, "x": 400, "y": "5O"},
            {"channel": 3, "x": 400, "y": 200}]})";
    }
    TResult Plot(std::vector<std::string> args) const
    {
        // args is a copy, so putting the program and its command in front leaves the caller's list
        // alone.
        args.insert(args.begin(), {Cli, "plot"});
        return Run(args);
    }
};
} // namespace

TEST_F(PlotTest, EveryViewWritesAnImageOfTheSizeAndResolutionAskedFor)
{
    for (const char *view : {"time", "correlation", "distribution", "bvalue", "cumulative"}) {
        SCOPED_TRACE(view);
        const std::string png = File(std::string(view) + ".png");
        const TResult r = Plot({File("hits.trf"), "--view", view, "-o", png, "--size", "640x400", "--dpi", "192",
                                "--feature", "amplitude", "--against", "energy", "--b-hits", "50"});
        // Stops at the first failure, since the checks below would only read an image that was not
        // written.
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::string bytes = testprogram::ReadText(png);
        // A PNG starts with 8 signature bytes and the 25 bytes of the IHDR chunk, 33 in all. Width
        // and height follow the signature, the chunk length and the chunk name, hence the offsets
        // 16 and 20.
        ASSERT_GT(bytes.size(), 33u);
        EXPECT_EQ(bytes.substr(1, 3), "PNG");
        EXPECT_EQ(BigEndian32(bytes, 16), 640u); // IHDR width and height
        EXPECT_EQ(BigEndian32(bytes, 20), 400u);
        const size_t phys = bytes.find("pHYs");
        ASSERT_NE(phys, std::string::npos);
        // The horizontal resolution follows the four letters of the chunk name, in pixels per
        // metre: 192 / 0.0254 = 7559.06, rounded to 7559.
        EXPECT_EQ(BigEndian32(bytes, phys + 4), uint32_t(std::lround(192 / 0.0254)));
    }
    // The transient data file stands for the feature file beside it; the extension picks the format.
    EXPECT_EQ(Plot({File("hits.tra"), "--view", "distribution", "-o", File("d.jpeg")}).Status, 0);
    // These three bytes open a JPEG file, so the format came from the extension and not from a
    // default.
    EXPECT_EQ(testprogram::ReadText(File("d.jpeg")).substr(0, 3), "\xff\xd8\xff");
    EXPECT_EQ(Plot({File("hits.trf"), "--view", "cumulative", "--per-channel", "--quantity", "counts", "--channels",
                    "2-3", "-o", File("c.BMP")})
                  .Status,
              0);
    // The extension is in capitals here and must still select BMP.
    EXPECT_EQ(testprogram::ReadText(File("c.BMP")).substr(0, 2), "BM");
    // The feature names in any case, short or full.
    EXPECT_EQ(Plot({File("hits.trf"), "--view", "distribution", "--feature", "PeakAmplitude", "-o", File("p.png")}).Status, 0);
}

TEST_F(PlotTest, LocationDrawsTheEventsOfTheTransientDataFile)
{
    const std::string tra = File("plate.tra");
    // The recording is generated from the same layout that the plot is given, so the sources can
    // be located with these sensor positions.
    ASSERT_EQ(Run({Tragen, "--layout", File("plate.json"), "--sources", "60", "--quiet", tra}).Status, 0);
    const std::string png = File("location.png");
    const TResult r = Plot({tra, "--view", "location", "--layout", File("plate.json"), "-o", png, "--size", "800x600",
                            "--colour", "time", "--max-residual", "5"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string bytes = testprogram::ReadText(png);
    // Height ends at byte 23, so 24 bytes are needed before both sizes can be read.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(BigEndian32(bytes, 16), 800u);
    EXPECT_EQ(BigEndian32(bytes, 20), 600u);
}

TEST_F(PlotTest, WrongOptionsAreRefusedBeforeAnyFileIsWritten)
{
    // One refused command line and a piece of text its message must contain, usually the option at
    // fault.
    struct TCase {
        std::vector<std::string> Args;
        const char *Names;
    };
    const std::string trf = File("hits.trf"), out = File("out.png");
    // Besides unknown words, the cases cover values that are well formed but out of range (10x10,
    // 9000), a reversed range (60:50), an option at the end without its value, and options that do
    // not go with the view or the kind of file.
    for (const TCase &c : std::vector<TCase>{
             {{trf, "--view", "pie", "-o", out}, "--view"},
             {{trf, "-o", out}, "--view"},
             {{trf, "--view", "time"}, "-o"},
             {{trf, "--view", "time", "-o", File("out.gif")}, "-o"},
             {{trf, "--view", "time", "-o", out, "--feature", "89"}, "--feature"},
             {{trf, "--view", "distribution", "-o", out, "--b-range", "60:50"}, "b-value range"},
             {{trf, "--view", "bvalue", "-o", out, "--b-hits", "5"}, "--b-hits"},
             {{trf, "--view", "cumulative", "-o", out, "--quantity", "joules"}, "--quantity"},
             {{trf, "--view", "time", "-o", out, "--channels", "0"}, "--channels"},
             {{trf, "--view", "time", "-o", out, "--size", "10x10"}, "--size"},
             {{trf, "--view", "time", "-o", out, "--dpi", "9000"}, "--dpi"},
             {{trf, "--view", "time", "-o", out, "--colour"}, "--colour"},
             {{"--view", "time", "-o", out}, "no file"},
             {{File("hits.tra"), "--view", "location", "-o", out}, "--layout"},
             {{trf, "--view", "time", "--layout", File("plate.json"), "-o", out}, "--layout"},
             {{trf, "--view", "location", "--layout", File("plate.json"), "-o", out}, ".tra"},
             {{File("hits.tra"), "--view", "location", "--layout", File("bad.json"), "-o", out}, "sensors[1].y"},
             {{File("hits.tra"), "--view", "location", "--layout", File("plate.json"), "--colour", "red", "-o", out},
              "--colour"},
         }) {
        SCOPED_TRACE(c.Names);
        const TResult r = Plot(c.Args);
        // Status 2 means the command line or the layout was refused; the missing file further down
        // gives 1.
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find(c.Names), std::string::npos) << r.Err;
        // Nearly all cases share this output name, so an image left by one of them would show up
        // here.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // A file that is not there: status 1, and nothing written either.
    const TResult missing = Plot({File("none.trf"), "--view", "time", "-o", out});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("not found"), std::string::npos) << missing.Err;
    EXPECT_FALSE(std::filesystem::exists(out));
}
