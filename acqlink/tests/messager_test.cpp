// The messagers against an in-process scheduler window: registration, the version check and
// the scheduler's housekeeping messages.
#include <gtest/gtest.h>

#include "acqlink/messager.h"
#include "acqlink/tests/testsupport.h"
#include "acqlink/windowlist.h"
#include "acqlink/wintransport.h"

using wintransport::SendMessage;

namespace {

// Folders is a member, so the private XDG folders are in place before a test body builds its first
// window, and they go away after the body's own windows are destroyed.
class MessagerTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
    TTestFolders Folders;
};

// A messager that records which numbers reach its handler.
class TProbeMessager : public TUserMessager {
public:
    std::vector<std::uint32_t> Seen;

protected:
    std::optional<std::int64_t> HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam) override
    {
        // The number is recorded before the base class decides on an answer, so one without a
        // handler still shows up in Seen.
        Seen.push_back(msg);
        return TUserMessager::HandleMessage(msg, wparam, lparam);
    }
};

TEST(MessagerText, VersionAndKindNames)
{
    // The high byte is the major and the low byte the minor number, both printed in decimal:
    // 0x0A00 splits into 10 and 0 and gives V10.0.
    EXPECT_EQ(VersionText(0x0102), "V1.2");
    EXPECT_EQ(VersionText(0x0101), "V1.1");
    EXPECT_EQ(VersionText(0x0A00), "V10.0");
    EXPECT_EQ(VersionText(0xFFFF), "V255.255");
    const char *names[] = {"Undefined", "Scheduler", "S-PRI", "S-TRA", "S-TRF", "R-PRI", "R-TRA", "R-TRF", "AcqClient"};
    // The kind is an index into this table; 9 and -1, the values just outside it, must fall back
    // to the name of kind 0.
    for (int kind = 0; kind < 9; ++kind)
        EXPECT_EQ(KindName(kind), names[kind]);
    EXPECT_EQ(KindName(9), "Undefined");
    EXPECT_EQ(KindName(-1), "Undefined");
}

TEST_F(MessagerTest, WindowCarriesPropertiesAndTitle)
{
    TUserMessager messager;
    ASSERT_NE(messager.Handle(), 0);
    EXPECT_TRUE(messager.Active());
    EXPECT_EQ(messager.Kind(), 0);
    EXPECT_EQ(wintransport::GetWindowProperty(messager.Handle(), "OrvaneWinID"), 0);
    EXPECT_EQ(wintransport::GetWindowProperty(messager.Handle(), "RespondAddress"),
              static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(&messager)));
    EXPECT_EQ(wintransport::GetWindowText(messager.Handle()), ApplicationTitle());

    // The list is refreshed after the window exists. Its index starts at 1, so with a count of 1
    // both 0 and 2 are out of range and give nullptr.
    RefreshWindowList();
    ASSERT_EQ(WindowList().Count(), 1);
    EXPECT_EQ(WindowList().Get(1)->Handle, messager.Handle());
    EXPECT_EQ(WindowList().Get(1)->Caption, "Orvane TR-Kelpfeat");
    EXPECT_EQ(WindowList().Get(0), nullptr);
    EXPECT_EQ(WindowList().Get(2), nullptr);
}

TEST_F(MessagerTest, NoSchedulerConnectFailsSilently)
{
    TRecordingNotifier notifier;
    TUserMessager messager;
    messager.SetNotifier(&notifier);
    EXPECT_FALSE(messager.Connect());
    // The wish to be connected and the connection are two states: the failed attempt leaves the
    // wish set and the connection off.
    EXPECT_TRUE(messager.WantsConnection());
    EXPECT_FALSE(messager.Connected());
    EXPECT_EQ(messager.SchedulerEntry(), nullptr);
    EXPECT_TRUE(notifier.Messages.empty());
}

