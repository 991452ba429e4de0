// typeof, instanceof and is_instanceof: the names of value and object types;
// weak_ref_create, weak_ref_alive and weak_ref_any_alive: weak references
// for scripts.
#pragma once

class CInstance;
struct RValue;

// typeof, instanceof, is_instanceof (in that order).
void TypeName_RegisterBuiltins();
// weak_ref_create, weak_ref_alive, weak_ref_any_alive (in that order).
void WeakRef_RegisterBuiltins();

void F_TypeOfValue(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceOfName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_IsInstanceOf(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WeakRefAlive(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_WeakRefAnyAlive(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
