// Whole files read on a job worker: the bytes, a missing file, refusals.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "IoTestSupport.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "io/FileReadAsync.h"
#include "platform/Jobs.h"

namespace {

struct Received {
    std::atomic<bool> done{false};
    std::string bytes;
    bool null = false;
};

void Receive(uint8_t* block, uint32_t size, void* user) {
    auto* r = static_cast<Received*>(user);
    r->null = block == nullptr;
    if (block) r->bytes.assign(reinterpret_cast<char*>(block), size);
    MEM_FREE(block);
    r->done.store(true);
}

bool Wait(const Received& r) {
    for (int i = 0; i < 5000 && !r.done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r.done.load();
}

class ReadAsyncTest : public IoTest {
protected:
    void SetUp() override {
        IoTest::SetUp();
        m_cwd = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.Path());
        FileArea_SetProgramDirectory(std::filesystem::current_path().string().c_str());
        JobManager_Init(2);
    }
    void TearDown() override {
        JobManager_Shutdown();
        std::filesystem::current_path(m_cwd);
        FileArea_Reset();
        IoTest::TearDown();
    }
    TempFolder m_folder;
    std::filesystem::path m_cwd;
};

TEST_F(ReadAsyncTest, ReadsOnAWorkerAndHandsTheBlockOver) {
    const std::string path = m_folder.Path() + "/r.bin";
    std::ofstream(path, std::ios::binary) << std::string("ab\0cd", 5);
    Received found, missing;
    ASSERT_TRUE(File_ReadAllAsync("r.bin", Receive, &found));
    ASSERT_TRUE(File_ReadAllAsync("none.bin", Receive, &missing));
    ASSERT_TRUE(Wait(found));
    ASSERT_TRUE(Wait(missing));
    EXPECT_EQ(found.bytes, std::string("ab\0cd", 5));
    EXPECT_TRUE(missing.null);
    EXPECT_FALSE(File_ReadAllAsync(nullptr, Receive, &found));
    EXPECT_FALSE(File_ReadAllAsync(path.c_str(), nullptr, &found));
}

// A read still queued when the job system ends (the game ended while a
// texture page was on its way) is dropped without a call and frees its
// request; the leak check at exit sees what it would leave.
TEST_F(ReadAsyncTest, AReadQueuedWhenTheWorkersEndIsDroppedWithoutALeak) {
    JobManager* jobs = JobManager_Get();
    ASSERT_EQ(jobs->WorkerCount(), 1);
    static std::atomic<bool> busy;
    busy.store(false);
    // Holds the only worker until the manager asks it to stop.
    auto hold = [](void*) {
        busy.store(true);
        while (!JobManager_Get()->Worker(0).thread->StopRequested())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_GE(jobs->Submit(hold, nullptr, -1, nullptr, 0, false), 0);
    for (int i = 0; i < 5000 && !busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(busy.load());
    Received never;
    ASSERT_TRUE(File_ReadAllAsync("queued.bin", Receive, &never));
    JobManager_Shutdown();
    EXPECT_FALSE(never.done.load());
    JobManager_Init(2);  // for the fixture's own end
}

}  // namespace
