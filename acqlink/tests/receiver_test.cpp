// The transient-data receiver: the published file, the match, the notifications and their
// guards; the initialisation file; file-name normalisation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "acqlink/inifile.h"
#include "acqlink/receiver.h"
#include "acqlink/tests/testsupport.h"
#include "acqlink/wintransport.h"

using wintransport::SendMessage;
namespace fs = std::filesystem;

namespace {

void WriteText(const std::string &path, const std::string &text)
{
    // TTestFolders creates config but not the Orvane folder inside it, so the parent is made here.
    // The temporary stream closes at the end of its statement, so the text is written out before
    // the next step reads it.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Members are destroyed in reverse order: the receiver goes while the scheduler window is still
// there to take its unregistration, and the private folders go last.
class ReceiverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApplication();
        DataFile = Folders.Root() + "/test.tra";
        WriteText(DataFile, "x");
        // canonical needs an existing file, hence the write before it. The resolved name matters
        // because the temporary folder may be reached through a symbolic link, and the receiver
        // compares normalised names.
        DataFile = fs::canonical(DataFile).string();
        Receiver = std::make_unique<TTRAReceiver>();
        Receiver->OnCreatingFile = [this] { Events.push_back("creating"); };
        Receiver->OnRestarted = [this] { Events.push_back("restarted"); };
        Receiver->OnResumed = [this] { Events.push_back("resumed"); };
        Receiver->OnSuspended = [this] { Events.push_back("suspended"); };
        Receiver->OnRunning = [this](std::int32_t n) { Events.push_back("running " + std::to_string(n)); };
    }
    void Publish(const std::string &name)
    {
        WriteText(Folders.IniPath(), "; written by the acquisition\n[MessageCommunication]\nTRAFile=" + name + "\n");
    }

    TTestFolders Folders;
    TFakeScheduler Scheduler;
    std::string DataFile;
    std::unique_ptr<TTRAReceiver> Receiver;
    std::vector<std::string> Events;
};

TEST_F(ReceiverTest, InitialState)
{
    EXPECT_EQ(Receiver->Kind(), 6);
    EXPECT_EQ(wintransport::GetWindowProperty(Receiver->Handle(), "OrvaneWinID"), 22);
    EXPECT_EQ(Receiver->IniKey(), "TRAFile");
    EXPECT_EQ(Receiver->AcquisitionFile(), "<none>");
    EXPECT_EQ(Receiver->WatchedFile(), "<none>");
    EXPECT_FALSE(Receiver->Online());
    EXPECT_FALSE(Receiver->ResumedFlag());
    TReceiverMessager plain;
    EXPECT_EQ(wintransport::GetWindowProperty(plain.Handle(), "OrvaneWinID"), 20);
    EXPECT_EQ(plain.IniKey(), "UnknownFileType");
    EXPECT_EQ(StatusTexts[0], "[checking]");
    EXPECT_EQ(StatusTexts[4], "[running]");
    EXPECT_EQ(StatusTexts[5], "[suspended]");
}

TEST_F(ReceiverTest, OnlineOnlyWhenConnectedAndThePublishedFileIsWatched)
{
    Publish(DataFile);
    Receiver->SetWatchedFile(DataFile);
    // The result says that the read worked, not that a name was found or that it matches: it is
    // also true below for a missing key and a missing file.
    EXPECT_TRUE(Receiver->ReadAcquisitionFile());
    EXPECT_FALSE(Receiver->Online()); // not registered

    ASSERT_TRUE(Receiver->Connect());
    EXPECT_TRUE(Receiver->UpdateMatch());

    struct TCase {
        const char *Ini;
        bool Online;
    } cases[] = {
        {"[MessageCommunication]\nTRAFile=\"%s\"\n", true},   // quotes are not part of the name
        {"[messagecommunication]\ntrafile = %s\n", true},     // names are case-blind
        {"[MessageCommunication]\nOtherKey=%s\n", false},     // key missing
        {"[Other]\nTRAFile=%s\n", false},                     // key in another section
        {"[MessageCommunication]\nTRAFile=\n", false},        // published, but empty
        {"[MessageCommunication]\nTRAFile=%S\n", false},      // differs in letter case only
    };
    // "%s" is replaced with the real name and "%S" with its upper-case form; the search is
    // case-sensitive, so a case gets one or the other. No UpdateMatch follows the read, so reading
    // alone must bring Online up to date.
    for (const auto &c : cases) {
        std::string text = c.Ini;
        std::string upper = DataFile;
        for (char &ch : upper)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (auto at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, DataFile);
        if (auto at = text.find("%S"); at != std::string::npos)
            text.replace(at, 2, upper);
        WriteText(Folders.IniPath(), text);
        ASSERT_TRUE(Receiver->ReadAcquisitionFile());
        EXPECT_EQ(Receiver->Online(), c.Online) << c.Ini;
    }
    WriteText(Folders.IniPath(), "[MessageCommunication]\nOtherKey=1\n");
    Receiver->ReadAcquisitionFile();
    EXPECT_EQ(Receiver->AcquisitionFile(), "<none>");

    fs::remove(Folders.IniPath()); // no file at all reads as nothing published
    EXPECT_TRUE(Receiver->ReadAcquisitionFile());
    EXPECT_EQ(Receiver->AcquisitionFile(), "<none>");
}