TEST_F(MessagerTest, OtherSchedulerVersionShowsMessageAndDoesNotRegister)
{
    // 0x0101 reads as V1.1 while the messager reports V1.2, so the check has to refuse this
    // scheduler.
    TFakeScheduler scheduler(0x0101);
    TRecordingNotifier notifier;
    TUserMessager messager;
    messager.SetNotifier(&notifier);
    EXPECT_FALSE(messager.Connect());
    ASSERT_EQ(notifier.Messages.size(), 1u);
    EXPECT_EQ(notifier.Messages[0], "Orvane TR-Kelpfeat (Messager V1.2) is not compatible to the current version of "
                                    "Message Scheduler  (Messager V1.1).\rNo online support available.");
    // The version is checked before msRegister is sent, so the scheduler has recorded no handle.
    EXPECT_TRUE(scheduler.Registered.empty());
    EXPECT_FALSE(messager.Connected());
    EXPECT_EQ(messager.SchedulerEntry(), nullptr);
}

TEST_F(MessagerTest, ConnectRegistersAndDisconnectUnregisters)
{
    TFakeScheduler scheduler;
    TUserMessager messager;
    ASSERT_TRUE(messager.Connect());
    EXPECT_TRUE(messager.Connected());
    ASSERT_NE(messager.SchedulerEntry(), nullptr);
    EXPECT_EQ(messager.SchedulerEntry()->Handle, scheduler.Handle());
    EXPECT_EQ(messager.SchedulerEntry()->Kind, 1);
    EXPECT_EQ(scheduler.Registered, std::vector<TWindowHandle>{messager.Handle()});

    // A second Connect unregisters first, then registers again.
    ASSERT_TRUE(messager.Connect());
    EXPECT_EQ(scheduler.Unregistered, std::vector<TWindowHandle>{messager.Handle()});
    EXPECT_EQ(scheduler.Registered.size(), 2u);

    // Passing true also drops the wish to be connected. This is the second unregistration, after
    // the one made by the repeated Connect.
    EXPECT_TRUE(messager.Disconnect(true));
    EXPECT_EQ(scheduler.Unregistered.size(), 2u);
    EXPECT_FALSE(messager.WantsConnection());
    EXPECT_EQ(messager.SchedulerEntry(), nullptr);
    EXPECT_FALSE(messager.Disconnect(true)); // nothing left to unregister
}

TEST_F(MessagerTest, RefusedRegistrationLeavesItUnconnected)
{
    TFakeScheduler scheduler;
    scheduler.RegisterAnswer = 0;
    TUserMessager messager;
    EXPECT_FALSE(messager.Connect());
    EXPECT_FALSE(messager.Connected());
    EXPECT_NE(messager.SchedulerEntry(), nullptr); // kept, so that Disconnect still unregisters
}

TEST_F(MessagerTest, ReconnectAndDisconnectFromTheScheduler)
{
    TFakeScheduler scheduler;
    TUserMessager messager;

    // Never asked to connect: a reconnect is refused.
    EXPECT_EQ(SendMessage(messager.Handle(), msReconnect, 0, 0), 0);
    EXPECT_TRUE(scheduler.Registered.empty());

    ASSERT_TRUE(messager.Connect());
    // The messager unregisters while it handles this message, which is why the scheduler already
    // counts one unregistration when the call returns. The wish stays set, and it is what lets the
    // later msReconnect register again.
    EXPECT_EQ(SendMessage(messager.Handle(), msDisconnect, 0, 0), msAck);
    EXPECT_FALSE(messager.Connected());
    EXPECT_TRUE(messager.WantsConnection());
    EXPECT_EQ(scheduler.Unregistered.size(), 1u);
    // Disconnected by the scheduler: nothing to unregister any more.
    EXPECT_EQ(SendMessage(messager.Handle(), msDisconnect, 0, 0), 0);

    EXPECT_EQ(SendMessage(messager.Handle(), msReconnect, 0, 0), msAck);
    EXPECT_TRUE(messager.Connected());
    EXPECT_EQ(scheduler.Registered.size(), 2u);

    // After a Disconnect that clears the wish, a reconnect is answered 0 and registers nothing.
    messager.Disconnect(true);
    EXPECT_EQ(SendMessage(messager.Handle(), msReconnect, 0, 0), 0);
    EXPECT_EQ(scheduler.Registered.size(), 2u);
    EXPECT_FALSE(messager.Connected());
}

