#include "overlay/OverlayConsole.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/CoreServices.h"
#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "gamedata/CodeChunks.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "vm/Function.h"
#include "vm/NumberParse.h"
#include "vm/RefTypes.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/Interpreter.h"

namespace {

std::mutex g_logLock;
std::string g_log;
// Where the next trim walks from: a walk that found no break beyond its cut
// leaves the text it read behind (a later cut only lies further on), so a
// long line appended piece by piece is not read again for every piece.
size_t g_logResume = 0;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Drops the log's oldest text up to the end of the first line break that
// ends beyond `cut` (a CR LF or LF CR pair is one break); nothing when no
// break ends there yet.
void TrimLog(size_t cut) {
    const size_t n = g_log.size();
    for (size_t i = std::min(g_logResume, n); i < n; ++i) {
        const char c = g_log[i];
        if (c != '\r' && c != '\n') continue;
        size_t end = i + 1;
        if (end < n && (g_log[end] == '\r' || g_log[end] == '\n') && g_log[end] != c) ++end;
        if (end > cut) {
            g_log.erase(0, end);
            g_logResume = 0;
            return;
        }
        i = end - 1;
    }
    // Every break read ends at or before this cut (a break at the very end
    // always ends beyond it), so none of them can end beyond a later one.
    g_logResume = n;
}

RValue StructValue(CScriptObject* object) {
    RValue v = RValue_MakeUndefined();
    if (!object) return v;
    v.obj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// The argument a token stands for.
RValue Argument(const char* token, CScriptObject* global) {
    RValue v = RValue_MakeUndefined();
    const size_t length = std::strlen(token);
    double d = 0;
    if (token[0] == '"') {
        const std::string inner(token + 1, length >= 2 && token[length - 1] == '"' ? length - 2 : length - 1);
        RValue_SetString(&v, inner.c_str());
    } else if (std::strcmp(token, "global") == 0) {
        v = StructValue(global);
    } else if (Asset_MakeRef(token, &v)) {
    } else if (std::strcmp(token, "true") == 0 || std::strcmp(token, "false") == 0) {
        v = RValue_MakeBool(token[0] == 't');
    } else if (String_ToReal(token, &d)) {
        v = RValue_MakeReal(d);
    } else {
        RValue_SetString(&v, token);
    }
    return v;
}

// A member's text when it is a string, else empty.
std::string StringMember(CScriptObject* object, const char* name) {
    const RValue* m = object ? object->FindMember(name) : nullptr;
    if (!m || RValue_GetKind(m) != VALUE_STRING) return {};
    std::string text;
    RValue_FormatText(text, m);
    return text;
}

// "ERROR : " with the exception's message and then its stack trace, a line each.
std::string ExceptionText(const RValue* value) {
    CScriptObject* e = RValue_GetKind(value) == VALUE_OBJECT ? value->obj : nullptr;
    std::string text = "ERROR : " + StringMember(e, "message") + "\n";
    const RValue* trace = e ? e->FindMember("stacktrace") : nullptr;
    const ValueArray* lines = trace && RValue_GetKind(trace) == VALUE_ARRAY ? trace->arr : nullptr;
    for (int32_t i = 0; lines && i < lines->length; ++i) {
        const RValue* element = &lines->values[i];
        if (RValue_GetKind(element) == VALUE_STRING) {
            std::string line;
            RValue_FormatText(line, element);
            text += line;
        }
        text += "\n";
    }
    return text;
}

// Prints the value of a builtin variable of that exact name; false when
// there is none. Per-instance builtins have no value on the global struct:
// they read undefined there.
bool PrintBuiltinVariable(const char* name, CScriptObject* global) {
    const int32_t id = Variable_BuiltIn_Find(name);
    if (id < 0) return false;
    RValue value = RValue_MakeUndefined();
    if (id >= g_BuiltinVariableInstanceMark && global)
        Variable_BuiltIn_Get(reinterpret_cast<CInstance*>(global), id, 0, &value);
    std::string text;
    RValue_FormatText(text, &value);
    Core_DebugPrintf("%s\n", text.c_str());
    RValue_Free(&value);
    return true;
}

// Names that begin with the word first, then shorter names, then bytewise.
struct CandidateOrder {
    const char* word;
    size_t length;
    bool operator()(const char* a, const char* b) const {
        const bool pa = std::strncmp(a, word, length) == 0, pb = std::strncmp(b, word, length) == 0;
        if (pa != pb) return pa;
        const size_t la = std::strlen(a), lb = std::strlen(b);
        if (la != lb) return la < lb;
        return std::memcmp(a, b, la) < 0;
    }
};

}  // namespace

void OverlayConsole_AppendLog(const char* text) {
    if (!text) return;
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log += text;
    if (g_log.size() > OVERLAY_CONSOLE_LOG_LIMIT) TrimLog(g_log.size() - OVERLAY_CONSOLE_LOG_LIMIT);
}

std::string OverlayConsole_Text() {
    std::lock_guard<std::mutex> lock(g_logLock);
    return g_log;
}

void OverlayConsole_DrawLog() {
    std::lock_guard<std::mutex> lock(g_logLock);
    ImGui::TextUnformatted(g_log.data(), g_log.data() + g_log.size());
}

void OverlayConsole_ClearLog() {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.clear();
    g_logResume = 0;
}

void OverlayConsole_InstallLogHook() { g_DebugOutputSinks.callback = OverlayConsole_AppendLog; }

void OverlayConsole_Tokenize(char* line, std::vector<char*>& tokens) {
    tokens.clear();
    if (!line) return;
    char* p = line;
    while (*p) {
        while (*p && IsSpace(*p)) ++p;
        if (!*p) break;
        char* start = p;
        bool quoted = false;
        while (*p && (quoted || !IsSpace(*p))) {
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        tokens.push_back(start);
        if (*p) *p++ = 0;
    }
}

void OverlayConsole_Execute(const std::vector<char*>& tokens) {
    if (tokens.empty()) return;
    const char* name = tokens[0];
    CScriptObject* global = VM_GlobalStruct();
    int32_t index = -1;
    if (!Function_Find(name, &index)) index = Script_FindPrefixed(name);
    if (index < 0) {
        if (!PrintBuiltinVariable(name, global)) Core_DebugPrintf("ERROR : unknown command \"%s\"\n", name);
        return;
    }
    std::vector<RValue> args(tokens.size());
    args[0] = RValue_MakeReal(index);
    for (size_t k = 1; k < tokens.size(); ++k) args[k] = Argument(tokens[k], global);
    RValue result = RValue_MakeUndefined();
    auto* self = reinterpret_cast<CInstance*>(global);
    std::string text;
    try {
        VMNativeCatchScope guard;
        Function_CallBuiltin(F_ScriptExecute, nullptr, result, self, self, int32_t(args.size()), args.data());
        RValue_FormatText(text, &result);
    } catch (const ScriptThrow& thrown) {
        text = ExceptionText(thrown.Value());
    } catch (...) {
        text = "ERROR : unhandled exception";
    }
    Core_DebugPrintf("%s\n", text.c_str());
    RValue_Free(&result);
    for (RValue& a : args) RValue_Free(&a);
}

bool OverlayConsole_RunLine(const char* line) {
    std::string copy = line ? line : "";
    std::vector<char*> tokens;
    OverlayConsole_Tokenize(copy.data(), tokens);
    if (tokens.empty()) return false;
    Core_DebugPrintf(">%s\n", line);
    OverlayConsole_Execute(tokens);
    return true;
}

void OverlayConsole_FindCandidates(const char* word, std::vector<const char*>& out) {
    out.clear();
    if (!word) return;
    auto contains = [word](const char* name) { return name && std::strstr(name, word) != nullptr; };
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        const char* n = g_BuiltinFunctions[i].name;
        if (n && n[0] != '@' && (n[0] == 0 || n[1] != '@') && contains(n)) out.push_back(n);
    }
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        if (contains(g_BuiltinVariables[i].name)) out.push_back(g_BuiltinVariables[i].name);
    for (int32_t i = 0; i < g_ObjectCount; ++i) {
        if (!Object_Exists(i)) continue;
        if (const char* n = Object_GetName(i); contains(n)) out.push_back(n);
    }
    for (const char* s : g_GameCode.strings) {
        if (!contains(s) || std::strpbrk(s, " \r\n@")) continue;
        if (std::find_if(out.begin(), out.end(), [s](const char* c) { return std::strcmp(c, s) == 0; }) == out.end())
            out.push_back(s);
    }
    std::stable_sort(out.begin(), out.end(), CandidateOrder{word, std::strlen(word)});
}
