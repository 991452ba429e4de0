// Deep copies of values and of an object's variables.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "vm/VariableAccess.h"
#include "vm/VariableClone.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Fixture for the clone tests. Each test builds source values by hand, clones them and compares
// payload pointers: equal pointers mean shared, different ones mean copied.
class VariableCloneTest : public ::testing::Test {
protected:
    void SetUp() override { VMTest_Init(); }
    void TearDown() override {
        for (RValue& v : m_hold) RValue_Free(&v);
    }
    // Values released at the end of the test.
    RValue& Hold(RValue v) {
        // The stored value takes over the caller's reference, and TearDown frees it once, so a
        // test must not also free what it has passed in.
        m_hold.push_back(v);
        return m_hold.back();
    }
    RValue NewArray(int32_t n) {
        RValue a = RValue_MakeUndefined();
        // n must not be negative, because the cast to size_t would turn it into an enormous vector
        // size.
        std::vector<double> zeros(size_t(n), 0.0);
        Array_CreateFromReals(&a, n, zeros.data());
        return a;
    }
    RValue NewStruct() {
        RValue s;
        Struct_CreateValue(&s);
        return s;
    }
    // The caller keeps its own reference to v and still has to release it, as the tests do with
    // the arrays they store.
    static void SetMember(const RValue& s, const char* name, const RValue& v) {
        Variable_Instance_Set(s.obj, VMTest_UserVariableId(name), ARRAY_INDEX_WHOLE_VALUE, &v);
    }
    // Returns null both when the struct has no member table yet and when the name is absent. Find
    // gives the address of a slot that itself holds a pointer, hence the second dereference.
    static RValue* Member(const RValue& s, const char* name) {
        RValue** slot = s.obj->m_members ? s.obj->m_members->Find(VMTest_UserVariableId(name)) : nullptr;
        return slot ? *slot : nullptr;
    }
    // The result belongs to the caller, which normally passes it straight to Hold.
    RValue Clone(const RValue& v, int32_t depth = VARIABLE_CLONE_DEFAULT_DEPTH) {
        RValue out = RValue_MakeUndefined();
        Variable_CloneTop(&out, nullptr, nullptr, &v, depth);
        return out;
    }
    // A deque keeps references to its elements valid across push_back. Tests hold several RValue&
    // from Hold at once, and a vector would leave the earlier ones dangling when it grew.
    std::deque<RValue> m_hold;
};

TEST_F(VariableCloneTest, SelfContainingArrayClonesToSelfContainingCopy) {
    RValue& a = Hold(NewArray(1));
    // Element 0 now refers to the array that contains it, so the array holds a reference to
    // itself.
    ValueArray_SetElement(&a, &a, nullptr, 0);
    RValue& c = Hold(Clone(a));
    ASSERT_EQ(RValue_GetKind(&c), VALUE_ARRAY);
    EXPECT_NE(c.arr, a.arr);
    ASSERT_EQ(c.arr->length, 1);
    // The inner reference must lead to the copy. Pointing at a.arr would tie the copy to its
    // source, and a third array would mean that the cycle was unrolled.
    EXPECT_EQ(c.arr->values[0].arr, c.arr);
    // Break the cycles so the values can be released.
    c.arr->values[0] = RValue_MakeReal(0);
    // The slot was overwritten directly, which releases nothing, so the count it held is taken off
    // by hand. Otherwise the free in TearDown would not bring the count to zero.
    c.arr->refCount--;
    a.arr->values[0] = RValue_MakeReal(0);
    a.arr->refCount--;
}

TEST_F(VariableCloneTest, SharedStructIsCopiedOnce) {
    RValue& a = Hold(NewArray(2));
    RValue s = NewStruct();
    SetMember(s, "x", RValue_MakeReal(4));
    ValueArray_SetElement(&a, &s, nullptr, 0);
    ValueArray_SetElement(&a, &s, nullptr, 1);
    RValue_Free(&s);
    RValue& c = Hold(Clone(a));
    ASSERT_EQ(c.arr->length, 2);
    CScriptObject* first = c.arr->values[0].obj;
    EXPECT_NE(first, a.arr->values[0].obj);
    // Both slots of the source name one struct, so both slots of the copy must name one new
    // struct. Two separate copies would lose the identity that scripts can observe.
    EXPECT_EQ(first, c.arr->values[1].obj);
    EXPECT_EQ(Member(c.arr->values[0], "x")->real, 4);
}

TEST_F(VariableCloneTest, DepthLimitsTheCopy) {
    RValue& s = Hold(NewStruct());
    RValue inner = NewArray(1);
    SetMember(s, "list", inner);
    RValue_Free(&inner);
    // Depth 0 copies just the struct itself, while depth 1 also copies the values directly inside
    // it. The same source is used for both, so the depth is the sole difference.
    RValue& shallow = Hold(Clone(s, 0));
    EXPECT_NE(shallow.obj, s.obj);
    EXPECT_EQ(Member(shallow, "list")->arr, Member(s, "list")->arr);  // shared below the top
    RValue& deep = Hold(Clone(s, 1));
    EXPECT_NE(Member(deep, "list")->arr, Member(s, "list")->arr);
}

