// Structs and constructors from bytecode: construction with new, members,
// statics and methods, inheritance of statics, the object-model builtins
// and their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMTestSupport.h"
#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "core/WeakRef.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/FunctionIndex.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/ScriptTable.h"

namespace {

// Adapts Method_FromArguments to the builtin call signature: the native function takes its
// arguments after self and other, while the table entry gets argc and args last in the same way.
// InitObjects puts it in the function table so that "call.i method(2)" in the bytecode below
// resolves.
void Bi_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    Method_FromArguments(result, self, other, argc, args);
}

// Runs before each test through the fixture's SetUp, and must come before a TestProgram is built,
// since the bytecode names builtins such as @@NewLKLObject@@ and method that have to be in the
// function table.
void InitObjects() {
    VMTest_Init();
    ObjectModel_RegisterBuiltins();
    // The table may already hold the name from an earlier run of this function, so it is added
    // only when absent.
    if (!Function_IsRegistered("method")) Function_Add("method", Bi_Method, 2);
}

// Arguments are pushed last first, so argument 0 is on top at the call. In make_point 2 is pushed,
// then 1, then the constructor, and the count 3 covers the constructor and its two arguments,
// giving x = 1 and y = 2. A constructor calls @@SetStatic@@ before it stores into static. Point3
// first calls @@CopyStatic@@ with its parent Point, then @@SetStatic@@, and then runs Point as a
// plain call on the struct under construction. A method call pushes the struct twice: once as the
// receiver, once for the member read to consume.
const char* kClasses = R"(
; function Point(x, y) constructor { x = ...; y = ...; static describe = function() { return x + y } }
.code Point args=2 constructor=1
call.i @@SetStatic@@(0)
popz.v
push.i @Point_describe
conv.i.v
call.i test_undefined(0)
call.i method(2)
pop.v.v static.$describe$
push.v argument.$argument0$
pop.v.v self.$x$
push.v argument.$argument1$
pop.v.v self.$y$
exit.i

.code Point_describe
push.v self.$x$
push.v self.$y$
add.v.v
ret.v

; function Point3(x, y, z) : Point(x, y) constructor { z = ... }
.code Point3 args=3 constructor=1
push.i @Point
conv.i.v
call.i @@CopyStatic@@(1)
popz.v
call.i @@SetStatic@@(0)
popz.v
push.v argument.$argument1$
push.v argument.$argument0$
call.i Point(2)
popz.v
push.v argument.$argument2$
pop.v.v self.$z$
exit.i

; a plain function used with new
.code Plain
push.d 9
conv.d.v
pop.v.v self.$w$
exit.i

.code make_point locals=1
push.d 2
conv.d.v
push.d 1
conv.d.v
push.i @Point
conv.i.v
call.i @@NewLKLObject@@(3)
ret.v

; new Point(1, 2).describe()
.code describe_point locals=1
push.d 2
conv.d.v
push.d 1
conv.d.v
push.i @Point
conv.i.v
call.i @@NewLKLObject@@(3)
pop.v.v local.$p$
push.v local.$p$
push.v local.$p$
push.v value.$describe$
call.v 0
ret.v

; new Point3(10, 20, 30): the inherited static describe and the own z
.code describe_point3 locals=1
push.d 30
conv.d.v
push.d 20
conv.d.v
push.d 10
conv.d.v
push.i @Point3
conv.i.v
call.i @@NewLKLObject@@(4)
pop.v.v local.$p$
push.v local.$p$
push.v local.$p$
push.v value.$describe$
call.v 0
push.v local.$p$
push.v value.$z$
add.v.v
ret.v

.code call_constructor_directly
push.d 1
conv.d.v
push.d 1
conv.d.v
call.i Point(2)
ret.v

.code new_plain
push.i @Plain
conv.i.v
call.i @@NewLKLObject@@(1)
ret.v

.code new_number
push.d 5.5
conv.d.v
call.i @@NewLKLObject@@(1)
ret.v

