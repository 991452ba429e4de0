/*
 * Implements the object side of the script language as builtins: making structs, arrays and
 * constructed objects, typeof and instanceof, throwing, and linking statics. Each code block has
 * one statics object, shared with its script entry, which serves as prototype of the objects its
 * constructor makes; constructor calls and the static-linking builtins meet there.
 * ObjectModel_RegisterBuiltins puts the routines in the function table, and
 * ObjectModel_InstallHooks gives the core object model its way back into the interpreter. Objects
 * held from here outside the collector's reach are kept as roots, so ObjectModel_ForgetGameObjects
 * must drop them when a game ends.
 */
#include "vm/ObjectModelBuiltins.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/CoreServices.h"
#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/MethodCall.h"
#include "core/ObjectModelHooks.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "core/ValueConvert.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ScriptExceptions.h"
#include "vm/TypeTestBuiltins.h"
#include "vm/VMServices.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

constexpr const char* kScriptPrefix = "lkl_Script_";
// Must equal the length of the prefix, as it is used both to compare and to skip: lkl_Script_Foo
// becomes Foo.
constexpr size_t kScriptPrefixLength = 11;

// Built on first use by Method_GetPrototype and held as a root; null before that and after
// Method_ResetPrototype.
CScriptObject* g_methodPrototype = nullptr;
// Set while the prototype is being built, so a nested request gets null instead of starting a
// second one.
bool g_makingMethodPrototype = false;
// While this holds an object, that object is also a root; each change of handler has to move the
// root along with the value.
RValue g_unhandledHandler = RValue_MakeUndefined();

// A plain reinterpretation of the address, in both directions: the two types are treated as one
// object at one address.
CScriptObject* AsObject(CInstance* i) { return reinterpret_cast<CScriptObject*>(i); }
CInstance* AsInstance(CScriptObject* o) { return reinterpret_cast<CInstance*>(o); }

// Releases what the result held before. A null object is accepted and gives a value of object kind
// with a null pointer.
void SetObject(RValue& result, CScriptObject* obj) {
    RValue_Free(&result);
    result.obj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Includes the null check, so after a true answer callers may cast v->obj to CScriptMethod and use
// it.
bool IsMethod(const RValue* v) {
    return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_METHOD;
}


// The method whose text is wanted arrives as self, because toString is called on it.
void F_MethodToString(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    Method_FunctionText(&result, AsObject(self));
}

// A statics object: a method object (pinned by Method_Create) whose class
// name is the code block's, with the struct root prototype and room for the
// static variables.
CScriptObject* NewStatics(const char* className) {
    CScriptMethod* s = Method_Create();
    if (!s) return nullptr;
    s->m_flags |= OBJFLAG_EXTENSIBLE;
    if (className) s->m_className = className;
    Struct_SetHooks(s);
    s->m_prototype = Struct_RootPrototype();
    // The collector has to be told of each object pointer stored in another object; a new store of
    // this kind needs its own barrier.
    if (s->m_prototype) GC_WriteBarrier(s, s->m_prototype);
    return s;
}

// A linear scan over the scripts, reached from Code_GetStatics while a block has no statics yet.
// Null for a block that belongs to no script.
CScriptEntry* EntryOfBlock(CCodeBlock* block) {
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        CScriptEntry* e = Script_GetEntry(i);
        if (e && e->codeBlock == block) return e;
    }
    return nullptr;
}

// ---- the builtins ---------------------------------------------------------------

