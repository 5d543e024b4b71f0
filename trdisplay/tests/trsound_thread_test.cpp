// Sound output against the sound library's file plugin: a private configuration in the test's
// home folder makes the default device write what it is given into a file, which is then
// checked sample by sample.
#include "trdisplay/trsound.h"
#include "trdisplay/trui.h"
#include "trdisplay/wavesound.h"
#include "trfile/tropen.h"
#include "trfixtures.h"
#include "testing/waits.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {
QCoreApplication &App()
{
    static int argc = 1;
    static char name[] = "trsound_thread_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

struct TRecordingUI : TTRDisplayUI {
    void ShowError(QWidget *, const QString &text) override { Errors.push_back(text.toStdString()); }
    std::vector<std::string> Errors;
};

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::vector<int16_t> ReadPcm(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetTRDisplayUI(&UI);
        Output = Home.File("played.raw");
    }
    void TearDown() override
    {
        SetTRDisplayUI(nullptr);
        snd_config_update_free_global();
    }
    // Points the sound library at a configuration of our own whose default device is given.
    void UseDefaultDevice(const std::string &definition)
    {
        const std::string config = Home.File("asound.conf");
        std::ofstream(config) << "pcm.!default " << definition << "\n";
        setenv("HOME", Home.Path().c_str(), 1);
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        snd_config_update_free_global();
    }
    void UseFileDevice()
    {
        UseDefaultDevice("{ type file slave.pcm { type null } file \"" + Output + "\" format \"raw\" }");
    }
    std::unique_ptr<TTRBasicFile> Fixture(const std::vector<int16_t> &samples)
    {
        TFixtureSet set;
        set.Samples = samples;
        const std::string path = Home.File("set.tra");
        EXPECT_TRUE(WriteToskaFixture(path, {set}, int32_t(samples.size())));
        bool exists = false;
        return OpenTransientFile(path, exists);
    }
    static bool WaitUntilStopped(const TTRSetPlayer &player)
    {
        QElapsedTimer timer;
        timer.start();
        while (player.Playing() && timer.elapsed() < testwait::HangBoundMs())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !player.Playing();
    }

    TTestDir Home;
    TRecordingUI UI;
    std::string Output;
};
} // namespace

TEST(ScaleForPlayback, RoundsTheOffsetThenScalesToThePeak)
{
    struct Case {
        std::vector<int16_t> Raw;
        float Offset;
        std::vector<int16_t> Pcm;
    };
    const Case cases[] = {
        {{0, 100, -200}, 0.0f, {0, 16350, -32700}},
        // 1.5 and 3.5 round to the even 2 and 4; factor 8175.
        {{1, 3}, 0.5f, {16350, 32700}},
        // Peak 8: the factor 4087.5 is exact, so 1 and 3 give ties that go to the even neighbour.
        {{1, 3, -8}, 0.0f, {4088, 12262, -32700}},
        // The factor 32700/7 is held as a 32-bit float; the peak still lands on 32700.
        {{1, 7}, 0.0f, {4671, 32700}},
        // An offset that lifts a zero set off the floor makes it audible.
        {{0, 0}, 1.0f, {32700, 32700}},
    };
    for (const Case &c : cases) {
        std::vector<int16_t> pcm;
        EXPECT_TRUE(ScaleForPlayback(c.Raw.data(), c.Raw.size(), c.Offset, pcm));
        EXPECT_EQ(pcm, c.Pcm);
    }
    // Silence, also after an offset that rounds back to zero (0.5 goes to the even 0).
    for (float offset : {0.0f, 0.5f, -0.5f}) {
        const std::vector<int16_t> zeros(16, 0);
        std::vector<int16_t> pcm{1};
        EXPECT_FALSE(ScaleForPlayback(zeros.data(), zeros.size(), offset, pcm));
        EXPECT_TRUE(pcm.empty());
    }
}

TEST_F(SoundTest, PlaysTheWholeSetOnceAtThePeak)
{
    UseFileDevice();
    std::vector<int16_t> samples(3000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t((int(i) % 41) - 20); // peak 20 at the negative end
    auto file = Fixture(samples);
    ASSERT_TRUE(file);

    TTRSetPlayer player;
    int stopped = 0;
    player.OnStopped = [&] { ++stopped; };
    const std::optional<bool> read = player.Play(file.get(), 1);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read);
    EXPECT_TRUE(player.Playing());
    // A second start while the first plays does nothing.
    EXPECT_FALSE(player.Play(file.get(), 1).has_value());
    ASSERT_TRUE(WaitUntilStopped(player));
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(UI.Errors.empty());

    std::vector<int16_t> expected;
    ASSERT_TRUE(ScaleForPlayback(samples.data(), samples.size(), 0.0f, expected));
    const std::vector<int16_t> played = ReadPcm(Output);
    ASSERT_EQ(played.size(), samples.size());
    EXPECT_EQ(played, expected);
    EXPECT_EQ(*std::min_element(played.begin(), played.end()), -32700);
    EXPECT_EQ(played[1], int16_t(std::nearbyint(-19.0 * double(float(32700.0 / 20.0)))));

    // Once stopped it plays again.
    EXPECT_TRUE(player.Play(file.get(), 1).has_value());
    EXPECT_TRUE(WaitUntilStopped(player));
}

TEST_F(SoundTest, SilentSetPlaysNothingAndKeepsNoDevice)
{
    UseFileDevice();
    auto file = Fixture(std::vector<int16_t>(2048, 0));
    ASSERT_TRUE(file);
    TTRSetPlayer player;
    const int before = OpenDescriptors();
    const std::optional<bool> read = player.Play(file.get(), 1);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read);
    EXPECT_FALSE(player.Playing());
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(UI.Errors.empty());
    std::error_code error;
    EXPECT_EQ(std::filesystem::exists(Output) ? std::filesystem::file_size(Output, error) : 0u, 0u);
}

TEST_F(SoundTest, MissingDeviceGivesTheOpenErrorAndStaysUsable)
{
    UseDefaultDevice("{ type hw card 97 }");
    if (!std::filesystem::exists("/dev/snd/controlC0")) {
        EXPECT_EQ(WaveOutputDeviceCount(), 0);
    }
    auto file = Fixture(std::vector<int16_t>(512, 7));
    ASSERT_TRUE(file);
    TTRSetPlayer player;
    EXPECT_FALSE(player.Play(file.get(), 1).has_value());
    EXPECT_FALSE(player.Playing());
    ASSERT_EQ(UI.Errors.size(), 1u);
    EXPECT_EQ(UI.Errors[0], "Failed to open waveform output device.");

    // No file: nothing happens, not even an error.
    EXPECT_FALSE(player.Play(nullptr, 1).has_value());
    EXPECT_EQ(UI.Errors.size(), 1u);
}

TEST_F(SoundTest, ConfiguredOutputCountsAsADevice)
{
    UseFileDevice();
    EXPECT_GE(WaveOutputDeviceCount(), 1);
}
