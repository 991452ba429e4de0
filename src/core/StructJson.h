// JSON object trees of structs (json-c): each member under its name, the
// member values converted one by one.
#pragma once

struct json_object;
class CScriptObject;
struct RValue;

// A new JSON object of a struct's members (own members; for accessor and
// engine objects also the members of their prototypes). The caller owns it
// (json_object_put).
json_object* Json_FromStruct(CScriptObject* obj);

// The value conversion used for members until the file layer installs its
// own (ObjectModelHooks::jsonFromValue): numbers, texts, bools, undefined,
// arrays and structs as their JSON forms, anything else null; a struct or
// array met again inside itself becomes null.
json_object* Json_FromValueBasic(const RValue* value);
