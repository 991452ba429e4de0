// Variable scopes reach the variable layer: builtin variables through their
// getters and setters, members of instances and structs, declared globals,
// and instances named by id or object index.
#include <gtest/gtest.h>

#include "VMTestSupport.h"
#include "core/GCBarrier.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Two tests share this assembly text, and each .code section in it is an entry that Call or
// ErrorOf runs by name. A pop to a variable stores the top of the stack, so the writing entries
// push the value first. Most of them then push the same variable, so their result shows what a
// read finds after the store. write_ro and write_object have no ret.v because their store is
// expected to raise. The operand 5 with the instance suffix reaches the lookup hook as id 100005,
// while the bare 3 is an object index.
const char* kVars = R"(
.code read_x
push.v self.$test_x$
ret.v
.code write_x args=1
push.v argument.$argument0$
pop.v.v self.$test_x$
push.v self.$test_x$
ret.v
.code write_rw
push.d 8
conv.d.v
pop.v.v builtin.$test_rw$
push.v builtin.$test_rw$
ret.v
.code write_ro
push.d 1
conv.d.v
pop.v.v builtin.$test_ro$
.code declared_global
push.d 4
conv.d.v
pop.v.v builtin.$shared$
push.v global.$shared$
ret.v
.code by_instance_id
push.d 6
conv.d.v
pop.v.v 5.$hp$ instance
push.v 5.$hp$ instance
ret.v
.code write_object
push.d 1
conv.d.v
pop.v.v 3.$hp$
.code read_object
push.v 3.$hp$
ret.v
)";

// Does not own the object: the InstanceFixture of the running test does. It has to be cleared
// before that fixture goes away.
CScriptObject* g_instance = nullptr;
// The hook is a plain function pointer with no context argument, so the object it hands out comes
// from g_instance. Ids other than 100005 find nothing.
CInstance* FindInstance(int32_t id) { return id == 100005 ? reinterpret_cast<CInstance*>(g_instance) : nullptr; }

// Gives a test an object that counts as an instance without creating a real one: it is created as
// a struct and then has its kind changed. The kind decides how self.$test_x$ is resolved, through
// getter and setter for an instance and as an ordinary member for a struct.
struct InstanceFixture {
    CScriptObject* object = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    InstanceFixture() { object->m_objectKind = OBJECT_KIND_INSTANCE; }
    ~InstanceFixture() {
        // The kind goes back to struct before Recycle, so the object is given back as the kind it
        // was created with.
        object->m_objectKind = OBJECT_KIND_STRUCT;
        CScriptObject::Recycle(object, false);
    }
};

TEST(InterpreterVariables, BuiltinVariablesGoThroughGetterAndSetter) {
    TestProgram p(kVars);
    InstanceFixture inst;
    g_TestBuiltinX = 3;
    EXPECT_EQ(ValueText(p.Call("read_x", {}, inst.object)), "3");
    // write_x stores its argument and reads the variable again. The text "11" alone would also fit
    // an ordinary member, so the next check on g_TestBuiltinX is what shows that the setter ran.
    EXPECT_EQ(ValueText(p.Call("write_x", {RValue_MakeReal(11)}, inst.object)), "11");
    EXPECT_EQ(g_TestBuiltinX, 11);
    // On a plain struct the builtin's id is an ordinary member.
    CScriptObject* plain = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The 2 is stored and read back on the struct itself, and the builtin's backing variable keeps
    // the 11 from the instance run.
    EXPECT_EQ(ValueText(p.Call("write_x", {RValue_MakeReal(2)}, plain)), "2");
    EXPECT_EQ(g_TestBuiltinX, 11);
    CScriptObject::Recycle(plain, false);

    // No self is passed here: the builtin scope reaches its getter and setter without an instance.
    EXPECT_EQ(ValueText(p.Call("write_rw")), "8");
    EXPECT_EQ(g_TestBuiltinRw, 8);
    // The store raises instead of being ignored, and the 8 written just before must still be in
    // the neighbouring builtin afterwards.
    EXPECT_EQ(p.ErrorOf("write_ro"), "unable to set built in variable test_ro\n");
    EXPECT_EQ(g_TestBuiltinRw, 8);
}

