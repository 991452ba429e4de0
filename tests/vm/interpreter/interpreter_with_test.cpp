// With-blocks from bytecode: every target kind, the order the targets run
// in, self and other inside and after the block, break, continue and early
// return, instances created or destroyed by the block, errors, and an error
// unwinding through a block.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

// A small room: instances are structs with a "tag" member, an id and an
// object index; object 4 descends from object 3.
struct FakeInstance {
    CScriptObject* obj;
    int32_t objectIndex;
    bool alive;
};
std::map<int32_t, FakeInstance> g_room;  // by id, in creation order
int32_t g_nextId = 100001;

int32_t ParentOf(int32_t object) { return object == 4 ? 3 : -1; }

bool DescendsFrom(int32_t object, int32_t ancestor) {
    for (int32_t o = object; o >= 0; o = ParentOf(o))
        if (o == ancestor) return true;
    return false;
}

int32_t AddInstance(int32_t objectIndex, double tag) {
    CScriptObject* obj = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    obj->GetOrCreateMember(VMTest_UserVariableId("tag"))->real = tag;
    obj->GetOrCreateMember(VMTest_UserVariableId("tag"))->kind = VALUE_REAL;
    const int32_t id = g_nextId++;
    g_room[id] = FakeInstance{obj, objectIndex, true};
    return id;
}

void ForEach(int32_t target, bool (*visit)(CInstance*, void*), void* data) {
    std::vector<CInstance*> found;
    if (target >= INSTANCE_ID_BASE) {
        auto it = g_room.find(target);
        if (it != g_room.end() && it->second.alive) found.push_back(reinterpret_cast<CInstance*>(it->second.obj));
    } else {
        // The object's own instances first, then those of descendants.
        for (auto& [id, f] : g_room)
            if (f.alive && (target == -3 || f.objectIndex == target)) found.push_back(reinterpret_cast<CInstance*>(f.obj));
        if (target >= 0)
            for (auto& [id, f] : g_room)
                if (f.alive && f.objectIndex != target && DescendsFrom(f.objectIndex, target))
                    found.push_back(reinterpret_cast<CInstance*>(f.obj));
    }
    for (CInstance* i : found)
        if (!visit(i, data)) return;
}

const FakeInstance* Find(const CScriptObject* obj, int32_t* idOut) {
    for (auto& [id, f] : g_room)
        if (f.obj == obj) {
            if (idOut) *idOut = id;
            return &f;
        }
    return nullptr;
}

// test_destroy(id), test_create(object, tag) -> id
void Bi_Destroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    auto it = g_room.find(ZBGetInt32(args, 0));
    if (it != g_room.end()) it->second.alive = false;
}
void Bi_Create(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(AddInstance(ZBGetInt32(args, 0), ZBGetReal(args, 1)));
}

class WithBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        VMTest_Init();
        int32_t index = -1;
        if (!Function_Find("test_destroy", &index)) Function_Add("test_destroy", Bi_Destroy, 1);
        if (!Function_Find("test_create", &index)) Function_Add("test_create", Bi_Create, 2);
        saved = g_VMInstanceHooks;
        g_VMInstanceHooks.forEachTargetInstance = ForEach;
        g_VMInstanceHooks.instanceFind = [](int32_t id) -> CInstance* {
            auto it = g_room.find(id);
            return it != g_room.end() && it->second.alive ? reinterpret_cast<CInstance*>(it->second.obj) : nullptr;
        };
        g_VMInstanceHooks.instanceId = [](const CScriptObject* obj) {
            int32_t id = -1;
            Find(obj, &id);
            return id;
        };
        g_VMInstanceHooks.instanceObjectIndex = [](const CScriptObject* obj) {
            const FakeInstance* f = Find(obj, nullptr);
            return f ? f->objectIndex : -1;
        };
        g_room.clear();
        g_nextId = 100001;
        // object 1: three instances; object 2: two; object 3: one of its own
        // and one of object 4 (its child); object 5: none.
        for (double tag : {1, 2, 3}) AddInstance(1, tag);
        for (double tag : {4, 5}) AddInstance(2, tag);
        AddInstance(3, 6);
        AddInstance(4, 7);
        caller = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        RValue* t = caller->GetOrCreateMember(VMTest_UserVariableId("tag"));
        *t = RValue_MakeReal(9);
    }
    void TearDown() override {
        g_VMInstanceHooks = saved;
        g_room.clear();
    }
    std::string Run(TestProgram& p, const std::string& entry) { return ValueText(p.Call(entry, {}, caller)); }

    VMInstanceHooks saved{};
    CScriptObject* caller = nullptr;
};

// log = log * 10 + self.tag for every run of the block, then the caller's
// own tag (self restored) is appended: the result spells the run order.
std::string Program(const std::string& target, const std::string& pushenvSuffix = "") {
    return R"(
.code main
push.i 0
conv.i.v
pop.v.v global.$log$
)" + target + "\npushenv done" + pushenvSuffix + R"(
body:
push.v global.$log$
push.i 10
mul.i.v
push.v self.$tag$
add.v.v
pop.v.v global.$log$
popenv body
done:
push.v global.$log$
push.i 10
mul.i.v
push.v self.$tag$
add.v.v
ret.v
)";
}