TEST_F(VariableCloneTest, KeepsClassPrototypeAndRebindsOwnMethods) {
    RValue& s = Hold(NewStruct());
    RValue& other = Hold(NewStruct());
    s.obj->m_className = "Point";
    RValue own;
    RValue_SetNewMethod(&own);
    static_cast<CScriptMethod*>(own.obj)->m_boundSelf = s;  // bound to s (object values are not counted)
    // m_boundSelf was assigned directly, so the collector is told separately that the method now
    // refers to the struct.
    GC_WriteBarrier(own.obj, s.obj);
    SetMember(s, "own", own);
    RValue foreign;
    RValue_SetNewMethod(&foreign);
    static_cast<CScriptMethod*>(foreign.obj)->m_boundSelf = other;
    GC_WriteBarrier(foreign.obj, other.obj);
    SetMember(s, "foreign", foreign);

    RValue& c = Hold(Clone(s));
    EXPECT_STREQ(c.obj->m_className, "Point");
    // The prototype is compared by pointer: the copy uses the same prototype object and does not
    // get one of its own.
    EXPECT_EQ(c.obj->m_prototype, s.obj->m_prototype);
    auto* ownCopy = static_cast<CScriptMethod*>(Member(c, "own")->obj);
    auto* foreignCopy = static_cast<CScriptMethod*>(Member(c, "foreign")->obj);
    EXPECT_NE(ownCopy, own.obj);
    // A method bound to the cloned struct follows the copy, so calling it changes the copy and not
    // the source. A method bound to some other object keeps that binding.
    EXPECT_EQ(ownCopy->m_boundSelf.obj, c.obj);
    EXPECT_EQ(foreignCopy->m_boundSelf.obj, other.obj);
    // The source keeps its own binding.
    EXPECT_EQ(static_cast<CScriptMethod*>(own.obj)->m_boundSelf.obj, s.obj);
}

TEST_F(VariableCloneTest, ElementKindsThatAreNotCopied) {
    RValue& a = Hold(NewArray(4));
    RValue text = Str("shared");
    ValueArray_SetElement(&a, &text, nullptr, 0);
    RValue vec;
    vec.bits = 0;
    vec.flags = 0;
    vec.kind = VALUE_VEC3;
    // Direct writes are enough here because the slots being replaced hold plain zeros, which own
    // nothing.
    a.arr->values[1] = vec;
    vec.kind = VALUE_ITERATOR;
    a.arr->values[2] = vec;
    // Taken after the array has its reference, so the expected rise of one comes from the clone
    // alone.
    const int32_t before = text.str->refCount;
    RValue& c = Hold(Clone(a));
    EXPECT_EQ(c.arr->values[0].str, text.str);  // strings are shared
    EXPECT_EQ(text.str->refCount, before + 1);
    EXPECT_EQ(RValue_GetKind(&c.arr->values[1]), VALUE_UNSET);
    EXPECT_EQ(RValue_GetKind(&c.arr->values[2]), VALUE_UNSET);
    RValue_Free(&text);
}

TEST_F(VariableCloneTest, InstancesAreSharedWithAMessage) {
    CScriptObject* inst = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The object is created as a struct and then relabelled, which is enough to make the clone
    // treat it as an instance.
    inst->m_objectKind = OBJECT_KIND_INSTANCE;
    RValue v;
    v.obj = inst;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    g_DebugOutputSinks.captureEnabled = true;
    // Capture has to be on and empty before the clone, so that the text searched below comes from
    // this call.
    DebugOutput_ClearCapture();
    RValue& c = Hold(Clone(v));
    EXPECT_EQ(c.obj, inst);
    EXPECT_NE(std::string(DebugOutput_CapturedText())
                  .find("variable_clone(): Trying to clone unsupported object type - object will only be shallow copied"),
              std::string::npos);
    g_DebugOutputSinks.captureEnabled = false;
    // Put back before TearDown releases the held value, which still points at this object.
    inst->m_objectKind = OBJECT_KIND_STRUCT;
}

TEST_F(VariableCloneTest, Errors) {
    RValue unset = RValue_MakeUnset();
    // The value 3 is a marker: it shows that a failed clone leaves the output alone.
    RValue out = RValue_MakeReal(3);
    try {
        Variable_CloneTop(&out, nullptr, nullptr, &unset, 4);
        // Reached when nothing was thrown. Without it the test would pass even if the clone
        // succeeded.
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_STREQ(e.what(), "variable_clone :: argument is unset");
    }
    EXPECT_EQ(out.real, 3);  // unchanged
    RValue proto;
    proto.obj = Struct_RootPrototype();
    proto.flags = 0;
    proto.kind = VALUE_OBJECT;
    try {
        Variable_CloneTop(&out, nullptr, nullptr, &proto, 4);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_STREQ(e.what(), "variable_clone(): Unable to clone a static structure");
    }
    EXPECT_EQ(out.real, 3);
}

TEST_F(VariableCloneTest, CopiesVariablesIntoAnotherObject) {
    RValue& src = Hold(NewStruct());
    RValue& dst = Hold(NewStruct());
    RValue list = NewArray(2);
    SetMember(src, "list", list);
    RValue_Free(&list);
    // The target already has a member of this name, so the test also covers replacing a value and
    // not just adding one.
    SetMember(dst, "list", RValue_MakeReal(1));
    RValue m;
    RValue_SetNewMethod(&m);
    static_cast<CScriptMethod*>(m.obj)->m_boundSelf = src;
    GC_WriteBarrier(m.obj, src.obj);
    SetMember(src, "act", m);
    Variable_Clone(dst.obj, src.obj);
    ASSERT_EQ(RValue_GetKind(Member(dst, "list")), VALUE_ARRAY);
    EXPECT_NE(Member(dst, "list")->arr, Member(src, "list")->arr);  // depth 1 copies the array
    // The method was bound to the source object and must now act on the object that received the
    // variables.
    EXPECT_EQ(static_cast<CScriptMethod*>(Member(dst, "act")->obj)->m_boundSelf.obj, dst.obj);
}

}  // namespace
