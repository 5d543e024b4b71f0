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

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    void ShowInformation(QWidget *, const QString &text) override { Notes.push_back(text.toStdString()); }
    std::vector<std::string> Errors, Notes;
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
    if (!pcm.empty())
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
    samples[2500] = 37; // the peak lies in the last piece
    auto file = Fixture(samples);
    ASSERT_TRUE(file);

    TTRSetPlayer player;
    player.PieceSamples = 1024; // three pieces, the last one short
    int stopped = 0;
    player.OnStopped = [&] { ++stopped; };
    ASSERT_TRUE(player.Play(file.get(), 1));
    EXPECT_TRUE(player.Playing());
    // A second start while the first plays does nothing.
    EXPECT_FALSE(player.Play(file.get(), 1));
    ASSERT_TRUE(WaitUntilStopped(player));
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(player.LastReadOk());
    EXPECT_TRUE(UI.Errors.empty());
    EXPECT_TRUE(UI.Notes.empty());

    std::vector<int16_t> expected;
    ASSERT_TRUE(ScaleForPlayback(samples.data(), samples.size(), 0.0f, expected));
    const std::vector<int16_t> played = ReadPcm(Output);
    ASSERT_EQ(played.size(), samples.size());
    EXPECT_EQ(played, expected);
    EXPECT_EQ(played[2500], 32700);
    EXPECT_EQ(played[1], int16_t(std::nearbyint(-19.0 * double(float(32700.0 / 37.0)))));

    // Once stopped it plays again.
    EXPECT_TRUE(player.Play(file.get(), 1));
    EXPECT_TRUE(WaitUntilStopped(player));
}

TEST_F(SoundTest, SilentSetPlaysNothingAndKeepsNoDevice)
{
    UseFileDevice();
    auto file = Fixture(std::vector<int16_t>(2048, 0));
    ASSERT_TRUE(file);
    TTRSetPlayer player;
    const int before = OpenDescriptors();
    ASSERT_TRUE(player.Play(file.get(), 1));
    ASSERT_TRUE(WaitUntilStopped(player));
    EXPECT_TRUE(player.LastReadOk());
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(UI.Errors.empty());
    std::error_code error;
    EXPECT_EQ(std::filesystem::exists(Output) ? std::filesystem::file_size(Output, error) : 0u, 0u);
}

TEST_F(SoundTest, SetCutShortIsPlayedAsSilenceOfItsLength)
{
    UseFileDevice();
    // Two sets of 1000 samples; the file ends 100 bytes into the second set's samples, so the
    // set fits the file's length but cannot be read.
    const std::string path = Home.File("cut.tra");
    TFixtureSet set;
    set.Samples.assign(1000, 300);
    ASSERT_TRUE(WriteToskaFixture(path, {set, set}, 1000));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1900);
    bool exists = false;
    auto file = OpenTransientFile(path, exists);
    ASSERT_TRUE(file);
    TTRSetPlayer player;
    ASSERT_TRUE(player.Play(file.get(), 2));
    ASSERT_TRUE(WaitUntilStopped(player));
    EXPECT_FALSE(player.LastReadOk());
    EXPECT_TRUE(UI.Errors.empty());
    EXPECT_EQ(ReadPcm(Output), std::vector<int16_t>(1000, 0));
}

TEST_F(SoundTest, LongSetPlaysItsFirstMinutesAndSaysSo)
{
    UseFileDevice();
    // 2^27 samples claimed, a hole but for the first ones: nothing large lands on disk.
    const int32_t n = 1 << 27;
    const std::string path = Home.File("long.tra");
    std::vector<int16_t> head(4096);
    for (size_t i = 0; i < head.size(); ++i)
        head[i] = int16_t(i % 200) - 100;
    ASSERT_TRUE(WriteSparseToskaSet(path, n, 2 * n, head, ToskaLengthOfOneSet(2 * n)));
    bool exists = false;
    auto file = OpenTransientFile(path, exists);
    ASSERT_TRUE(file);
    TTRSetPlayer player;
    ASSERT_TRUE(player.Play(file.get(), 1));
    EXPECT_TRUE(player.Playing());
    ASSERT_EQ(UI.Notes.size(), 1u);
    EXPECT_EQ(UI.Notes[0], PlayLimitText(1, n).toStdString());
    EXPECT_NE(UI.Notes[0].find("134217728"), std::string::npos);
    EXPECT_NE(UI.Notes[0].find("2 minutes"), std::string::npos);
    player.Stop();
    ASSERT_TRUE(WaitUntilStopped(player));
    EXPECT_TRUE(UI.Errors.empty());
    // What was played so far is the set's beginning at the peak of its first two minutes.
    const std::vector<int16_t> played = ReadPcm(Output);
    std::vector<int16_t> expected;
    ASSERT_TRUE(ScaleForPlayback(head.data(), head.size(), 0.0f, expected));
    const size_t compared = std::min(played.size(), expected.size());
    EXPECT_TRUE(std::equal(played.begin(), played.begin() + std::ptrdiff_t(compared), expected.begin()));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(SoundTest, LongSetPlaysWithinABoundedAddressSpace)
{
    UseFileDevice();
    const int32_t n = 1 << 27;
    const std::string path = Home.File("huge.tra");
    ASSERT_TRUE(WriteSparseToskaSet(path, n, 2 * n, std::vector<int16_t>(64, 1000), ToskaLengthOfOneSet(2 * n)));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for the program as it is and 128 MB more: half of what the set's raw samples
        // alone would take.
        std::ifstream status("/proc/self/status");
        std::string line;
        long long vmKb = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                vmKb = std::atoll(line.c_str() + 7);
        const rlim_t bytes = rlim_t(vmKb) * 1024 + (rlim_t(128) << 20);
        const rlimit limit{bytes, bytes};
        if (vmKb == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        bool exists = false;
        auto file = OpenTransientFile(path, exists);
        TTRSetPlayer player;
        if (!file || !player.Play(file.get(), 1))
            ::_exit(4);
        player.Stop();
        if (!WaitUntilStopped(player) || !player.LastReadOk())
            ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST_F(SoundTest, MissingDeviceGivesTheOpenErrorAndStaysUsable)
{
    UseDefaultDevice("{ type hw card 97 }");
    if (!std::filesystem::exists("/dev/snd/controlC0")) {
        EXPECT_EQ(WaveOutputDeviceCount(), 0);
    }
    auto file = Fixture(std::vector<int16_t>(512, 7));
    ASSERT_TRUE(file);
    TTRSetPlayer player;
    EXPECT_FALSE(player.Play(file.get(), 1));
    EXPECT_FALSE(player.Playing());
    ASSERT_EQ(UI.Errors.size(), 1u);
    EXPECT_EQ(UI.Errors[0], "Failed to open waveform output device.");

    // No file: nothing happens, not even an error.
    EXPECT_FALSE(player.Play(nullptr, 1));
    EXPECT_EQ(UI.Errors.size(), 1u);
}

TEST_F(SoundTest, ConfiguredOutputCountsAsADevice)
{
    UseFileDevice();
    EXPECT_GE(WaveOutputDeviceCount(), 1);
}