TEST(InterpreterVariables, DeclaredGlobalsAndTargets) {
    TestProgram p(kVars);
    // Names map to one id, so asking for it here gives the id the program's $shared$ operands use.
    const int32_t shared = Variable_FindOrAddId("shared");
    ByteArray& flags = Variable_GlobalDefined();
    // The flag table starts at VARIABLE_ID_USER_BASE, not at id 0. If shared were base + 7, its
    // flag would be entry 7 and the table would need 8 entries, hence the + 1.
    ASSERT_TRUE(flags.Resize(shared - VARIABLE_ID_USER_BASE + 1));
    // With the flag set, builtin.$shared$ lands on the global struct. The run stores 4 through the
    // builtin scope and reads it back through the global scope, and the check after it finds the
    // same 4 in the global object's member.
    flags.data[shared - VARIABLE_ID_USER_BASE] = 1;
    EXPECT_EQ(ValueText(p.Call("declared_global")), "4");
    EXPECT_EQ(VMTest_Global()->GetOrCreateMember(shared)->real, 4);
    // The table is shared by the whole process, so the declaration is taken back before other
    // tests run.
    flags.data[shared - VARIABLE_ID_USER_BASE] = 0;

    InstanceFixture inst;
    g_instance = inst.object;
    g_VMInstanceHooks.instanceFind = FindInstance;
    // Both the store and the load in by_instance_id look the instance up through the hook. The 6
    // must then be found as a member of the fixture's object, which the next line checks.
    EXPECT_EQ(ValueText(p.Call("by_instance_id")), "6");
    EXPECT_EQ(inst.object->GetOrCreateMember(Variable_FindId("hp"))->real, 6);
    // No instance of object 3 exists (the default service knows instance ids only).
    EXPECT_EQ(p.ErrorOf("write_object"), "Unable to find any instance for object index '3' name '(null)'");
    // Without an object name the two directions word the error differently: the write prints
    // '(null)' and the read prints '<undefined>'. Both texts are fixed by these expectations.
    EXPECT_EQ(p.ErrorOf("read_object"), "Unable to find any instance for object index '3' name '<undefined>'");
    // A read of an object that exists but has no instance names the object.
    const auto names = g_VMGameDataHooks.objectName;
    g_VMGameDataHooks.objectName = [](int32_t index) -> const char* { return index == 3 ? "o_none" : nullptr; };
    EXPECT_EQ(p.ErrorOf("read_object"), "Unable to find any instance for object index '3' name 'o_none'");
    g_VMGameDataHooks.objectName = names;
    // The lookup is left finding nothing, so no later run can reach the fixture's object once its
    // destructor has recycled it.
    g_VMInstanceHooks.instanceFind = [](int32_t) -> CInstance* { return nullptr; };
    g_instance = nullptr;
}

// Covers the life of heap blocks in the list of live code blocks: added by Code_InitBlock, removed
// by the destructor.
TEST(InterpreterCodeBlocks, EveryConstructedBlockIsListedUntilDestroyed) {
    VMTest_Init();
    // Other blocks may already be live after VMTest_Init, so the counts below are compared with
    // this one and not with zero.
    const int32_t before = Code_LiveCount();
    // A constructor keeps bit 31 as a code flag; it is listed like any block.
    for (const int32_t id : {3, static_cast<int32_t>(0x80000003u)}) {
        SCOPED_TRACE(id);
        auto* block = new CCodeBlock();
        Code_InitBlock(block, id);
        // For 0x80000003 the index is what remains without bit 31, which is 3, so both ids in the
        // loop give the same index.
        EXPECT_EQ(block->m_codeIndex, 3);
        // A newly initialised block goes to the head of the list, where it can be found without a
        // search.
        EXPECT_EQ(Code_LiveListHead(), block);
        EXPECT_EQ(Code_LiveCount(), before + 1);
        delete block;
        EXPECT_EQ(Code_LiveCount(), before);
        // The deleted pointer is compared as an address only and must not be dereferenced here.
        EXPECT_NE(Code_LiveListHead(), block);
    }
}

TEST(InterpreterCodeBlocks, RunningAStoredValueCopiesItAndStartsWithNoSuppressedFailure) {
    VMTest_Init();
    CCodeBlock block;
    // This block lives on the stack and does not go through Code_InitBlock, so it is marked as not
    // being in the live list.
    block.m_notListed = true;
    block.m_kind = CODEBLOCK_VALUE;
    block.m_value = RValue_MakeReal(42);
    // Set to true beforehand, so the check after the run can pass only if Code_Execute clears it.
    g_ErrorState.errorWhileSuppressed = true;
    RValue result = RValue_MakeUndefined();
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &block, &result, 0));
    EXPECT_EQ(ValueText(result), "42");
    EXPECT_FALSE(g_ErrorState.errorWhileSuppressed);
    // The result is a copy with its own reference, so it is released apart from the value held by
    // the block.
    RValue_Free(&result);
}

