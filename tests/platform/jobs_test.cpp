// Job workers: worker counts, dependency tokens, token misuse, workers that
// stop when idle and start again, the main-thread queue, and many threads
// submitting at once (this file also runs under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Jobs.h"
#include "platform/PlatformEngineHooks.h"

namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void Count(void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); }

TEST(JobWorkers, WorkerCountFollowsTheHardwareThreads) {
    const struct {
        int threads, workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {16, 14}};
    for (const auto& c : cases) {
        JobManager jobs(c.threads);
        EXPECT_EQ(jobs.WorkerCount(), c.workers) << c.threads;
        EXPECT_EQ(jobs.Worker(0).state.load(), kWorkerNoThread);  // no thread before the first job
    }
}

TEST(JobWorkers, JobsRunOnWorkersAndANullFunctionIsRefused) {
    JobManager jobs(16);
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i) EXPECT_GE(jobs.Submit(Count, &ran, -1, nullptr, 0, false), 0);
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 200; }));
    EXPECT_EQ(jobs.Submit(nullptr, nullptr, -1, nullptr, 0, false), -1);
}

// The follow-up job runs only once every job of the group released the token.
TEST(JobWorkers, DependencyTokenHoldsTheFollowUpUntilTheGroupIsDone) {
    JobManager jobs(4);
    struct Group {
        std::atomic<int> done{0};
        std::atomic<bool> release{false};
        std::atomic<int> seenByFollowUp{-1};
    } group;
    const int32_t token = jobs.CreateToken();
    auto member = [](void* data) {
        auto* g = static_cast<Group*>(data);
        while (!g->release.load()) std::this_thread::sleep_for(1ms);
        g->done.fetch_add(1);
    };
    for (int i = 0; i < 4; ++i) jobs.Submit(member, &group, token, nullptr, 0, false);
    jobs.ReleaseTaskToken(token);  // the creator's reference
    const int32_t dependency = token;
    jobs.Submit([](void* data) {
        auto* g = static_cast<Group*>(data);
        g->seenByFollowUp.store(g->done.load());
    }, &group, -1, &dependency, 1, false);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(group.seenByFollowUp.load(), -1);
    group.release.store(true);
    EXPECT_TRUE(WaitUntil([&] { return group.seenByFollowUp.load() >= 0; }));
    EXPECT_EQ(group.seenByFollowUp.load(), 4);
    EXPECT_FALSE(jobs.TokenExists(token));
}

std::vector<std::string> g_errors;
void RecordError(const char* text) { g_errors.push_back(text); }

// A job still queued when the manager ends never runs; its discard frees
// what it owns (a file read queued behind a busy worker at game end).
TEST(JobWorkers, AJobQueuedAtTheEndIsDiscardedNotRun) {
    struct Counts {
        std::atomic<int> ran{0}, discarded{0};
        std::atomic<bool> busy{false};
        JobManager* jobs = nullptr;
    } counts;
    {
        JobManager jobs(1);  // one worker
        counts.jobs = &jobs;
        // Holds the only worker until the manager asks it to stop.
        auto hold = [](void* data) {
            auto* c = static_cast<Counts*>(data);
            c->busy.store(true);
            while (!c->jobs->Worker(0).thread->StopRequested()) std::this_thread::sleep_for(1ms);
        };
        ASSERT_GE(jobs.Submit(hold, &counts, -1, nullptr, 0, false), 0);
        ASSERT_TRUE(WaitUntil([&] { return counts.busy.load(); }));
        auto run = [](void* data) { static_cast<Counts*>(data)->ran.fetch_add(1); };
        auto discard = [](void* data) { static_cast<Counts*>(data)->discarded.fetch_add(1); };
        ASSERT_GE(jobs.Submit(run, &counts, -1, nullptr, 0, false, discard), 0);
        ASSERT_GE(jobs.Submit(run, &counts, -1, nullptr, 0, true, discard), 0);  // the main-thread queue
    }
    EXPECT_EQ(counts.ran.load(), 0);
    EXPECT_EQ(counts.discarded.load(), 2);
}

TEST(JobWorkers, TokenMisuseIsReported) {
    g_errors.clear();
    g_PlatformEngineHooks.raiseError = RecordError;
    {
        JobManager jobs(4);
        jobs.ReleaseTaskToken(77);
        std::atomic<int> ran{0};
        jobs.Submit(Count, &ran, 78, nullptr, 0, true);  // queued all the same
        jobs.WaitForJobs(0, 0);
        EXPECT_EQ(ran.load(), 1);
    }
    PlatformEngineHooks_Reset();
    ASSERT_EQ(g_errors.size(), 3u);
    EXPECT_EQ(g_errors[0], "JobManager::ReleaseTaskToken() - token 77 doesn't exist\n");
    EXPECT_EQ(g_errors[1], "JobManager::AcquireTaskToken() - token 78 doesn't exist\n");
    EXPECT_EQ(g_errors[2], "JobManager::ReleaseTaskToken() - token 78 doesn't exist\n");
}

// WaitForJobs(0) still runs one queued main-thread job: the deadline check
// follows the job.
TEST(JobWorkers, MainThreadQueueRunsOnlyInsideWaitForJobs) {
    JobManager jobs(4);
    std::atomic<int> ran{0};
    jobs.Submit(Count, &ran, -1, nullptr, 0, true);
    jobs.Submit(Count, &ran, -1, nullptr, 0, true);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(jobs.WaitForJobs(0, 0), 0);
    EXPECT_EQ(ran.load(), 1);
    jobs.WaitForJobs(1000000, 0);
    EXPECT_EQ(ran.load(), 2);
}

// An idle worker ends its thread; the next job starts a new one. Submitters
// and the housekeeping step race to reclaim the exited thread: it is
// reclaimed exactly once.
TEST(JobWorkers, IdleWorkersStopAndAreReclaimedOnceWhileOthersSubmit) {
    JobManager jobs(3);  // one worker
    jobs.idleLimitMicros = 2000;
    std::atomic<int> ran{0};
    for (int round = 0; round < 20; ++round) {
        jobs.Submit(Count, &ran, -1, nullptr, 0, false);
        EXPECT_TRUE(WaitUntil([&] { return ran.load() == round + 1; }));
        WaitUntil([&] { return jobs.Worker(0).state.load() == kWorkerExited; }, 200ms);
        std::thread housekeeping([&] { jobs.WaitForJobs(0, 0); });
        jobs.Submit(Count, &ran, -1, nullptr, 0, false);
        housekeeping.join();
        EXPECT_TRUE(WaitUntil([&] { return ran.load() == round + 2; }));
        ran.fetch_sub(1);
    }
}

TEST(JobWorkers, ManyThreadsSubmittingAtOnce) {
    JobManager jobs(6);
    std::atomic<int> ran{0};
    std::vector<std::thread> submitters;
    for (int t = 0; t < 6; ++t)
        submitters.emplace_back([&] {
            for (int i = 0; i < 300; ++i) jobs.Submit(Count, &ran, -1, nullptr, 0, false);
        });
    for (std::thread& t : submitters) t.join();
    EXPECT_TRUE(WaitUntil([&] { return ran.load() == 1800; }));
    int32_t highest = 0;
    for (int i = 0; i < jobs.WorkerCount(); ++i) highest = std::max(highest, jobs.Worker(i).highWater);
    EXPECT_GE(highest, 1);
}

}  // namespace
