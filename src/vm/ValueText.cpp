// Text form of a value, as printed by the string reader and the debug
// output builtins.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/MethodCall.h"
#include "core/ScriptObject.h"
#include "core/ValueConvert.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/ScriptTable.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Arrays and structs being printed, across nested prints (a struct's
// toString may print values again); main thread only.
std::vector<const void*>& Printing() {
    // Kept sorted by address for the binary searches in PrintingScope. It is shared rather than
    // part of FormatState because a nested RValue_FormatText starts with a fresh state and must
    // still see the values open outside it.
    static std::vector<const void*> open;
    return open;
}

struct FormatState {
    // Number of arrays around the current value. Strings get quotes only when it is above 0, so a
    // text printed on its own stays bare.
    int quoteDepth = 0;
};

// Marks a value as being printed for the lifetime of the scope; `entered`
// is false when it was already being printed (a cycle).
class PrintingScope {
public:
    explicit PrintingScope(const void* p) : m_p(p) {
        auto& open = Printing();
        auto at = std::lower_bound(open.begin(), open.end(), p);
        entered = at == open.end() || *at != p;
        if (entered) open.insert(at, p);
    }
    ~PrintingScope() {
        // The entry belongs to the outer scope that added it, so a scope that found a cycle must
        // leave it in place.
        if (!entered) return;
        auto& open = Printing();
        // Searches again because nested scopes insert and erase in the meantime, which invalidates
        // any position kept from the constructor.
        auto at = std::lower_bound(open.begin(), open.end(), m_p);
        if (at == open.end() || *at != m_p) {
            Debug_Printf("This should not happen\n");
            return;
        }
        open.erase(at);
    }
    PrintingScope(const PrintingScope&) = delete;
    PrintingScope& operator=(const PrintingScope&) = delete;
    bool entered = false;

private:
    const void* m_p;
};

void AppendF(std::string& out, const char* fmt, ...) VORREL_PRINTF(2, 3);
void AppendF(std::string& out, const char* fmt, ...) {
    // Most texts fit the stack buffer; a longer one (1e300 printed with
    // "%.2f" has 303 characters) is formatted again at its full length.
    char buffer[128];
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf uses up ap, so the copy for a second pass has to be taken before it.
    va_copy(again, ap);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    if (n > 0 && size_t(n) < sizeof buffer) {
        out.append(buffer, size_t(n));
    } else if (n > 0) {
        const size_t at = out.size();
        // One byte more than the text, because vsnprintf also writes a NUL; the second resize
        // drops it again.
        out.resize(at + size_t(n) + 1);
        std::vsnprintf(out.data() + at, size_t(n) + 1, fmt, again);
        out.resize(at + size_t(n));
    }
    va_end(again);
}

// Whole numbers within the int64 range print without a fraction: 3.0 gives "3", while 2.5 gives
// "2.50". The range is tested before the cast because casting a double that does not fit is
// undefined; the upper bound is exclusive since 2^63 itself does not fit. Larger whole numbers
// take the "%.2f" path.
void FormatNumber(std::string& out, double d) {
    if (std::isnan(d)) {
        out.append("NaN");
    } else if (std::isinf(d)) {
        out.append(d < 0 ? "-inf" : "inf");
    } else if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
               static_cast<double>(static_cast<int64_t>(d)) == d) {
        AppendF(out, "%" PRId64, static_cast<int64_t>(d));
    } else {
        AppendF(out, "%.2f", d);
    }
}

void FormatRef(std::string& out, const RValue* v) {
    const uint32_t tag = Ref_Tag(v);
    const int32_t index = Ref_Index(v);
    const char* typeName = RefType_GetName(tag);
    // The top byte of the tag selects the family and the low 24 bits are handed to the name hook.
    // A negative index, another family or a missing name falls through to the numeric form.
    if ((tag >> 24) == REFFAMILY_ASSET && index >= 0) {
        const char* name = g_VMGameDataHooks.assetGetName(index, static_cast<int32_t>(tag & 0xFFFFFF));
        if (name && std::string_view(name) != "<undefined>") {
            out.append("ref ").append(typeName).append(" ").append(name);
            return;
        }
    }
    AppendF(out, "ref %s %d", typeName, index);
}

void Format(std::string& out, const RValue* v, FormatState& st);