void F_NewLKLObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    // args[0] names the constructor and the rest are its arguments. The struct is made first, so a
    // call without arguments simply returns an empty one.
    RValue_Free(&result);
    Struct_CreateValue(&result);
    CScriptObject* created = result.obj;
    if (argc < 1 || !created) return;
    // Owns the method found or made for a script index and is freed at the end; c points either
    // here or at the caller's argument.
    RValue constructorValue = RValue_MakeUndefined();
    const RValue* c = &args[0];
    const uint32_t kind = RValue_GetKind(&args[0]);
    if (kind == VALUE_UNSET) {
        Error_ThrowReferenceError("Trying to find a constructor which does not exist");
    } else if (kind != VALUE_OBJECT) {
        // Anything that is not an object is read as a function index: 100012 gives script entry
        // 12. An index outside the script range leaves c on the argument, and the error at the end
        // is raised.
        const int32_t index = ZBGetInt32(args, 0);
        CScriptEntry* entry =
            FunctionIndex_IsScript(index) ? Script_GetEntry(int64_t{index} - FUNCTION_INDEX_SCRIPT_BASE) : nullptr;
        CScriptObject* global = VM_GlobalStruct();
        if (entry && entry->name && global) {
            const char* name = entry->name;
            if (std::strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0) name += kScriptPrefixLength;
            // The method made for a script is kept in the global of the same name, so later
            // constructions by index find that one instead of making another.
            const int32_t id = Variable_FindOrAddId(name);
            RValue** slot = global->m_members ? global->m_members->Find(id) : nullptr;
            if (slot && RValue_GetKind(*slot) != VALUE_UNSET) {
                RValue_Copy(&constructorValue, *slot);
            } else {
                RValue makeArgs[2];
                // A null object is passed as the self to bind, so the caller's self is not bound
                // to a method that will be shared through the global.
                makeArgs[0].obj = nullptr;
                makeArgs[0].flags = 0;
                makeArgs[0].kind = VALUE_OBJECT;
                makeArgs[1] = RValue_MakeReal(index);
                Method_FromArguments(constructorValue, self, self, 2, makeArgs);
                if (IsMethod(&constructorValue) && !static_cast<CScriptMethod*>(constructorValue.obj)->m_constructPrototype)
                    Method_SetUpForScript(static_cast<CScriptMethod*>(constructorValue.obj), entry);
                // Stored only after the set-up, so whoever finds the global gets a method with its
                // constructor flag and prototype in place.
                global->SetMemberValue(name, &constructorValue, 0);
            }
            c = &constructorValue;
        }
    }
    if (IsMethod(c)) {
        auto* m = static_cast<CScriptMethod*>(c->obj);
        if (!(m->m_flags & OBJFLAG_CONSTRUCTOR)) Error_Raise("target function for 'new' must be a constructor");
        if (m->m_constructPrototype) {
            // The prototype is the statics object of the constructor's script, which is how the
            // new object sees its static variables.
            created->m_prototype = m->m_constructPrototype;
            GC_WriteBarrier(created, created->m_prototype);
        }
        // Values copied while the constructor runs are owned by the new object.
        GCOwnerScope owner(created);
        CScriptObject* other = nullptr;
        // The constructor sees the object its method is bound to as other; without a bound object
        // it sees the caller's self.
        if (RValue_GetKind(&m->m_boundSelf) == VALUE_OBJECT && m->m_boundSelf.obj) {
            other = m->m_boundSelf.obj;
        } else {
            other = AsObject(self);
            if (other) GC_WriteBarrier(m, created);
        }
        if (m->m_scriptEntry && m->m_scriptEntry->name) {
            created->m_className = m->m_scriptEntry->name;
            // The root prototype is shared by plain structs, so it must not take the name of one
            // constructor.
            if (created->m_prototype && created->m_prototype != Struct_RootPrototype())
                created->m_prototype->m_className = m->m_scriptEntry->name;
        }
        // The constructor-call counter is given back however the call ends.
        struct CounterScope {
            int32_t saved = VM_NewCounter();
            ~CounterScope() { VM_SetNewCounter(saved); }
        } counter;
        // Starts the count for this construction at 1; F_CopyStatic adds one each time it runs
        // inside it.
        VM_SetNewCounter(1);
        // Whatever the constructor returns is dropped: the result stays the new object.
        RValue callResult = RValue_MakeUndefined();
        // Not negative, as argc is at least 1 here. For new Foo(3, 4) argc is 3 and rest is 2,
        // taken from args[1] and args[2].
        const int rest = argc - 1;
        if (m->m_native) {
            // A native constructor gets pointers to the caller's own argument slots, not copies.
            std::vector<RValue*> pointers(static_cast<size_t>(rest));
            for (int i = 0; i < rest; ++i) pointers[size_t(i)] = &args[i + 1];
            m->m_native(AsInstance(created), AsInstance(other), &callResult, rest, pointers.data());
        } else {
            std::vector<RValue> copies(static_cast<size_t>(rest));
            // A script constructor works on its own slots, so assigning to an argument does not
            // change the caller's.
            for (int i = 0; i < rest; ++i) RValue_InitCopy(&copies[size_t(i)], &args[i + 1]);
            Method_Invoke(created, other, &callResult, m, rest, copies.data());
            for (RValue& v : copies) {
                RValue_Free(&v);
                v = RValue_MakeUndefined();
            }
        }
        RValue_Free(&callResult);
    } else if (kind != VALUE_UNSET) {
        // An unset constructor is left out here because it has had its own error above.
        Error_Raise("Trying to construct something that isn't a function");
    }
    RValue_Free(&constructorValue);
}

