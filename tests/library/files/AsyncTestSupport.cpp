/*
 * Runs the async file pipelines inside a test and records how they end. SetUp installs the hooks
 * and job workers, the pump functions drive the queue from the test, and RecordEvent copies each
 * Save-Load event's numbers into the shared `events` list. TearDown takes the pieces apart again,
 * users before the tables they use.
 */
#include "AsyncTestSupport.h"

#include <thread>

#include "core/DebugOutput.h"
#include "io/buffer/BufferTable.h"
#include "library/ds/DsAsyncMaps.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "library/files/BufferAsync.h"
#include "platform/Jobs.h"
#include "runtime/Async.h"

std::vector<Event> AsyncFilesTest::events;

namespace {

double MapNumber(int32_t map, const char* key) {
    // A missing map or key gives -999, so it shows up in the recorded event as a wrong number
    // instead of stopping the test.
    DsMap* m = DsMap_Get(map);
    if (!m) return -999;
    RValue k;
    RValue_InitString(&k, key);
    DsMapNode* node = m->Find(&k);
    RValue_Free(&k);
    return node ? node->value.real : -999;
}

void RecordEvent(int32_t, int32_t subtype) {
    if (subtype == ASYNC_EVENT_SAVE_LOAD)
        AsyncFilesTest::events.push_back(
            {int32_t(MapNumber(g_AsyncLoad, "id")), int32_t(MapNumber(g_AsyncLoad, "status"))});
}

}  // namespace

void AsyncFilesTest::SetUp() {
    FilesTest::SetUp();
    DebugOutput_ResetSinks();
    g_DebugOutputSinks.captureEnabled = true;
    g_DebugOutputSinks.standardOutputSuppressed = true;
    Buffer_RegisterBuiltins();
    Ds_InstallAsyncMapHooks();
    AsyncServiceHooks_Reset();
    // Set after the reset, so the recorder is what remains installed.
    g_AsyncServiceHooks.sequenceEvent = RecordEvent;
    JobManager_Init(4);
    // The list is static and outlives each fixture, so events of an earlier test would otherwise
    // count here.
    events.clear();
}

void AsyncFilesTest::TearDown() {
    // Every pipeline ends before the tables it uses go.
    PumpFor(std::chrono::milliseconds(20));
    JobManager_Shutdown();
    Async_Shutdown();
    BufferAsync_Reset();
    AsyncServiceHooks_Reset();
    AsyncMapHooks_Reset();
    Buffer_FreeTable();
    DebugOutput_ResetSinks();
    FilesTest::TearDown();
}

bool AsyncFilesTest::PumpUntil(size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // `n` is the total since SetUp, not the number of new events; a total already reached returns
    // without pumping.
    while (events.size() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        Async_ProcessQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void AsyncFilesTest::PumpFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        Async_ProcessQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
