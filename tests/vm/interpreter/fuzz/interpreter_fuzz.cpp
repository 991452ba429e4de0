// Random bytes as a code block: the linker must refuse or accept them without
// harm, and what it accepts must run without memory errors. Runs stop after
// a bounded number of branches (the message pump hook ends them).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ScriptObject.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/VMInit.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Linker.h"

namespace {
struct StopRun {};
int g_pumps = 0;
void Pump() {
    if (++g_pumps > 4) throw StopRun{};
}
const char* const kStrings[] = {"a", "12", "true"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Thread_SetMainMarker();
    g_ErrorState.suppressed = true;
    static bool tablesReady = false;
    if (!tablesReady) {
        tablesReady = true;
        VM_Init();
        // 17 builtin variables and 4 user variables, as ids for random code.
        Variable_BuiltIn_Add("argument", nullptr, nullptr);
        for (int i = 0; i < 16; ++i) Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), nullptr, nullptr);
        Variable_InitTables(0, 4);
        for (const char* name : {"a", "b", "c", "d"}) Variable_FindOrAddId(name);
    }
    g_VMHooks.messagePump = Pump;
    g_CodeTables.strings = kStrings;
    g_CodeTables.stringCount = 3;
    std::vector<uint8_t> code(data, data + (size & ~size_t{3}));
    CCodeBlock block;
    block.m_notListed = true;
    block.m_name = "fuzz";
    block.m_localsCount = 2;
    block.m_body = new CBytecodeBody();
    block.m_body->bytecode = code.data();
    block.m_body->length = static_cast<int32_t>(code.size());
    g_pumps = 0;
    RValue result = RValue_MakeUndefined();
    try {
        VM_Exec(&block, nullptr, nullptr, &result, nullptr, 0, nullptr);
    } catch (const StopRun&) {
    }
    RValue_Free(&result);
    delete block.m_body;
    block.m_body = nullptr;
    VM_LinkCache_Clear();
    return 0;
}
