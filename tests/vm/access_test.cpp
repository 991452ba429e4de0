/*
 * Checks how script variables are read and written by id on instances, structs and the global
 * struct, how a lookup goes on through prototypes and statics, and how a target is named in error
 * texts. The tests build bare script objects and plug small functions into the VM's hooks. Those
 * functions work on file-level globals, so a test must fill the globals before the lookup and must
 * not leave them pointing at recycled objects.
 */
#include "VmTestSupport.h"

#include <string_view>
#include <utility>
#include <vector>

#include "core/ScriptObject.h"
#include "vm/Function.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/ExecContext.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

class VariableAccess : public VmTest {};

// Tells a write that went through the builtin's setter from one that only stored a member.
int g_setterCalls = 0;
double g_x = 0;
// Backs several builtins at once: whichever of them is read, the answer is g_x, and the instance
// is ignored.
bool GetX(CInstance*, int32_t, RValue* out) {
    *out = RValue_MakeReal(g_x);
    return true;
}
// Reads the real field without looking at the value's kind, so tests may write only reals through
// it.
bool SetX(CInstance*, int32_t, RValue* v) {
    ++g_setterCalls;
    g_x = v->real;
    return true;
}

TEST_F(VariableAccess, BuiltinsOnInstancesMembersOnStructs) {
    CaptureRaisedErrors();
    Variable_BuiltIn_Add("x", GetX, SetX);
    Variable_BuiltIn_Add("id", GetX, nullptr);
    // Builtins added after this call count as global ones. None follow here, so x (id 0) and id
    // (id 1) both belong to instances.
    Variable_BuiltIn_BeginGlobals();
    g_setterCalls = 0;
    g_x = 0;
    CScriptObject* instance = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CScriptObject* plain = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ASSERT_TRUE(instance && plain);
    // There is no CInstance behind this object; the changed kind alone makes the lookup try
    // builtins before members.
    instance->m_objectKind = OBJECT_KIND_INSTANCE;

    RValue five = RValue_MakeReal(5);
    EXPECT_TRUE(Variable_Instance_Set(instance, 0, ARRAY_INDEX_WHOLE_VALUE, &five));
    EXPECT_EQ(g_setterCalls, 1);
    EXPECT_EQ(g_x, 5);
    // On a plain struct the same id is an ordinary member.
    EXPECT_TRUE(Variable_Instance_Set(plain, 0, ARRAY_INDEX_WHOLE_VALUE, &five));
    EXPECT_EQ(g_setterCalls, 1);
    RValue out = RValue_MakeUndefined();
    EXPECT_TRUE(Variable_Instance_Get(plain, 0, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    EXPECT_EQ(out.real, 5);

    // A builtin without setter is read-only.
    g_x = 9;
    RValue seven = RValue_MakeReal(7);
    EXPECT_FALSE(Variable_Instance_Set(instance, 1, ARRAY_INDEX_WHOLE_VALUE, &seven));
    // The refused write must also report exactly one error, and g_x keeps its 9 because no setter
    // ran.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "unable to set built in variable id\n");
    EXPECT_EQ(g_x, 9);

    // Members are found along the prototype chain; unknown ones read unset.
    plain->m_prototype = nullptr;
    CScriptObject* child = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    child->m_prototype = plain;
    // child has no member 0 of its own, so the 5 comes from plain, one step up the chain.
    EXPECT_TRUE(Variable_Instance_Get(child, 0, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    EXPECT_EQ(out.real, 5);
    EXPECT_FALSE(Variable_Instance_Get(child, 123456, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    EXPECT_EQ(RValue_GetKind(&out), VALUE_UNSET);

    // Element writes grow an array member; reads past the end give 0.
    RValue three = RValue_MakeReal(3);
    // Member 100000 does not exist yet, so this write creates the array. Element 0 then reads as a
    // real with success, while 5 lies past the end: the call returns false and still puts 0 into
    // out.
    EXPECT_TRUE(Variable_Instance_Set(child, 100000, 2, &three));
    EXPECT_TRUE(Variable_Instance_Get(child, 100000, 2, &out, false));
    EXPECT_EQ(out.real, 3);
    EXPECT_TRUE(Variable_Instance_Get(child, 100000, 0, &out, false));
    EXPECT_EQ(RValue_GetKind(&out), VALUE_REAL);
    EXPECT_FALSE(Variable_Instance_Get(child, 100000, 5, &out, false));
    EXPECT_EQ(out.real, 0);
    RValue_Free(&out);
    // child goes first, while the prototype it points at still exists.
    CScriptObject::Recycle(child, false);
    CScriptObject::Recycle(plain, false);
    // Gives the object back the kind it was created with, since it was never a full instance that
    // could be recycled as one.
    instance->m_objectKind = OBJECT_KIND_STRUCT;
    CScriptObject::Recycle(instance, false);
}

CScriptObject* g_globalStruct = nullptr;
// The globalStruct hook is a function without arguments, so the struct it returns has to sit in a
// file-level variable.
CScriptObject* Global() { return g_globalStruct; }

TEST_F(VariableAccess, GlobalsKeepTheirAttributeFlags) {
    g_globalStruct = CScriptObject::Create(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_VMGameDataHooks.globalStruct = Global;
    RValue v = RValue_MakeReal(1);
    ASSERT_TRUE(Variable_Global_Set(100000, ARRAY_INDEX_WHOLE_VALUE, &v));
    // The pointer is used again after the second write. That write finds the member already
    // present, so it adds nothing that could move the slot.
    RValue* slot = g_globalStruct->GetOrCreateMember(100000);
    EXPECT_EQ(slot->flags, RVALUE_FLAGS_DEFAULT);
    slot->flags = 4;
    v.real = 2;
    ASSERT_TRUE(Variable_Global_Set(100000, ARRAY_INDEX_WHOLE_VALUE, &v));
    // The second write must change the value to 2 and leave the flags at 4; copying the whole
    // RValue over the slot would bring v's flags along.
    EXPECT_EQ(slot->flags, 4u);
    RValue out = RValue_MakeUndefined();
    EXPECT_TRUE(Variable_Global_Get(100000, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    EXPECT_EQ(out.real, 2);
    // Without a size hint the global struct takes no variables.
    g_globalStruct->m_sizeHint = 0;
    EXPECT_FALSE(Variable_Global_Set(100001, ARRAY_INDEX_WHOLE_VALUE, &v));
    // Reading is refused as well, although 100000 was stored earlier and has not been removed.
    EXPECT_FALSE(Variable_Global_Get(100000, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    CScriptObject::Recycle(g_globalStruct, false);
    g_globalStruct = nullptr;
}

// Structs made for a test, recycled at its end.
struct Structs {
    // Tests leave prototype loops and changed kinds behind. Each object is cut from its chain and
    // gets its created kind back before it is recycled, so tests need no clean-up of their own for
    // these.
    ~Structs() {
        for (CScriptObject* o : made) {
            o->m_prototype = nullptr;
            o->m_objectKind = OBJECT_KIND_STRUCT;
            CScriptObject::Recycle(o, false);
        }
    }
    // Keeps whatever Create returned, null included, and the destructor does not check for null.
    CScriptObject* Make() {
        CScriptObject* o = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        made.push_back(o);
        return o;
    }
    std::vector<CScriptObject*> made;
};

TEST_F(VariableAccess, PrototypeChainsThatLoopEndTheLookup) {
    Structs s;
    CScriptObject* a = s.Make();
    CScriptObject* b = s.Make();
    CScriptObject* c = s.Make();
    ASSERT_TRUE(a && b && c);
    RValue four = RValue_MakeReal(4);
    ASSERT_TRUE(Variable_Instance_Set(b, 100001, ARRAY_INDEX_WHOLE_VALUE, &four));

    // Each case rewires a and b and names the object the lookup starts from; c points at a
    // throughout.
    struct Case {
        const char* what;
        CScriptObject* aProto;
        CScriptObject* bProto;
        CScriptObject* start;
    };
    // Only b holds 100001. From a it is one step away, from c two (c, a, b). The missing 100002
    // has no such end: the walk would circle a, b, a for ever, or stay on b in the second case, if
    // the lookup did not stop itself.
    const Case cases[] = {
        {"a and b point at each other", b, a, a},
        {"b points at itself", b, b, a},
        {"c leads into the a-b loop", b, a, c},
    };
    c->m_prototype = a;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        a->m_prototype = k.aProto;
        b->m_prototype = k.bProto;
        RValue out = RValue_MakeUndefined();
        // A member of the loop is found, a missing one ends as unset.
        EXPECT_TRUE(Variable_Instance_Get(k.start, 100001, ARRAY_INDEX_WHOLE_VALUE, &out, false));
        EXPECT_EQ(out.real, 4);
        EXPECT_FALSE(Variable_Instance_Get(k.start, 100002, ARRAY_INDEX_WHOLE_VALUE, &out, false));
        EXPECT_EQ(RValue_GetKind(&out), VALUE_UNSET);
        // Writing a name nobody holds makes it the object's own member.
        EXPECT_TRUE(Variable_Instance_Set(k.start, 100003, ARRAY_INDEX_WHOLE_VALUE, &four));
        // Looks straight into the object's own members, as a getter would also accept a hit
        // further up. In the third case a already holds 100003 from the earlier ones, so c getting
        // its own copy shows that writes do not go to the prototype.
        ASSERT_TRUE(k.start->m_members && k.start->m_members->Find(100003));
        RValue_Free(&out);
    }
}

TEST_F(VariableAccess, ObjectsWithoutPrototypeContinueWithTheRunningCodesStatics) {
    Structs s;
    CScriptObject* statics = s.Make();
    CScriptObject* plain = s.Make();
    CScriptObject* parent = s.Make();
    CScriptObject* child = s.Make();
    // parent stays empty, so a lookup from child has a chain to follow but nothing to find there.
    child->m_prototype = parent;
    RValue nine = RValue_MakeReal(9);
    ASSERT_TRUE(Variable_Instance_Set(statics, 100005, ARRAY_INDEX_WHOLE_VALUE, &nine));

    CCodeBlock block;
    block.m_statics = statics;
    VMExecContext ctx{};
    ctx.codeBlock = &block;
    VMExecContext* saved = g_VMCurrentContext;
    // The lookup reaches the statics through the current context's code block, so both must be in
    // place before the read.
    g_VMCurrentContext = &ctx;
    RValue out = RValue_MakeUndefined();
    EXPECT_TRUE(Variable_Instance_Get(plain, 100005, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    EXPECT_EQ(out.real, 9);
    // An object with a prototype looks only along its own chain.
    EXPECT_FALSE(Variable_Instance_Get(child, 100005, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    // With no code running there are no statics to fall back on, and the same read that gave 9 now
    // fails.
    g_VMCurrentContext = nullptr;
    EXPECT_FALSE(Variable_Instance_Get(plain, 100005, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    g_VMCurrentContext = saved;
    // The block only borrowed the struct. It is destroyed before s, which recycles the struct, so
    // the link is cut first.
    block.m_statics = nullptr;
}

// Does nothing; only its address matters, to recognise the function that a read hands back.
void Builtin(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(VariableAccess, UnsetGlobalsNamedLikeFunctionsReadAsFunctionObjects) {
    Variable_InitTables(0, 0);
    Function_Add("show_thing", Builtin, 1);
    CScriptEntry script;
    CScriptEntry* table[1] = {&script};
    g_ScriptTable = table;
    g_ScriptCount = 1;
    // The VM has to be told whenever the script table changes. The table is a local array, so it
    // is withdrawn at the end of the test with a second call.
    VM_ScriptsChanged();
    g_VMGameDataHooks.scriptFindIndex = [](const char* name) { return std::string_view(name) == "scr_move" ? 0 : -1; };
    g_globalStruct = CScriptObject::Create(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_VMGameDataHooks.globalStruct = Global;

    std::vector<CScriptObject*> made;
    // Reads a global by name and returns the call's result with the function object, or null if
    // the value is something else. Function objects are collected in made, because the test has to
    // recycle them itself.
    auto read = [&made](const char* name) {
        RValue out = RValue_MakeUndefined();
        const bool ok = Variable_Global_Get(Variable_FindOrAddId(name), ARRAY_INDEX_WHOLE_VALUE, &out, false);
        CScriptMethod* method = nullptr;
        if (RValue_GetKind(&out) == VALUE_OBJECT && out.obj && out.obj->m_objectKind == OBJECT_KIND_METHOD) {
            method = static_cast<CScriptMethod*>(out.obj);
            made.push_back(method);
        }
        return std::make_pair(ok, method);
    };
    auto [builtinOk, builtinFn] = read("show_thing");
    EXPECT_TRUE(builtinOk);
    ASSERT_NE(builtinFn, nullptr);
    EXPECT_EQ(builtinFn->m_builtin, &Builtin);
    EXPECT_STREQ(builtinFn->m_name, "show_thing");
    auto [scriptOk, scriptFn] = read("scr_move");
    EXPECT_TRUE(scriptOk);
    ASSERT_NE(scriptFn, nullptr);
    // A script's function object is told from a builtin's by this null; it carries the script
    // entry instead.
    EXPECT_EQ(scriptFn->m_builtin, nullptr);
    EXPECT_EQ(scriptFn->m_scriptEntry, &script);
    // The global itself stays unset; a name that is no function reads unset.
    EXPECT_EQ(RValue_GetKind(g_globalStruct->GetOrCreateMember(Variable_FindId("show_thing"))), VALUE_UNSET);
    EXPECT_EQ(read("plain_name").second, nullptr);
    // A set global is read as it is.
    RValue one = RValue_MakeReal(1);
    Variable_Global_Set(Variable_FindId("show_thing"), ARRAY_INDEX_WHOLE_VALUE, &one);
    EXPECT_EQ(read("show_thing").second, nullptr);

    for (CScriptObject* m : made) CScriptObject::Recycle(m, false);
    g_ScriptTable = nullptr;
    g_ScriptCount = 0;
    VM_ScriptsChanged();
    CScriptObject::Recycle(g_globalStruct, false);
    g_globalStruct = nullptr;
}

CScriptObject* g_targetInstance = nullptr;
// Targets 3, 100007 and -3 all lead to the single g_targetInstance, and any other target visits
// nothing. The visitor's result can be ignored because there is no second instance to stop before.
void OneTarget(int32_t target, bool (*visit)(CInstance*, void*), void* data) {
    if ((target == 3 || target == 100007 || target == -3) && g_targetInstance)
        visit(reinterpret_cast<CInstance*>(g_targetInstance), data);
}
const char* ObjectName(int32_t index) { return index == 3 ? "obj_enemy" : nullptr; }
int32_t ObjectOf(const CScriptObject* o) { return o == g_targetInstance ? 3 : -1; }

TEST_F(VariableAccess, TargetNamesAndFirstInstances) {
    CaptureRaisedErrors();
    Variable_BuiltIn_Add("x", GetX, SetX);
    Variable_BuiltIn_BeginGlobals();
    // Added after the globals begin, so room (id 1) is a global builtin while x (id 0) is not. The
    // two -6 cases depend on this.
    Variable_BuiltIn_Add("room", GetX, nullptr);
    const int32_t shared = Variable_FindOrAddId("shared");
    const int32_t own = Variable_FindOrAddId("own");
    ByteArray& defined = Variable_GlobalDefined();
    ASSERT_TRUE(defined.Resize(2));
    // The defined bytes are indexed by id minus the first user id. shared and own are the first
    // two names added, so two bytes cover both, and only shared is marked as declared.
    defined.data[shared - VARIABLE_ID_USER_BASE] = 1;

    Structs s;
    CScriptObject* instance = s.Make();
    instance->m_objectKind = OBJECT_KIND_INSTANCE;
    CScriptObject* scriptStruct = s.Make();
    scriptStruct->m_className = "lkl_Script_Vector2";
    CScriptObject* anonymous = s.Make();
    anonymous->m_className = "___struct___12";
    CScriptObject* nameless = s.Make();
    CScriptObject* accessor = s.Make();
    accessor->m_objectKind = OBJECT_KIND_SCRIPT_ACCESSOR;
    CScriptObject* function = s.Make();
    function->m_objectKind = OBJECT_KIND_METHOD;
    g_globalStruct = s.Make();
    g_globalStruct->m_className = "global";
    g_VMGameDataHooks.globalStruct = Global;
    g_targetInstance = instance;
    g_VMInstanceHooks.forEachTargetInstance = OneTarget;
    g_VMGameDataHooks.objectName = ObjectName;
    g_VMInstanceHooks.instanceObjectIndex = ObjectOf;

    // The objects are plain script objects passed off as instances; null stays null.
    auto I = [](CScriptObject* o) { return reinterpret_cast<CInstance*>(o); };
    struct Case {
        CScriptObject* self;
        CScriptObject* other;
        int32_t target;
        int32_t id;
        const char* name;
        bool notFound;
    };
    // Target -1 takes its name from self and -2 from other, while 3 and 100007 go through the
    // hooks and need neither. Class name "lkl_Script_Vector2" comes out as "Vector2" and
    // "___struct___12" as "struct". Target 4 reaches no instance, so it gives the unknown name and
    // sets the flag.
    const Case cases[] = {
        {instance, nullptr, -1, own, "obj_enemy", false},
        {nullptr, scriptStruct, -2, own, "Vector2", false},
        {anonymous, nullptr, -1, own, "struct", false},
        {accessor, nullptr, -1, own, "accessor", false},
        {function, nullptr, -1, own, "function", false},
        {nameless, nullptr, -1, own, "<unknown_object>", true},
        {nullptr, nullptr, -1, own, "<unknown_object>", true},
        {nullptr, nullptr, 3, own, "obj_enemy", false},
        {nullptr, nullptr, 100007, own, "obj_enemy", false},
        {nullptr, nullptr, 4, own, "<unknown_object>", true},
        // -8 and -6 name the global struct for declared globals and global
        // builtins, self otherwise.
        {scriptStruct, nullptr, -8, shared, "global", false},
        {scriptStruct, nullptr, -6, 1, "global", false},
        {scriptStruct, nullptr, -6, 0, "Vector2", false},
        {scriptStruct, nullptr, -8, own, "Vector2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for every case, so that a flag set by the one before cannot be mistaken for this
        // call's answer.
        g_CurrentEvent.variableNotFound = false;
        EXPECT_STREQ(Variable_TargetName(I(c.self), I(c.other), c.target, c.id), c.name);
        EXPECT_EQ(g_CurrentEvent.variableNotFound, c.notFound);
    }

    EXPECT_EQ(Object_FindFirstInstance(3), I(instance));
    EXPECT_EQ(Object_FindFirstInstance(100007), I(instance));
    EXPECT_TRUE(raised.empty());
    EXPECT_EQ(Object_FindFirstInstance(7), nullptr);
    ASSERT_EQ(raised.size(), 1u);
    // ObjectName returns null for 7, which the message prints as '(null)'; for 3 below the name is
    // known and only the instance is gone.
    EXPECT_EQ(raised[0], "Unable to find any instance for object index '7' name '(null)'");
    g_targetInstance = nullptr;
    EXPECT_EQ(Object_FindFirstInstance(3), nullptr);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1], "Unable to find any instance for object index '3' name 'obj_enemy'");

    // The class names are string literals that the objects do not own, so they are taken off
    // before s recycles the objects. The global struct is one of these too, so here only its
    // pointer is cleared.
    for (CScriptObject* o : s.made) o->m_className = nullptr;
    g_globalStruct = nullptr;
}

}  // namespace