void F_NewLKLArray(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    ValueArray* a = ValueArray_Create();
    // Without memory the result is left as it was.
    if (!a) return;
    RValue_Free(&result);
    result.arr = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    // No owner token is in force while the elements are stored; the caller's token is put back
    // afterwards.
    const int64_t savedToken = g_CurrentArrayOwner;
    g_CurrentArrayOwner = 0;
    GCOwnerScope owner(AsObject(self));
    // Goes from the highest index down, so the first store already reaches the final length: three
    // arguments are stored at 2, 1, 0.
    for (int i = argc - 1; i >= 0; --i) ValueArray_SetElement(&result, &args[i], self, i);
    g_CurrentArrayOwner = savedToken;
}

void F_This(RValue& result, CInstance* self, CInstance*, int, RValue*) { SetObject(result, AsObject(self)); }
void F_Other(RValue& result, CInstance*, CInstance* other, int, RValue*) { SetObject(result, AsObject(other)); }
void F_Global(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObject(result, VM_GlobalStruct()); }
void F_GlobalScope(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObject(result, VM_GlobalStruct()); }
void F_Null(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_Free(&result);
    result.bits = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}
// Unlike F_Null, the result has object kind with a null pointer; F_TypeOf answers "object" for
// both.
void F_NullObject(RValue& result, CInstance*, CInstance*, int, RValue*) { SetObject(result, nullptr); }

void F_GetInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Stays null when there is no argument, no hook or no matching instance, and the result is
    // then a null object.
    CInstance* first = nullptr;
    if (argc >= 1 && g_VMInstanceHooks.forEachTargetInstance) {
        g_VMInstanceHooks.forEachTargetInstance(
            ZBGetInt32(args, 0),
            [](CInstance* instance, void* data) {
                *static_cast<CInstance**>(data) = instance;
                // Asks the walk to end, so the first instance is the one kept.
                return false;
            },
            &first);
    }
    SetObject(result, AsObject(first));
}

void F_TryHook(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // A missing argument is passed on as -1.
    Exception_TryHook(argc >= 1 ? ZBGetInt32(args, 0) : -1, argc >= 2 ? ZBGetInt32(args, 1) : -1);
}
void F_TryUnhook(RValue&, CInstance*, CInstance*, int, RValue*) { Exception_TryUnhook(); }
void F_Throw(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // A throw without an argument throws undefined.
    RValue undefined = RValue_MakeUndefined();
    Exception_Throw(argc >= 1 ? &args[0] : &undefined);
}
void F_FinishCatch(RValue&, CInstance*, CInstance*, int, RValue*) { Exception_FinishCatch(); }
void F_FinishFinally(RValue&, CInstance*, CInstance*, int, RValue*) { Exception_FinishFinally(); }

// The script's text is data, never a format.
void F_Print(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    g_DebugOutputChannel.Printf("%s", ZBGetString(args, 0));
}
void F_Fail(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Error_Raise("%s", argc >= 1 ? ZBGetString(args, 0) : "");
}

// Null counts as "object" and a method as "function". Kinds not listed, arrays among them, give
// "[[unknown]]"; no argument gives "undefined".
void F_TypeOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = "undefined";
    if (argc >= 1) {
        switch (RValue_GetKind(&args[0])) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_REF: name = "number"; break;
        case VALUE_STRING: name = "string"; break;
        case VALUE_UNDEFINED:
        case VALUE_UNSET: name = "undefined"; break;
        case VALUE_OBJECT: name = IsMethod(&args[0]) ? "function" : "object"; break;
        case VALUE_NULL: name = "object"; break;
        case VALUE_BOOL: name = "boolean"; break;
        default: name = "[[unknown]]"; break;
        }
    }
    RValue_SetString(&result, name);
}

