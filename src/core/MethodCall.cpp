/*
 * Runs a method object from native code by whichever entry it carries: compiled script, builtin,
 * native or extension. Calls by value unwrap the method and settle self and other, then meet in
 * one invoke routine, which pads script arguments, gives the code a result slot and reports
 * whether a script exception is pending afterwards. Accessor getters and setters take a separate,
 * shorter path that runs script and builtin entries and returns no code. Script runs on both paths
 * share the creation and release of a temporary "Locals" struct. The rest builds method objects
 * and answers instance tests through the prototype chain.
 */
#include "core/MethodCall.h"

#include <string>

#include "core/RootSet.h"

#include <vector>

#include "core/CoreServices.h"
#include "core/GCBarrier.h"
#include "core/ObjectModelHooks.h"
#include "core/Properties.h"

// While this is 0, no "Locals" struct is created and script code runs with a null one.
uint32_t g_LocalsCountHint = 0;

namespace {

// Code flags that keep the "Locals" struct after the call.
constexpr int32_t KEEP_LOCALS_BITS = 1 | 2;

// Null is a normal answer here: callers hand it on to runScript, and ReleaseLocals ignores it. A
// bound scope object becomes the struct's m_previous, which ties the locals to the scope the
// method was bound in.
CScriptObject* CreateLocals(CScriptMethod* m) {
    if (g_LocalsCountHint < 1) return nullptr;
    CScriptObject* locals = CScriptObject::Create(g_LocalsCountHint, VALUE_UNSET, OBJECT_KIND_STRUCT);
    if (!locals) return nullptr;
    locals->m_className = "Locals";
    if (RValue_GetKind(&m->m_boundScope) == VALUE_OBJECT && m->m_boundScope.obj)
        locals->m_previous = m->m_boundScope.obj;
    return locals;
}

// A "Locals" struct that the code did not keep is given back at once (giving
// back its slot drops it from the collector's lists).
void ReleaseLocals(CScriptObject* locals, int32_t codeFlags, int32_t keepBits) {
    if (!locals) return;
    // The sign test has to come first: a negative result such as -1 has every bit set and would
    // otherwise count as a request to keep the struct.
    if (codeFlags >= 0 && (codeFlags & keepBits)) return;
    locals->m_previous = nullptr;
    CScriptObject::Recycle(locals, false);
}

// The "length" member read as a number; 0 when it is not one.
double DeclaredArgumentCount(const CScriptMethod* m) {
    if (!m->m_members) return 0;
    // The cached id stays negative until Method_CreateBuiltin has registered the name; until then
    // each call looks it up without adding it.
    const int32_t id = g_VariableIdLength >= 0 ? g_VariableIdLength : g_CoreServices.lookupVariableId("length");
    if (id < 0) return 0;
    RValue** slot = m->m_members->Find(id);
    if (!slot) return 0;
    const RValue* v = *slot;
    switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    // A bool keeps its value in the real field, so true counts as 1.
    case VALUE_BOOL: return v->real;
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return double(v->v64);
    default: return 0;
    }
}

int32_t PendingCode() { return g_ObjectModelHooks.exceptionPending() ? METHOD_EXCEPTION_PENDING : METHOD_DONE; }

}  // namespace

// With argc 1, a "length" of 3.7 gives 3. With argc 2, a "length" of 2.5 truncates to 2 and
// nothing is padded. A negative or NaN "length" fails the comparison and leaves argc as it is.
int32_t Method_CallArgumentCount(const CScriptMethod* m, int argc) {
    if (argc < 0) argc = 0;
    if (!m || !m->m_scriptEntry) return argc;
    const double declared = DeclaredArgumentCount(m);
    // Tested while still a double, because converting a value beyond the int32 range to an integer
    // is undefined.
    if (declared > METHOD_MAX_DECLARED_ARGUMENTS) {
        // "length" is a script-visible member: a count no code entry can
        // declare is refused, and the call runs with the given arguments.
        Core_RaiseError("method declares %.0f arguments, more than %d", declared, METHOD_MAX_DECLARED_ARGUMENTS);
        return argc;
    }
    return declared > argc ? int32_t(declared) : argc;
}