; { a: 1, b: "x" } printed through the struct's toString
.code literal
push.s "x"
conv.s.v
push.s "b"
conv.s.v
push.d 1
conv.d.v
push.s "a"
conv.s.v
call.i @@NewObject@@(4)
ret.v

.code array_literal
push.d 3
conv.d.v
push.d 2
conv.d.v
push.d 1
conv.d.v
call.i @@NewLKLArray@@(3)
ret.v

.code keyed_number_key locals=1
call.i @@NewObject@@(0)
pop.v.v local.$s$
push.d 7
conv.d.v
push.d 1.5
conv.d.v
push.v local.$s$
pop.v.v keyed.$k$
push.v local.$s$
ret.v

.code print_and_fail
push.s "100% %s %n done"
conv.s.v
call.i $PRINT(1)
popz.v
push.s "bad %d %s"
conv.s.v
call.i $FAIL(1)
ret.v
)";

// The tests share one process and one global struct, so each starts from SetUp and then loads its
// own program.
class InterpreterObjects : public ::testing::Test {
protected:
    // Must finish before the test body loads kClasses, since a constructor left in a global
    // variable would be used in place of the newly loaded script.
    void SetUp() override {
        InitObjects();
        // Constructors cached in the shared global struct name scripts of
        // an earlier program.
        for (const char* name : {"Point", "Point3", "Plain"}) {
            // A name that was not constructed yet has no member, and there is nothing to reset.
            if (RValue* v = VMTest_Global()->FindMember(name)) {
                // The old value is released before its slot is overwritten. The slot itself stays
                // in the global struct and reads as unset, so the next construction looks the
                // script up again.
                RValue_Free(v);
                *v = RValue_MakeUnset();
            }
        }
    }
    // Gives -1 for a missing object, a missing member and a member of another kind than real, such
    // as an int32. Expected values must therefore differ from -1, or a failure would pass
    // unnoticed.
    static double Member(const RValue& s, const char* name) {
        // The object field is read without looking at the kind, so callers first assert that the
        // value is an object.
        RValue* v = s.obj ? s.obj->FindMember(name) : nullptr;
        return v && RValue_GetKind(v) == VALUE_REAL ? v->real : -1;
    }
};

// Calls a builtin's native function straight from the table, with no bytecode between. Arguments
// are given first to last, unlike the pushes in kClasses, and self also serves as other. Errors
// leave as ScriptError unless an ErrorSuppressScope is open.
RValue CallBuiltin(const char* name, std::vector<RValue> args, CScriptObject* self = nullptr) {
    int32_t index = -1;
    // An unknown name only records a failure here and leaves index at -1. The check on the entry
    // below then skips the call, and the result stays undefined.
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    const BuiltinFunctionEntry* e = Function_GetEntry(index);
    RValue r = RValue_MakeUndefined();
    if (e) e->function(r, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), int(args.size()), args.data());
    return r;
}

TEST_F(InterpreterObjects, NewBuildsAStructFromAConstructorScript) {
    TestProgram p(kClasses);
    RValue s = p.Call("make_point");
    ASSERT_EQ(RValue_GetKind(&s), VALUE_OBJECT);
    // make_point pushes 2 before 1, so the 1 on top is argument 0 and becomes x. Swapped values
    // here would point to a wrong argument order.
    EXPECT_EQ(Member(s, "x"), 1);
    EXPECT_EQ(Member(s, "y"), 2);
    EXPECT_STREQ(s.obj->m_className, "Point");
    // The constructor became a global variable named after the script, and
    // the struct's prototype is the constructor's static struct.
    RValue* global = VMTest_Global()->FindMember("Point");
    // Assertions rather than expectations, because the lines below dereference the pointer and
    // cast its object to a method.
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(RValue_GetKind(global), VALUE_OBJECT);
    auto* ctor = static_cast<CScriptMethod*>(global->obj);
    EXPECT_TRUE(ctor->m_flags & OBJFLAG_CONSTRUCTOR);
    // Together with the text of describe_point in the next test this fixes the lookup path: a
    // static is not stored in the struct but found through its prototype.
    EXPECT_EQ(s.obj->m_prototype, ctor->m_constructPrototype);
    // A second construction uses that variable.
    RValue again = p.Call("make_point");
    // The same object as before shows that no second constructor was made, and so both structs
    // share one prototype.
    EXPECT_EQ(VMTest_Global()->FindMember("Point")->obj, ctor);
    EXPECT_EQ(again.obj->m_prototype, s.obj->m_prototype);
}