// Leaves the whole construction to the method's own m_construct, which gets the method as self and
// the arguments after the first. F_NewLKLObject, by contrast, makes the struct itself and then
// runs the constructor on it.
void F_New(RValue& result, CInstance*, CInstance* other, int argc, RValue* args) {
    if (argc < 1) return;
    const uint32_t kind = RValue_GetKind(&args[0]);
    // An object value with a null pointer fails this test and ends in the last error, not in a
    // dereference.
    if (kind == VALUE_OBJECT && args[0].obj) {
        if (!IsMethod(&args[0])) {
            Error_Raise("Trying to construct something that isn't a function");
            return;
        }
        auto* m = static_cast<CScriptMethod*>(args[0].obj);
        if (!m->m_construct) {
            Error_Raise("Trying to construct something that does not have a constructor");
            return;
        }
        GCOwnerScope owner(m);
        m->m_construct(result, AsInstance(m), other, argc - 1, args + 1);
    } else if (kind == VALUE_UNSET) {
        Error_ThrowReferenceError("Trying to find a constructor which does not exist");
    } else {
        Error_Raise("Trying to construct something which isn't an object");
    }
}

void F_Delete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1) {
        // Frees the value in the caller's argument slot; the slot is set to undefined so that a
        // later free does not release it again.
        RValue_Free(&args[0]);
        args[0] = RValue_MakeUndefined();
    }
    RValue_Free(&result);
    result = RValue_MakeUndefined();
}

// Installs a handler and returns the one before it. No argument, or undefined, leaves no handler
// installed.
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // h is a plain alias of the argument or of made and is not freed here; made owns the method
    // created for an index.
    RValue h = argc >= 1 ? args[0] : RValue_MakeUndefined();
    RValue made = RValue_MakeUndefined();
    switch (RValue_GetKind(&h)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        const int32_t index = RValue_ToInt32(&h);
        // A number must name something that exists: a builtin in the table, a script with an entry
        // or a known extension function. It is then wrapped in a method, so the stored handler is
        // an object.
        const bool valid = (index >= 0 && index < g_BuiltinFunctionCount) ||
                           (FunctionIndex_IsScript(index) && Script_GetEntry(int64_t{index} - FUNCTION_INDEX_SCRIPT_BASE)) ||
                           (index > FUNCTION_INDEX_EXTENSION_BASE && Function_IndexExists(index));
        if (valid) {
            RValue makeArgs[2] = {RValue_MakeUndefined(), RValue_MakeReal(index)};
            Method_FromArguments(made, self, other, 2, makeArgs);
            h = made;
        } else {
            Error_Raise("attempting to call invalid function with script index %d", index);
        }
        break;
    }
    default:
        if (RValue_GetKind(&h) != VALUE_UNDEFINED && !Value_IsCallable(&h)) Error_Raise("argument needs to be callable");
        break;
    }
    // The old root goes and the new one comes before the values change, while both object pointers
    // are still at hand.
    if (RValue_GetKind(&g_unhandledHandler) == VALUE_OBJECT) GC_RemoveRoot(g_unhandledHandler.obj);
    if (RValue_GetKind(&h) == VALUE_OBJECT) GC_AddRoot(h.obj);
    // Must come before the next copy, which overwrites the old handler.
    RValue_Copy(&result, &g_unhandledHandler);
    RValue_Copy(&g_unhandledHandler, &h);
    RValue_Free(&made);
}

// The function is args[0] and the value under test args[1], the reverse of how x instanceof F is
// written.
void F_InstanceOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    if (RValue_GetKind(&args[1]) == VALUE_UNSET) {
        Error_ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (RValue_GetKind(&args[0]) == VALUE_UNSET) {
        Error_ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    RValue_Free(&result);
    // False is in place before the checks, so it stands wherever one of them returns.
    result = RValue_MakeBool(false);
    if (RValue_GetKind(&args[0]) != VALUE_OBJECT || !args[0].obj) {
        Error_Raise("Trying to look for instances of something which isn't an object");
        return;
    }
    if (!IsMethod(&args[0])) {
        Error_Raise("Trying to find instances of something which isn't a function (2)");
        return;
    }
    auto* m = static_cast<CScriptMethod*>(args[0].obj);
    if (!m->m_hasInstance) {
        Error_Raise("Trying to find instances of something which isn't a function (1)");
        return;
    }
    // The answer is 1 for an instance and 2 when the tested value is not an object; other answers
    // leave false.
    const int r = m->m_hasInstance(m, &args[1]);
    if (r == 2) Error_Raise("Left-hand side of instanceof is not an object");
    else if (r == 1) result = RValue_MakeBool(true);
}

// Arguments come as name and value pairs. With argc 5 the loop takes i = 0 and i = 2, and the
// fifth argument, a name without a value, is ignored.
void F_NewObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_Free(&result);
    Struct_CreateValue(&result);
    CScriptObject* s = result.obj;
    if (!s) return;
    GCOwnerScope owner(s);
    for (int i = 0; i + 1 < argc; i += 2) {
        const char* name = RValue_GetKind(&args[i]) == VALUE_STRING ? RValue_GetStringText(&args[i]) : ZBGetString(args, i);
        int32_t id = Variable_FindId(name);
        // A name not met before gets a new id. When a name occurs twice the later value replaces
        // the earlier one, as both reach the same member.
        if (id < 0) id = Variable_FindOrAddId(name);
        RValue* member = s->GetOrCreateMember(id);
        if (!member) continue;
        RValue_Copy(member, &args[i + 1]);
        // The copy may bring the argument's flags; a member of a new struct starts with the
        // defaults.
        member->flags = RVALUE_FLAGS_DEFAULT;
    }
}

