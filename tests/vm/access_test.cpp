#include "VmTestSupport.h"
#include "core/ScriptObject.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"

namespace {

class VariableAccess : public VmTest {};

int g_setterCalls = 0;
double g_x = 0;
bool GetX(CInstance*, int32_t, RValue* out) {
    *out = RValue_MakeReal(g_x);
    return true;
}
bool SetX(CInstance*, int32_t, RValue* v) {
    ++g_setterCalls;
    g_x = v->real;
    return true;
}

TEST_F(VariableAccess, BuiltinsOnInstancesMembersOnStructs) {
    CaptureRaisedErrors();
    Variable_BuiltIn_Add("x", GetX, SetX);
    Variable_BuiltIn_Add("id", GetX, nullptr);
    Variable_BuiltIn_BeginGlobals();
    g_setterCalls = 0;
    g_x = 0;
    CScriptObject* instance = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CScriptObject* plain = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ASSERT_TRUE(instance && plain);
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
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], "unable to set built in variable id\n");
    EXPECT_EQ(g_x, 9);

    // Members are found along the prototype chain; unknown ones read unset.
    plain->m_prototype = nullptr;
    CScriptObject* child = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
    child->m_prototype = plain;
    EXPECT_TRUE(Variable_Instance_Get(child, 0, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    EXPECT_EQ(out.real, 5);
    EXPECT_FALSE(Variable_Instance_Get(child, 123456, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    EXPECT_EQ(RValue_GetKind(&out), VALUE_UNSET);

    // Element writes grow an array member; reads past the end give 0.
    RValue three = RValue_MakeReal(3);
    EXPECT_TRUE(Variable_Instance_Set(child, 100000, 2, &three));
    EXPECT_TRUE(Variable_Instance_Get(child, 100000, 2, &out, false));
    EXPECT_EQ(out.real, 3);
    EXPECT_TRUE(Variable_Instance_Get(child, 100000, 0, &out, false));
    EXPECT_EQ(RValue_GetKind(&out), VALUE_REAL);
    EXPECT_FALSE(Variable_Instance_Get(child, 100000, 5, &out, false));
    EXPECT_EQ(out.real, 0);
    RValue_Free(&out);
    CScriptObject::Recycle(child, false);
    CScriptObject::Recycle(plain, false);
    instance->m_objectKind = OBJECT_KIND_STRUCT;
    CScriptObject::Recycle(instance, false);
}

CScriptObject* g_globalStruct = nullptr;
CScriptObject* Global() { return g_globalStruct; }

TEST_F(VariableAccess, GlobalsKeepTheirAttributeFlags) {
    g_globalStruct = CScriptObject::Create(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_VMServices.globalStruct = Global;
    RValue v = RValue_MakeReal(1);
    ASSERT_TRUE(Variable_Global_Set(100000, ARRAY_INDEX_WHOLE_VALUE, &v));
    RValue* slot = g_globalStruct->GetOrCreateMember(100000);
    EXPECT_EQ(slot->flags, RVALUE_FLAGS_DEFAULT);
    slot->flags = 4;
    v.real = 2;
    ASSERT_TRUE(Variable_Global_Set(100000, ARRAY_INDEX_WHOLE_VALUE, &v));
    EXPECT_EQ(slot->flags, 4u);
    RValue out = RValue_MakeUndefined();
    EXPECT_TRUE(Variable_Global_Get(100000, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    EXPECT_EQ(out.real, 2);
    // Without a size hint the global struct takes no variables.
    g_globalStruct->m_sizeHint = 0;
    EXPECT_FALSE(Variable_Global_Set(100001, ARRAY_INDEX_WHOLE_VALUE, &v));
    EXPECT_FALSE(Variable_Global_Get(100000, ARRAY_INDEX_WHOLE_VALUE, &out, false));
    CScriptObject::Recycle(g_globalStruct, false);
    g_globalStruct = nullptr;
}

}  // namespace