TEST_F(InterpreterObjects, StaticMethodsAndInheritedStatics) {
    TestProgram p(kClasses);
    // new Point(1, 2) gives x + y = 1 + 2 = 3.
    EXPECT_EQ(ValueText(p.Call("describe_point")), "3");
    // Point3 receives 10, 20 and 30 and hands the first two on to Point, so the inherited describe
    // gives 10 + 20 = 30. Adding the struct's own z, 30, makes 60. A parent call with lost
    // arguments or a missing copy of the statics would both break the number.
    EXPECT_EQ(ValueText(p.Call("describe_point3")), "60");
    // Point's statics object is a method object named after its code block,
    // with the struct root prototype, and is the script's construction
    // prototype.
    CScriptEntry* point = nullptr;
    // The position is kept beside the entry because Script_GetStatics takes a function index, not
    // an entry.
    int64_t pointIndex = -1;
    for (int64_t i = 0; i < g_ScriptCount && !point; ++i) {
        CScriptEntry* e = Script_GetEntry(i);
        // The comma sets both variables in one statement. The loop condition then stops at the
        // first match.
        if (e && e->name && std::string(e->name) == "Point") point = e, pointIndex = i;
    }
    ASSERT_NE(point, nullptr);
    // Scripts are numbered from FUNCTION_INDEX_SCRIPT_BASE on in function indices, so the table
    // position is added to that base. The call comes after describe_point has constructed a Point.
    CScriptObject* statics = Script_GetStatics(FUNCTION_INDEX_SCRIPT_BASE + pointIndex);
    ASSERT_NE(statics, nullptr);
    EXPECT_EQ(statics->m_objectKind, OBJECT_KIND_METHOD);
    EXPECT_STREQ(statics->m_className, "Point");
    // Point has no parent constructor, so its statics sit directly below the root.
    EXPECT_EQ(statics->m_prototype, Struct_RootPrototype());
    EXPECT_EQ(point->constructPrototype, statics);
    // The statics have to outlive the structs built from them, which being a root ensures even
    // when no struct refers to them.
    EXPECT_TRUE(GC_IsRoot(statics));
}

TEST_F(InterpreterObjects, ConstructorErrors) {
    TestProgram p(kClasses);
    // Point is entered by an ordinary call here, with no struct under construction, unlike the
    // call to Point within Point3.
    EXPECT_EQ(p.ErrorOf("call_constructor_directly"),
              "calling a constructor directly - constructors should only be called using new");
    EXPECT_EQ(p.ErrorOf("new_plain"), "target function for 'new' must be a constructor");
    // A number such as 5.5 names no function, which gives a different text from a function that
    // exists but is no constructor.
    EXPECT_EQ(p.ErrorOf("new_number"), "Trying to construct something that isn't a function");
    {
        // The error is reported and construction goes on.
        ErrorSuppressScope quiet;
        RValue s = p.Call("new_plain");
        ASSERT_EQ(RValue_GetKind(&s), VALUE_OBJECT);
        // Plain sets w to 9, so the value proves that its body ran on the new struct after the
        // error was reported.
        EXPECT_EQ(Member(s, "w"), 9);
    }
    // An unset target takes another path than a wrong one: it raises a script exception rather
    // than a plain error, and the text is the wrapper for an exception without a handler.
    RValue unset = RValue_MakeUnset();
    try {
        CallBuiltin("@@NewLKLObject@@", {unset});
        // Reached only when the call returns normally, so a missing exception cannot pass
        // silently.
        ADD_FAILURE() << "no exception";
    } catch (const ScriptError& e) {
        // A ReferenceError that nothing catches.
        EXPECT_STREQ(e.what(), "Unable to find a handler for exception Trying to find a constructor which does not exist\n\n");
    }
}

