// typeof, instanceof, is_instanceof, the weak-reference builtins and the
// variable, struct and static builtins, called as scripts call them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "core/WeakRef.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/TypeNameBuiltins.h"
#include "vm/TypeTestBuiltins.h"
#include "vm/VariableBuiltins.h"
#include "vm/Variables.h"

namespace {

// Calls a builtin straight from the function table, without bytecode: the name gives an index, the
// index an entry. The object serves as both self and other. The result starts as undefined, so a
// builtin that writes nothing reads as undefined. The number of arguments passed is the size of
// the vector and is not compared with the registered count, which lets tests call with too few or
// too many. The caller keeps ownership of what it passes and has to free the result.
RValue Call(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    const BuiltinFunctionEntry* e = Function_GetEntry(index);
    RValue r = RValue_MakeUndefined();
    auto* inst = reinterpret_cast<CInstance*>(self);
    if (e) e->function(r, inst, inst, int(args.size()), args.data());
    return r;
}

// The message of the error a call raises, "" when none.
std::string ErrorOf(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr) {
    // Only ScriptError is turned into text; an exception of another type leaves this function and
    // fails the test.
    try {
        RValue r = Call(name, std::move(args), self);
        // Reached only when nothing was raised; the result is not wanted but may hold a reference.
        RValue_Free(&r);
    } catch (const ScriptError& e) {
        return e.what();
    }
    return "";
}

// Takes over the value and frees it after reading its kind, so a Call result can be passed in
// directly. The caller must not free that value again.
uint32_t KindOf(RValue v) {
    const uint32_t kind = RValue_GetKind(&v);
    RValue_Free(&v);
    return kind;
}

std::string Text(const RValue& v) { return RValue_GetKind(&v) == VALUE_STRING ? RValue_GetStringText(&v) : "<none>"; }

// Takes no reference of its own: the object has to be kept alive by someone else while the value
// is in use.
RValue ObjectValue(CScriptObject* o) {
    RValue v;
    v.obj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

RValue NewStruct() {
    RValue v;
    Struct_CreateValue(&v);
    return v;
}

void SetMember(CScriptObject* o, const char* name, const RValue& value) {
    // The owner scope has to cover the store, and the tests below that write straight into a
    // struct or an array open one in the same way.
    GCOwnerScope owner(o);
    o->SetMemberValue(name, &value, 7);
}

class LanguageBuiltins : public ::testing::Test {
protected:
    // Runs before each test, but the function table lasts for the whole process. One name stands
    // for its group: if "typeof" is there, the first group and kRows were added already, and
    // "method_call" does the same for the type tests.
    void SetUp() override {
        VMTest_Init();
        if (!Function_IsRegistered("typeof")) {
            TypeName_RegisterBuiltins();
            WeakRef_RegisterBuiltins();
            for (const auto& [name, fn, argc] : kRows) Function_Add(name, fn, argc);
        }
        if (!Function_IsRegistered("method_call")) TypeTest_RegisterBuiltins();
    }
    struct Row {
        const char* name;
        BuiltinFunction fn;
        // The count given to Function_Add. Call does not check its arguments against it.
        int32_t argc;
    };
    // These builtins are added one at a time under the names the tests use. Most struct names
    // differ from the function behind them, such as struct_get for F_VariableStructGet.
    static constexpr Row kRows[] = {
        {"variable_global_exists", F_VariableGlobalExists, 1},
        {"variable_global_get", F_VariableGlobalGet, 1},
        {"variable_global_set", F_VariableGlobalSet, 2},
        {"struct_exists", F_VariableStructExists, 2},
        {"struct_get", F_VariableStructGet, 2},
        {"struct_set", F_VariableStructSet, 3},
        {"variable_struct_set_pre", F_VariableStructSetPre, 3},
        {"variable_struct_set_post", F_VariableStructSetPost, 3},
        {"struct_remove", F_VariableStructRemove, 2},
        {"struct_names_count", F_VariableStructNamesCount, 1},
        {"struct_get_names", F_VariableStructGetNames, 1},
        {"variable_get_hash", F_VariableGetHash, 1},
        {"struct_exists_from_hash", F_StructExistsFromHash, 2},
        {"struct_get_from_hash", F_StructGetFromHash, 2},
        {"struct_set_from_hash", F_StructSetFromHash, 3},
        {"struct_remove_from_hash", F_StructRemoveFromHash, 2},
        {"struct_foreach", F_StructForeach, 2},
        {"static_get", F_StaticGet, 1},
        {"static_set", F_StaticSet, 2},
    };
};

// ---- typeof, instanceof, is_instanceof -------------------------------------------------

TEST_F(LanguageBuiltins, TypeofNamesEveryKind) {
    RValue s = NewStruct();
    RValue text = Str("t");
    RValue array = RValue_MakeUndefined();
    const double one[] = {1};
    ASSERT_TRUE(Array_CreateFromReals(&array, 1, one));
    // A method is an object as well, yet typeof must answer "method" for it and not "struct".
    RValue method = ObjectValue(Method_CreateBuiltin(F_TypeOfValue, 1));
    // typeof does not single out a weak reference and calls it "struct"; instanceof, in the next
    // test, answers "weakref".
    RValue weak = Call("weak_ref_create", {s});
    const std::pair<RValue, const char*> cases[] = {
        {RValue_MakeReal(1.5), "number"},
        {text, "string"},
        {array, "array"},
        {s, "struct"},
        {method, "method"},
        {weak, "struct"},
        {RValue_MakeInt32(3), "int32"},
        {RValue_MakeInt64(3), "int64"},
        {RValue_MakeBool(true), "bool"},
        {RValue_MakeUndefined(), "undefined"},
        {RValue_MakeRef(0x1000001, 2), "ref"},
    };
    for (const auto& [value, name] : cases) {
        // The values in the table are plain copies, so only the result is freed here and the
        // originals are freed after the loop.
        RValue r = Call("typeof", {value});
        EXPECT_EQ(Text(r), name);
        RValue_Free(&r);
    }
    // Unset and undefined are different kinds: undefined has a name in the table above, while
    // unset raises.
    EXPECT_EQ(ErrorOf("typeof", {RValue_MakeUnset()}), "typeof : argument is unset");
    RValue_Free(&text);
    RValue_Free(&array);
}

TEST_F(LanguageBuiltins, InstanceofNamesTheTypeOfObjects) {
    RValue point = NewStruct();
    RValue pointProto = NewStruct();
    // The name comes from the prototype, not from the struct itself, and the "lkl_Script_" part is
    // dropped: the expected answer is "Point".
    pointProto.obj->m_className = "lkl_Script_Point";
    point.obj->m_prototype = pointProto.obj;
    // The prototype link is written directly, so the collector is told about the new reference
    // right after it.
    GC_WriteBarrier(point.obj, pointProto.obj);
    RValue anonymous = NewStruct();
    RValue anonymousProto = NewStruct();
    // A generated name of this form is reported as plain "struct", without its number.
    anonymousProto.obj->m_className = "___struct___17";
    anonymous.obj->m_prototype = anonymousProto.obj;
    GC_WriteBarrier(anonymous.obj, anonymousProto.obj);
    CScriptObject* global = VMTest_Global();
    const char* savedName = global->m_className;
    // With its class name taken away, the global struct can only be recognised by what it is, and
    // the answer still has to be "global".
    global->m_className = nullptr;
    RValue array = RValue_MakeUndefined();
    const double one[] = {1};
    ASSERT_TRUE(Array_CreateFromReals(&array, 1, one));
    RValue method = ObjectValue(Method_CreateBuiltin(F_TypeOfValue, 1));
    // The target has a named type, but the answer must describe the weak reference and not
    // "Point".
    RValue weak = Call("weak_ref_create", {point});
    struct Case {
        RValue v;
        const char* name;  // null: undefined
    };
    const Case cases[] = {
        {point, "Point"},  {anonymous, "struct"},         {ObjectValue(global), "global"},
        {array, nullptr},  {RValue_MakeReal(4), nullptr}, {method, "function"},
        {weak, "weakref"},
    };
    for (const Case& c : cases) {
        RValue r = Call("instanceof", {c.v});
        if (c.name) EXPECT_EQ(Text(r), c.name);
        else EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << RValue_KindName(&c.v);
        RValue_Free(&r);
    }
    EXPECT_EQ(ErrorOf("instanceof", {point, point}), "too many arguments to instanceof");
    // The global struct is shared with the other tests, so its name is put back.
    global->m_className = savedName;
    RValue_Free(&array);
}

TEST_F(LanguageBuiltins, IsInstanceofComparesThePrototypesOnly) {
    // The type named by a builtin index: its name is the class name looked for.
    int32_t typeofIndex = -1;
    // The type argument is a function index, and the index depends on the order of registration,
    // so it is looked up by name.
    ASSERT_TRUE(Function_Find("typeof", &typeofIndex));
    const RValue type = RValue_MakeReal(typeofIndex);
    RValue own = NewStruct();
    own.obj->m_className = "typeof";  // its own name does not count
    RValue direct = NewStruct();
    RValue proto = NewStruct();
    proto.obj->m_className = "typeof";
    direct.obj->m_prototype = proto.obj;
    GC_WriteBarrier(direct.obj, proto.obj);
    RValue deeper = NewStruct();
    RValue middle = NewStruct();
    // The chain is deeper, middle, proto. This name does not match, so the search has to go on
    // past the first prototype to find "typeof".
    middle.obj->m_className = "other";
    middle.obj->m_prototype = proto.obj;
    GC_WriteBarrier(middle.obj, proto.obj);
    deeper.obj->m_prototype = middle.obj;
    GC_WriteBarrier(deeper.obj, middle.obj);
    const std::pair<RValue, bool> cases[] = {{own, false}, {direct, true}, {deeper, true}, {RValue_MakeReal(1), false}};
    for (const auto& [value, expected] : cases) {
        RValue r = Call("is_instanceof", {value, type});
        EXPECT_EQ(RValue_GetKind(&r), VALUE_BOOL);
        // The bool result is read through the real field, where false is 0.
        EXPECT_EQ(r.real != 0, expected);
    }
    // -1 and an index with bit 24 set above the builtins name nothing.
    for (double t : {-1.0, double(0x1000000 | 5000)}) {
        // direct matches a valid type above, so a 0 here comes from the type argument and not from
        // the struct.
        RValue r = Call("is_instanceof", {direct, RValue_MakeReal(t)});
        EXPECT_EQ(r.real, 0) << t;
    }
}

// ---- weak references -------------------------------------------------------------------

TEST_F(LanguageBuiltins, WeakReferencesReadDeadOnceTheTargetIsFreed) {
    RValue target = NewStruct();
    RValue other = NewStruct();
    RValue w1 = Call("weak_ref_create", {target});
    RValue w2 = Call("weak_ref_create", {target});
    RValue w3 = Call("weak_ref_create", {other});
    ASSERT_EQ(RValue_GetKind(&w1), VALUE_OBJECT);
    // Two references to one target are separate objects, both counted by the target in the next
    // check.
    EXPECT_NE(w1.obj, w2.obj);
    EXPECT_EQ(target.obj->m_weakRefCount, 2u) << "both listed by the target";
    EXPECT_EQ(Call("weak_ref_alive", {w1}).real, 1);
    // The collector's free path detaches the target's weak references.
    target.obj->DetachWeakRefs();
    // The test detached the references itself, so no collection has to run. The reference object
    // stays usable and answers false; it does not become undefined.
    RValue dead = Call("weak_ref_alive", {w1});
    EXPECT_EQ(RValue_GetKind(&dead), VALUE_BOOL);
    EXPECT_EQ(dead.real, 0);
    EXPECT_EQ(KindOf(Call("weak_ref_alive", {target})), VALUE_UNDEFINED) << "not a weak reference";

    // weak_ref_any_alive over ranges: w1 dead, w3 alive.
    RValue list = RValue_MakeUndefined();
    const double zeros[] = {0, 0, 0};
    // The list is made of three numbers and then has its first two elements replaced, which leaves
    // w1, w3 and the number 0.
    ASSERT_TRUE(Array_CreateFromReals(&list, 3, zeros));
    {
        // The array's wrapper is the object that holds the new references, so it is named as the
        // owner.
        GCOwnerScope owner(list.arr->wrapper);
        RValue_Copy(&list.arr->values[0], &w1);
        RValue_Copy(&list.arr->values[1], &w3);
    }
    struct Case {
        // The optional offset and count; with an empty vector only the array is passed.
        std::vector<double> range;
        int expected;  // 1 true, 0 false, -1 undefined
    };
    // An element that is not a weak reference outranks a live one: the first row covers w1, w3 and
    // 0 and gives undefined although w3 is alive. An empty range also gives undefined: offset -1
    // with count 1 leaves 1 - 1 = 0 elements.
    const Case cases[] = {
        {{}, -1},                   // the 3 at the end is not a weak reference
        {{0, 2}, 1},                // w1 dead, w3 alive
        {{0, 1}, 0},                // w1 only
        {{1, 1}, 1},                // w3 only
        {{-1, 1}, -1},              // a negative offset shortens the count to nothing
        {{3}, -1},                  // past the end
        {{1, 2147483647.0}, -1},    // to the end: w3 and the number
        {{-1, -2147483648.0}, -1},  // count - 1 must not wrap to a huge count
        {{0, 2147483647.0}, -1},    // the whole array, no read past its end
    };
    for (const Case& c : cases) {
        std::vector<RValue> args{list};
        for (double d : c.range) args.push_back(RValue_MakeReal(d));
        RValue r = Call("weak_ref_any_alive", args);
        // Undefined is told by its kind, since its number field says nothing.
        if (c.expected < 0) EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << c.range.size();
        else EXPECT_EQ(r.real, c.expected) << c.range.size();
    }
    EXPECT_EQ(ErrorOf("weak_ref_any_alive", {RValue_MakeReal(1)}),
              "first argument to weak_ref_any_alive is not an array");
    // The argument count is checked by the builtin itself, because Call passes an empty list
    // through.
    EXPECT_EQ(ErrorOf("weak_ref_create", {}), "incorrect number of arguments to weak_ref_create");
    EXPECT_EQ(ErrorOf("weak_ref_create", {RValue_MakeReal(-4)}), "invalid argument passed to weak_ref_create");
    RValue_Free(&list);
}

// ---- variables and struct members ---------------------------------------------------------

TEST_F(LanguageBuiltins, MembersByNameFollowThePrototypeButRemoveOnlyOwnMembers) {
    RValue s = NewStruct();
    RValue proto = NewStruct();
    SetMember(proto.obj, "a", RValue_MakeReal(1));
    s.obj->m_prototype = proto.obj;
    GC_WriteBarrier(s.obj, proto.obj);
    RValue a = Str("a");
    EXPECT_EQ(Call("struct_exists", {s, a}).real, 1);
    EXPECT_EQ(Call("struct_get", {s, a}).real, 1);
    // s has no member "a" of its own, so there is nothing to remove, and the lookup keeps finding
    // the one in proto.
    Call("struct_remove", {s, a});
    EXPECT_EQ(Call("struct_exists", {s, a}).real, 1) << "the prototype's member stays";

    // set_post gives the previous state (unset for a new member), set_pre the
    // value stored.
    RValue b = Str("b");
    RValue post = Call("variable_struct_set_post", {s, b, RValue_MakeReal(5)});
    EXPECT_EQ(RValue_GetKind(&post), VALUE_UNSET);
    // The member now goes 5, 6, 7: this call stores 6 and returns the 5 it replaces, while the
    // set_pre call below returns the 7 it has just stored.
    post = Call("variable_struct_set_post", {s, b, RValue_MakeReal(6)});
    EXPECT_EQ(post.real, 5);
    RValue pre = Call("variable_struct_set_pre", {s, b, RValue_MakeReal(7)});
    EXPECT_EQ(pre.real, 7);
    EXPECT_EQ(Call("struct_get", {s, b}).real, 7);
    Call("struct_remove", {s, b});
    EXPECT_EQ(Call("struct_exists", {s, b}).real, 0);
    // Reading a removed member gives undefined and does not raise.
    EXPECT_EQ(KindOf(Call("struct_get", {s, b})), VALUE_UNDEFINED);

    RValue internal = Str("@@x");
    RValue empty = Str("");
    EXPECT_EQ(ErrorOf("struct_set", {s, internal, RValue_MakeReal(1)}),
              "illegal to use internal names (names that start with @@)");
    // The same refusal has two wordings: struct_set puts variable_struct_set in front, the pre
    // variant gives the bare message.
    EXPECT_EQ(ErrorOf("struct_set", {s, empty, RValue_MakeReal(1)}), "variable_struct_set: illegal to use empty names");
    EXPECT_EQ(ErrorOf("variable_struct_set_pre", {s, empty, RValue_MakeReal(1)}), "illegal to use empty names");
    // No target: neutral answers.
    EXPECT_EQ(Call("struct_names_count", {RValue_MakeReal(-4)}).real, -1);
    RValue none = Call("struct_get_names", {RValue_MakeReal(-4)});
    ASSERT_EQ(RValue_GetKind(&none), VALUE_ARRAY);
    EXPECT_EQ(none.arr->length, 0);
    RValue_Free(&none);
    for (RValue* v : {&a, &b, &internal, &empty}) RValue_Free(v);
}

TEST_F(LanguageBuiltins, TheStaticsMarkerIsCountedButNotListed) {
    RValue s = NewStruct();
    SetMember(s.obj, "x", RValue_MakeReal(1));
    {
        GCOwnerScope owner(s.obj);
        // The marker is stored under its reserved id, beside the ordinary member x.
        s.obj->SetMemberRealById(MEMBER_ID_STATICS, 1);
    }
    // x and the marker make 2, while the name list holds only x. The count is therefore not a
    // valid bound for walking the list.
    EXPECT_EQ(Call("struct_names_count", {s}).real, 2);
    RValue names = Call("struct_get_names", {s});
    ASSERT_EQ(RValue_GetKind(&names), VALUE_ARRAY);
    ASSERT_EQ(names.arr->length, 1);
    EXPECT_STREQ(RValue_GetStringText(&names.arr->values[0]), "x");
    RValue_Free(&names);
}

TEST_F(LanguageBuiltins, MembersByVariableId) {
    RValue dispose = Str("@@Dispose@@");
    // An internal name gets no usable id; -1 is returned and nothing is raised.
    EXPECT_EQ(Call("variable_get_hash", {dispose}).real, -1);
    RValue fresh = Str("fresh_member_name");
    // Names keep their id for the life of the process, so this test needs a name that no other
    // test registers.
    EXPECT_LT(Variable_FindId("fresh_member_name"), 0);
    const double id = Call("variable_get_hash", {fresh}).real;
    EXPECT_GE(id, VARIABLE_ID_USER_BASE) << "a new name gets an id";
    RValue s = NewStruct();
    // The name has an id by now, but the struct has no such member, so the read is undefined and
    // the existence test false.
    EXPECT_EQ(KindOf(Call("struct_get_from_hash", {s, RValue_MakeReal(id)})), VALUE_UNDEFINED);
    EXPECT_EQ(Call("struct_exists_from_hash", {s, RValue_MakeReal(id)}).real, 0);
    Call("struct_set_from_hash", {s, RValue_MakeReal(id), RValue_MakeReal(9)});
    EXPECT_EQ(Call("struct_get_from_hash", {s, RValue_MakeReal(id)}).real, 9);
    // The id and the name lead to the same member, so a value written through one is read through
    // the other.
    EXPECT_EQ(Call("struct_get", {s, fresh}).real, 9) << "the same member by name";
    Call("struct_remove_from_hash", {s, RValue_MakeReal(id)});
    EXPECT_EQ(Call("struct_exists_from_hash", {s, RValue_MakeReal(id)}).real, 0);
    // A negative id answers false and raises nothing.
    EXPECT_EQ(Call("struct_exists_from_hash", {s, RValue_MakeReal(-5)}).real, 0);
    RValue_Free(&dispose);
    RValue_Free(&fresh);
}

TEST_F(LanguageBuiltins, GlobalsByNameLeavePerInstanceBuiltinsAlone) {
    RValue perInstance = Str("test_x");
    g_TestBuiltinX = 3;
    // test_x belongs to an instance, so the global read does not call its getter, and the write
    // below is dropped without an error: the backing variable stays at 3.
    EXPECT_EQ(KindOf(Call("variable_global_get", {perInstance})), VALUE_UNDEFINED);
    Call("variable_global_set", {perInstance, RValue_MakeReal(8)});
    EXPECT_EQ(g_TestBuiltinX, 3);

    RValue name = Str("language_test_global");
    // The name must not have been set earlier in the process; the write below is what makes the
    // global exist.
    EXPECT_EQ(Call("variable_global_exists", {name}).real, 0);
    Call("variable_global_set", {name, RValue_MakeReal(4)});
    EXPECT_EQ(Call("variable_global_exists", {name}).real, 1);
    EXPECT_EQ(Call("variable_global_get", {name}).real, 4);
    RValue_Free(&perInstance);
    RValue_Free(&name);
}

// The callback removes the member it is given: the value it holds stays
// valid until the call returns.
std::vector<std::string> g_seen;
// The callback is a plain function and cannot capture the struct, so it finds it here.
RValue g_foreachStruct;
void RemoveThenRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ASSERT_EQ(argc, 2);
    // The name is copied before the member is removed, so the rest of the callback does not depend
    // on the argument for it.
    const std::string name = RValue_GetStringText(&args[0]);
    RValue key = Str(name.c_str());
    KindOf(Call("struct_remove", {g_foreachStruct, key}));
    RValue_Free(&key);
    // Read after the removal on purpose: if the argument were not a counted copy, its string would
    // have been released with the member.
    const uint32_t kind = RValue_GetKind(&args[1]);
    g_seen.push_back(name + "=" + (kind == VALUE_STRING ? RValue_GetStringText(&args[1]) : RValue_KindName(&args[1])));
}

TEST_F(LanguageBuiltins, StructForeachPassesCountedCopiesAndUnsetMembers) {
    g_foreachStruct = NewStruct();
    RValue text = RValue_MakeUndefined();
    RValue_SetString(&text, std::string(64, 'x').c_str());
    SetMember(g_foreachStruct.obj, "s", text);
    RValue_Free(&text);  // the member holds the only reference
    {
        GCOwnerScope owner(g_foreachStruct.obj);
        // Creates the member first and then makes it unset, so that it exists without a value when
        // the walk reaches it.
        RValue* u = g_foreachStruct.obj->GetOrCreateMember(Variable_FindOrAddId("u"));
        ASSERT_NE(u, nullptr);
        *u = RValue_MakeUnset();
    }
    RValue callback = ObjectValue(Method_CreateBuiltin(RemoveThenRead, 2));
    g_seen.clear();
    Call("struct_foreach", {g_foreachStruct, callback}, VMTest_Global());
    // The order in which members are visited is not part of the test, so the records are sorted
    // before the comparison.
    std::sort(g_seen.begin(), g_seen.end());
    // The unset member is visited as well, and its kind is named "unknown".
    EXPECT_EQ(g_seen, (std::vector<std::string>{"s=" + std::string(64, 'x'), "u=unknown"}));
    EXPECT_EQ(ErrorOf("struct_foreach", {RValue_MakeReal(1), callback}),
              "struct_foreach :: argument 0 should be of type struct");
}

TEST_F(LanguageBuiltins, StaticSetRefusesALoopAndKeepsTheFirstLink) {
    RValue a = NewStruct();
    RValue b = NewStruct();
    Call("static_set", {a, b});
    EXPECT_EQ(a.obj->m_prototype, b.obj);
    // Linking b to a would close the ring a, b, a, and a walk along the prototypes would not end.
    EXPECT_EQ(ErrorOf("static_set", {b, a}), "static_set :: infinite loop detected, unable to set");
    EXPECT_EQ(a.obj->m_prototype, b.obj);
    // The refusal comes before the link is written: b does not point to a, and the first link from
    // a to b is unchanged.
    EXPECT_NE(b.obj->m_prototype, a.obj);
    RValue got = Call("static_get", {a});
    ASSERT_EQ(RValue_GetKind(&got), VALUE_OBJECT);
    EXPECT_EQ(got.obj, b.obj);
    EXPECT_EQ(KindOf(Call("static_get", {RValue_MakeReal(5)})), VALUE_UNDEFINED) << "no script below 100000";
}

}  // namespace
