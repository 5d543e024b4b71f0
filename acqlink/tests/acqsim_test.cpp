// The receiver against the simulator in its own process: registration, the notifications of an
// acquisition that writes our file, the scheduler's housekeeping, and a scheduler that dies.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "acqlink/receiver.h"
#include "acqlink/tests/testsupport.h"
#include "acqlink/wintransport.h"

namespace {

// Gives each test a TTRAReceiver whose events are logged as text, such as "suspended online", in
// the order they are called. The tests drive the simulator with text commands and compare its
// output lines and this log with what the receiver should have seen. Without KF_ACQSIM the tests
// are skipped and Receiver stays null.
class AcqSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("KF_ACQSIM") == nullptr)
            GTEST_SKIP() << "KF_ACQSIM (the simulator program) is not set";
        // The receiver compares resolved paths, so the name given to the simulator must already be
        // free of symbolic links. Only the folder is resolved, because the file does not exist
        // yet.
        DataFile = std::filesystem::weakly_canonical(Folders.Root()).string() + "/run.tra";
        Receiver = std::make_unique<TTRAReceiver>();
        Receiver->SetNotifier(&Notifier);
        Receiver->OnCreatingFile = [this] { Events.push_back(Online("creating")); };
        Receiver->OnRestarted = [this] { Events.push_back(Online("restarted")); };
        Receiver->OnResumed = [this] { Events.push_back(Online("resumed")); };
        Receiver->OnSuspended = [this] { Events.push_back(Online("suspended")); };
        Receiver->OnRunning = [this](std::int32_t n) {
            LastCount = n;
            // A run may report its progress any number of times. Only the first notification of a
            // row is logged, which keeps the expected list fixed, while LastCount follows each
            // one.
            if (Events.empty() || Events.back().rfind("running", 0) != 0)
                Events.push_back(Online("running"));
        };
    }
    // Reads Online() at the moment of the event, after the receiver has read the published name
    // again, so each log entry shows the match as the handler saw it.
    std::string Online(const std::string &event) const { return event + (Receiver->Online() ? " online" : " offline"); }

    TTestFolders Folders;
    // Declared before Receiver and so destroyed after it, because the receiver keeps a plain
    // pointer to it.
    TRecordingNotifier Notifier;
    std::string DataFile;
    std::unique_ptr<TTRAReceiver> Receiver;
    std::vector<std::string> Events;
    std::int32_t LastCount = -1;
};

// Follows one file through creation, a run, a suspension and a restart, until the acquisition
// publishes another name.
TEST_F(AcqSimTest, AcquisitionOfTheWatchedFile)
{
    TSimulatorProcess simulator;
    ASSERT_TRUE(simulator.Ready);
    ASSERT_TRUE(Receiver->Connect());
    ASSERT_TRUE(simulator.WaitFor("registered " + std::to_string(Receiver->Handle())));

    ASSERT_TRUE(simulator.Run("create " + DataFile));
    EXPECT_EQ(Events, std::vector<std::string>{"creating offline"}); // not watched yet
    Receiver->SetWatchedFile(DataFile);
    // True without waiting for a message: the "creating" notification has already stored the
    // published name, and SetWatchedFile compares it at once. The file must exist by then, or its
    // name would resolve to an empty string.
    EXPECT_TRUE(Receiver->Online());
    // Watching a file asks for the state, which comes back as a notification.
    ASSERT_TRUE(simulator.WaitFor("state-request 6"));
    // The second entry is the repeated state. It is the same notification as the first one, now
    // logged as online because the file is watched.
    ASSERT_TRUE(PumpUntil([&] { return Events.size() == 2; }));
    EXPECT_EQ(Events.back(), "creating online");

    Events.clear();
    ASSERT_TRUE(simulator.Run("run 500 0"));
    ASSERT_TRUE(PumpUntil([&] { return LastCount == 500; }));
    ASSERT_TRUE(simulator.Run("suspend"));
    ASSERT_TRUE(simulator.Run("restart"));
    ASSERT_TRUE(simulator.Run("run 20 0"));
    // The count still stands at 500 from the first run, so this waits for the reports of the
    // second.
    ASSERT_TRUE(PumpUntil([&] { return LastCount == 20; }));
    // Another file published: the acquisition no longer writes ours.
    ASSERT_TRUE(simulator.Run("publish " + Folders.Root() + "/other.tra"));
    // The receiver learns of the new name only now, since it reads the initialisation file when a
    // state notification arrives. That is why the last entry below is offline.
    ASSERT_TRUE(simulator.Run("suspend"));
    // "resumed" comes before the first "running" but not before the second, because the restart
    // has already set the receiver's resumed flag.
    EXPECT_EQ(Events, (std::vector<std::string>{"resumed online", "running online", "suspended online",
                                                "restarted online", "running online", "suspended offline"}));
    // Counts 20 sets, not 520: the restart discarded the first 500. The sum is 1024 + 36864 + 20 *
    // 4224 = 122368 bytes.
    EXPECT_EQ(std::filesystem::file_size(DataFile), 1024u + 36864u + 20u * (4096u + 128u));
}