TEST_F(InterpreterObjects, LiteralsAndTheirTextForms) {
    TestProgram p(kClasses);
    RValue s = p.Call("literal");
    ASSERT_EQ(RValue_GetKind(&s), VALUE_OBJECT);
    // Literal members and the keyed store in a later test are both expected to carry the flag
    // value 7.
    EXPECT_EQ(s.obj->FindMember("a")->flags, 7u);
    EXPECT_EQ(s.obj->FindMember("b")->flags, 7u);
    const std::string text = ValueText(s);
    // Either member order is accepted, so the test does not depend on how the struct walks its
    // members. The string is quoted and the number is not.
    EXPECT_TRUE(text == "{ a : 1, b : \"x\" }" || text == "{ b : \"x\", a : 1 }") << text;
    // The elements are pushed 3, 2, 1, and the one on top becomes element 0.
    EXPECT_EQ(ValueText(p.Call("array_literal")), "[ 1,2,3 ]");
}

// A string inside a struct's text is quoted, as inside an array: in nested
// structs, under keyed names and in arrays inside structs; a string on its
// own is not.
TEST_F(InterpreterObjects, StringsInsideStructTextAreQuoted) {
    RValue inner = RValue_MakeUndefined(), outer = RValue_MakeUndefined(), keyed = RValue_MakeUndefined();
    RValue list = RValue_MakeUndefined();
    Struct_CreateValue(&inner);
    inner.obj->SetMemberString("s", "in");
    Struct_CreateValue(&keyed);
    keyed.obj->SetMemberString("7", "seven");
    Struct_CreateValue(&outer);
    {
        // Storing a struct or an array into a member happens inside a scope that names the
        // receiving object as owner. The string members above are set without one.
        GCOwnerScope owner(outer.obj);
        outer.obj->SetMemberValue("n", &inner, 7);
    }
    const double reals[] = {1};
    // The array is made with one real as a placeholder, which the next step replaces with the
    // string "e".
    ASSERT_TRUE(Array_CreateFromReals(&list, 1, reals));
    RValue_SetString(&list.arr->values[0], "e");
    RValue holder = RValue_MakeUndefined();
    Struct_CreateValue(&holder);
    {
        GCOwnerScope owner(holder.obj);
        holder.obj->SetMemberValue("l", &list, 7);
    }
    RValue plain = RValue_MakeUndefined();
    RValue_SetString(&plain, "x");
    const std::pair<const RValue*, const char*> cases[] = {
        {&inner, "{ s : \"in\" }"},
        {&keyed, "{ 7 : \"seven\" }"},
        {&outer, "{ n : { s : \"in\" } }"},
        {&holder, "{ l : [ \"e\" ] }"},
        {&plain, "x"},
    };
    // The value is only read here, so the same inner struct can serve both on its own and inside
    // outer.
    for (const auto& [value, expected] : cases) EXPECT_EQ(ValueText(*value), expected);
    RValue_Free(&plain);
    RValue_Free(&list);
}

TEST_F(InterpreterObjects, KeyedAccessNamesMembersByTheKeysText) {
    TestProgram p(kClasses);
    // The program pushes the value 7, then the key 1.5, then the struct, and the keyed store
    // consumes all three.
    RValue s = p.Call("keyed_number_key");
    ASSERT_EQ(RValue_GetKind(&s), VALUE_OBJECT);
    RValue* member = s.obj->FindMember("1.5");  // the object model's text of 1.5, not "1.50"
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->real, 7);
    EXPECT_EQ(member->flags, 7u);
}

// Both texts hold sequences that a printf-style call would expand. They must come out unchanged,
// since %s and %n used as a format with no arguments behind them would read or write through
// garbage pointers.
TEST_F(InterpreterObjects, PrintAndFailTakeScriptTextAsData) {
    TestProgram p(kClasses);
    // Capture has to be on and emptied before the program runs, or the printed line would be lost
    // or an older one could match.
    g_DebugOutputSinks.captureEnabled = true;
    DebugOutput_ClearCapture();
    // The script prints before it fails, so this single run also produces the captured line
    // checked next.
    EXPECT_EQ(p.ErrorOf("print_and_fail"), "bad %d %s");
    // Searches for the text instead of comparing the whole, so other output in the capture does no
    // harm.
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("100% %s %n done"), std::string::npos);
    // The sinks are global. The checks above are expectations, which do not leave the function, so
    // capture is switched off even when they fail.
    g_DebugOutputSinks.captureEnabled = false;
}

