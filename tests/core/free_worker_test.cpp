// The background free thread's pacing arithmetic, its reading of the game
// speed, and the main-thread half of the deferred release.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreServices.h"
#include "core/GCFreeWorker.h"
#include "core/ObjectTable.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "platform/Thread.h"

namespace {

// A pace that has had `iterations` earlier iterations, the last starting at
// `lastStart`, with `sleep` as its current sleep.
GCWorkerPace PaceAfter(int iterations, int64_t lastStart, int64_t sleep) {
    GCWorkerPace pace;
    pace.started = iterations > 0;
    pace.lastStart = lastStart;
    pace.hasWake = iterations > 1;
    pace.hasSleep = iterations > 1;
    pace.sleep = sleep;
    return pace;
}

TEST(GCWorkerPace, WakeTimeFollowsTheGameSpeedAndTheBatchGap) {
    struct Case {
        const char* what;
        double speed;
        bool batch;
        int64_t sinceLastStart;
        int64_t wakeIn;
    } cases[] = {
        {"60 fps", 60.0, false, 5000, 16666},
        {"fractional speed truncated", 59.9, false, 5000, 1000000 / 59},
        {"slow games wake every 40 ms", 10.0, false, 5000, 40000},
        {"zero speed counts as one frame", 0.0, false, 5000, 40000},
        {"negative speed counts as one frame", -30.0, false, 5000, 40000},
        {"NaN speed counts as one frame", std::nan(""), false, 5000, 40000},
        {"outstanding batch: the gap since the last start", 60.0, true, 5000, 5000},
        {"outstanding batch: never beyond the period", 60.0, true, 90000, 16666},
        {"fast games: one period", 1000.0, false, 5000, 1000},
    };
    for (const Case& c : cases) {
        GCWorkerPace pace = PaceAfter(3, 100000, 0);
        const int64_t now = 100000 + c.sinceLastStart;
        GCWorkerPace_Begin(pace, now, c.speed, c.batch);
        EXPECT_TRUE(pace.hasWake) << c.what;
        EXPECT_EQ(pace.wake - now, c.wakeIn) << c.what;
        EXPECT_EQ(pace.lastStart, now) << c.what;
    }
}

TEST(GCWorkerPace, FirstIterationsNeitherMeasureNorWait) {
    GCWorkerPace pace;
    uint32_t duration = 777;
    // No previous iteration: no wake time, nothing measured, no wait.
    GCWorkerPace_Begin(pace, 1000, 60.0, false);
    EXPECT_FALSE(pace.hasWake);
    EXPECT_EQ(GCWorkerPace_End(pace, 1000, 1400, &duration), 0);
    EXPECT_EQ(duration, 777u);
    // The first measured iteration sets sleep to 0 and does not wait.
    GCWorkerPace_Begin(pace, 2000, 60.0, false);
    EXPECT_EQ(GCWorkerPace_End(pace, 2000, 2300, &duration), 0);
    EXPECT_EQ(duration, 300u);
    EXPECT_TRUE(pace.hasSleep);
    EXPECT_EQ(pace.sleep, 0);
    // Then the sleep creeps up by 2 per cent of what is left.
    GCWorkerPace_Begin(pace, 3000, 60.0, false);
    const int64_t remaining = pace.wake - 3100;
    EXPECT_EQ(GCWorkerPace_End(pace, 3000, 3100, &duration), int64_t(double(remaining) * 0.02));
    EXPECT_EQ(duration, 100u);
}

TEST(GCWorkerPace, SleepAdaptsAndStaysBelowSeventyPerCentOfWhatIsLeft) {
    struct Case {
        const char* what;
        int64_t sleep;
        int64_t remaining;
        int64_t newSleep;
        int64_t wait;
    } cases[] = {
        {"grows by 2% of the difference", 1000, 11000, 1200, 1200},
        {"cut back to 70%", 9000, 10000, 7000, 7000},
        {"exactly 70% keeps growing", 7000, 10000, 7060, 7060},
        {"overran the wake time", 5000, -2000, 0, 0},
        {"the wait is capped at 3 s", 4000000, 100000000, 5920000, 3000000},
    };
    for (const Case& c : cases) {
        GCWorkerPace pace = PaceAfter(5, 0, c.sleep);
        pace.wake = 50000 + c.remaining;
        uint32_t duration = 0;
        EXPECT_EQ(GCWorkerPace_End(pace, 49000, 50000, &duration), c.wait) << c.what;
        EXPECT_EQ(pace.sleep, c.newSleep) << c.what;
        EXPECT_EQ(duration, 1000u) << c.what;
    }
}

std::atomic<int> g_speedReads{0};
double CountingSpeed() {
    g_speedReads.fetch_add(1);
    return 1000.0;
}

// The running worker asks the installed game speed on every iteration and
// measures its idle iterations.
TEST(GCFreeWorker, RunningWorkerReadsTheGameSpeedHook) {
    GC_StartFreeWorker();
    ASSERT_TRUE(GC_FreeWorkerStarted());
    GC_SetFreeWorkerHooks({.gameSpeed = CountingSpeed});
    const int before = g_speedReads.load();
    for (int i = 0; i < 1000 && g_speedReads.load() < before + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    GC_SetFreeWorkerHooks({});
    EXPECT_GE(g_speedReads.load(), before + 3);
    // An idle iteration at 1000 fps lasts far less than its period.
    EXPECT_LT(GC_LastBatchTime(), 1000000u);
}

std::atomic<int> g_releaseCalls{0};
std::atomic<bool> g_releasedOffMain{false};
void CountRelease(void* block) {
    g_releaseCalls.fetch_add(1);
    if (!Thread_IsMain()) g_releasedOffMain.store(true);
    ++*static_cast<int*>(block);
}

// Blocks handed to the worker are released once each, by the worker on its
// own, or by a drain that comes first; nothing handed over is lost.
TEST(GCFreeWorker, HandedOverBlocksAreReleasedOnceEach) {
    Thread_SetMainMarker();
    GC_StartFreeWorker();
    ASSERT_TRUE(GC_FreeWorkerStarted());
    int blocks[3] = {};
    g_releaseCalls.store(0);
    g_releasedOffMain.store(false);
    for (int& b : blocks) GC_ReleaseInBackground(CountRelease, &b);
    GC_ReleaseInBackground(nullptr, &blocks[0]);  // nothing to call: ignored
    GC_ReleaseInBackground(CountRelease, nullptr);
    for (int i = 0; i < 400 && GC_ReleasesWaiting() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GC_ReleasesWaiting(), 0);
    GC_DrainFreeWorker();
    EXPECT_EQ(g_releaseCalls.load(), 3);
    for (int b : blocks) EXPECT_EQ(b, 1);
    EXPECT_TRUE(g_releasedOffMain.load()) << "the worker released nothing";

    int late = 0;
    GC_ReleaseInBackground(CountRelease, &late);
    GC_DrainFreeWorker();
    EXPECT_EQ(late, 1) << "a drain leaves a handed-over block behind";
    EXPECT_EQ(GC_ReleasesWaiting(), 0);
}

std::mutex g_printedLock;
std::vector<std::string>* g_printed = nullptr;

class DeferredReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        CoreServices_Reset();
        g_printed = &printed;
        g_CoreServices.debugOutput = [](const char* text) {
            std::lock_guard<std::mutex> lock(g_printedLock);
            g_printed->push_back(text);
        };
        GC_WaitForFreeWorker();
        GC_ProcessDecRefs();
        m_copyOnWrite = g_ArrayCopyOnWrite;
        m_owner = g_CurrentArrayOwner;
    }
    void TearDown() override {
        g_ArrayCopyOnWrite = m_copyOnWrite;
        g_CurrentArrayOwner = m_owner;
        CoreServices_Reset();
        g_printed = nullptr;
    }
    std::vector<std::string> printed;
    bool m_copyOnWrite = false;
    int64_t m_owner = 0;
};

