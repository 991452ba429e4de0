// Text form of a value, as printed by the string reader and the debug
// output builtins.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/ScriptObject.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/VMServices.h"

namespace {

// Arrays and structs being printed (cycle guard).
struct FormatState {
    std::vector<const void*> open;
    int quoteDepth = 0;
};

void AppendF(std::string& out, const char* fmt, ...) VORREL_PRINTF(2, 3);
void AppendF(std::string& out, const char* fmt, ...) {
    char buffer[128];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    va_end(ap);
    if (n > 0) out.append(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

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
    if ((tag >> 24) == REFFAMILY_ASSET && index >= 0) {
        const char* name = g_VMServices.assetGetName(index, static_cast<int32_t>(tag & 0xFFFFFF));
        if (name && std::string_view(name) != "<undefined>") {
            out.append("ref ").append(typeName).append(" ").append(name);
            return;
        }
    }
    AppendF(out, "ref %s %d", typeName, index);
}

bool Enter(FormatState& st, const void* p) {
    if (std::find(st.open.begin(), st.open.end(), p) != st.open.end()) return false;
    st.open.push_back(p);
    return true;
}

void Leave(FormatState& st, const void* p) {
    auto it = std::find(st.open.begin(), st.open.end(), p);
    if (it != st.open.end()) st.open.erase(it);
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
        if (!a || !Enter(st, a)) {
            out.append("\"Warning: recursive array found\"");
            break;
        }
        out.append("[ ");
        ++st.quoteDepth;
        for (int32_t i = 0; i < a->length; ++i) {
            if (i > 0) out.push_back(',');
            Format(out, &a->values[i], st);
        }
        --st.quoteDepth;
        out.append(" ]");
        Leave(st, a);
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
    case VALUE_OBJECT:
        // A struct prints through its toString method once method calls are
        // available; without one it is the empty text.
        if (!v->obj) out.append("null");
        break;
    case VALUE_REF: FormatRef(out, v); break;
    case VALUE_UNSET: Error_Raise("STRING argument is unset"); break;
    default: break;
    }
}

}  // namespace

void RValue_FormatText(std::string& out, const RValue* value) {
    FormatState st;
    Format(out, value, st);
}