// Makes the statics of a parent constructor the prototype of the running block's statics, so a
// lookup that fails in the child goes on to the parent.
void F_CopyStatic(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Counts even when nothing is linked below, and inside the scope set by F_NewLKLObject, which
    // restores the old count.
    VM_SetNewCounter(VM_NewCounter() + 1);
    if (argc < 1) return;
    int32_t index = ZBGetInt32(args, 0);
    // Accepts both forms of index: 100012 and 12 name the same script.
    if (index >= FUNCTION_INDEX_SCRIPT_BASE) index -= FUNCTION_INDEX_SCRIPT_BASE;
    CScriptEntry* entry = Script_GetEntry(index);
    CScriptObject* current = Code_GetStatics(VM_RunningCodeBlock());
    if (!entry || !current) return;  // not a script: nothing to link
    CScriptObject* parent = entry->codeBlock ? Code_GetStatics(entry->codeBlock) : nullptr;
    // A script naming itself is skipped, since an object that is its own prototype would make
    // lookups run in a circle.
    if (parent && parent != current) {
        current->m_prototype = parent;
        GC_WriteBarrier(current, parent);
    }
}

// Makes the running block's statics the prototype of self, in place of the prototype it had. Does
// nothing without a self or a running block.
void F_SetStatic(RValue&, CInstance* self, CInstance*, int, RValue*) {
    CScriptObject* statics = Code_GetStatics(VM_RunningCodeBlock());
    CScriptObject* obj = AsObject(self);
    // The statics object must not become its own prototype.
    if (!statics || !obj || obj == statics) return;
    obj->m_prototype = statics;
    GC_WriteBarrier(obj, statics);
}

// The hooks of the core object model.
int32_t RunScript(CScriptEntry* entry, CScriptObject* self, CScriptObject* other, RValue* result,
                  CScriptObject* locals, int argc, RValue* args) {
    // Returns the code flags of the block that ran, or -1 when there was no code or the run
    // failed.
    if (!entry || !entry->codeBlock) return -1;
    if (!VM_Exec(entry->codeBlock, AsInstance(self), AsInstance(other), result, locals, argc, args)) return -1;
    return entry->codeBlock->m_codeFlags;
}

void CallExtension(CScriptObject* self, CScriptObject* other, int32_t index, int argc, RValue* args, RValue* result) {
    if (g_VMHooks.extensionExists(index))
        g_VMHooks.extensionCall(AsInstance(self), AsInstance(other), index, argc, args, result);
}

}  // namespace

// ---- Error objects and ReferenceErrors ----------------------------------------------

