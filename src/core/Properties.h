// The property layer of script structs: the hooks of ordinary structs, named
// property reads, writes, definitions and deletions along the prototype
// chain, the shared root prototype, native classes and the text form of a
// struct.
#pragma once

#include <cstdint>

#include "core/RValue.h"
#include "core/ScriptObject.h"

// out becomes kind object holding a new struct (root prototype, struct
// hooks). out's old contents are not released.
void Struct_CreateValue(RValue* out);
// A new root prototype (kind 29, class "struct", member "toString").
CScriptObject* Struct_CreateRootPrototype();
// The runtime's root prototype, made on first need.
CScriptObject* Struct_RootPrototype();
// Shared prototypes whose game ended (null entries are skipped): each is
// unpinned and becomes an ordinary struct, which the collector frees once
// nothing refers to it any more. Shared prototypes are otherwise never freed.
// The references to and from them go through the write barrier again, as
// for any object that turns collectable (one walk of the object table).
void Struct_ReleasePrototypes(CScriptObject* const* protos, int32_t count);
// Game end: the root and plain-struct prototypes of the game are released
// as above and forgotten (the next need or load makes new ones).
void Struct_ReleaseRootPrototypes();
// Variable ids cached when the root prototype is made.
extern int32_t g_VariableIdToString;
extern int32_t g_VariableIdLength;

// Makes a freshly created object a plain struct: class "Object", the struct
// hooks, prototype = the shared plain-struct prototype "___struct___".
void Struct_InitPlain(CScriptObject* obj);
// *out becomes kind object holding a new plain struct of class
// "___struct___" (the information structs builtins hand out); out's old
// contents are not released. Null, with *out undefined, when memory runs out.
CScriptObject* Struct_CreatePlainValue(RValue* out);
// Members of such a struct by name, with the default flags; the value given
// to Struct_PutValue is released.
void Struct_PutValue(CScriptObject* obj, const char* name, RValue value);
void Struct_PutReal(CScriptObject* obj, const char* name, double value);
void Struct_PutInt(CScriptObject* obj, const char* name, int32_t value);
void Struct_PutBool(CScriptObject* obj, const char* name, bool value);
void Struct_PutText(CScriptObject* obj, const char* name, const char* text);
CScriptObject* Struct_PlainPrototype();

// Gives an object the three struct hooks.
void Struct_SetHooks(CScriptObject* obj);
// Gives the object the get-own-property hook of structs only (shared
// prototypes: their lookups go through the property layer).
void Struct_SetGetOwnHook(CScriptObject* obj);

void Struct_GetOwnProperty(CScriptObject* obj, RValue* out, const char* name);
RValue* Struct_DeleteProperty(CScriptObject* obj, RValue* out, const char* name, bool strict);
// 1 done; 0 refused, or 2 refused with the throw flag set.
int32_t Struct_DefineOwnProperty(CScriptObject* obj, const char* name, const RValue* descriptor, bool throwOnFail);

void Object_GetNamedProperty(CScriptObject* obj, RValue* out, const char* name);
bool Object_HasNamedProperty(CScriptObject* obj, const char* name);
bool Object_CanPut(CScriptObject* obj, const char* name);
void Object_PutNamedProperty(CScriptObject* obj, const RValue* value, const char* name);
void Object_GetNamedPropertyValue(CScriptObject* obj, RValue* out, const char* name);
// Own property through the hook rule (unset when no object of the chain has
// a get-own hook).
void Object_GetOwnPropertyByRule(CScriptObject* obj, RValue* out, const char* name);

// True for an object of object kind 2 (script accessor property).
bool Value_IsAccessorProperty(const RValue* v);

// One member of a native class: a name with its getter and setter.
struct NativeClassRecord {
    const char* name;
    NativeScriptFunction getter;
    NativeScriptFunction setter;
};
void CScriptObject_InitNativeClass(CScriptObject* obj, CScriptObject** prototypeCache, const char* className,
                                   const char* prototypeClassName, const NativeClassRecord* records, int32_t count);

// The struct text form builtin (self = the struct).
void Struct_ToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

struct StringBuilder {
    char* data = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;
};
// Room for n more bytes (and a NUL) at the write position; null when the
// size would pass 2 GiB or memory runs out (the builder is unchanged).
char* StringBuilder_Reserve(StringBuilder* b, int64_t n);
bool StringBuilder_Append(StringBuilder* b, const char* text, size_t n);
void StringBuilder_Free(StringBuilder* b);
