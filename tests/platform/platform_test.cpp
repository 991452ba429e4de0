/*
 * Checks the platform layer's basic services through their public calls: the re-entrant lock, the
 * main-thread marker, the microsecond clock and timer period, the scripted dialogs and the quit
 * request. What belongs to one thread is probed from short-lived helper threads, which are joined
 * before their results are read. The marker, the dialog script and the quit request outlive a
 * single call, so their tests set a known state first and clear it at the end.
 */
#include <gtest/gtest.h>

#include "platform/App.h"
#include "platform/Dialog.h"
#include "platform/Lock.h"
#include "platform/Thread.h"
#include "platform/Timing.h"

#include <atomic>
#include <thread>

TEST(PlatformLock, SameThreadMayEnterAgainAndOtherThreadWaits) {
    PlatformLock lock;
    lock.Enter();
    lock.Enter();  // re-entry must not deadlock
    std::atomic<bool> otherGotIt{false};
    // The probe needs a thread of its own, since the holder would simply enter again. TryEnter
    // keeps it from blocking the join, and a probe that does get in leaves on the same thread.
    std::thread other([&] { otherGotIt = lock.TryEnter(); if (otherGotIt) lock.Leave(); });
    other.join();
    EXPECT_FALSE(otherGotIt) << "another thread entered a held lock";
    lock.Leave();
    std::thread stillHeld([&] { otherGotIt = lock.TryEnter(); if (otherGotIt) lock.Leave(); });
    stillHeld.join();
    EXPECT_FALSE(otherGotIt) << "one Leave released a lock entered twice";
    lock.Leave();
    std::thread released([&] { otherGotIt = lock.TryEnter(); if (otherGotIt) lock.Leave(); });
    released.join();
    EXPECT_TRUE(otherGotIt);
}

// The counter is a plain long, so without exclusion the two threads could lose increments and end
// below 2 * 20000. The nested guard also checks that each destructor undoes just one entry.
TEST(PlatformLock, GuardSerialisesCounters) {
    PlatformLock lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            PlatformLockGuard guard(lock);
            PlatformLockGuard nested(lock);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(MainThreadMarker, OnlyTheMarkedThreadIsMain) {
    Thread_SetMainMarker();
    EXPECT_TRUE(Thread_IsMain());
    EXPECT_EQ(Thread_GetMarker(), 0x1337C0DEu);
    // Starts as the opposite of the expected answer, so the check passes only if the helper really
    // stored its result.
    bool otherIsMain = true;
    std::uint32_t otherMarker = 1;
    std::thread other([&] {
        otherIsMain = Thread_IsMain();
        otherMarker = Thread_GetMarker();
    });
    other.join();
    EXPECT_FALSE(otherIsMain);
    EXPECT_NE(otherMarker, kMainThreadMarker);
    Thread_ClearMainMarker();
    EXPECT_FALSE(Thread_IsMain());
}

TEST(TimeBase, MonotonicMicroseconds) {
    Timing_Init();
    std::int64_t first = Timing_GetTime();
    EXPECT_GE(first, 0);
    std::int64_t previous = first;
    for (int i = 0; i < 10000; ++i) {
        std::int64_t now = Timing_GetTime();
        // Equal readings are allowed, because two reads can fall within the same microsecond.
        ASSERT_GE(now, previous);
        previous = now;
    }
    Platform_Sleep(20);
    std::int64_t after = Timing_GetTime();
    // Microseconds, not milliseconds or nanoseconds: 20 ms is at least
    // 15000 units and well below a minute.
    EXPECT_GE(after - first, 15000);
    EXPECT_LT(after - first, 60000000);
}

TEST(TimerPeriod, RangeIsKnownAndItsShortestPeriodIsGranted) {
    // Neither start value can pass the checks below, so a call that reports success without
    // filling them in is caught.
    std::int32_t minimum = -1, maximum = -1;
    ASSERT_TRUE(Platform_TimerPeriodRange(&minimum, &maximum));
    EXPECT_GE(minimum, 1);
    EXPECT_LE(minimum, maximum);
    EXPECT_TRUE(Platform_TimerBeginPeriod(minimum));
    Platform_TimerEndPeriod(minimum);
}

TEST(ScriptedDialog, AnswersComeFromTheQueueThenDefaultToAbort) {
    PlatformDialog_SetScripted(true);
    // Clears earlier answers and counts, so that the totals below cover this test's dialogs alone.
    PlatformDialog_ResetScript();
    PlatformDialog_QueueAnswer(DialogAnswer::Ignore);
    PlatformDialog_QueueAnswer(DialogAnswer::Ignore);
    EXPECT_EQ(Platform_ErrorDialog("first", true), DialogAnswer::Ignore);
    EXPECT_TRUE(PlatformDialog_LastShowedIgnore());
    // Without an Ignore button the answer is Abort whatever was queued, and
    // the queued answer is used up.
    EXPECT_EQ(Platform_ErrorDialog("second", false), DialogAnswer::Abort);
    EXPECT_FALSE(PlatformDialog_LastShowedIgnore());
    // Both queued answers are gone by now, so even a dialog that offers Ignore gets Abort.
    EXPECT_EQ(Platform_ErrorDialog("third", true), DialogAnswer::Abort);
    EXPECT_EQ(PlatformDialog_ErrorDialogCount(), 3u);
    EXPECT_EQ(PlatformDialog_LastErrorText(), "third");

    Platform_MessageBoxUtf8("hello \xC3\xA9");
    // Message boxes have their own count: the three error dialogs above do not add to it.
    EXPECT_EQ(PlatformDialog_MessageBoxCount(), 1u);
    EXPECT_EQ(PlatformDialog_LastMessageBoxText(), "hello \xC3\xA9");
    PlatformDialog_ResetScript();
}

TEST(AppQuit, RequestIsRememberedUntilReset) {
    App_ResetQuit();
    EXPECT_FALSE(App_QuitRequested());
    App_Quit();
    EXPECT_TRUE(App_QuitRequested());
    App_ResetQuit();
    EXPECT_FALSE(App_QuitRequested());
}