TEST(InterpreterVariables, KeyedAccessReadsAndWritesStructMembersByName) {
    // A keyed store takes the container from the top of the stack, the key below it and the value
    // below that; a keyed load takes the container and then the key. The member is chosen by the
    // key on the stack, while the operand name $k$ shows up only in an error text.
    TestProgram p(R"(
.code main locals=1
call.i test_struct(0)
pop.v.v local.$s$
push.d 7
conv.d.v
push.s "hp"
conv.s.v
push.v local.$s$
pop.v.v keyed.$k$
push.s "hp"
conv.s.v
push.v local.$s$
push.v keyed.$k$
conv.v.s
conv.s.v
push.s "missing_member"
conv.s.v
push.v local.$s$
push.v keyed.$k$
conv.v.s
conv.s.v
add.v.v
ret.v
.code direct locals=1
call.i test_struct(0)
pop.v.v local.$s$
push.d 3
conv.d.v
push.s "hp"
conv.s.v
push.v local.$s$
pop.v.v keyed.$k$
push.v local.$s$
push.v value.$hp$
ret.v
.code bad_write
push.d 1
conv.d.v
push.d 4
conv.d.v
call.i test_undefined(0)
pop.v.v keyed.$k$
push.d 0
conv.d.v
ret.v
.code bad_container
push.s "hp"
conv.s.v
call.i test_undefined(0)
push.v keyed.$k$
ret.v
)");
    // The member written by key reads back by key and by name; an absent
    // member reads as undefined.
    RValue r = p.Call("main");
    // main turns each value it reads into a string before add.v.v, so the addition joins text: "7"
    // from hp and "undefined" from missing_member.
    EXPECT_EQ(ValueText(r), "7undefined");
    RValue_Free(&r);
    EXPECT_EQ(ValueText(p.Call("direct")), "3");
    // The container is undefined in both failing entries. The write with the number 4 as key shows
    // that key in brackets, while the read with the string key "hp" shows the operand name k. The
    // id in the text is looked up at run time because it depends on which names were registered
    // earlier.
    EXPECT_EQ(p.ErrorOf("bad_write"), "Variable <unknown_object>[4](" + std::to_string(VMTest_UserVariableId("k")) + ", -2147483648) cannot be resolved.");
    EXPECT_EQ(p.ErrorOf("bad_container"), "Variable <unknown_object>.k(" + std::to_string(VMTest_UserVariableId("k")) + ", -2147483648) cannot be resolved.");
}

TEST(InterpreterVariables, CapturedArgumentsOfTheRunningCall) {
    // main overwrites captured argument 0 before reading it, so the passed 1 must not show up: 10
    // + 32 gives 42. beyond asks for index 5 with two arguments and gets undefined, not an error.
    // In outer_missing, 513 is 2 * 256 + 1, which the message reports as argument 1, scope 2.
    TestProgram p(R"(
.code main args=2
push.d 10
conv.d.v
pop.v.v captured.#0
push.v captured.#0
push.v captured.#1
add.v.v
ret.v
.code beyond args=2
push.v captured.#5
ret.v
.code outer_missing args=2
push.v captured.#513
ret.v
)");
    RValue r = p.Call("main", {RValue_MakeReal(1), RValue_MakeReal(32)});
    EXPECT_EQ(ValueText(r), "42");
    EXPECT_EQ(ValueText(p.Call("beyond", {RValue_MakeReal(1), RValue_MakeReal(2)})), "undefined");
    // Two scopes up (argument 1) with no enclosing scope at all.
    EXPECT_EQ(p.ErrorOf("outer_missing", {RValue_MakeReal(1)}), "Unable to find any instance for argument scope '1 / 2'");
}

// RecordDelete is called through a table of function pointers and has no other way to tell the
// test which name it was given.
std::string g_deletedName;

// Stands in for the struct's own delete handling: it removes nothing, notes the name and answers
// true.
RValue* RecordDelete(CScriptObject*, RValue* out, const char* name, bool) {
    g_deletedName = name;
    *out = RValue_MakeBool(true);
    return out;
}