void Error_CreateObject(const char* errorName, RValue* out, const RValue* message) {
    // out is overwritten without being freed, so it must not own anything on entry. If creation
    // fails it is left as an object value with a null pointer.
    CScriptObject* error = CScriptObject::Create(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    out->obj = error;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    if (!error) return;
    error->m_prototype = nullptr;
    error->m_flags |= OBJFLAG_EXTENSIBLE;
    error->m_className = "Error";
    RValue text = RValue_MakeUndefined();
    // A message that cannot be turned into text becomes an empty one, so the member is still set.
    if (Value_ToString(&text, message) != CONVERT_DONE) RValue_InitString(&text, "");
    error->SetMemberString("message", RValue_GetStringText(&text));
    RValue_Free(&text);
    error->SetMemberString("name", errorName);
    std::string stack;
    ErrorContextInfo info;
    if (g_VMRunningCodeHooks.currentContext && g_VMRunningCodeHooks.currentContext(&info)) {
        for (const ErrorStackEntry& e : info.stack) {
            stack.append(e.name);
            if (e.hasLineInfo) stack.append(" (line ").append(std::to_string(e.line)).append(")");
            stack.append("\n");
        }
    }
    error->SetMemberString("callstack", stack.c_str());
    // A second struct stored in the error under member id 0, with a "constructor" member pointing
    // back at the error. If it cannot be created, the error keeps its message, name and call
    // stack.
    CScriptObject* companion = CScriptObject::Create(g_MemberCountHint, VALUE_UNSET, OBJECT_KIND_STRUCT);
    if (companion && (companion->m_flags & OBJFLAG_EXTENSIBLE)) {
        companion->SetMemberObject("constructor", error, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        GC_WriteBarrier(companion, error);
        companion->m_prototype = Struct_RootPrototype();
        if (companion->m_prototype) GC_WriteBarrier(companion, companion->m_prototype);
    }
    if (companion) {
        error->SetMemberObjectById(0, companion, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        GC_WriteBarrier(error, companion);
    }
}

// Wraps the message in an error object and throws that. Callers here also return or skip their
// remaining work, since the throw need not leave through a native exception.
void Error_ThrowReferenceError(const char* message) {
    RValue text = RValue_MakeUndefined();
    RValue_InitString(&text, message);
    text.flags = 0;
    RValue error = RValue_MakeUndefined();
    Error_CreateObject("ReferenceError", &error, &text);
    RValue_Free(&text);
    // The throw may leave through a native exception: the error is released
    // either way.
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&error};
    Exception_Throw(&error);
}

// An object value gives its object, which may be null; references and numbers give the first
// instance found for their index; other kinds give null.
CScriptObject* Value_ToInstanceObject(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_OBJECT: return v->obj;
    case VALUE_REF: {
        const uint32_t tag = Ref_Tag(v);
        // Only object and instance references are looked up; the index of another sort of
        // reference would match an unrelated instance.
        if (tag != REFTAG_OBJECT && tag != REFTAG_INSTANCE) return nullptr;
        return AsObject(Object_FindFirstInstance(Ref_Index(v)));
    }
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        const int64_t n = RValue_ToInt64(v);
        // Checked before narrowing: 4294967297 would otherwise turn into 1 and find the wrong
        // instance.
        if (n < INT32_MIN || n > INT32_MAX) return nullptr;
        return AsObject(Object_FindFirstInstance(int32_t(n)));
    }
    default: return nullptr;
    }
}

// ---- method prototype and statics ------------------------------------------------------

