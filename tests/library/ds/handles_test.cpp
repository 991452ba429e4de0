// Handle tables, handle checks, ds_exists, precision, the collector proxy,
// the lock and destroy-all.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "DsTestSupport.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "core/GCFreeWorker.h"
#include "core/GarbageCollector.h"
#include "core/ObjectTable.h"
#include "vm/VMServices.h"

namespace {


// Three creates take slots 0, 1 and 2. Destroying the second empties slot 1, and the next create
// fills that hole instead of taking slot 3, so the count stays 3.
TEST_F(DsTest, FreedIndexesAreReusedAndCountsNeverShrink) {
    Call("ds_queue_create");
    Val second = Call("ds_queue_create");
    Call("ds_queue_create");
    Call("ds_queue_destroy", {second});
    Val again = Call("ds_queue_create");
    EXPECT_EQ(Ref_Index(&again.v), 1);
    EXPECT_EQ(g_DsQueues.count, 3);

    // 3 + 14 creates make 17 slots in use, one past 16, and the table then has room for 32.
    for (int i = 0; i < 14; ++i) Call("ds_queue_create");
    EXPECT_EQ(g_DsQueues.count, 17);
    EXPECT_EQ(g_DsQueues.capacity, 32);
}

TEST_F(DsTest, BadHandlesNameTheBuiltinArgumentKindAndCount) {
    Val q = Call("ds_queue_create");
    Val gone = Call("ds_queue_create");
    Call("ds_queue_destroy", {gone});
    // Errors collected so far are dropped, so what is read below comes from the calls under test.
    TakeErrors();
    // The maximum in the messages is the table's count, which stays 2 after a destroy. So index 1,
    // inside the table but emptied, is refused with the same wording as -1 and 2, which lie
    // outside it.
    struct Case {
        Val handle;
        const char* expected;
    } cases[] = {
        {Val(-1), "ds_queue_size argument 1 invalid reference to (ds_queue) - requested -1 max is 2"},
        {Val(2), "ds_queue_size argument 1 invalid reference to (ds_queue) - requested 2 max is 2"},
        {gone, "ds_queue_size argument 1 invalid reference to (ds_queue) - requested 1 max is 2"},
    };
    for (const Case& c : cases) {
        Val r = Call("ds_queue_size", {c.handle});
        EXPECT_TRUE(r.IsUndefined());
        std::vector<std::string> errors = TakeErrors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), c.expected);
    }
    // The second handle of a copy is argument 2.
    Call("ds_queue_copy", {q, Val(7)});
    std::vector<std::string> errors = TakeErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("ds_queue_copy argument 2 invalid reference"), std::string::npos);
    // A handle of another kind is refused.
    Val list = Call("ds_list_create");
    // The list's index is 0 and queue 0 is alive, so the index alone would pass. The kind carried
    // by the handle is what gets it refused.
    Call("ds_queue_size", {list});
    EXPECT_FALSE(TakeErrors().empty());
}

TEST_F(DsTest, ExistsChecksKindIndexAndLiveness) {
    Val l = Call("ds_list_create");
    Val m = Call("ds_map_create");
    // A plain number carries no kind, so Val(0) with the map code finds map 0. Val(1) lies past
    // the single map, an undefined value matches nothing, and 7 is outside the kind codes 1 to 6.
    struct Case {
        Val value;
        int code;
        bool expected;
    } cases[] = {
        {l, DS_KIND_LIST, true},   {l, DS_KIND_MAP, false},   {Val(0), DS_KIND_MAP, true},
        {Val(1), DS_KIND_MAP, false}, {Val(), DS_KIND_LIST, false}, {l, 7, false},
        {Val(-1), DS_KIND_LIST, false},
    };
    for (const Case& c : cases) {
        Val r = Call("ds_exists", {c.value, Val(c.code)});
        EXPECT_EQ(r.Kind(), uint32_t(VALUE_BOOL));
        EXPECT_EQ(r.Real() != 0, c.expected) << c.code;
    }
    Call("ds_list_destroy", {l});
    EXPECT_EQ(Call("ds_exists", {l, Val(DS_KIND_LIST)}).Real(), 0);
    // The VM asks through this hook with a bare index and a kind code. List 0 is gone by now, but
    // map 0 has the same index in its own table and must still be found.
    EXPECT_TRUE(g_VMResourceHooks.dsExists(0, DS_KIND_MAP));
}