TEST_F(ReceiverTest, WatchedFileRequestsStateOnlyWhenItChanges)
{
    ASSERT_TRUE(Receiver->Connect());
    Receiver->SetWatchedFile(DataFile);
    Receiver->SetWatchedFile(Folders.Root() + "/./test.tra"); // the same file
    // One request for two calls: both spellings normalise to the same file. The 6 is the
    // receiver's kind.
    EXPECT_EQ(Scheduler.StateRequests, std::vector<std::int64_t>{6});
    Receiver->SetWatchedFile("<none>");
    EXPECT_EQ(Receiver->WatchedFile(), "<none>");
    EXPECT_EQ(Scheduler.StateRequests.size(), 2u);
    Receiver->SetWatchedFile(Folders.Root() + "/missing.tra");
    EXPECT_EQ(Receiver->WatchedFile(), "");
    EXPECT_EQ(Scheduler.StateRequests.size(), 3u);
    EXPECT_TRUE(Receiver->RequestState());
}

TEST_F(ReceiverTest, StateNotificationsSetResumedFlagAndCallEvents)
{
    Publish(DataFile);
    ASSERT_TRUE(Receiver->Connect());
    Receiver->SetWatchedFile(DataFile);
    struct TStep {
        std::uint32_t Msg;
        bool Resumed;
        const char *Event;
    } steps[] = {
        {msRestarted, true, "restarted"},
        {msCreatingFile, false, "creating"},
        {msResumed, true, "resumed"},
        {msSuspended, false, "suspended"},
    };
    // The flag starts as false and the steps expect true, false, true, false. Every step flips it,
    // so a handler that left it alone would fail the check.
    for (const auto &step : steps) {
        Events.clear();
        EXPECT_EQ(SendMessage(Receiver->Handle(), step.Msg, 0, 0), msAck);
        EXPECT_EQ(Receiver->ResumedFlag(), step.Resumed);
        EXPECT_EQ(Events, std::vector<std::string>{step.Event});
        EXPECT_TRUE(Receiver->Online());
    }
    // A plain receiver has no running handler.
    TReceiverMessager plain;
    EXPECT_EQ(SendMessage(plain.Handle(), msRunning, 0, 5), 0);
}

TEST_F(ReceiverTest, RunningWithoutResumedHandlesResumedFirst)
{
    Publish(DataFile);
    ASSERT_TRUE(Receiver->Connect());
    Receiver->SetWatchedFile(DataFile);
    // Nothing in this test calls ReadAcquisitionFile: the resumed handling that comes first reads
    // the published name, which is what makes Online true. The count travels in the second
    // parameter.
    EXPECT_EQ(SendMessage(Receiver->Handle(), msRunning, 0, 1234), msAck);
    EXPECT_EQ(Events, (std::vector<std::string>{"resumed", "running 1234"}));
    EXPECT_TRUE(Receiver->ResumedFlag());
    EXPECT_TRUE(Receiver->Online());
    Events.clear();
    EXPECT_EQ(SendMessage(Receiver->Handle(), msRunning, 0, 1300), msAck);
    EXPECT_EQ(Events, std::vector<std::string>{"running 1300"});
}

TEST_F(ReceiverTest, RunningArrivingDuringRunningIsDropped)
{
    std::optional<std::int64_t> nestedAnswer;
    // The nested send runs on the same thread, inside the first handler. It happens for count 1
    // alone, so without the guard the test would show "running 2" rather than recurse without end.
    // There is no Connect or Publish here: the events do not depend on Online.
    Receiver->OnRunning = [&](std::int32_t n) {
        Events.push_back("running " + std::to_string(n));
        if (n == 1)
            nestedAnswer = SendMessage(Receiver->Handle(), msRunning, 0, 2);
    };
    EXPECT_EQ(SendMessage(Receiver->Handle(), msRunning, 0, 1), msAck);
    EXPECT_EQ(nestedAnswer, msAck); // answered at once, and not handled
    EXPECT_EQ(Events, (std::vector<std::string>{"resumed", "running 1"}));
    EXPECT_EQ(SendMessage(Receiver->Handle(), msRunning, 0, 3), msAck); // the guard was cleared
    EXPECT_EQ(Events.back(), "running 3");
}

