// A live run: kelpfeat-cli extract --follow on a file that the simulated acquisition is still
// writing, through suspend, resume, a restart and going offline. Its feature file must equal
// the one of a run over the finished file.
#include <gtest/gtest.h>

#include <QProcess>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "acqlink/tests/testsupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<char> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The record count of a feature file's header (offset 154), -1 while there is none.
std::int64_t RecordCount(const std::string &path)
{
    const auto bytes = ReadBytes(path);
    if (bytes.size() < 512)
        return -1;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[154 + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(value);
}

TEST(LiveRun, FollowsTheAcquisitionThroughRestartAndOffline)
{
    const char *cli = std::getenv("KF_CLI");
    if (std::getenv("KF_ACQSIM") == nullptr || cli == nullptr)
        GTEST_SKIP() << "KF_ACQSIM and KF_CLI (the simulator and kelpfeat-cli) are not set";
    TTestFolders folders;
    const std::string root = fs::canonical(folders.Root()).string();
    const std::string live = root + "/live.tra";

    TSimulatorProcess simulator({"--samples", "1024"});
    ASSERT_TRUE(simulator.Ready);
    ASSERT_TRUE(simulator.Run("create " + live));
    ASSERT_TRUE(simulator.Run("run 3000 0"));

    QProcess extract;
    extract.setProcessChannelMode(QProcess::MergedChannels);
    extract.start(cli, {"extract", QString::fromStdString(live), "--follow"});
    ASSERT_TRUE(simulator.WaitFor("state-request 6")) << "the extraction never watched the file";
    const auto recordsReach = [&](std::int64_t count) {
        return PumpUntil([&] { return RecordCount(root + "/live.trf") == count; });
    };
    ASSERT_TRUE(recordsReach(3000));

    ASSERT_TRUE(simulator.Run("run 7000 20000"));
    ASSERT_TRUE(simulator.Run("suspend"));
    ASSERT_TRUE(simulator.Run("resume"));
    ASSERT_TRUE(recordsReach(10000));
    EXPECT_EQ(extract.state(), QProcess::Running) << extract.readAll().toStdString();

    // The acquisition starts over: so must the feature file.
    ASSERT_TRUE(simulator.Run("restart"));
    ASSERT_TRUE(simulator.Run("run 20000 20000"));
    ASSERT_TRUE(simulator.Run("suspend"));
    ASSERT_TRUE(recordsReach(20000));

    // It now writes another file: ours is finished, and the run ends by itself.
    ASSERT_TRUE(simulator.Run("publish " + root + "/next.tra"));
    ASSERT_TRUE(simulator.Run("suspend"));
    ASSERT_TRUE(PumpUntil([&] { return extract.state() == QProcess::NotRunning; }))
        << extract.readAll().toStdString();
    const std::string output = extract.readAll().toStdString();
    EXPECT_EQ(extract.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(extract.exitCode(), 0) << output;
    ASSERT_TRUE(simulator.Run("close"));

    // The same file, finished, in one run without an acquisition.
    fs::copy_file(live, root + "/done.tra");
    QProcess reference;
    reference.setProcessChannelMode(QProcess::MergedChannels);
    reference.start(cli, {"extract", QString::fromStdString(root + "/done.tra")});
    ASSERT_TRUE(PumpUntil([&] { return reference.state() == QProcess::NotRunning; }));
    ASSERT_EQ(reference.exitCode(), 0) << reference.readAll().toStdString();

    const auto liveBytes = ReadBytes(root + "/live.trf");
    const auto doneBytes = ReadBytes(root + "/done.trf");
    ASSERT_EQ(RecordCount(root + "/live.trf"), 20000);
    ASSERT_EQ(liveBytes.size(), doneBytes.size());
    // Header fields that describe the contents (layout, closed mark, last TR index, count) and
    // every record must agree.
    EXPECT_TRUE(std::equal(liveBytes.begin() + 128, liveBytes.begin() + 158, doneBytes.begin() + 128));
    EXPECT_TRUE(std::equal(liveBytes.begin() + 512, liveBytes.end(), doneBytes.begin() + 512));
}

} // namespace