// Destroy empties the slot of every kind; a second destroy of the same
// handle is an invalid reference for the checked kinds, passes silently for
// a list and only warns for a map; an index outside the table is an error
// for all.
TEST_F(DsTest, DestroyEmptiesTheSlotAndEachKindAnswersASecondDestroyItsWay) {
    // How a kind answers when its emptied slot is destroyed again: an error is raised, nothing
    // happens, or a line goes to the main output without an error.
    enum class Again { Error, Silent, Warning };
    struct Case {
        const char* kind;
        int code;
        Again again;
    } cases[] = {
        {"stack", DS_KIND_STACK, Again::Error}, {"queue", DS_KIND_QUEUE, Again::Error},
        {"grid", DS_KIND_GRID, Again::Error},   {"priority", DS_KIND_PRIORITY, Again::Error},
        {"list", DS_KIND_LIST, Again::Silent},  {"map", DS_KIND_MAP, Again::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string create = std::string("ds_") + c.kind + "_create";
        const std::string destroy = std::string("ds_") + c.kind + "_destroy";
        // A grid needs a width and a height at creation; the other kinds are made without
        // arguments.
        Val h = c.code == DS_KIND_GRID ? Call(create.c_str(), {Val(2), Val(2)}) : Call(create.c_str());
        // A second container stays alive to show that destroying the first touches that one slot
        // alone.
        Val keep = c.code == DS_KIND_GRID ? Call(create.c_str(), {Val(1), Val(1)}) : Call(create.c_str());
        TakeErrors();
        // The map's warning is searched for in this output, so text from earlier rounds must be
        // gone or it would be counted for the wrong kind.
        mainOutput.clear();
        Call(destroy.c_str(), {h});
        EXPECT_TRUE(TakeErrors().empty());
        EXPECT_EQ(Call("ds_exists", {h, Val(c.code)}).Real(), 0);
        EXPECT_NE(Call("ds_exists", {keep, Val(c.code)}).Real(), 0);

        Call(destroy.c_str(), {h});
        const std::vector<std::string> errors = TakeErrors();
        EXPECT_EQ(errors.size(), c.again == Again::Error ? 1u : 0u);
        if (!errors.empty()) {
            EXPECT_NE(errors[0].find(destroy + " argument 1 invalid reference to (ds_" + c.kind + ")"),
                      std::string::npos)
                << errors[0];
        }
        EXPECT_EQ(mainOutput.find("already null") != std::string::npos, c.again == Again::Warning) << mainOutput;

        // Two containers were made, so index 9 is outside the table. Here the list and the map
        // raise an error too, unlike for an emptied slot.
        Call(destroy.c_str(), {Val(9)});
        EXPECT_EQ(TakeErrors().size(), 1u);
        Call(destroy.c_str(), {keep});
    }
}

TEST_F(DsTest, PrecisionIsTheAbsoluteValue) {
    Call("ds_set_precision", {Val(-0.5)});
    EXPECT_EQ(g_DsPrecision, 0.5);
}

// Numbers and strings need no collector proxy, so the stack has none until an array is pushed.
// Clearing the stack drops its proxy again, and the pinned count goes from 1 back to 0.
TEST_F(DsTest, ProxyIsMadeByTheFirstTracedValueAndGoesWithClear) {
    Val s = Call("ds_stack_create");
    Call("ds_stack_push", {s, Val(1), Val("x")});
    DsStack* stack = g_DsStacks.entries[0];
    EXPECT_EQ(stack->proxy, nullptr);
    Call("ds_stack_push", {s, ArrayOf({1, 2})});
    ASSERT_NE(stack->proxy, nullptr);
    EXPECT_EQ(stack->proxy->m_objectKind, OBJECT_KIND_DS_PROXY);
    EXPECT_EQ(stack->proxy->m_containerCode, DS_KIND_STACK);
    EXPECT_EQ(Ds_PinnedProxyCount(), 1);
    // Clear sets the stack's own pointer to null, so the proxy is remembered here to look at it
    // afterwards.
    DsGcProxy* proxy = stack->proxy;
    Call("ds_stack_clear", {s});
    EXPECT_EQ(stack->proxy, nullptr);
    EXPECT_EQ(proxy->m_containerCode, -1);
    EXPECT_EQ(Ds_PinnedProxyCount(), 0);
    // The detached proxy no longer belongs to the stack, so the test frees it itself.
    proxy->Free(false);
}

TEST_F(DsTest, ProxyMarkQueuesTheStoredArrays) {
    Val l = Call("ds_list_create");
    Val a = ArrayOf({1});
    Call("ds_list_add", {l, Val(3), a});
    DsList* list = g_DsLists.entries[0];
    ASSERT_NE(list->proxy, nullptr);
    // The mark is driven by hand. The grey list is emptied first, so an entry found on it later
    // was put there by this one Mark call.
    GC_ClearGreyList();
    ++g_GCEpoch;
    g_GCForceMark = true;
    EXPECT_TRUE(list->proxy->Mark(nullptr, 0));
    bool found = false;
    // What gets queued is the array's wrapper object, not the array itself, so the search compares
    // with the wrapper.
    for (int32_t i = 0; i < GC_GreyCount(); ++i) found |= GC_GreyList()[i].obj == a.v.arr->wrapper;
    EXPECT_TRUE(found);
    GC_ClearGreyList();
}

// A live container's proxy keeps what the container holds; a destroyed
// container's proxy is garbage and goes with the next collection.
TEST_F(DsTest, CollectorKeepsALiveContainersValuesAndFreesADetachedProxy) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "list destroyed" : "list alive");
        Val l = Call("ds_list_create");
        // Nothing but the list refers to this struct in a way the collector can follow, so its
        // survival depends on the list's proxy.
        CScriptObject* held = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        RValue v = RValue_MakeUndefined();
        v.obj = held;
        v.kind = VALUE_OBJECT;
        Call("ds_list_add", {l, Val(v)});
        DsList* list = g_DsLists.entries[Ref_Index(&l.v)];
        ASSERT_NE(list->proxy, nullptr);
        // Taken before the destroy, because the list and its proxy field cannot be read after it.
        CScriptObject* proxy = list->proxy;
        if (destroy) Call("ds_list_destroy", {l});
        GC_Step(GC_GENERATION_COUNT - 1);
        // Objects are freed through a worker, so it is drained before the table is looked at.
        GC_DrainFreeWorker();
        // Compaction may renumber slots: look through the whole table.
        const auto inTable = [](const CScriptObject* o) {
            // Pointers are compared without being followed, which matters because in the destroyed
            // round both objects may already be freed.
            for (int32_t slot = 0; slot < ObjectTable_Capacity(); ++slot)
                if (ObjectTable_Get(slot) == o) return true;
            return false;
        };
        EXPECT_EQ(inTable(proxy), !destroy);
        EXPECT_EQ(inTable(held), !destroy);
        if (!destroy) Call("ds_list_destroy", {l});
    }
}

