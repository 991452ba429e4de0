/*
 * Calls DLL functions whose signatures are known only at run time. Extension_RegisterFunction
 * finds an export, records its signature and picks a ready-made caller, one template instance for
 * each supported shape of reals and texts; it returns an index into one shared entry list.
 * Extension_CallNative takes that index, turns the script values into doubles and text pointers,
 * and runs the caller. An index stays good until NativeCalls_Reset: NativeCalls_ForgetModule
 * closes a DLL but leaves its entries, whose calls give 0 until they are registered again.
 */
#include "extension/NativeCalls.h"

#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "extension/ExtensionDll.h"
#include "extension/ExtensionInterface.h"
#include "platform/CommandLine.h"
#include "vm/ArgReaders.h"

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Entries are appended and never removed singly, since the per-id tables hold their indices. Each
// is allocated on its own, so a pointer from NativeCalls_Entry survives growth of the vector.
std::vector<std::unique_ptr<NativeFunctionEntry>> g_entries;

using BuiltinSignature = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
using RegisterCallbacksFn = void (*)(void*, void*, void*, void*);

// One call of a native function of N arguments whose string arguments are
// the set bits of Mask (argument i is bit i): each argument goes in its
// place of the platform's calling convention as a double or a text pointer.
template <unsigned Mask, size_t I>
auto ArgumentAt(const double* reals, const char* const* strings) {
    // The choice has to be made at compile time: the branches return different types, which a
    // plain if would not allow with a deduced return type.
    if constexpr (((Mask >> I) & 1u) != 0) return strings[I];
    else return reals[I];
}

// Builds the function type from the mask: two arguments with Mask 1 (bit 0 set) give R (*)(const
// char*, double). A type that differs from the export's could pass arguments in the wrong
// registers.
template <typename R, unsigned Mask, size_t... I>
R CallShape(void* f, [[maybe_unused]] const double* reals, [[maybe_unused]] const char* const* strings,
            std::index_sequence<I...>) {
    using Fn = R (*)(std::conditional_t<((Mask >> I) & 1u) != 0, const char*, double>...);
    return reinterpret_cast<Fn>(f)(ArgumentAt<Mask, I>(reals, strings)...);
}

using Caller = void (*)(void* f, const double* reals, const char* const* strings, RValue* result);

// The result holds the real 0 when a call is made.
template <int N, unsigned Mask, bool StringResult>
void CallAndStore(void* f, const double* reals, const char* const* strings, RValue* result) {
    if constexpr (StringResult) {
        const char* text = CallShape<const char*, Mask>(f, reals, strings, std::make_index_sequence<N>());
        RValue_InitString(result, text ? text : "");
    } else {
        result->real = CallShape<double, Mask>(f, reals, strings, std::make_index_sequence<N>());
    }
}

// Mixed shapes: up to 4 arguments, each a real or a text, either result:
// 2 x (1 + 2 + 4 + 8 + 16) = 62 calls.
template <int N, bool S, unsigned... M>
constexpr auto MixedRow(std::integer_sequence<unsigned, M...>) {
    // Slot m holds the caller for mask m: for N = 3 the row has 8 slots, and slot 5 (binary 101)
    // takes text, real, text.
    return std::array<Caller, sizeof...(M)>{&CallAndStore<N, M, S>...};
}

template <int N, bool S>
Caller MixedCaller(unsigned mask) {
    static constexpr auto row = MixedRow<N, S>(std::make_integer_sequence<unsigned, (1u << N)>());
    // The mask must be below 2^N; CallerFor ensures it by setting bits only for declared
    // arguments.
    return row[mask];
}

Caller MixedFor(int n, unsigned mask, bool stringResult) {
    switch (n) {
    case 0: return stringResult ? MixedCaller<0, true>(mask) : MixedCaller<0, false>(mask);
    case 1: return stringResult ? MixedCaller<1, true>(mask) : MixedCaller<1, false>(mask);
    case 2: return stringResult ? MixedCaller<2, true>(mask) : MixedCaller<2, false>(mask);
    case 3: return stringResult ? MixedCaller<3, true>(mask) : MixedCaller<3, false>(mask);
    case 4: return stringResult ? MixedCaller<4, true>(mask) : MixedCaller<4, false>(mask);
    default: return nullptr;
    }
}

