#include "vm/ScriptExceptions.h"

#include <string>

#include "core/ScriptObject.h"
#include "core/ValueConvert.h"
#include "vm/Error.h"

namespace {
int32_t g_tryDepth = 0;

// The text a thrown value is reported with: an Error object's "message",
// else the value's text.
std::string ThrownText(const RValue* value) {
    if (RValue_GetKind(value) == VALUE_OBJECT && value->obj) {
        if (const RValue* m = value->obj->FindMember("message"); m && RValue_GetKind(m) == VALUE_STRING)
            return RValue_GetStringText(m);
    }
    RValue text = RValue_MakeUndefined();
    std::string out;
    if (Value_ToString(&text, value) == CONVERT_DONE) out = RValue_GetStringText(&text);
    RValue_Free(&text);
    return out;
}
}  // namespace

void Exception_Throw(const RValue* value) {
    const std::string text = ThrownText(value);
    Error_Raise("%s", text.c_str());
}

bool Exception_Pending() { return false; }
void Exception_TryHook(int32_t, int32_t) { ++g_tryDepth; }
void Exception_TryUnhook() {
    if (g_tryDepth > 0) --g_tryDepth;
}
void Exception_FinishCatch() {}
void Exception_FinishFinally() {}
int32_t Exception_TryDepth() { return g_tryDepth; }
