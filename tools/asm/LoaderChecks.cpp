#include "LoaderChecks.h"

#include <string>
#include <unordered_map>

#include "vm/BuiltinOrder.h"
#include "vm/BuiltinSignatures.h"
#include "vm/FunctionIndex.h"
#include "vm/interpreter/Instruction.h"
#include "vm/interpreter/Linker.h"

namespace vorrel::assembler {

namespace {

// Name -> function index of every name of the builtin order (a name listed
// twice keeps its first place, as when the run seeds the table).
const std::unordered_map<std::string_view, int32_t>& OrderIndex() {
    static const auto* index = [] {
        auto* map = new std::unordered_map<std::string_view, int32_t>();
        int32_t next = 0;
        for (const BuiltinOrderGroup& group : BuiltinOrder_Groups())
            for (const char* name : group.names)
                if (map->emplace(name, next).second) ++next;
        return map;
    }();
    return *index;
}

// The file and source line of an instruction of a block: the line mark at
// its position, else the last one before it; the file of the first entry in
// the block.
AsmError At(const AsmModule& module, uint32_t block, uint32_t position, std::string message) {
    AsmError e;
    e.message = std::move(message);
    for (const AsmCodeEntry& entry : module.entries)
        if (entry.block == block) {
            e.file = entry.file;
            e.line = entry.line;
            break;
        }
    for (const AsmLineMark& mark : module.blocks[block].lines) {
        if (mark.position > position) break;
        e.line = mark.line;
    }
    return e;
}

// "3 arguments", "2 to 4 arguments", "at least 3 arguments".
std::string CountsText(const BuiltinSignature& s) {
    const auto plural = [](int32_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); };
    if (s.maxArguments < 0) return "at least " + plural(s.minArguments);
    if (s.minArguments == s.maxArguments) return plural(s.minArguments);
    return std::to_string(s.minArguments) + " to " + plural(s.maxArguments);
}

// A builtin call passes a count the builtin takes; the message when it does
// not, or "" when it does. A place that is not a call (a function reference
// pushed as a value) passes none.
std::string CallCountFault(const AsmModule& module, const AsmPlace& p, const std::string& name,
                           const BuiltinSignature& s) {
    const std::vector<uint32_t>& words = module.blocks[p.block].words;
    const uint32_t at = p.position / 4;
    if (at >= words.size() || (words[at] >> 24) != VMOP_CALL) return {};
    const int32_t count = static_cast<int32_t>(words[at] & 0xFFFFu);
    if (BuiltinSignature_Takes(s, count)) return {};
    return "builtin '" + name + "' takes " + CountsText(s) + ", called with " + std::to_string(count);
}

}  // namespace

std::vector<AsmError> Asm_CheckAsLoader(const AsmModule& module, const AsmCallables& callables) {
    std::vector<AsmError> errors;
    const auto& order = OrderIndex();
    AsmResolver resolver;
    resolver.variableId = [](std::string_view) -> int32_t { return 0; };
    resolver.functionId = [&](std::string_view name) -> int32_t {
        const int32_t script = callables.scriptIndex ? callables.scriptIndex(name) : -1;
        if (script >= 0) return FUNCTION_INDEX_SCRIPT_BASE + script;
        const int32_t extension = callables.extensionId ? callables.extensionId(name) : -1;
        if (extension >= 0) return FUNCTION_INDEX_EXTENSION_BASE + extension;
        const auto it = order.find(name);
        return it != order.end() ? it->second : -1;
    };
    // Each name's places once: an unknown name is reported at every place, a
    // builtin at each call that passes a count it does not take.
    for (const AsmSymbol& f : module.functions) {
        const int32_t id = resolver.functionId(f.name);
        const BuiltinSignature* s =
            callables.checkArgumentCounts && FunctionIndex_IsBuiltin(id) ? BuiltinSignature_Find(f.name) : nullptr;
        if (id >= 0 && !s) continue;
        for (const AsmPlace& p : f.places) {
            std::string fault = id < 0 ? "unknown function '" + f.name + "': neither a script nor a builtin"
                                       : CallCountFault(module, p, f.name, *s);
            if (!fault.empty()) errors.push_back(At(module, p.block, p.position, std::move(fault)));
        }
    }

    VMCodeLimits limits;
    limits.strings = static_cast<int32_t>(module.strings.size());
    limits.debugStrings = static_cast<int32_t>(module.debugStrings.size());
    limits.builtinVariables = 10000;
    limits.userVariables = INT32_MAX;
    limits.builtinFunctions = static_cast<int32_t>(order.size());
    limits.scripts = callables.scriptCount;
    // Every extension index the resolver gives names a function of the packages.
    limits.extensionExists = [](int32_t) { return true; };
    const auto tryHook = order.find("@@try_hook@@");
    limits.tryHook = tryHook != order.end() ? tryHook->second : -1;

    for (uint32_t b = 0; b < module.blocks.size(); ++b) {
        // Unknown names are reported above; their places keep index 0. The
        // words are in the current instruction set, which old code is
        // upgraded to on load.
        const std::vector<uint8_t> bytes = Asm_LinkBlock(module, b, resolver);
        for (const AsmCodeEntry& e : module.entries) {
            if (e.block != b) continue;
            VMCodeFault fault;
            if (VM_CheckCodeWith(bytes.data(), static_cast<int32_t>(bytes.size()), static_cast<int32_t>(e.offset),
                                 limits, &fault))
                continue;
            const uint32_t at = fault.position < 0 ? 0u : static_cast<uint32_t>(fault.position);
            errors.push_back(At(module, b, at, "code " + e.name + " cannot run: " + fault.reason));
        }
    }
    return errors;
}

AsmCallables Asm_EntriesAsScripts(const AsmModule& module) {
    AsmCallables c;
    c.scriptIndex = [&module](std::string_view name) { return module.FindEntry(name); };
    c.scriptCount = static_cast<int32_t>(module.entries.size());
    return c;
}

}  // namespace vorrel::assembler
