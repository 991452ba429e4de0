// JSON object trees of structs (json-c): each member under its name, the
// member values converted one by one through ObjectModelHooks::jsonFromValue.
// The set of containers being converted (the cycle guard) and the nesting
// cap are shared by every converter of values to JSON.
#pragma once

#include <cstddef>

struct json_object;
class CScriptObject;
struct RValue;

// Containers (structs, arrays, ds maps and lists) nested deeper than this are
// not converted: the converter notes it (Json_NestingExceeded) and writes
// null, so a deep chain can never exhaust the stack.
constexpr size_t JSON_MAX_NESTING = 256;

// True when the container is being converted further up, or when one more
// level would pass JSON_MAX_NESTING (which is then noted).
bool Json_ContainerOpen(const void* container);
void Json_ContainerEnter(const void* container);
void Json_ContainerLeave();
// Enter for the lifetime of the scope: also left when a script error from a
// filter or accessor passes through.
class JsonContainerScope {
public:
    explicit JsonContainerScope(const void* container) { Json_ContainerEnter(container); }
    ~JsonContainerScope() { Json_ContainerLeave(); }
    JsonContainerScope(const JsonContainerScope&) = delete;
    JsonContainerScope& operator=(const JsonContainerScope&) = delete;
};
// A tree being built, put when the scope ends unless released: a script
// error from a filter half-way through does not leak what was made.
class JsonTreeHold {
public:
    explicit JsonTreeHold(json_object* tree) : m_tree(tree) {}
    ~JsonTreeHold();
    json_object* Get() const { return m_tree; }
    json_object* Release() {
        json_object* t = m_tree;
        m_tree = nullptr;
        return t;
    }
    JsonTreeHold(const JsonTreeHold&) = delete;
    JsonTreeHold& operator=(const JsonTreeHold&) = delete;

private:
    json_object* m_tree;
};
// Whether a conversion met the nesting cap since the last reset.
bool Json_NestingExceeded();
void Json_ResetNestingExceeded();

// The members a struct's JSON form holds, in order: its own, and for
// accessor and engine objects those of their prototypes whose names it does
// not have; accessor members give their computed value. The struct is an
// open container (Json_ContainerEnter) during the walk.
using JsonMemberVisit = void (*)(void* user, const char* name, const RValue* value);
void Json_ForEachStructMember(CScriptObject* obj, JsonMemberVisit visit, void* user);

// A new JSON object of a struct's members (Json_ForEachStructMember, each
// value through ObjectModelHooks::jsonFromValue). The caller owns it
// (json_object_put).
json_object* Json_FromStruct(CScriptObject* obj);

// The value conversion used for members until the file layer installs its
// own (ObjectModelHooks::jsonFromValue): numbers, texts, bools, undefined,
// arrays and structs as their JSON forms, anything else null; a struct or
// array met again inside itself becomes null. `key` is the member name or
// element index (unused here).
json_object* Json_FromValueBasic(const char* key, const RValue* value);