TEST_F(DeferredReleaseTest, ValuesAreReleasedResetAndTheirSlotsRecycled) {
    GCDeferredRelease* record = GC_DeferredReleaseRecord();
    ASSERT_NE(record, nullptr);
    g_ArrayCopyOnWrite = true;
    // Whatever call is running on the main thread does not come to own the
    // arrays the dead objects held.
    g_CurrentArrayOwner = 77;

    // A member slot holding a string another holder shares.
    RValue keeper = RValue_MakeUndefined();
    RValue_InitString(&keeper, "shared text");
    keeper.flags = 0;
    CountedString* text = keeper.str;
    RValue* stringSlot = g_RValuePool.Alloc();
    ASSERT_NE(stringSlot, nullptr);
    *stringSlot = keeper;
    ++text->refCount;
    // A member slot holding an array with two holders, stamped by no owner.
    ValueArray* array = ValueArray_Create();
    ASSERT_NE(array, nullptr);
    array->refCount = 2;
    array->ownerToken = 0;
    RValue* arraySlot = g_RValuePool.Alloc();
    arraySlot->kind = VALUE_ARRAY;
    arraySlot->flags = 0;
    arraySlot->arr = array;
    // A member slot with a number: not something that should be deferred.
    RValue* numberSlot = g_RValuePool.Alloc();
    *numberSlot = RValue_MakeReal(4.5);
    // Elements of a dying array: released and reset, but not pool slots.
    std::vector<RValue> elements(2);
    elements[0].kind = VALUE_ARRAY;
    elements[0].flags = 0;
    elements[0].arr = nullptr;  // malformed: no count to drop
    elements[1] = keeper;
    ++text->refCount;

    ASSERT_TRUE(record->PushValue(stringSlot, 1));
    ASSERT_TRUE(record->PushValue(&elements[0], 0));
    ASSERT_TRUE(record->PushValue(arraySlot, 1));
    ASSERT_TRUE(record->PushValue(numberSlot, 1));
    ASSERT_TRUE(record->PushValue(&elements[1], 0));
    const int64_t recycledBefore = g_RValuePool.RecycleCount();

    GC_ProcessDecRefs();

    EXPECT_EQ(text->refCount, 1);
    EXPECT_EQ(array->refCount, 1);
    EXPECT_EQ(array->ownerToken, 0);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], "Invalid rval found in decref list\n");
    for (const RValue& e : elements) {
        EXPECT_EQ(RValue_GetKind(&e), uint32_t(VALUE_UNSET));
        EXPECT_EQ(e.bits, 0u);
        EXPECT_EQ(e.flags, 0u);
    }
    // The three member slots (the invalid one too) went back to the pool,
    // the array elements did not.
    EXPECT_EQ(g_RValuePool.RecycleCount(), recycledBefore + 3);
    EXPECT_EQ(record->valueCount, 0);
    EXPECT_EQ(record->slotHead, nullptr);
    EXPECT_EQ(record->slotTail, nullptr);
    EXPECT_EQ(record->slotCount, 0);
    // Processed last to first, each slot pushed at the front: the chain now
    // starts with the first value's slot.
    RValue* again[3] = {g_RValuePool.Alloc(), g_RValuePool.Alloc(), g_RValuePool.Alloc()};
    EXPECT_EQ(again[0], stringSlot);
    EXPECT_EQ(again[1], arraySlot);
    EXPECT_EQ(again[2], numberSlot);
    for (RValue* slot : again) g_RValuePool.Free(slot);

    // Without copy-on-write an array's count is not touched.
    g_ArrayCopyOnWrite = false;
    RValue plain = RValue_MakeUndefined();
    plain.kind = VALUE_ARRAY;
    plain.arr = array;
    ASSERT_TRUE(record->PushValue(&plain, 0));
    GC_ProcessDecRefs();
    EXPECT_EQ(array->refCount, 1);
    EXPECT_EQ(RValue_GetKind(&plain), uint32_t(VALUE_UNSET));

    RValue_Free(&keeper);
}

