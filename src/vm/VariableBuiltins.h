// Variables, struct members and statics reached by name or variable id at
// run time: the variable_global, variable_instance, variable_struct and
// struct builtins, variable_get_hash, struct_foreach, static_get and
// static_set.
#pragma once

#include <cstdint>

class CInstance;
class CScriptObject;
struct RValue;

// True when the object (or, for a struct, its prototype chain) holds the
// named variable with a value that is not unset.
bool Variable_Instance_Exists(CScriptObject* obj, const char* name);
bool Variable_Instance_ExistsById(CScriptObject* obj, int32_t id);

void F_VariableGlobalExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableGlobalGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableGlobalSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructSetPre(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructSetPost(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructRemove(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructNamesCount(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableStructGetNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_VariableGetHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructExistsFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructGetFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructSetFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructRemoveFromHash(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StructForeach(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StaticGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_StaticSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
