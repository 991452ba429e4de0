// Helpers shared by the array builtins: optional arguments, the array
// argument tests, new result arrays and owner-token switching.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class CInstance;

namespace array_args {

// Argument i, or undefined when fewer were passed.
const RValue* At(int argc, const RValue* args, int i);
// Exactly an array with a record.
inline bool IsArray(const RValue* v) { return v->kind == VALUE_ARRAY && v->arr; }
// Argument i of kind array (raises "%s :: argument %d is not an array"
// otherwise); its record, null when it has none or it is not an array.
ValueArray* ReadArrayKind(int argc, const RValue* args, int i);
// ZBGetArray with the immutability check; null when absent or refused.
ValueArray* ReadWritableArray(int argc, const RValue* args, int i);
// A real argument, or def when it was not passed.
double RealOr(int argc, const RValue* args, int i, double def);
// Makes result a new empty array stamped with the current owner token.
ValueArray* NewResultArray(RValue& result);
// Counted copy of element i of a (undefined outside the live elements).
RValue ElementCopy(const ValueArray* a, int64_t i);
// False, after the script error "%s :: argument %d asks for %lld elements,
// more than the %lld one call may make", when n elements would take more
// than MEMORY_MAX_SCRIPT_REQUEST; nothing is allocated then.
bool LengthAllowed(int64_t n, int argIndex);

// Sets the current owner token for the lifetime of the scope.
class OwnerTokenScope {
public:
    explicit OwnerTokenScope(int64_t token) : m_saved(g_CurrentArrayOwner) { g_CurrentArrayOwner = token; }
    ~OwnerTokenScope() { g_CurrentArrayOwner = m_saved; }
    OwnerTokenScope(const OwnerTokenScope&) = delete;
    OwnerTokenScope& operator=(const OwnerTokenScope&) = delete;

private:
    int64_t m_saved;
};

using ::HeldValue;

}  // namespace array_args