// A null entry among the array wrappers waiting for deletion is reported
// and skipped; the worker still finishes the batch.
TEST_F(DeferredReleaseTest, NullArrayWrapperIsReportedAndSkipped) {
    GC_StartFreeWorker();
    GCDeferredRelease* record = GC_DeferredReleaseRecord();
    ASSERT_EQ(GC_PendingFreeCount(), 0);
    ASSERT_TRUE(record->PushPendingDeletion(nullptr));
    const int32_t done = GC_BatchesDone();
    GC_PostFreeBatch();
    GC_WaitForFreeWorker();
    EXPECT_EQ(GC_BatchesDone(), done + 1);
    EXPECT_EQ(record->pendingCount, 0);
    std::lock_guard<std::mutex> lock(g_printedLock);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], "NULL array found in free list\n");
}

// Structs freed in the background come back from their pool with nothing of
// their earlier life: a small member map is kept but empty, a grown one is
// gone, and what the members held is released.
TEST_F(DeferredReleaseTest, BackgroundFreedStructsComeBackWithoutTheirMembers) {
    GC_StartFreeWorker();
    auto handOver = [](CScriptObject* o) {
        GC_FreeObjectSlot(o->m_gcSlot);
        o->m_gcSlot = -1;
        o->m_generation = 0;
        GC_AppendPendingFree(o);
    };
    RValue keeper = RValue_MakeUndefined();
    RValue_InitString(&keeper, "held by a member");
    CScriptObject* small = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    small->SetMemberRealById(1, 2.5);
    small->SetMemberValueById(2, &keeper);
    ASSERT_EQ(keeper.str->refCount, 2);
    CScriptObject* big = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (int32_t id = 1; id <= 7; ++id) big->SetMemberRealById(id, id);
    ASSERT_GT(big->m_members->Capacity(), 8);
    handOver(small);
    handOver(big);
    GC_PostFreeBatch();
    GC_WaitForFreeWorker();
    GC_ProcessDecRefs();
    EXPECT_EQ(keeper.str->refCount, 1);

    std::vector<CScriptObject*> again;
    for (int i = 0; i < 2; ++i) again.push_back(CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT));
    for (CScriptObject* o : {small, big}) EXPECT_NE(std::find(again.begin(), again.end(), o), again.end());
    ASSERT_NE(small->m_members, nullptr);
    EXPECT_EQ(small->m_members->Count(), 0);
    EXPECT_EQ(small->m_members->Find(1), nullptr);
    EXPECT_EQ(big->m_members, nullptr);
    // The kept map takes members again.
    ASSERT_NE(small->SetMemberRealById(3, 1.0), nullptr);
    EXPECT_EQ(small->m_members->Count(), 1);
    for (CScriptObject* o : again) CScriptObject::Recycle(o, false);
    RValue_Free(&keeper);
}

