// The running notification with a real sender on another thread: the sender is released before
// the handling, and a second notification that arrives while the first one's handler pumps the
// event loop is answered at once and dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "acqlink/receiver.h"
#include "acqlink/tests/testsupport.h"
#include "acqlink/wintransport.h"

namespace {

TEST(ReceiverThreads, EarlyReplyAndReentryGuard)
{
    TTestFolders folders;
    TTRAReceiver receiver;
    const TWindowHandle handle = receiver.Handle();
    ASSERT_NE(handle, 0);

    std::atomic<int> phase{0}; // 1 while the first OnRunning runs, 2 after it
    std::atomic<bool> firstAnsweredInHandler{false};
    std::atomic<bool> secondAnswered{false};
    std::atomic<std::int64_t> firstAnswer{-1}, secondAnswer{-1}, aliveAnswer{-1};
    std::vector<std::int32_t> counts;
    int resumed = 0;
    receiver.OnResumed = [&] { ++resumed; };
    receiver.OnRunning = [&](std::int32_t n) {
        counts.push_back(n);
        phase = 1;
        phase.notify_all();
        // A handler that keeps the event loop going, as a window would.
        PumpUntil([&] { return secondAnswered.load(); });
        phase = 2;
        phase.notify_all();
    };

    std::thread sender([&] {
        firstAnswer = wintransport::SendMessage(handle, msRunning, 0, 100).value_or(-2);
        // Released early: the handler of the first one is still running (or about to).
        phase.wait(0);
        firstAnsweredInHandler = phase.load() == 1;
        secondAnswer = wintransport::SendMessage(handle, msRunning, 0, 200).value_or(-2);
        aliveAnswer = wintransport::SendMessage(handle, msAlive, 0, 0).value_or(-2);
        secondAnswered = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return secondAnswered.load() && phase.load() == 2; }));
    sender.join();

    EXPECT_EQ(firstAnswer.load(), msAck);
    EXPECT_TRUE(firstAnsweredInHandler.load());
    EXPECT_EQ(secondAnswer.load(), msAck);
    EXPECT_EQ(aliveAnswer.load(), msAck); // other messages are still served meanwhile
    EXPECT_EQ(counts, std::vector<std::int32_t>{100});
    EXPECT_EQ(resumed, 1);
}

} // namespace