TEST_F(InterpreterObjects, TypeOfNames) {
    RValue arr = RValue_MakeUndefined();
    double one = 1;
    Array_CreateFromReals(&arr, 1, &one);
    // Null is put together by hand: the payload and the flags are zeroed so that only the kind
    // carries meaning.
    RValue null;
    null.bits = 0;
    null.flags = 0;
    null.kind = VALUE_NULL;
    RValue method = RValue_MakeUndefined();
    Method_ForFunctionIndex(0, &method);
    // The names follow the builtin's own rules: a reference counts as a number, null as an object,
    // unset as undefined, and an array has no name of its own.
    struct Case {
        RValue v;
        const char* name;
    } cases[] = {
        {RValue_MakeReal(1), "number"}, {RValue_MakeInt64(1), "number"},  {RValue_MakeRef(0x01000001, 0), "number"},
        {Str("s"), "string"},           {RValue_MakeUndefined(), "undefined"}, {RValue_MakeUnset(), "undefined"},
        {null, "object"},               {RValue_MakeBool(true), "boolean"}, {arr, "[[unknown]]"},
        {method, "function"},
    };
    for (Case& c : cases) {
        RValue r = CallBuiltin("@@typeof@@", {c.v});
        EXPECT_EQ(ValueText(r), c.name);
        RValue_Free(&r);
    }
    // Entry 3 is the string, which exists only in the table. The array and the method were copied
    // in from the variables above and are released once, through those.
    RValue_Free(&cases[3].v);
    RValue_Free(&arr);
    RValue_Free(&method);
}

TEST_F(InterpreterObjects, InstanceOfErrors) {
    RValue s = RValue_MakeUndefined();
    Struct_CreateValue(&s);
    // The inner handler checks the text and throws the error on, so that the outer macro still
    // sees it and can check its type.
    EXPECT_THROW(
        {
            try {
                CallBuiltin("@@instanceof@@", {s, s});
            } catch (const ScriptError& e) {
                EXPECT_STREQ(e.what(), "Trying to find instances of something which isn't a function (2)");
                throw;
            }
        },
        ScriptError);
    {
        // With errors suppressed the same call returns normally and has to yield a proper false,
        // stored as a bool kind with 0 in the real field.
        ErrorSuppressScope quiet;
        RValue r = CallBuiltin("@@instanceof@@", {s, s});
        EXPECT_EQ(RValue_GetKind(&r), VALUE_BOOL);
        EXPECT_EQ(r.real, 0.0);
    }
    // The builtin takes the right-hand side first: with unset as the second argument the left side
    // is reported missing, with unset as the first the right side.
    for (auto [args, text] : {std::pair{std::vector<RValue>{s, RValue_MakeUnset()}, "lhs of instanceof does not exist"},
                              std::pair{std::vector<RValue>{RValue_MakeUnset(), s}, "rhs of instanceof does not exist"}}) {
        try {
            CallBuiltin("@@instanceof@@", args);
            ADD_FAILURE() << text;
        } catch (const ScriptError& e) {
            // The message is wrapped in the text for an exception without a handler and ends in
            // two line breaks.
            EXPECT_EQ(e.what(), std::string("Unable to find a handler for exception ") + text + "\n\n");
        }
    }
    // A builtin-wrapped method finds structs whose chain holds its member 0.
    CScriptMethod* f = Method_CreateBuiltin([](RValue&, CInstance*, CInstance*, int, RValue*) {}, 0);
    f->SetMemberObjectById(0, Struct_RootPrototype(), 0);
    RValue fv;
    fv.obj = f;
    fv.flags = 0;
    fv.kind = VALUE_OBJECT;
    // The method goes first as the right-hand side and the struct second as the left-hand side.
    RValue r = CallBuiltin("@@instanceof@@", {fv, s});
    EXPECT_EQ(r.real, 1.0);
    RValue_Free(&s);
}