TEST_F(ReceiverTest, UnreadableIniFileAnswersZeroWithoutEvent)
{
    // A folder at that path can't be read as a file, which is an error; a missing file merely
    // means that nothing is published.
    fs::create_directories(Folders.IniPath()); // a folder where the file should be
    EXPECT_FALSE(Receiver->ReadAcquisitionFile());
    // These handlers read the file before they call their event, so a failed read gives 0 and
    // leaves Events empty.
    EXPECT_EQ(SendMessage(Receiver->Handle(), msResumed, 0, 0), 0);
    EXPECT_EQ(SendMessage(Receiver->Handle(), msSuspended, 0, 0), 0);
    EXPECT_TRUE(Events.empty());
    // The running notification is still acknowledged (the sender was released first), but its
    // resumed handling fails, so OnRunning is not reached.
    EXPECT_EQ(SendMessage(Receiver->Handle(), msRunning, 0, 9), msAck);
    EXPECT_TRUE(Events.empty());
    // A throwing event also answers 0.
    fs::remove(Folders.IniPath());
    // With the folder gone the read succeeds again, so the 0 comes from the exception, which stays
    // inside the receiver and doesn't reach the sender.
    Receiver->OnSuspended = [] { throw std::runtime_error("event failed"); };
    EXPECT_EQ(SendMessage(Receiver->Handle(), msSuspended, 0, 0), 0);
}

TEST_F(ReceiverTest, NormalizeFileName)
{
    const std::string root = fs::canonical(Folders.Root()).string();
    fs::create_directories(root + "/Data/sub");
    WriteText(root + "/Data/Run.tra", "x");
    fs::create_symlink(root + "/Data", root + "/link");
    const std::string cwd = fs::current_path().string();
    // The current folder belongs to the whole process, so it is put back at the end, before the
    // private folders are removed. Relative names in the table resolve against Data. For names
    // with wildcards the folder part must exist and is resolved, while the last part is kept as
    // written: link/sub/../Run?.tra becomes Data/Run?.tra.
    fs::current_path(root + "/Data");
    struct TCase {
        std::string Name, Expected;
    } cases[] = {
        {root + "/Data/Run.tra", root + "/Data/Run.tra"},
        {root + "/Data/sub/../Run.tra", root + "/Data/Run.tra"},
        {root + "/link/./Run.tra", root + "/Data/Run.tra"},
        {"Run.tra", root + "/Data/Run.tra"},
        {root + "/Data/run.tra", ""}, // letter case is kept, and that file does not exist
        {root + "/Data/missing.tra", ""},
        {root + "/link/*.TRA", root + "/Data/*.TRA"},
        {root + "/link/sub/../Run?.tra", root + "/Data/Run?.tra"},
        {"*.tra", root + "/Data/*.tra"},
        {root + "/nowhere/*.tra", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NormalizeFileName(c.Name), c.Expected) << c.Name;
    fs::current_path(cwd);
}

TEST_F(ReceiverTest, IniFileWriteKeepsOtherLines)
{
    const std::string path = Folders.IniPath();
    // The text holds two traps: the same key in another section, and the wanted key in other
    // letter case.
    WriteText(path, "; comment\n[Other]\nTRAFile=keep\n\n[MessageCommunication]\nPRIFile=p\ntrafile=old\n[Tail]\nx=1\n");
    ASSERT_TRUE(WriteIniValue(path, "MessageCommunication", "TRAFile", "/new.tra"));
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // One line changes, at its old place, and it takes the spelling of the key from the call.
    EXPECT_EQ(text, "; comment\n[Other]\nTRAFile=keep\n\n[MessageCommunication]\nPRIFile=p\nTRAFile=/new.tra\n[Tail]\nx=1\n");
    ASSERT_TRUE(WriteIniValue(path, "Tail", "y", "2"));
    ASSERT_TRUE(WriteIniValue(path, "New", "k", "v"));
    std::string value;
    bool found = false;
    // The last row reads TRAFile from Other through a lower-case key: lookups ignore case, and the
    // earlier write left that section alone.
    for (auto [section, key, expected] : {std::tuple{"Tail", "y", "2"}, {"New", "k", "v"}, {"Other", "trafile", "keep"}}) {
        ASSERT_TRUE(ReadIniValue(path, section, key, value, found));
        EXPECT_TRUE(found);
        EXPECT_EQ(value, expected);
    }
    ASSERT_TRUE(ReadIniValue(Folders.Root() + "/none.ini", "A", "b", value, found));
    EXPECT_FALSE(found);
}

} // namespace