TEST_F(WithBlocks, EveryTargetKindRunsItsTargetsInOrder) {
    struct Case {
        const char* what;
        std::string target;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"object with three instances: last collected first", "push.i 1", "3219"},
        {"object with two own instances: in order", "push.i 2", "459"},
        {"object whose child has instances: each once, reversed", "push.i 3", "769"},
        {"object without instances: skipped", "push.i 5", "9"},
        {"missing object: skipped", "push.i 77", "9"},
        {"one instance by id", "push.i 100004", "49"},
        {"destroyed-or-missing instance id: skipped", "push.i 100099", "9"},
        {"all instances, last first", "push.i -3", "76543219"},
        {"noone: skipped", "push.i -4", "9"},
        {"self: once", "push.i -1", "99"},
        {"other: once with the other instance", "push.i -2", "19"},
        {"id as a value on the stack", "push.d 100002\nconv.d.v\npush.i -9", "29"},
        {"undefined on the stack: skipped", "call.i test_undefined(0)\npush.i -9", "9"},
    };
    for (const Case& c : cases) {
        TestProgram p(Program(c.target));
        // other is the instance tagged 1 (for the "other" case).
        RValue result = RValue_MakeUndefined();
        ASSERT_TRUE(p.program.Run(p.program.FindEntry("main"), &result, 0, nullptr, reinterpret_cast<CInstance*>(caller),
                                  reinterpret_cast<CInstance*>(g_room[100001].obj)))
            << c.what;
        EXPECT_EQ(ValueText(result), c.expected) << c.what;
        RValue_Free(&result);
    }
}

TEST_F(WithBlocks, StructTargetAndOtherInsideTheBlock) {
    // with (struct) { log = other.tag } : other is the previous self.
    TestProgram p(R"(
.code main
call.i test_struct(0)
pushenv done struct
body:
push.v other.$tag$
pop.v.v global.$log$
popenv body
done:
push.v global.$log$
ret.v
)");
    EXPECT_EQ(Run(p, "main"), "9");
}

TEST_F(WithBlocks, BreakContinueAndEarlyReturnRestoreSelfAndOther) {
    TestProgram p(R"(
; with (object 1) { if (tag == 2) continue; log = log*10 + tag; if (log > 30) break; }
.code breaks
push.i 0
conv.i.v
pop.v.v global.$log$
push.i 1
pushenv done
body:
push.v self.$tag$
push.i 2
set.i.v eq
bt next
push.v global.$log$
push.i 10
mul.i.v
push.v self.$tag$
add.v.v
pop.v.v global.$log$
push.v global.$log$
push.i 30
set.i.v gt
bf next
push.s "left above the record"
popenv exit
b done
next:
popenv body
done:
push.v global.$log$
push.i 10
mul.i.v
push.v self.$tag$
add.v.v
ret.v

; function inner() { with (object 1) { if (tag == 2) return tag * 100; } return -1; }
.code inner locals=1
push.i 1
pushenv none
body2:
push.v self.$tag$
push.i 2
set.i.v eq
bf next2
push.v self.$tag$
push.i 100
mul.i.v
pop.v.v local.$r$
popenv exit
push.v local.$r$
ret.v
next2:
popenv body2
none:
push.i -1
conv.i.v
ret.v

.code returns
call.i inner(0)
push.v self.$tag$
add.v.v
ret.v
)");
    // Runs 3, skips 2 (continue), runs 1 and breaks at 31: the string above
    // the record goes with it.
    EXPECT_EQ(Run(p, "breaks"), "319");
    // Returns 200 from the second run; self is the caller's again afterwards.
    EXPECT_EQ(Run(p, "returns"), "209");
}

TEST_F(WithBlocks, InstancesCreatedOrDestroyedInsideTheBlock) {
    // with (object 1) { log = log*10 + tag; if (tag == 3) { destroy the one
    // tagged 2; create another of object 1 } } : 2 is skipped, the new one
    // is not visited.
    TestProgram p(R"(
.code main
push.i 0
conv.i.v
pop.v.v global.$log$
push.i 1
pushenv done
body:
push.v global.$log$
push.i 10
mul.i.v
push.v self.$tag$
add.v.v
pop.v.v global.$log$
push.v self.$tag$
push.i 3
set.i.v eq
bf next
push.d 100002
conv.d.v
call.i test_destroy(1)
popz.v
push.d 8
conv.d.v
push.d 1
conv.d.v
call.i test_create(2)
popz.v
next:
popenv body
done:
push.v global.$log$
ret.v
)");
    EXPECT_EQ(Run(p, "main"), "31");
    EXPECT_EQ(g_room.size(), 8u);
}

TEST_F(WithBlocks, TargetsThatCannotBeUsed) {
    struct Case {
        std::string target;
        const char* suffix;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"push.i -5", "", "Cannot use global in with statement"},
        {"push.i -7", "", "Cannot use local in with statement"},
        {"push.d 3\nconv.d.v", " struct", "FOo"},
        {"call.i test_array(0)\npush.i -9", "", "invalid with reference"},
    };
    for (const Case& c : cases) {
        TestProgram p(Program(c.target, c.suffix));
        EXPECT_EQ(p.ErrorOf("main"), c.message) << c.target;
    }
}

TEST_F(WithBlocks, AnErrorInsideNestedBlocksUnwindsTheirRecords) {
    // Two nested with-blocks over several instances with a string above the
    // inner record when the error is raised: the unwind walks both records.
    TestProgram p(R"(
.code main
push.s "below"
push.i -3
pushenv done
outer:
push.i 1
pushenv inner_done
inner:
push.s "above"
call.i test_fail(0)
popz.v
popz.s
popenv inner
inner_done:
popenv outer
done:
popz.s
push.i 0
conv.i.v
ret.v
)");
    EXPECT_EQ(p.ErrorOf("main"), "test failure");
}

}  // namespace