// All-real shapes of 5 to 16 arguments, either result: 24 calls.
template <int... N>
constexpr auto RealsRow(std::integer_sequence<int, N...>, std::false_type) {
    // Slot 0 is the caller for 5 arguments and slot 11 the one for 16; mask 0 makes all of them
    // reals.
    return std::array<Caller, sizeof...(N)>{&CallAndStore<N + 5, 0, false>...};
}
template <int... N>
constexpr auto RealsRow(std::integer_sequence<int, N...>, std::true_type) {
    return std::array<Caller, sizeof...(N)>{&CallAndStore<N + 5, 0, true>...};
}

Caller RealsFor(int n, bool stringResult) {
    static constexpr auto reals = RealsRow(std::make_integer_sequence<int, 12>(), std::false_type());
    static constexpr auto texts = RealsRow(std::make_integer_sequence<int, 12>(), std::true_type());
    if (n < 5 || n > NATIVE_MAX_ARGUMENTS) return nullptr;
    return stringResult ? texts[static_cast<size_t>(n - 5)] : reals[static_cast<size_t>(n - 5)];
}

bool IsNumber(uint32_t kind) {
    return kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF;
}

// The call shape of a declaration: up to 4 reals or texts, or 5 to 16 reals.
Caller CallerFor(const NativeFunctionEntry& e) {
    const bool stringResult = e.resultFlag != 0;
    // A null caller makes Extension_CallNative return the real 0. A count of -1, the default of a
    // function record, ends here.
    if (e.argumentCount < 0 || e.argumentCount > NATIVE_MAX_ARGUMENTS) return nullptr;
    if (e.argumentCount > NATIVE_MAX_MIXED_ARGUMENTS) return RealsFor(e.argumentCount, stringResult);
    unsigned mask = 0;
    for (int32_t i = 0; i < e.argumentCount; ++i)
        if (e.stringFlags[i]) mask |= 1u << i;
    return MixedFor(e.argumentCount, mask, stringResult);
}

}  // namespace

void Extension_ReportMissingFunction(const char* dllPath, const char* exportName, int32_t argumentCount,
                                     const int32_t* stringFlags) {
    std::string list;
    for (int32_t i = 0; i < argumentCount && i < NATIVE_MAX_ARGUMENTS; ++i) {
        std::string item = (i ? ", " : "") + std::to_string(stringFlags ? stringFlags[i] : 0);
        if (list.size() + item.size() > 511) break;
        list += item;
    }
    g_OutputChannel.Printf("Could not find function \"%s\" in \"%s\" with argument types [%s].\n",
                           exportName ? exportName : "", dllPath ? dllPath : "", list.c_str());
}

int32_t Extension_RegisterFunction(NativeLibraryHandle module, const char* dllPath, const char* exportName,
                                   int32_t preferredKind, int32_t argumentCount, const int32_t* stringFlags,
                                   int32_t resultFlag) {
    if (!module) return -1;
    const std::string path = dllPath ? dllPath : "";
    const std::string name = exportName ? exportName : "";
    int32_t index = -1;
    // Path and export name alone identify an entry, so registering the same export with other
    // argument types changes the signature for every holder of the index.
    for (size_t i = 0; i < g_entries.size(); ++i)
        if (g_entries[i]->dllPath == path && g_entries[i]->exportName == name) {
            index = static_cast<int32_t>(i);
            break;
        }
    // An entry whose module was freed (external_free) takes the module
    // loaded again, and the export's address in it.
    if (index >= 0 && !g_entries[static_cast<size_t>(index)]->module) {
        NativeFunctionEntry& e = *g_entries[static_cast<size_t>(index)];
        int32_t kind = e.callKind;
        void* function = ExtensionDll::FindSymbol(module, name.c_str(), &kind, argumentCount, stringFlags);
        // The old address belongs to the closed module, so nothing is updated unless the export is
        // found again.
        if (!function) return -1;
        e.module = module;
        e.function = function;
        e.callKind = kind;
    }
    if (index < 0) {
        int32_t kind = preferredKind;
        void* function = ExtensionDll::FindSymbol(module, name.c_str(), &kind, argumentCount, stringFlags);
        // Tested after the lookup because FindSymbol may have changed the kind. The limits come
        // from the typed callers; the builtin form takes a count and an array, so they do not
        // apply to it.
        if (kind != NATIVE_CALL_BUILTIN) {
            if (argumentCount > NATIVE_MAX_ARGUMENTS) {
                g_DebugOutputChannel.Printf(
                    "ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n", name.c_str(),
                    argumentCount);
                return -1;
            }
            bool anyString = false;
            for (int32_t i = 0; stringFlags && i < argumentCount; ++i) anyString = anyString || stringFlags[i] != 0;
            if (argumentCount > NATIVE_MAX_MIXED_ARGUMENTS && anyString) {
                g_DebugOutputChannel.Printf(
                    "ERROR :: Extension function %s has more than 4 parameters and they are not all numbers\n",
                    name.c_str());
                return -1;
            }
        }
        if (!function) {
            // Null flags mean a silent probe, as for the initialiser names of
            // Extension_Initialize.
            if (stringFlags) Extension_ReportMissingFunction(path.c_str(), name.c_str(), argumentCount, stringFlags);
            return -1;
        }
        auto entry = std::make_unique<NativeFunctionEntry>();
        entry->dllPath = path;
        entry->module = module;
        entry->exportName = name;
        entry->function = function;
        entry->callKind = kind;
        g_entries.push_back(std::move(entry));
        index = static_cast<int32_t>(g_entries.size() - 1);
    }
    NativeFunctionEntry& e = *g_entries[static_cast<size_t>(index)];
    e.argumentCount = argumentCount;
    std::memset(e.stringFlags, 0, sizeof e.stringFlags);
    for (int32_t i = 0; stringFlags && i < argumentCount && i < NATIVE_MAX_ARGUMENTS; ++i)
        e.stringFlags[i] = stringFlags[i];
    e.resultFlag = resultFlag;
    // Must follow the count, the flags and the result flag, from which the caller is chosen.
    e.caller = CallerFor(e);
    // An export with RegisterCallbacks anywhere in its name is handed the four callbacks at once,
    // and again at each further registration.
    if (name.find("RegisterCallbacks") != std::string::npos) {
        const ExtensionCallbacks c = ExtensionInterface_Callbacks();
        reinterpret_cast<RegisterCallbacksFn>(e.function)(c.postMap, c.createMap, c.addReal, c.addString);
    }
    return index;
}

