// The async event queue: posting from several threads, the pump, dispatch
// to the async events, payload maps released after each event, workers.
#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "RuntimeTestSupport.h"
#include "core/DebugOutput.h"
#include "io/buffer/BufferTable.h"
#include "runtime/Async.h"

using namespace rttest;

namespace {

// A stand-in map table: maps are plain numbers that exist until destroyed;
// the order of destruction is the order in which events finished.
std::mutex g_mapMutex;
// Guarded by the mutex because tests add maps from several posting threads at once.
std::set<int32_t> g_liveMaps;
std::vector<int32_t> g_destroyed;

bool FakeExists(int32_t map) {
    std::lock_guard<std::mutex> lock(g_mapMutex);
    return g_liveMaps.count(map) != 0;
}
bool FakeDestroy(int32_t map) {
    std::lock_guard<std::mutex> lock(g_mapMutex);
    // Destroying an unknown map fails and is not recorded, so g_destroyed holds one entry for each
    // successful release.
    if (!g_liveMaps.erase(map)) return false;
    g_destroyed.push_back(map);
    return true;
}
void AddMap(int32_t map) {
    std::lock_guard<std::mutex> lock(g_mapMutex);
    g_liveMaps.insert(map);
}

// One listener with handlers for events 62 and 72, so each HTTP or save/load event adds exactly
// one word to the log.
std::string GameText() {
    return LogCode("on_http", "http") + LogCode("on_saveload", "saveload") +
           "[object o_listener]\nevent other 62 = on_http\nevent other 72 = on_saveload\n"
           "[room r0]\ninstance o_listener 0 0\n";
}

class AsyncTest : public GameTest {
protected:
    // The game is started before the fake map table goes in, so the resets here cannot remove the
    // fakes. The log is cleared last, leaving out whatever the start logged.
    void SetUp() override {
        GameTest::SetUp();
        Load(game, GameText());
        ASSERT_TRUE(Start());
        g_liveMaps.clear();
        g_destroyed.clear();
        AsyncMapHooks_Reset();
        AsyncServiceHooks_Reset();
        g_AsyncMapHooks.exists = FakeExists;
        g_AsyncMapHooks.destroy = FakeDestroy;
        g_DebugOutputSinks.captureEnabled = true;
        DebugOutput_ClearCapture();
        g_log.clear();
    }
    void TearDown() override {
        // Shut down while the fake map hooks are still installed, so that maps held by leftover
        // entries are released through them; the game is unloaded last.
        Async_Shutdown();
        AsyncMapHooks_Reset();
        AsyncServiceHooks_Reset();
        DebugOutput_ResetSinks();
        GameTest::TearDown();
    }
};

// Four threads post 50 events each. A map number carries its thread and position, so 3007 is
// thread 3, event 7; even positions post HTTP and odd ones save/load. Threads may interleave
// freely, but the positions of each must rise.
TEST_F(AsyncTest, EventsPostedFromSeveralThreadsArriveOnceEachInOrder) {
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                AddMap(t * 1000 + i);
                AsyncEvent_PostMap(t * 1000 + i, (i % 2) ? ASYNC_EVENT_SAVE_LOAD : ASYNC_EVENT_HTTP);
            }
        });
    }
    // All the threads are joined before the pump, which makes the queue length exactly 200.
    for (auto& th : threads) th.join();
    EXPECT_EQ(Async_QueueLength(), kThreads * kEach);
    Async_ProcessQueue();
    EXPECT_EQ(Async_QueueLength(), 0);
    ASSERT_EQ(g_destroyed.size(), size_t(kThreads * kEach));
    EXPECT_EQ(g_log.size(), size_t(kThreads * kEach));
    // Every thread's events in its own posting order.
    int last[kThreads] = {-1, -1, -1, -1};
    for (int32_t map : g_destroyed) {
        const int t = map / 1000, i = map % 1000;
        EXPECT_GT(i, last[t]) << map;
        last[t] = i;
    }
    // Outside an event the payload variable is back at -1, and a second pump over the empty queue
    // dispatches nothing more.
    EXPECT_EQ(g_AsyncLoad, -1);
    Async_ProcessQueue();
    EXPECT_EQ(g_log.size(), size_t(kThreads * kEach));
}