// Hands an unreachable object to the worker the way a collection does.
void HandOverToWorker(CScriptObject* o) {
    GC_FreeObjectSlot(o->m_gcSlot);
    o->m_gcSlot = -1;
    o->m_generation = 0;
    GC_AppendPendingFree(o);
}

// An array of the given values, held by nothing.
CArrayWrapper* LooseArray(std::initializer_list<RValue> values) {
    ValueArray* a = ValueArray_Create();
    for (const RValue& v : values) a->Push(&v);
    return static_cast<CArrayWrapper*>(a->wrapper);
}

// What the worker finished is handed back before the main thread's half
// runs: the structs and the value slots of released members can be taken
// at once; a string a member held still waits for the main thread.
TEST_F(DeferredReleaseTest, FinishedObjectsAndSlotsAreHandedBackBeforeTheMainThreadsHalf) {
    GC_StartFreeWorker();
    RValue keeper = RValue_MakeUndefined();
    RValue_InitString(&keeper, "held by a member");
    CScriptObject* s = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    s->SetMemberRealById(1, 2.5);
    s->SetMemberValueById(2, &keeper);
    RValue* numberSlot = *s->m_members->Find(1);
    HandOverToWorker(s);
    GC_PostFreeBatch();
    GC_WaitForFreeWorker();

    EXPECT_EQ(keeper.str->refCount, 2) << "a string is released by the main thread only";
    ASSERT_TRUE(GC_TakeBackFinishedObjects(OBJECT_KIND_STRUCT));
    EXPECT_EQ(ScriptObject_FreeListHead(OBJECT_KIND_STRUCT), s);
    EXPECT_FALSE(GC_TakeBackFinishedObjects(OBJECT_KIND_STRUCT)) << "taken once";
    EXPECT_FALSE(GC_TakeBackFinishedObjects(OBJECT_KIND_COUNT));
    const int64_t recycled = g_RValuePool.RecycleCount();
    ASSERT_TRUE(GC_TakeBackFinishedSlots());
    EXPECT_EQ(g_RValuePool.RecycleCount(), recycled + 1);
    RValue* again = g_RValuePool.Alloc();
    EXPECT_EQ(again, numberSlot);
    g_RValuePool.PushRecycled(again);

    GC_ProcessDecRefs();
    EXPECT_EQ(keeper.str->refCount, 1);
    RValue_Free(&keeper);
}