TEST_F(AcqSimTest, SchedulerDisconnectsAndReconnects)
{
    TSimulatorProcess simulator;
    ASSERT_TRUE(simulator.Ready);
    ASSERT_TRUE(Receiver->Connect());
    ASSERT_TRUE(simulator.Run("alive"));
    // 1026 is msAck, the answer of the base class to msAlive.
    EXPECT_TRUE(simulator.Has("notified alive " + std::to_string(Receiver->Handle()) + " 1026"));
    ASSERT_TRUE(simulator.Run("disconnect"));
    // The receiver reacts to msDisconnect by sending msUnregister, and so the simulator reports
    // both this line and the acknowledged notification.
    EXPECT_TRUE(simulator.Has("unregistered " + std::to_string(Receiver->Handle())));
    EXPECT_TRUE(simulator.Has("notified disconnect " + std::to_string(Receiver->Handle()) + " 1026"));
    EXPECT_FALSE(Receiver->Connected());
    ASSERT_TRUE(simulator.Run("reconnect"));
    EXPECT_TRUE(simulator.Has("notified reconnect " + std::to_string(Receiver->Handle()) + " 1026"));
    // Works without a call to Connect in the test, because msDisconnect leaves the wish to be
    // connected in place.
    EXPECT_TRUE(Receiver->Connected());

    // Numbers without a handler, in and out of the user range.
    ASSERT_TRUE(simulator.Run("send 1100 1"));
    ASSERT_TRUE(simulator.Run("send 1200 1"));
    EXPECT_TRUE(simulator.Has("notified 1100 " + std::to_string(Receiver->Handle()) + " 0"));
    EXPECT_TRUE(simulator.Has("notified 1200 " + std::to_string(Receiver->Handle()) + " 0"));

    // After a Disconnect that clears the wish, a reconnect is refused.
    Receiver->Disconnect(true);
    // Marks where the new output starts; the registrations made earlier in this test would
    // otherwise satisfy the search for "registered".
    const std::size_t from = simulator.Lines.size();
    ASSERT_TRUE(simulator.Run("reconnect"));
    EXPECT_TRUE(simulator.Has("notified reconnect " + std::to_string(Receiver->Handle()) + " 0", from));
    EXPECT_FALSE(simulator.Has("registered", from));
}

TEST_F(AcqSimTest, OlderSchedulerIsRefusedWithTheVersionMessage)
{
    TSimulatorProcess simulator({"--scheduler-version", "0101"});
    ASSERT_TRUE(simulator.Ready);
    // Connect compares the versions before it sends msRegister, so a refused scheduler never sees
    // a registration. The version 0x0101 appears in the message as "V1.1".
    EXPECT_FALSE(Receiver->Connect());
    ASSERT_EQ(Notifier.Messages.size(), 1u);
    EXPECT_NE(Notifier.Messages[0].find("(Messager V1.2) is not compatible"), std::string::npos);
    EXPECT_NE(Notifier.Messages[0].find("(Messager V1.1)."), std::string::npos);
    ASSERT_TRUE(simulator.Run("state"));
    EXPECT_FALSE(simulator.Has("registered"));
}

TEST_F(AcqSimTest, DeadSchedulerIsNoScheduler)
{
    TSimulatorProcess simulator;
    ASSERT_TRUE(simulator.Ready);
    ASSERT_TRUE(Receiver->Connect());
    simulator.Kill(); // no chance to clean up: its socket stays behind
    // Keeps the wait short should the dead socket not fail at once. The setting belongs to the
    // process and not to the test, so it is put back at the end; an ASSERT in between would return
    // early and skip that.
    wintransport::SetSendTimeout(std::chrono::milliseconds(500));
    EXPECT_FALSE(Receiver->RequestState());
    // The failed send alone clears the connection; no msDisconnect has arrived.
    EXPECT_FALSE(Receiver->Connected());
    EXPECT_FALSE(Receiver->Connect());
    // The version message is for a scheduler that reports another version. One that is gone must
    // fail quietly.
    EXPECT_TRUE(Notifier.Messages.empty());
    wintransport::SetSendTimeout(std::chrono::seconds(3));
}

} // namespace

namespace {

// The simulator as a program: its help, a script that ends it, and the status of a bad command.
TEST(AcqSimProgram, ScriptHelpAndStatus)
{
    const char *program = std::getenv("KF_ACQSIM");
    // Tested again here because this test does not use the fixture and its SetUp.
    if (program == nullptr)
        GTEST_SKIP() << "KF_ACQSIM (the simulator program) is not set";
    TTestFolders folders;
    // Each case is a command line with the exit status and a piece of standard output it must
    // give. The statuses are 0 for success, 1 for a failing script command and 2 for a bad option
    // value.
    struct TCase {
        QStringList Arguments;
        int Status;
        const char *Output;
    } cases[] = {
        {{"--help"}, 0, "create FILE.tra"},
        {{"--no-stdin", "--script", "state; publish none"}, 0, "published <none>"},
        {{"--no-stdin", "--script", "run 5"}, 1, "error: run: no file"},
        {{"--no-stdin", "--script", "frobnicate"}, 1, "error: unknown command"},
        {{"--scheduler-version", "xyz"}, 2, ""},
    };
    for (const auto &c : cases) {
        QProcess process;
        process.start(program, c.Arguments);
        // A program that hangs ends the whole test here, while a wrong status or output below lets
        // the remaining cases run. The arguments are added to the failure text to tell which case
        // it was.
        ASSERT_TRUE(process.waitForFinished(testwait::HangBoundMs())) << c.Arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), c.Status) << c.Arguments.join(' ').toStdString();
        EXPECT_NE(process.readAllStandardOutput().toStdString().find(c.Output), std::string::npos)
            << c.Arguments.join(' ').toStdString();
    }
}

} // namespace