TEST_F(MessagerTest, AliveAndUnhandledNumbers)
{
    TProbeMessager messager;
    EXPECT_EQ(SendMessage(messager.Handle(), msAlive, 0, 0), msAck); // not registered: still alive
    EXPECT_EQ(SendMessage(messager.Handle(), 1100, 5, 6), 0);        // in range, no handler
    EXPECT_EQ(SendMessage(messager.Handle(), 1200, 5, 6), 0);        // default window procedure
    EXPECT_EQ(SendMessage(messager.Handle(), 1174, 0, 0), 0);
    EXPECT_EQ(SendMessage(messager.Handle(), 1024, 0, 0), 0);
    // All four unhandled numbers answer 0, so the answers can't tell where they ended. Seen shows
    // it: 1100 and 1174 reached HandleMessage, 1200 and 1024 did not.
    EXPECT_EQ(messager.Seen, (std::vector<std::uint32_t>{msAlive, 1100, 1174}));

    TFakeScheduler scheduler;
    ASSERT_TRUE(messager.Connect());
    EXPECT_EQ(SendMessage(messager.Handle(), msAlive, 0, 0), msAck);
}

TEST_F(MessagerTest, FailedSendClearsConnectedButKeepsEntry)
{
    // Held by pointer so that the scheduler window can be destroyed in the middle of the test.
    auto scheduler = std::make_unique<TFakeScheduler>();
    TUserMessager messager;
    ASSERT_TRUE(messager.Connect());
    EXPECT_TRUE(messager.SendToScheduler(msRequestState, 0));
    EXPECT_EQ(scheduler->StateRequests, std::vector<std::int64_t>{0}); // the kind goes first

    scheduler->RequestStateAnswer = 0;
    // An answer of 0 counts as a failed send and clears Connected. The entry stays, since
    // Disconnect needs it to try the unregistration.
    EXPECT_FALSE(messager.SendToScheduler(msRequestState, 0));
    EXPECT_FALSE(messager.Connected());
    EXPECT_NE(messager.SchedulerEntry(), nullptr);
    EXPECT_FALSE(messager.SendToScheduler(msRequestState, 0)); // not connected: not even sent
    // Two requests arrived, the accepted one and the one answered 0; the third call stopped before
    // sending.
    EXPECT_EQ(scheduler->StateRequests.size(), 2u);

    // The scheduler went away: the entry still causes an unregistration attempt, which fails.
    scheduler.reset();
    // The result is false because nobody answers, yet the entry is dropped all the same.
    EXPECT_FALSE(messager.Disconnect(false));
    EXPECT_EQ(messager.SchedulerEntry(), nullptr);
}

TEST_F(MessagerTest, FindWindowByWinIDTakesTheFirstMatch)
{
    TUserMessager first, second;
    first.SetWinID(22);
    second.SetWinID(22);
    // Both windows carry 22, and the lower handle must win, whichever was created first.
    EXPECT_EQ(FindWindowByWinID(22), std::min(first.Handle(), second.Handle()));
    EXPECT_EQ(FindWindowByWinID(7), 0);
    EXPECT_EQ(FindScheduler(), 0);
    TFakeScheduler scheduler;
    EXPECT_EQ(FindScheduler(), scheduler.Handle());
}

TEST_F(MessagerTest, DestructionUnregistersAndRemovesTheWindow)
{
    TFakeScheduler scheduler;
    TWindowHandle handle = 0;
    {
        TUserMessager messager;
        ASSERT_TRUE(messager.Connect());
        handle = messager.Handle();
    }
    EXPECT_EQ(scheduler.Unregistered, std::vector<TWindowHandle>{handle});
    // nullopt means that no window took the message; a window without a handler would answer 0.
    EXPECT_EQ(SendMessage(handle, msAlive, 0, 0), std::nullopt);
    RefreshWindowList();
    EXPECT_EQ(WindowList().Count(), 1); // only the scheduler
}

} // namespace