TEST_F(DsTest, MapBuiltinsLeaveTheLockWhenAnErrorUnwinds) {
    // Errors thrown as script exceptions unwind through the builtin.
    g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo& info) { throw std::runtime_error(info.message); };
    EXPECT_THROW(Call("ds_map_find_value", {Val(42), Val("k")}), std::runtime_error);
    std::atomic<bool> entered{false};
    // The lock is tried from another thread, since the thread that made the failing call could not
    // prove it free for others. A lock still held would show as a join that does not return.
    std::thread other([&] {
        DsLock_Enter();
        entered = true;
        DsLock_Leave();
    });
    other.join();
    EXPECT_TRUE(entered);
}

// The list can be reached twice, through its own table and as a value the map owns, and the grid
// has a proxy because it stores an array. Destroying everything has to cope with both.
TEST_F(DsTest, DestroyAllInvalidatesEveryHandleAndReusesFromZero) {
    Val l = Call("ds_list_create");
    Val m = Call("ds_map_create");
    Val g = Call("ds_grid_create", {Val(2), Val(2)});
    Call("ds_grid_set", {g, Val(0), Val(0), ArrayOf({1})});
    Call("ds_map_add_list", {m, Val("l"), l});
    Ds_DestroyAll();
    // Each container made above had index 0 in its table, so asking for index 0 under the codes 1
    // to 6 covers them all.
    for (int code = 1; code <= 6; ++code) EXPECT_EQ(Call("ds_exists", {Val(0), Val(code)}).Real(), 0);
    EXPECT_EQ(Ds_PinnedProxyCount(), 0);
    Val again = Call("ds_list_create");
    EXPECT_EQ(Ref_Index(&again.v), 0);
}

}  // namespace