bool Method_BuiltinArgumentsFit(const char* name, int32_t takes, int argc) {
    if (takes < 0 || argc >= takes) return true;
    Core_RaiseError("%s() - wrong number of arguments", name ? name : "Unknown Function");
    return false;
}

// The first entry present decides the kind of call, in the order script, builtin, native,
// extension. With none present nothing runs and the result is left untouched.
int32_t Method_Invoke(CScriptObject* self, CScriptObject* other, RValue* result, CScriptMethod* m, int argc,
                      RValue* args) {
    RValue scratch = RValue_MakeUndefined();
    RValue* out = result ? result : &scratch;
    auto* selfInstance = reinterpret_cast<CInstance*>(self);
    auto* otherInstance = reinterpret_cast<CInstance*>(other);
    if (m->m_scriptEntry) {
        CScriptObject* locals = CreateLocals(m);
        std::vector<RValue> padded;
        const int32_t count = Method_CallArgumentCount(m, argc);
        // For a "length" of 3 and one given argument, slot 0 is the copy and slots 1 and 2 are
        // undefined. The vector must outlive runScript, since args then points into it.
        if (count > argc) {
            // The given arguments are copied bitwise: they stay the caller's.
            padded.resize(size_t(count));
            for (int i = 0; i < argc; ++i) padded[size_t(i)] = args[i];
            for (size_t i = size_t(argc > 0 ? argc : 0); i < padded.size(); ++i) padded[i] = RValue_MakeUndefined();
            argc = count;
            args = padded.data();
        }
        const int32_t flags = g_ObjectModelHooks.runScript(m->m_scriptEntry, self, other, out, locals, argc, args);
        ReleaseLocals(locals, flags, KEEP_LOCALS_BITS);
    } else if (m->m_builtin) {
        if (Method_BuiltinArgumentsFit(m->m_name, m->m_builtinArgumentCount, argc)) {
            GCOwnerScope owner(self);
            m->m_builtin(*out, selfInstance, otherInstance, argc, args);
        }
    } else if (m->m_native) {
        GCOwnerScope owner(self);
        // Native functions take an array of pointers to the values, so what they write through it
        // lands in the caller's own arguments.
        std::vector<RValue*> pointers(size_t(argc > 0 ? argc : 0));
        for (int i = 0; i < argc; ++i) pointers[size_t(i)] = &args[i];
        m->m_native(selfInstance, otherInstance, out, argc, pointers.data());
    } else if (m->m_extensionIndex >= 0) {
        g_ObjectModelHooks.callExtension(self, other, m->m_extensionIndex, argc, args, out);
    }
    // Only the scratch result is released here; a value written to the caller's result belongs to
    // the caller.
    if (!result) RValue_Free(&scratch);
    return PendingCode();
}

int32_t Method_InvokeValue(CScriptObject* self, CScriptObject* other, RValue* result, const RValue* value, int argc,
                           RValue* args) {
    if (RValue_GetKind(value) != VALUE_OBJECT || !value->obj || value->obj->m_objectKind != OBJECT_KIND_METHOD)
        return METHOD_NOT_CALLABLE;
    auto* m = static_cast<CScriptMethod*>(value->obj);
    // A bound method runs with its bound object as self and the calling self as other; the other
    // passed in is dropped.
    if (RValue_GetKind(&m->m_boundSelf) == VALUE_OBJECT && m->m_boundSelf.obj)
        return Method_Invoke(m->m_boundSelf.obj, self, result, m, argc, args);
    return Method_Invoke(self, other, result, m, argc, args);
}

int32_t Method_InvokeValueSelf(CScriptObject* self, RValue* result, const RValue* value, int argc, RValue* args) {
    return Method_InvokeValue(self, self, result, value, argc, args);
}