// A batch deletes at once the array wrappers that left nothing for the main
// thread (elements all released, nested arrays dying with them); a wrapper
// holding a string waits for the next batch. A holder's count on a live
// array is still dropped by the main thread's half.
TEST_F(DeferredReleaseTest, WrappersThatLeaveNothingDeferredGoWithTheirBatch) {
    GC_StartFreeWorker();
    g_ArrayCopyOnWrite = true;  // arrays keep their counts
    RValue keeper = RValue_MakeUndefined();
    RValue_InitString(&keeper, "element");
    auto arrayValue = [](CArrayWrapper* w) {
        RValue v = RValue_MakeUndefined();
        v.kind = VALUE_ARRAY;
        v.arr = w->m_array;
        return v;
    };
    CArrayWrapper* texts = LooseArray({keeper});
    CArrayWrapper* inner = LooseArray({RValue_MakeReal(1), RValue_MakeReal(2)});
    CArrayWrapper* numbers = LooseArray({RValue_MakeReal(3), arrayValue(inner)});
    CArrayWrapper* live = LooseArray({RValue_MakeReal(4)});
    CScriptObject* holder = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    const RValue numbersValue = arrayValue(numbers);
    const RValue liveValue = arrayValue(live);
    holder->SetMemberValueById(1, &numbersValue);
    holder->SetMemberValueById(2, &liveValue);
    ASSERT_EQ(keeper.str->refCount, 2);
    ASSERT_EQ(live->m_array->refCount, 2);
    // The holder comes after the array it holds, the nested array after its
    // holder: both orders meet a wrapper already gone or not yet reached.
    for (CScriptObject* o : std::initializer_list<CScriptObject*>{texts, numbers, holder, inner}) HandOverToWorker(o);
    GC_PostFreeBatch();
    GC_WaitForFreeWorker();

    GCDeferredRelease* record = GC_DeferredReleaseRecord();
    ASSERT_EQ(record->pendingCount, 1) << "only the wrapper whose string waits for the main thread";
    EXPECT_EQ(record->pendingDeletion[0], texts);
    EXPECT_EQ(live->m_array->refCount, 2) << "the holder's count of a live array waits for the main thread";
    GC_ProcessDecRefs();
    EXPECT_EQ(keeper.str->refCount, 1);
    EXPECT_EQ(live->m_array->refCount, 1);
    EXPECT_EQ(CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT), holder) << "the finished struct is reused";
    CScriptObject::Recycle(holder, false);

    HandOverToWorker(live);
    GC_PostFreeBatch();
    GC_DrainFreeWorker();
    EXPECT_EQ(record->pendingCount, 0);
    RValue_Free(&keeper);
}

// The wrappers a batch leaves are deleted during the next batch, in step with
// its objects; that batch's own wrappers then wait in their place.
TEST_F(DeferredReleaseTest, WrappersOfThePreviousBatchGoDuringTheNextOne) {
    GC_StartFreeWorker();
    RValue text = RValue_MakeUndefined();
    RValue_InitString(&text, "element");
    std::vector<CScriptObject*> first, second;
    for (int i = 0; i < 3; ++i) first.push_back(LooseArray({text}));
    for (int i = 0; i < 40; ++i) {
        first.push_back(CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT));
        second.push_back(CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT));
    }
    for (int i = 0; i < 2; ++i) second.push_back(LooseArray({text}));
    for (CScriptObject* o : first) HandOverToWorker(o);
    GC_PostFreeBatch();
    GC_WaitForFreeWorker();
    GCDeferredRelease* record = GC_DeferredReleaseRecord();
    ASSERT_EQ(record->pendingCount, 3);
    GC_ProcessDecRefs();

    for (CScriptObject* o : second) HandOverToWorker(o);
    GC_PostFreeBatch();
    GC_WaitForFreeWorker();
    ASSERT_EQ(record->pendingCount, 2);
    EXPECT_EQ(record->pendingDeletion[0], second[40]);
    EXPECT_EQ(record->pendingDeletion[1], second[41]);
    GC_DrainFreeWorker();
    EXPECT_EQ(record->pendingCount, 0);
    EXPECT_EQ(text.str->refCount, 1);
    RValue_Free(&text);
}

}  // namespace