TEST_F(AsyncTest, AnEventPostedDuringAnEventRunsInTheSamePump) {
    // The hook is a plain function pointer, so its lambda cannot capture and the counter has to be
    // static. It is set to 0 again for repeated runs of the test.
    static int posted = 0;
    posted = 0;
    g_AsyncServiceHooks.sequenceEvent = [](int32_t, int32_t subtype) {
        // Posts on the first call alone; otherwise the event posted here would post another and
        // the pump would not come to an end.
        if (posted++ == 0) {
            AddMap(2);
            AsyncEvent_PostMap(2, ASYNC_EVENT_SAVE_LOAD);
        }
    };
    AddMap(1);
    AsyncEvent_PostMap(1, ASYNC_EVENT_HTTP);
    Async_ProcessQueue();
    EXPECT_EQ(LogText(), "http saveload");
    // Map 1 is released before map 2, so the second event waits for the first to finish instead of
    // running inside it.
    EXPECT_EQ(g_destroyed, (std::vector<int32_t>{1, 2}));
}

TEST_F(AsyncTest, SubtypesOutsideTheAsyncRangeDispatchNothingButReleaseTheirMap) {
    // Each map takes its subtype's number, which keeps the five maps distinct.
    for (int32_t subtype : {59, 65, 76, 79, 81}) {
        AddMap(subtype);
        AsyncEvent_PostMap(subtype, subtype);
    }
    Async_ProcessQueue();
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(g_destroyed.size(), 5u);
    // A map that no longer exists after its event is reported.
    AsyncEvent_PostMap(77, ASYNC_EVENT_HTTP);
    // Map 77 was never added to the fake table, so the release after the event finds nothing to
    // destroy.
    Async_ProcessQueue();
    EXPECT_NE(std::string(DebugOutput_CapturedText())
                  .find("DestroyDsMap Attempting to destroy map that has already been destroyed 77"),
              std::string::npos);
}

TEST_F(AsyncTest, ABufferPostedWithItsEventIsDeletedWithIt) {
    const int32_t buffer = Buffer_Create(8, BUFFER_GROW, 1);
    ASSERT_NE(Buffer_Get(buffer), nullptr);
    AddMap(5);
    AsyncEvent_PostMapWithBuffer(5, buffer, ASYNC_EVENT_SAVE_LOAD);
    // Posting leaves the buffer alive so that a handler can still read it; the pump deletes it
    // after the event.
    EXPECT_NE(Buffer_Get(buffer), nullptr);
    Async_ProcessQueue();
    EXPECT_EQ(Buffer_Get(buffer), nullptr);
    Buffer_FreeTable();
}

// A request whose worker runs until released.
std::atomic<bool> g_release{false};
std::atomic<int> g_bodiesRun{0};

// Runs on a worker thread. The counter is raised last, so a count of 10 means that ten bodies have
// already written their status and error text.
void HeldBody(CAsyncRequest* r) {
    while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r->status.store(404);
    r->errorText = "refused";
    g_bodiesRun.fetch_add(1);
}

int32_t HttpProcess(CAsyncRequest* r, void*, int32_t* outMap) {
    *outMap = -1;
    // With the map set to -1 there is no payload to release, but the returned subtype still makes
    // a finished request dispatch one HTTP event.
    return ASYNC_EVENT_HTTP;
}

CAsyncRequest* NewRequest(int32_t state) {
    auto* r = new CAsyncRequest();
    r->Init("http://example.invalid/", 16, HttpProcess, nullptr, nullptr, false);
    // Set after Init, so the state the test asks for is the one that stays.
    r->state.store(state);
    return r;
}