void Extension_CallNative(CInstance* self, CInstance* other, int32_t index, int argc, RValue* args, RValue* result) {
    // A real result (the usual one) holds nothing to release.
    if (RValue_GetKind(result) != VALUE_REAL) RValue_Free(result);
    *result = RValue_MakeReal(0);
    if (index < 0 || static_cast<size_t>(index) >= g_entries.size()) return;
    const NativeFunctionEntry& e = *g_entries[static_cast<size_t>(index)];
    // An entry whose module was closed still holds its old function address, so the module is
    // tested as well.
    if (!e.module || !e.function) return;
    if (e.callKind == NATIVE_CALL_BUILTIN) {
        reinterpret_cast<BuiltinSignature>(e.function)(*result, self, other, argc, args);
        return;
    }
    // A caller exists only for 0 to 16 arguments, so with argc equal to the count the two arrays
    // below cannot overflow.
    if (argc != e.argumentCount || !e.caller) return;
    double reals[NATIVE_MAX_ARGUMENTS];
    const char* strings[NATIVE_MAX_ARGUMENTS];
    for (int i = 0; i < argc; ++i) {
        const uint32_t kind = RValue_GetKind(&args[i]);
        // Both arrays are filled for each argument, and the caller's mask picks one. A text passed
        // where a real is declared arrives as 0.0, a number where a text is declared as a null
        // pointer.
        reals[i] = kind == VALUE_REAL ? args[i].real : IsNumber(kind) ? ZBGetReal(args, i) : 0.0;
        strings[i] = kind == VALUE_STRING ? RValue_GetStringText(&args[i])
                     : kind == VALUE_PTR  ? static_cast<const char*>(args[i].ptr)
                                          : nullptr;
    }
    if (g_CommandLine.extensionCallsOff) return;
    e.caller(e.function, reals, strings, result);
}

int32_t NativeCalls_Count() { return static_cast<int32_t>(g_entries.size()); }

const NativeFunctionEntry* NativeCalls_Entry(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_entries.size()) return nullptr;
    return g_entries[static_cast<size_t>(index)].get();
}

NativeLibraryHandle NativeCalls_ModuleOfPath(const char* path) {
    if (!path || !*path) return nullptr;
    for (const auto& e : g_entries)
        if (e->module && e->dllPath == path) return e->module;
    return nullptr;
}

void NativeCalls_ForgetModule(const char* path) {
    bool freed = false;
    for (const auto& e : g_entries) {
        if (!e->module || e->dllPath != path) continue;
        // Entries of one path share the module, so it is closed once, while each entry is cleared.
        // Their indices remain, and Extension_RegisterFunction can fill them again.
        if (!freed) NativeLibrary_Close(e->module);
        freed = true;
        e->module = nullptr;
    }
}

// Closes no module. Indices held elsewhere, such as in the per-id tables, no longer match, and the
// functions have to be registered anew.
void NativeCalls_Reset() { g_entries.clear(); }