// Calls a method object without arguments on `on`.
void CallMethod(CScriptMethod* method, CScriptObject* on, RValue* result) {
    auto* self = reinterpret_cast<CInstance*>(on);
    // The first form that is set wins: builtin, native, then script. When none is set, or a
    // builtin does not accept zero arguments, *result stays as the caller prepared it.
    if (method->m_builtin) {
        if (Method_BuiltinArgumentsFit(method->m_name, method->m_builtinArgumentCount, 0))
            method->m_builtin(*result, self, self, 0, nullptr);
    } else if (method->m_native) {
        method->m_native(self, self, result, 0, nullptr);
    } else if (method->m_scriptEntry && method->m_scriptEntry->codeBlock) {
        VM_Exec(method->m_scriptEntry->codeBlock, self, self, result, nullptr, 0, nullptr, 1);
    }
}

// A struct prints as what its toString method gives.
void FormatStruct(std::string& out, CScriptObject* obj) {
    const int32_t id = Variable_FindId("toString");
    if (id < 0) return;
    RValue member = RValue_MakeUnset();
    // The lookup follows the prototype chain, so an inherited toString works as well. Without one,
    // nothing is printed.
    Variable_Instance_Get(obj, id, ARRAY_INDEX_WHOLE_VALUE, &member, false);
    if (CScriptMethod* method = Value_ConversionMethod(&member)) {
        const RValue& bound = method->m_boundSelf;
        // A method bound to a struct runs on that struct. An unbound one, or one bound to an
        // instance, runs on the struct being printed.
        CScriptObject* on = (RValue_GetKind(&bound) == VALUE_OBJECT && bound.obj &&
                             bound.obj->m_objectKind != OBJECT_KIND_INSTANCE)
                                ? bound.obj
                                : obj;
        RValue result = RValue_MakeUndefined();
        CallMethod(method, on, &result);
        // Results of other kinds add nothing. The text is appended before RValue_Free releases the
        // string.
        if (RValue_GetKind(&result) == VALUE_STRING) out.append(RValue_GetStringText(&result));
        RValue_Free(&result);
    }
    RValue_Free(&member);
}

void Format(std::string& out, const RValue* v, FormatState& st) {
    switch (RValue_GetKind(v)) {
    case VALUE_REAL: FormatNumber(out, v->real); break;
    case VALUE_STRING:
        if (st.quoteDepth > 0) out.push_back('"');
        out.append(RValue_GetStringText(v));
        if (st.quoteDepth > 0) out.push_back('"');
        break;
    case VALUE_ARRAY: {
        const ValueArray* a = v->arr;
        // Lives until the end of this case, so the array counts as open while its elements print.
        // An array that appears twice side by side prints twice; only one inside itself gives the
        // warning.
        PrintingScope printing(a);
        if (!a || !printing.entered) {
            out.append("\"Warning: recursive array found\"");
            break;
        }
        out.append("[ ");
        ++st.quoteDepth;
        for (int32_t i = 0; i < a->length; ++i) {
            if (i > 0) out.push_back(',');
            RValue element;
            // Reads through RValue_GetProperty so that an element holding an accessor prints what
            // its getter returns.
            RValue_GetProperty(&element, &a->values[i], nullptr, i);
            Format(out, &element, st);
            RValue_Free(&element);
        }
        --st.quoteDepth;
        out.append(" ]");
        break;
    }
    case VALUE_PTR:
        if (!v->ptr) out.append("null");
        else AppendF(out, "%p", v->ptr);
        break;
    case VALUE_UNDEFINED: out.append("undefined"); break;
    case VALUE_INT32: AppendF(out, "%d", v->v32); break;
    case VALUE_INT64: AppendF(out, "%" PRId64, v->v64); break;
    case VALUE_BOOL: out.append(v->real != 0.0 ? "1" : "0"); break;
    case VALUE_OBJECT: {
        if (!v->obj) {
            out.append("null");
            break;
        }
        PrintingScope printing(v->obj);
        if (!printing.entered) {
            out.append("\"Warning: recursive struct found\"");
            break;
        }
        const int savedDepth = st.quoteDepth;
        st.quoteDepth = 0;
        // The struct's text goes in without quotes, even inside an array whose strings have them.
        FormatStruct(out, v->obj);
        st.quoteDepth = savedDepth;
        break;
    }
    case VALUE_REF: FormatRef(out, v); break;
    // Reports the error and appends nothing for the value.
    case VALUE_UNSET: Error_Raise("STRING argument is unset"); break;
    default: break;
    }
}

}  // namespace

void RValue_FormatText(std::string& out, const RValue* value) {
    FormatState st;
    Format(out, value, st);
}