void Bi_DeletableStruct(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CScriptObject* o = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The object keeps a pointer to this table and is used after the builtin has returned, so the
    // table has to be static. Of its three hooks only the middle one, the delete, is set.
    static constexpr PropertyHooks kRecordDelete{nullptr, RecordDelete, nullptr};
    o->m_propertyHooks = &kRecordDelete;
    result.obj = o;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

TEST(InterpreterVariables, DeleteAsksTheStructAndReportsLocalsHoldingUndefined) {
    VMTest_Init();
    // The program below calls this builtin by name, so it is registered first.
    Function_Add("audit_deletable", Bi_DeletableStruct, 0);
    // A pop with ~ as its second type deletes the operand and leaves a bool on the stack, which
    // these entries return or turn into text.
    TestProgram p(R"(
.code keyed
push.s "hp"
conv.s.v
call.i audit_deletable(0)
pop.v.~ keyed.$k$
ret.v
.code plain_struct
push.s "hp"
conv.s.v
call.i test_struct(0)
pop.v.~ keyed.$k$
ret.v
.code local_undefined locals=2
call.i test_undefined(0)
pop.v.v local.$a$
push.d 1
conv.d.v
pop.v.v local.$b$
pop.v.~ local.$a$
conv.v.s
conv.s.v
pop.v.~ local.$b$
conv.v.s
conv.s.v
add.v.v
ret.v
)");
    // Cleared so that a name left from an earlier run cannot satisfy the check below.
    g_deletedName.clear();
    // The "1" is the true that RecordDelete stored, passed on unchanged as the result of the
    // delete.
    EXPECT_EQ(ValueText(p.Call("keyed")), "1");
    EXPECT_EQ(g_deletedName, "hp");
    // Without the recording hook the delete on this struct answers false, which prints as "0", and
    // raises nothing.
    EXPECT_EQ(ValueText(p.Call("plain_struct")), "0");
    // a holds undefined (true), b a number (false).
    RValue r = p.Call("local_undefined");
    // Both bools are converted to strings before the addition, so the result is "1" followed by
    // "0" and not a numeric sum of 1.
    EXPECT_EQ(ValueText(r), "10");
    RValue_Free(&r);
}

TEST(InterpreterValueAccess, WritingAnElementFromTheSameArrayPastItsEndCopiesTheValue) {
    VMTest_Init();
    RValue slot;
    slot.arr = ValueArray_Create();
    slot.flags = RVALUE_FLAGS_DEFAULT;
    slot.kind = VALUE_ARRAY;
    RValue text = Str("kept");
    ASSERT_EQ(ValueArray_SetElement(&slot, &text, nullptr, 0), 0);
    // The array took its own reference when the element was set, so "kept" outlives this release.
    RValue_Free(&text);
    // The source lies in the storage that growing to 1001 elements moves.
    ASSERT_EQ(ValueArray_SetElement(&slot, &slot.arr->values[0], nullptr, 1000), 0);
    // Writing index 1000 sets the length to index + 1.
    ASSERT_EQ(slot.arr->length, 1001);
    EXPECT_EQ(ValueText(slot.arr->values[1000]), "kept");
    EXPECT_EQ(ValueText(slot.arr->values[0]), "kept");
    // Elements between the old end and the written index are filled with 0, not left unset.
    EXPECT_EQ(ValueText(slot.arr->values[500]), "0");
    RValue_Free(&slot);
}

TEST(InterpreterVariables, NumberedArgumentsWithAnIndexReachTheirElements) {
    // The index is pushed last, on top of the value when there is one. write_element therefore
    // pushes 99, then index 2, then stores.
    TestProgram p(R"(
.code read_element args=1
push.i 1
push.v argument.$argument0$ indexed
ret.v
.code write_element args=1
push.d 99
conv.d.v
push.i 2
pop.v.v argument.$argument0$ indexed
push.i 0
push.v argument.$argument0$ indexed
push.i 2
push.v argument.$argument0$ indexed
add.v.v
ret.v
)");
    const double items[3] = {10, 20, 30};
    RValue arr = RValue_MakeUndefined();
    Array_CreateFromReals(&arr, 3, items);
    // The index counts from zero: element 1 of {10, 20, 30} is 20.
    EXPECT_EQ(ValueText(p.Call("read_element", {arr})), "20");
    // The write changes element 2 only: element 0 still reads 10.
    EXPECT_EQ(ValueText(p.Call("write_element", {arr})), "109");
    RValue_Free(&arr);
}

}  // namespace