TEST_F(InterpreterObjects, UnhandledExceptionHandler) {
    // The sum is 1087654, and the expected message shows this whole number, without taking 100000
    // off.
    RValue bad = RValue_MakeReal(100000 + 987654);
    try {
        CallBuiltin("exception_unhandled_handler", {bad});
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_STREQ(e.what(), "attempting to call invalid function with script index 1087654");
    }
    {
        // When the error is suppressed the call carries on, and the bad number ends up installed
        // as the handler.
        ErrorSuppressScope quiet;
        CallBuiltin("exception_unhandled_handler", {bad});
    }
    EXPECT_EQ(Exception_UnhandledHandler()->real, bad.real);  // the number itself is installed
    // Setting a handler returns the one before it. Passing undefined also clears the bad number,
    // so that it does not stay behind for tests that expect an exception to find no handler.
    RValue previous = CallBuiltin("exception_unhandled_handler", {RValue_MakeUndefined()});
    EXPECT_EQ(previous.real, bad.real);
    EXPECT_EQ(RValue_GetKind(Exception_UnhandledHandler()), VALUE_UNDEFINED);
}

// A native class: members read through the class's property table.
RValue* GetSpeed(CInstance*, CInstance*, RValue* result, int, RValue**) {
    *result = RValue_MakeReal(12.5);
    // The getter fills the slot it was given and returns that same slot as the member's value.
    return result;
}

TEST_F(InterpreterObjects, NativeClassMembersReadThroughAccessors) {
    TestProgram p(R"(
.code read_speed
push.v argument.$argument0$
push.v value.$speed$
ret.v
)");
    // Static, so the prototype stored here by the class setup keeps its place beyond this one
    // call.
    static CScriptObject* cache = nullptr;
    const NativeClassRecord records[] = {{"speed", GetSpeed, nullptr}};
    CScriptObject* obj = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CScriptObject_InitNativeClass(obj, &cache, "Mover", "MoverPrototype", records, 1);
    ASSERT_NE(cache, nullptr);
    // The chain runs from the object to the cached class prototype and on to the struct root, so
    // members of both can be found.
    EXPECT_EQ(obj->m_prototype, cache);
    EXPECT_EQ(cache->m_prototype, Struct_RootPrototype());
    RValue v;
    v.obj = obj;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    // The object has no stored speed. The read reaches GetSpeed, and 12.5 prints with two
    // decimals.
    EXPECT_EQ(ValueText(p.Call("read_speed", {v})), "12.50");
    // The text form of the struct lists the accessor member too, with the value its getter gives.
    EXPECT_EQ(ValueText(v), "{ speed : 12.50 }");
}

TEST_F(InterpreterObjects, WeakReferenceReadsItsTargetThroughRef) {
    TestProgram p(R"(
.code read_ref
push.v argument.$argument0$
push.v value.$ref$
ret.v
)");
    auto* w = new CWeakRef();
    EXPECT_STREQ(w->m_className, "WeakRef");
    EXPECT_EQ(w->m_prototype, Struct_PlainPrototype());
    CScriptObject* target = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // Links the reference and its target, and must succeed before a read of ref can give anything.
    ASSERT_TRUE(WeakRef_Register(w, target));
    RValue wv;
    wv.obj = w;
    wv.flags = 0;
    wv.kind = VALUE_OBJECT;
    RValue r = p.Call("read_ref", {wv});
    ASSERT_EQ(RValue_GetKind(&r), VALUE_OBJECT);
    // The very same object must come back, not a copy.
    EXPECT_EQ(r.obj, target);
    w->SetTarget(nullptr);
    // The target was dropped just above, so the same program now reads undefined. The assignment
    // yields r itself, whose address is then passed on.
    EXPECT_EQ(RValue_GetKind(&(r = p.Call("read_ref", {wv}))), VALUE_UNDEFINED);
}

}  // namespace