namespace {

// Runs member `id` (0 getter, 1 setter) of an accessor property.
void CallAccessor(CScriptObject* self, RValue* out, const RValue* accessor, int32_t id, RValue* argument) {
    if (!Value_IsAccessorProperty(accessor)) return;
    RValue* member = accessor->obj->GetOrCreateMember(id);
    // An accessor without this member reads as undefined, while a member that is set but is no
    // method leaves out unchanged.
    if (!member || RValue_GetKind(member) == VALUE_UNSET) {
        if (out) out->kind = VALUE_UNDEFINED;
        return;
    }
    if (RValue_GetKind(member) != VALUE_OBJECT || !member->obj || member->obj->m_objectKind != OBJECT_KIND_METHOD)
        return;
    auto* f = static_cast<CScriptMethod*>(member->obj);
    RValue temporary = RValue_MakeUndefined();
    RValue* target = out ? out : &temporary;
    // A getter passes no argument and a setter one, so a builtin registered as taking two is
    // refused with an error in either role.
    const int argc = argument ? 1 : 0;
    auto* selfInstance = reinterpret_cast<CInstance*>(self);
    if (!f->m_scriptEntry) {
        if (f->m_builtin && Method_BuiltinArgumentsFit(f->m_name, f->m_builtinArgumentCount, argc)) {
            GCOwnerScope owner(self);
            f->m_builtin(*target, selfInstance, selfInstance, argc, argument);
        }
    } else {
        CScriptObject* locals = CreateLocals(f);
        GCOwnerScope owner(self);
        const int32_t flags = g_ObjectModelHooks.runScript(f->m_scriptEntry, self, self, target, locals, argc, argument);
        // Only bit 2 keeps the struct here; a result of 1, which keeps it in Method_Invoke,
        // releases it.
        ReleaseLocals(locals, flags, 2);
    }
    // Holds a value only when out was null, as for every setter call; otherwise it is still
    // undefined.
    RValue_Free(&temporary);
}

}  // namespace

void Accessor_CallGetter(CScriptObject* self, RValue* out, const RValue* accessor) {
    CallAccessor(self, out, accessor, 0, nullptr);
}

void Accessor_CallSetter(CScriptObject* self, const RValue* value, const RValue* accessor) {
    RValue argument = *value;  // read only by the setter; the caller keeps ownership
    CallAccessor(self, nullptr, accessor, 1, &argument);
}

// The count is stored twice: the field decides whether a call has enough arguments, and the
// "length" member is what scripts see. Changing "length" later does not alter the check.
CScriptMethod* Method_CreateBuiltin(BuiltinFunction fn, int32_t argumentCount) {
    auto* m = new CScriptMethod();
    if (!m) return nullptr;
    if (m->m_prototype) GC_WriteBarrier(m, m->m_prototype);
    m->m_flags |= OBJFLAG_EXTENSIBLE;
    m->m_className = "Function";
    Struct_SetHooks(m);
    m->m_hasInstance = Function_HasInstance;
    m->m_builtin = fn;
    m->m_builtinArgumentCount = argumentCount;
    // Registers the name on first use and caches its id, which DeclaredArgumentCount then uses
    // without a lookup.
    if (g_VariableIdLength < 0) g_VariableIdLength = g_CoreServices.findOrAddVariableId("length");
    if (g_VariableIdLength >= 0) m->SetMemberIntById(g_VariableIdLength, argumentCount, 0);
    return m;
}

CScriptMethod* Method_Create() {
    auto* m = new CScriptMethod();
    if (!m) return nullptr;
    m->m_className = "[[Method]]";
    GC_AddRoot(m);
    return m;
}

int Function_HasInstance(CScriptMethod* method, const RValue* value) {
    if (RValue_GetKind(value) != VALUE_OBJECT || !value->obj) return 0;
    RValue** slot = method->m_members ? method->m_members->Find(0) : nullptr;
    if (!slot || RValue_GetKind(*slot) != VALUE_OBJECT || !(*slot)->obj) return 2;
    CScriptObject* target = (*slot)->obj;
    // The walk starts at the value's prototype, so an object is not an instance of itself merely
    // by being the target.
    PrototypeChainWalk chain(value->obj->m_prototype);
    for (CScriptObject* q = chain.Next(); q; q = chain.Next())
        if (q == target) return 1;
    return 0;
}
