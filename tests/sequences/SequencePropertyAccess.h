// Calls the sequence tests share: a builtin by name, and a property of a
// sequence struct read or written through its accessor, as scripts do.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/Properties.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "sequences/SequenceObject.h"
#include "vm/Function.h"
#include "vm/Values.h"
#include "vm/interpreter/ValueAccess.h"

namespace seqtest {

// Drives script-facing code from C++ the way a running script would. A builtin is looked up by
// name in the function table and run under a scope that marks it as current, while properties go
// through the accessor stored on the object's prototype. A name that is not found fails the test
// instead of being called through, and results are handed back as plain values for the caller to
// free where they hold strings or arrays.
inline RValue Call(const char* name, std::vector<RValue> args) {
    RValue result = RValue_MakeUndefined();
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    if (index < 0) return result;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    CurrentBuiltinScope scope(entry);
    entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    return result;
}

// With no index the whole-value marker goes to the accessor, so an array property answers with its
// full list; a missing accessor leaves the result undefined.
inline RValue Get(CScriptObject* obj, const char* name, int32_t index = ARRAY_INDEX_WHOLE_VALUE) {
    RValue out = RValue_MakeUndefined();
    RValue* accessor = obj->m_prototype->FindMember(name);
    EXPECT_NE(accessor, nullptr) << name;
    if (accessor) Property_Get(&out, accessor->obj, reinterpret_cast<CInstance*>(obj), index);
    return out;
}

inline void Set(CScriptObject* obj, const char* name, RValue value, int32_t index = ARRAY_INDEX_WHOLE_VALUE) {
    RValue* accessor = obj->m_prototype->FindMember(name);
    ASSERT_NE(accessor, nullptr) << name;
    Property_Set(accessor->obj, &value, reinterpret_cast<CInstance*>(obj), index);
}

inline RValue Obj(CScriptObject* o) { return Sequence_ObjectValue(o); }

}  // namespace seqtest