CScriptObject* Method_GetPrototype() {
    // Callers must expect null, both during the building itself and when creation failed; after a
    // failure the next call tries again.
    if (g_methodPrototype || g_makingMethodPrototype) return g_methodPrototype;
    g_makingMethodPrototype = true;
    CScriptObject* proto = CScriptObject::Create(g_MemberCountHint, VALUE_UNSET, OBJECT_KIND_STRUCT);
    if (proto) {
        proto->m_prototype = nullptr;
        proto->m_flags |= OBJFLAG_EXTENSIBLE;
        proto->m_className = "[[Method]]";
        proto->m_objectKind = OBJECT_KIND_SHARED_PROTOTYPE;
        // Called for its effect on the id of toString, which is needed two lines further on; the
        // returned prototype is not used.
        if (g_VariableIdToString < 0) Struct_RootPrototype();
        if (CScriptMethod* toString = Method_CreateBuiltin(F_MethodToString, 0))
            proto->SetMemberObjectById(g_VariableIdToString, toString, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        Struct_SetGetOwnHook(proto);
        GC_AddRoot(proto);
        // Published last, after it has its members, its hook and its root.
        g_methodPrototype = proto;
    }
    g_makingMethodPrototype = false;
    return g_methodPrototype;
}

// Gives "function" followed by the method's own name, or failing that its script's name. With no
// name, or for an object that is not a method, it is the bare word.
void Method_FunctionText(RValue* value, const CScriptObject* function) {
    const char* name = nullptr;
    if (function && function->m_objectKind == OBJECT_KIND_METHOD) {
        const auto* m = static_cast<const CScriptMethod*>(function);
        name = m->m_name;
        if (!name && m->m_scriptEntry) name = m->m_scriptEntry->name;
    }
    std::string text = "function";
    if (name && *name) text.append(" ").append(name);
    RValue_SetString(value, text.c_str());
}

// Takes an index of the shared function range, not a script number; outside 100000 to 499999 the
// answer is null.
CScriptObject* Script_GetStatics(int64_t functionIndex) {
    if (functionIndex < FUNCTION_INDEX_SCRIPT_BASE || functionIndex >= FUNCTION_INDEX_EXTENSION_BASE) return nullptr;
    CScriptEntry* entry = Script_GetEntry(functionIndex - FUNCTION_INDEX_SCRIPT_BASE);
    if (entry) {
        if (entry->codeBlock) return Code_GetStatics(entry->codeBlock);
        // A script without code has no block to hold its statics, so the entry alone keeps them,
        // and both of its fields get the same object.
        if (!entry->constructPrototype) entry->constructPrototype = entry->statics = NewStatics(entry->name);
        return entry->constructPrototype;
    }
    // No entry: the live code block of that code index.
    for (CCodeBlock* b = Code_LiveListHead(); b; b = b->m_next)
        if (b->m_codeIndex == functionIndex - FUNCTION_INDEX_SCRIPT_BASE) return Code_GetStatics(b);
    return nullptr;
}

// Adds the root for a prototype that exists already and does not create one.
void ObjectModel_PinMethodPrototype() {
    if (g_methodPrototype) GC_AddRoot(g_methodPrototype);
}

// The next Method_GetPrototype builds a new prototype; methods made before keep whatever link they
// have.
void Method_ResetPrototype() {
    if (g_methodPrototype) GC_RemoveRoot(g_methodPrototype);
    g_methodPrototype = nullptr;
}

// Returns the block's one statics object, making it on the first request. Null when there is no
// block or no memory.
CScriptObject* Code_GetStatics(CCodeBlock* block) {
    if (!block) return nullptr;
    if (block->m_statics) return block->m_statics;
    CScriptEntry* entry = EntryOfBlock(block);
    // If the script entry already has a prototype, the block takes that object over, so objects
    // built earlier and the running code share the same statics.
    CScriptObject* s = entry && entry->constructPrototype ? entry->constructPrototype : nullptr;
    if (!s) s = NewStatics(block->m_name);
    if (!s) return nullptr;
    block->m_statics = s;
    if (entry) {
        entry->statics = s;
        entry->constructPrototype = s;
    }
    return s;
}

// Prepares a method for use with new: the constructor flag from the script, the script's statics
// as construct prototype, and the script's name if the method has none. Does nothing when either
// argument is null.
void Method_SetUpForScript(CScriptMethod* m, CScriptEntry* e) {
    if (!m || !e) return;
    if (e->flags & CODEFLAG_CONSTRUCTOR) m->m_flags |= OBJFLAG_CONSTRUCTOR;
    CScriptObject* proto = e->constructPrototype;
    // Going through the block, when there is one, lets Code_GetStatics fill the entry and the
    // block together.
    if (!proto && e->codeBlock) proto = Code_GetStatics(e->codeBlock);
    if (!proto) {
        proto = NewStatics(e->name);
        e->constructPrototype = proto;
        e->statics = proto;
    }
    m->m_constructPrototype = proto;
    if (proto) GC_WriteBarrier(m, proto);
    if (!m->m_name) m->m_name = e->name;
}

const RValue* Exception_UnhandledHandler() { return &g_unhandledHandler; }
void Exception_ResetUnhandledHandler() {
    // The root has to go first, as the object pointer is gone once the value is freed.
    if (RValue_GetKind(&g_unhandledHandler) == VALUE_OBJECT) GC_RemoveRoot(g_unhandledHandler.obj);
    RValue_Free(&g_unhandledHandler);
    g_unhandledHandler = RValue_MakeUndefined();
}

// Drops what the finished game left in long-lived places: the handler, the exception prototypes,
// the method cache and the statics.
void ObjectModel_ForgetGameObjects() {
    Exception_ResetUnhandledHandler();
    Exception_ReleasePrototypes();
    Method_ForgetIndexCache();
    // The statics of the game's scripts and code blocks: the blocks may
    // outlive the game until the next load frees them.
    for (int32_t i = 0; i < g_ScriptCount; ++i) {
        if (CScriptEntry* e = Script_GetEntry(i)) {
            if (e->statics) GC_RemoveRoot(e->statics);
            if (e->constructPrototype) GC_RemoveRoot(e->constructPrototype);
            // With the fields cleared, the next request makes new statics instead of returning an
            // object that is no longer a root.
            e->statics = e->constructPrototype = nullptr;
        }
    }
    // Walks the live blocks as well, because a block without a script entry holds its statics only
    // here.
    for (CCodeBlock* b = Code_LiveListHead(); b; b = b->m_next) {
        if (b->m_statics) GC_RemoveRoot(b->m_statics);
        b->m_statics = nullptr;
    }
}

// Stores the root set as a member of the global struct, so it can be reached from there. A global
// that is missing or not extensible is left alone.
void ObjectModel_LinkRootSet(CScriptObject* global) {
    if (!global || !(global->m_flags & OBJFLAG_EXTENSIBLE)) return;
    CRootSet* set = GC_RootSetObject();
    int32_t id = Variable_FindId("@@ObjectContainer@@");
    if (id < 0) id = Variable_FindOrAddId("@@ObjectContainer@@");
    global->SetMemberObjectById(id, set, 0);
    GC_WriteBarrier(global, set);
}

// ---- registration and hooks --------------------------------------------------------------

void ObjectModel_RegisterBuiltins() {
    static bool registered = false;
    // The flag alone is not enough: after Function_FreeTable the names are gone and have to be
    // added again. A listed name without its routine does not count as registered.
    if (registered && Function_IsRegistered("@@NewLKLObject@@")) return;
    registered = true;
    Function_Add("@@NewLKLObject@@", F_NewLKLObject, 0);
    Function_Add("@@NewLKLArray@@", F_NewLKLArray, 0);
    Function_Add("@@This@@", F_This, 0);
    Function_Add("@@Global@@", F_Global, 0);
    Function_Add("@@try_hook@@", F_TryHook, 2);
    Function_Add("@@try_unhook@@", F_TryUnhook, 0);
    Function_Add("@@throw@@", F_Throw, 1);
    Function_Add("@@finish_catch@@", F_FinishCatch, 0);
    Function_Add("@@finish_finally@@", F_FinishFinally, 0);
    Function_Add("$PRINT", F_Print, 1);
    // Four names share this routine; each raises its first argument as the error text.
    Function_Add("$FAIL", F_Fail, 1);
    Function_Add("$ERROR", F_Fail, 1);
    Function_Add("ERROR", F_Fail, 1);
    Function_Add("testFailed", F_Fail, 1);
    Function_Add("@@typeof@@", F_TypeOf, 1);
    Function_Add("@@new@@", F_New, 1);
    Function_Add("@@delete@@", F_Delete, 1);
    Function_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1);
    Function_Add("@@instanceof@@", F_InstanceOf, 2);
    Function_Add("@@Null@@", F_Null, 0);
    Function_Add("@@NullObject@@", F_NullObject, 0);
    Function_Add("@@Other@@", F_Other, 0);
    Function_Add("@@GetInstance@@", F_GetInstance, 1);
    Function_Add("@@GlobalScope@@", F_GlobalScope, 0);
    Function_Add("@@NewObject@@", F_NewObject, 0);
    Function_Add("@@CopyStatic@@", F_CopyStatic, 1);
    Function_Add("@@SetStatic@@", F_SetStatic, 0);
}

void ObjectModel_InstallHooks() {
    g_ObjectModelHooks.runScript = RunScript;
    g_ObjectModelHooks.exceptionPending = Exception_Pending;
    g_ObjectModelHooks.callExtension = CallExtension;
    // The instance hook is looked up at each call, so it may be set after this function has run;
    // until then the id is -1.
    g_ObjectModelHooks.instanceId = [](const CScriptObject* instance) -> int32_t {
        return g_VMInstanceHooks.instanceId ? g_VMInstanceHooks.instanceId(instance) : -1;
    };
    g_ObjectModelHooks.variableName = Variable_GetName;
    g_ObjectModelHooks.formatValueText = RValue_FormatText;
    g_ObjectModelHooks.scriptName = [](const CScriptEntry* e) -> const char* { return e ? e->name : nullptr; };
    g_ObjectModelHooks.scriptIsConstructor = [](const CScriptEntry* e) { return e && (e->flags & CODEFLAG_CONSTRUCTOR); };
    // Installed as a function, not as a pointer to the prototype, so the prototype is built when
    // it is first needed.
    g_CoreServices.methodPrototype = Method_GetPrototype;
    g_ObjectModelHooks.createProperty = Property_Create;
}
