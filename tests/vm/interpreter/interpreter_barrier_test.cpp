// Stores made by the interpreter's instructions and the object-model
// builtins: every struct or array a script stores into a struct, an array,
// a static struct, a method or a thrown value goes through the write
// barrier (the audit reports the ones that did not), whether the container
// is older than what it receives or made by the same run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GCAudit.h"
#include "VMTestSupport.h"
#include "core/GCBarrier.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/ScriptExceptions.h"
#include "vm/TypeTestBuiltins.h"
#include "vm/VariableClone.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Pushes a new struct / a new array holding two new structs.
const std::string S = "call.i test_struct(0)\n";
const std::string A = S + S + "call.i test_array(2)\n";

struct Case {
    const char* name;
    std::string code;  // body of `main`; runs with self = a struct made before the run
    bool copyOnWrite;
};

class InterpreterBarrier : public testing::Test {
protected:
    void SetUp() override {
        VMTest_Init();
        ObjectModel_RegisterBuiltins();
        if (!Function_IsRegistered("method_call")) TypeTest_RegisterBuiltins();
        if (!Function_IsRegistered("variable_clone")) Function_Add("variable_clone", F_VariableClone, -1);
    }
};

TEST_F(InterpreterBarrier, EveryStoredStructAndArrayIsSeenByTheBarrier) {
    const std::string callees = R"(
.code keeper
call.i @@SetStatic@@(0)
popz.v
)" + S + R"(pop.v.v static.$kept$
)" + A + R"(pop.v.v static.$kept_list$
exit.i

.code Holder constructor=1
call.i @@SetStatic@@(0)
popz.v
)" + S + R"(pop.v.v self.$inner$
)" + A + R"(pop.v.v self.$list$
exit.i

.code thrower
)" + S + R"(call.i @@throw@@(1)
popz.v
exit.i

.code array_thrower
)" + A + R"(call.i @@throw@@(1)
popz.v
exit.i

.code use_self
push.v self.$inner$
ret.v
)";
    const std::string tryCatch = R"(push.i -1
conv.i.v
push.i &catch
conv.i.v
call.i @@try_hook@@(2)
popz.v
call.i CALLEE(0)
popz.v
call.i @@try_unhook@@(0)
popz.v
exit.i
catch:
pop.v.v self.$caught$
call.i @@finish_catch@@(0)
popz.v
)";
    auto catching = [&](const std::string& callee) {
        std::string code = tryCatch;
        code.replace(code.find("CALLEE"), 6, callee);
        return code;
    };
    const Case cases[] = {
        {"struct into a member of self", S + "pop.v.v self.$a$\n", false},
        {"array into a member of self", A + "pop.v.v self.$a$\n", false},
        {"struct into a global", S + "pop.v.v global.$barrier_g$\n", false},
        {"struct into a member of a struct on the stack",
         S + "pop.v.v self.$a$\n" + S + "push.v self.$a$\npop.v.v value.$b$\n", false},
        {"struct into an element of an array member",
         A + "pop.v.v self.$a$\n" + S + "push.i 1\npop.v.v self.$a$ indexed\n", false},
        {"struct past the end of an array member",
         A + "pop.v.v self.$a$\n" + S + "push.i 6\npop.v.v self.$a$ indexed\n", false},
        {"element of a member that was no array", S + "push.i 2\npop.v.v self.$fresh$ indexed\n", false},
        {"element of a shared array (copy on write)",
         A + "pop.v.v self.$a$\npush.v self.$a$\npop.v.v self.$b$\n" + S + "push.i 0\npop.v.v self.$b$ indexed\n",
         true},
        {"element of a shared global array (copy on write)",
         A + "pop.v.v global.$barrier_shared$\npush.v global.$barrier_shared$\npop.v.v self.$b$\n" + S +
             "push.i 0\npop.v.v global.$barrier_shared$ indexed\n",
         true},
        {"array in an array (2D element)",
         A + "pop.v.v self.$grid$\n" + S + "push.v self.$grid$\npush.i 3\npushac\npush.i 1\npopaf\n", false},
        {"array literal", S + A + "call.i @@NewLKLArray@@(2)\npop.v.v self.$lit$\n", false},
        {"statics of a function", "call.i keeper(0)\npopz.v\n", false},
        {"constructor members and statics",
         "push.i @Holder\nconv.i.v\ncall.i @@NewLKLObject@@(1)\npop.v.v self.$made$\n", false},
        {"method bound to a struct",
         S + "pop.v.v self.$target$\npush.i @use_self\nconv.i.v\npush.v self.$target$\ncall.i method(2)\n"
             "pop.v.v self.$bound$\n",
         false},
        {"thrown struct caught into self", catching("thrower"), false},
        {"thrown array caught into self", catching("array_thrower"), false},
        {"copy of self's members by variable_clone",
         A + "pop.v.v self.$a$\n" + S +
             "pop.v.v self.$s$\npush.v self.$s$\ncall.i variable_clone(1)\n"
             "pop.v.v self.$copy$\npush.v self.$a$\ncall.i variable_clone(1)\npop.v.v self.$copy_list$\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProgram p(".code main\n" + c.code + "exit.i\n" + callees);
        const bool savedCopyOnWrite = g_ArrayCopyOnWrite;
        g_ArrayCopyOnWrite = c.copyOnWrite;
        GCAuditSession audit;
        const int64_t checkedBefore = GCAudit_Counts().checkedReferences;
        CScriptObject* self = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        try {
            RValue r = p.Call("main", {}, self);
            RValue_Free(&r);
        } catch (const ScriptError& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(audit.Check(c.name), "");
        EXPECT_GT(GCAudit_Counts().checkedReferences, checkedBefore) << "no new reference reached the audit";
        g_ArrayCopyOnWrite = savedCopyOnWrite;
    }
}

// A push of a container on the owner stack is popped also when an error
// unwinds the code that pushed it: a container left behind would stay a
// root and take the barrier calls of later stores.
TEST_F(InterpreterBarrier, AnErrorLeavesTheOwnerStackAsItFoundIt) {
    TestProgram p(R"(
.code keyed_of_nothing
push.s "hp"
conv.s.v
call.i test_undefined(0)
push.v keyed.$k$
ret.v

.code failing_builtin_method
call.i test_struct(0)
push.i @test_fail
conv.i.v
call.i test_undefined(0)
call.i method(2)
call.v 0
ret.v
)");
    for (const char* entry : {"keyed_of_nothing", "failing_builtin_method"}) {
        SCOPED_TRACE(entry);
        const int32_t depth = GC_OwnerDepth();
        EXPECT_NE(p.ErrorOf(entry), "");
        EXPECT_EQ(GC_OwnerDepth(), depth);
    }

    // An element that is an accessor whose setter raises.
    NativeScriptFunction refuse = [](CInstance*, CInstance*, RValue* result, int, RValue**) -> RValue* {
        Error_Raise("refused");
        return result;
    };
    RValue accessor = RValue_MakeUndefined();
    accessor.obj = Property_Create(nullptr, nullptr, refuse);
    accessor.kind = VALUE_OBJECT;
    RValue array = RValue_MakeUndefined();
    ASSERT_TRUE(Array_CreateFromReals(&array, 0, nullptr));
    ASSERT_TRUE(array.arr->Push(&accessor));
    const int32_t depth = GC_OwnerDepth();
    const RValue one = RValue_MakeReal(1);
    EXPECT_THROW(ValueArray_SetElement(&array, &one, nullptr, 0), ScriptError);
    EXPECT_EQ(GC_OwnerDepth(), depth);
    RValue_Free(&array);
}

}  // namespace