// Pumps up to 2000 times with a pause of one millisecond, so a stuck worker cannot hang the test.
// Running out of rounds is not a failure here; the caller checks the result. The condition is
// evaluated twice a round and must have no side effects.
void PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        Async_ProcessQueue();
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Held bodies fill all eight worker slots, so a ninth start is refused and two waiting requests
// stay as they are. Once released, the eight finish and the two waiting ones get slots: ten
// bodies, ten events.
TEST_F(AsyncTest, WorkersAreKnownFinishedByTheirFlagAndFreeTheirSlotForTheOldestWaitingRequest) {
    g_release = false;
    g_bodiesRun = 0;
    g_AsyncHttpUsed = true;
    g_AsyncServiceHooks.workerForState = [](int32_t state) -> void (*)(CAsyncRequest*) {
        // Only the waiting state gets a worker from the pump, so the refused request, left
        // pending, is not picked up through this hook.
        return state == ASYNC_WAIT_GET ? HeldBody : nullptr;
    };
    for (int i = 0; i < ASYNC_MAX_WORKERS; ++i) ASSERT_TRUE(Async_StartWorker(NewRequest(ASYNC_PENDING), HeldBody));
    EXPECT_FALSE(Async_StartWorker(NewRequest(ASYNC_PENDING), HeldBody));  // the table is full
    CAsyncRequest* older = NewRequest(ASYNC_WAIT_GET);
    CAsyncRequest* newer = NewRequest(ASYNC_WAIT_GET);
    Async_ProcessQueue();
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(older->state.load(), ASYNC_WAIT_GET);
    g_release = true;
    PumpUntil([] { return g_bodiesRun.load() >= 10 && Async_WorkerCount() == 0; });
    // One entry may remain: the request refused above, whose body never ran.
    PumpUntil([] { return Async_QueueLength() <= 1; });
    // Eight workers, then the two waiting requests, each completed once.
    EXPECT_EQ(g_bodiesRun.load(), 10);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "http"), 10);
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("HttpError:refused"), std::string::npos);
    (void)newer;
    // This flag is a global that the fixture does not reset.
    g_AsyncHttpUsed = false;
}

// While the state stays at reading, each pump makes one progress map and dispatches one event, so
// two pumps log http twice and release two maps. Completing the request releases the third, its
// header map.
TEST_F(AsyncTest, ABodyBeingReadBringsOneProgressEventPerFrame) {
    static int32_t nextMap = 500;
    g_AsyncMapHooks.create = [] {
        AddMap(nextMap);
        return nextMap++;
    };
    CAsyncRequest* r = NewRequest(ASYNC_HTTP_READING);
    r->sizeDownloaded.store(10);
    Async_ProcessQueue();
    Async_ProcessQueue();
    EXPECT_EQ(LogText(), "http http");
    EXPECT_EQ(Async_QueueLength(), 1);
    // Each progress map is released after its event (the request's own
    // header map stays until the request goes).
    EXPECT_EQ(g_destroyed.size(), 2u);
    r->state.store(ASYNC_COMPLETE);
    Async_ProcessQueue();
    EXPECT_EQ(Async_QueueLength(), 0);
    EXPECT_EQ(g_destroyed.size(), 3u);
}

// The second request is linked in front of the first, so the pump processes it first although its
// id is higher.
TEST_F(AsyncTest, RequestIdsCountUpAndHeadLinkedRequestsAreFoundNewestFirst) {
    static std::vector<int32_t> order;
    order.clear();
    auto process = [](CAsyncRequest* r, void*, int32_t* map) -> int32_t {
        order.push_back(r->id);
        *map = -1;
        return 0;
    };
    auto* a = new CAsyncRequest();
    a->Init(nullptr, 0, process, nullptr, nullptr, false);
    auto* b = new CAsyncRequest();
    b->Init(nullptr, 0, process, nullptr, nullptr, false);
    // Copied before the pump, because a completed request may be gone afterwards.
    const int32_t first = a->id, second = b->id;
    EXPECT_EQ(second, first + 1);
    a->state.store(ASYNC_COMPLETE);
    b->state.store(ASYNC_COMPLETE);
    Async_ProcessQueue();
    EXPECT_EQ(order, (std::vector<int32_t>{second, first}));
}

}  // namespace