// self.x as a whole value: own members holding plain values take the loop's
// short path, everything else the general one; both must read and write the
// same values.
TEST(InterpreterVariables, SelfMembersReadAndWrittenAsWholeValues) {
    // The writing entries differ in the type on the stack: pop.v.i and pop.v.d store a raw int or
    // double without a conversion to a value first. Each entry ends with a read of hp, so the
    // result shows the member as stored. write_int also adds 1 to it, so 41 comes out as 42.
    TestProgram p(R"(
.code read_hp
push.v self.$hp$
ret.v
.code write_var args=1
push.v argument.$argument0$
pop.v.v self.$hp$
push.v self.$hp$
ret.v
.code write_int
push.i 41
pop.v.i self.$hp$
push.v self.$hp$
push.i 1
add.i.v
ret.v
.code write_string
push.s "new"
conv.s.v
pop.v.v self.$hp$
push.v self.$hp$
ret.v
.code write_double
push.d 2.5
pop.v.d self.$hp$
push.v self.$hp$
ret.v
)");
    const int32_t hp = VMTest_UserVariableId("hp");
    struct Case {
        const char* entry;
        RValue before;  // own member before the run (unset: none)
        std::vector<RValue> args;
        // The text ValueText makes of the result, so a bool true is "1" and the double 2.5 is
        // "2.50".
        const char* result;
    };
    // The rows pair an old content with a new one, because replacing a number, replacing a string
    // and creating the member are different work for the store. The strings made here belong to
    // the table.
    const Case cases[] = {
        {"read_hp", RValue_MakeReal(7), {}, "7"},
        {"read_hp", RValue_MakeBool(true), {}, "1"},
        {"read_hp", Str("text"), {}, "text"},
        {"write_var", RValue_MakeReal(1), {RValue_MakeReal(9)}, "9"},
        {"write_var", RValue_MakeUnset(), {RValue_MakeReal(3)}, "3"},        // creates the member
        {"write_var", Str("old"), {RValue_MakeReal(4)}, "4"},                // string released
        {"write_string", RValue_MakeReal(1), {}, "new"},
        {"write_string", Str("old"), {}, "new"},
        {"write_int", RValue_MakeReal(0), {}, "42"},
        {"write_int", RValue_MakeUnset(), {}, "42"},
        {"write_double", RValue_MakeReal(0), {}, "2.50"},
    };
    for (const Case& c : cases) {
        // Several rows share an entry name, so the row's position in the table is added to tell
        // them apart in a failure.
        SCOPED_TRACE(std::string(c.entry) + " case " + std::to_string(&c - cases));
        CScriptObject* self = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        // An unset row leaves the struct without the member altogether. A member that exists but
        // holds unset is a different case, tested at the end.
        if (c.before.kind != VALUE_UNSET) {
            RValue* slot = self->GetOrCreateMember(hp);
            // RValue_Copy leaves the table's value in place, which the clean-up loop below still
            // has to release.
            RValue_Copy(slot, &c.before);
        }
        RValue r = p.Call(c.entry, c.args, self);
        EXPECT_EQ(ValueText(r), c.result);
        RValue_Free(&r);
        CScriptObject::Recycle(self, false);
    }
    // The rows are const, so their values are released through a local variable, and only after
    // the last run that uses them.
    for (const Case& c : cases) {
        RValue v = c.before;
        RValue_Free(&v);
    }

    // A member only the prototype holds is read from it; the write makes an
    // own member and leaves the prototype's alone.
    CScriptObject* proto = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    proto->SetMemberRealById(hp, 5);
    CScriptObject* self = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    self->m_prototype = proto;
    // The collector has to be told of a reference stored directly into an object, so the barrier
    // follows the assignment of the prototype.
    GC_WriteBarrier(self, proto);
    EXPECT_EQ(ValueText(p.Call("read_hp", {}, self)), "5");
    EXPECT_EQ(ValueText(p.Call("write_var", {RValue_MakeReal(6)}, self)), "6");
    // Running on the prototype itself shows that the 6 went to self and that the 5 is still there.
    EXPECT_EQ(ValueText(p.Call("read_hp", {}, proto)), "5");
    // The link is cut before self is recycled; proto itself stays in use until the end of the
    // test.
    self->m_prototype = nullptr;
    CScriptObject::Recycle(self, false);

    // global.x: the same forms on the global struct; a write keeps the
    // flags the variable has.
    TestProgram g(R"(
.code read_g
push.v global.$bench_g$
ret.v
.code write_g_var args=1
push.v argument.$argument0$
pop.v.v global.$bench_g$
push.v global.$bench_g$
ret.v
.code write_g_int
push.i 5
pop.v.i global.$bench_g$
push.v global.$bench_g$
ret.v
.code write_g_string
push.s "s"
conv.s.v
pop.v.v global.$bench_g$
push.v global.$bench_g$
ret.v
)");
    const int32_t gid = VMTest_UserVariableId("bench_g");
    // The slot is held across the runs so that its flags can be checked directly after a write;
    // the script's result does not show them.
    RValue* gslot = VMTest_Global()->GetOrCreateMember(gid);
    *gslot = RValue_MakeReal(2);
    // A marker planted by hand. The bool, int and string writes below may change the value and
    // kind but must leave this 3 in place.
    gslot->flags = 3;
    EXPECT_EQ(ValueText(g.Call("read_g")), "2");
    EXPECT_EQ(ValueText(g.Call("write_g_var", {RValue_MakeBool(true)})), "1");
    EXPECT_EQ(gslot->flags, 3u);
    EXPECT_EQ(ValueText(g.Call("write_g_int")), "5");
    EXPECT_EQ(gslot->flags, 3u);
    RValue text = g.Call("write_g_string");
    EXPECT_EQ(ValueText(text), "s");
    RValue_Free(&text);
    EXPECT_EQ(gslot->flags, 3u);
    EXPECT_EQ(ValueText(g.Call("write_g_int")), "5");  // a string replaced
    *gslot = RValue_MakeUnset();
    EXPECT_EQ(ValueText(g.Call("write_g_int")), "5");  // an unset one takes the default flags
    EXPECT_EQ(gslot->flags, RVALUE_FLAGS_DEFAULT);

    // value.x: a struct on the stack, read and written the same ways.
    TestProgram v(R"(
.code read_v args=1
push.v argument.$argument0$
push.v value.$hp$
ret.v
.code write_v_int args=1
push.i 8
push.v argument.$argument0$
pop.v.i value.$hp$
push.v argument.$argument0$
push.v value.$hp$
ret.v
.code write_v_var args=2
push.v argument.$argument1$
push.v argument.$argument0$
pop.v.v value.$hp$
push.v argument.$argument0$
push.v value.$hp$
ret.v
)");
    // Wraps a struct as an argument without taking a reference, so the test itself still recycles
    // the object.
    auto asValue = [](CScriptObject* o) {
        RValue r;
        r.obj = o;
        r.flags = 0;
        r.kind = VALUE_OBJECT;
        return r;
    };
    CScriptObject* st = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    st->SetMemberRealById(hp, 3);
    EXPECT_EQ(ValueText(v.Call("read_v", {asValue(st)})), "3");
    EXPECT_EQ(ValueText(v.Call("write_v_int", {asValue(st)})), "8");
    // write_v_var pushes the new value first and the struct on top of it, since the store takes
    // its target from the top.
    EXPECT_EQ(ValueText(v.Call("write_v_var", {asValue(st), RValue_MakeReal(12)})), "12");
    RValue str = Str("str");  // the caller keeps its arguments
    RValue s2 = v.Call("write_v_var", {asValue(st), str});
    EXPECT_EQ(ValueText(s2), "str");
    // The returned string and the argument are separate references, and each is released once; the
    // member in st keeps its own.
    RValue_Free(&s2);
    RValue_Free(&str);
    EXPECT_EQ(ValueText(v.Call("write_v_int", {asValue(st)})), "8");  // a string replaced
    CScriptObject* fresh = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    EXPECT_EQ(ValueText(v.Call("write_v_int", {asValue(fresh)})), "8");  // creates the member
    // fresh already has its own hp from the run above when it gets a prototype that holds one too.
    fresh->m_prototype = st;
    GC_WriteBarrier(fresh, st);
    EXPECT_EQ(ValueText(v.Call("read_v", {asValue(fresh)})), "8");
    CScriptObject* child = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    child->m_prototype = st;
    GC_WriteBarrier(child, st);
    EXPECT_EQ(ValueText(v.Call("read_v", {asValue(child)})), "8");  // from the prototype
    // Both links to st are cut before the objects are recycled, and st goes last.
    child->m_prototype = nullptr;
    fresh->m_prototype = nullptr;
    CScriptObject::Recycle(child, false);
    CScriptObject::Recycle(fresh, false);
    CScriptObject::Recycle(st, false);

    // A member that exists but is unset is still an error to read.
    CScriptObject* unset = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    *unset->GetOrCreateMember(hp) = RValue_MakeUnset();
    EXPECT_THROW(p.Call("read_hp", {}, unset), ScriptError);
    CScriptObject::Recycle(unset, false);
    CScriptObject::Recycle(proto, false);
}
