// The native functions of extension DLLs and of external_define: one entry
// per (DLL path, export) registered, called by index with script values.
// Arguments become doubles and NUL-terminated UTF-8 texts; results come back
// as a real or a new string.
#pragma once

#include "platform/NativeLibrary.h"

#include <cstdint>
#include <string>

class CInstance;
struct RValue;

constexpr int32_t NATIVE_CALL_PLAIN = 0;
constexpr int32_t NATIVE_CALL_STDCALL = 1;
constexpr int32_t NATIVE_CALL_BUILTIN = 2;  // (RValue& result, self, other, argc, args)
constexpr int32_t NATIVE_MAX_ARGUMENTS = 16;
constexpr int32_t NATIVE_MAX_MIXED_ARGUMENTS = 4;

struct NativeFunctionEntry {
    std::string dllPath;
    NativeLibraryHandle module = nullptr;
    std::string exportName;
    void* function = nullptr;
    int32_t callKind = NATIVE_CALL_PLAIN;
    int32_t argumentCount = 0;
    int32_t stringFlags[NATIVE_MAX_ARGUMENTS] = {};
    int32_t resultFlag = 0;
    // The call of this entry's shape (argument count, kinds and result),
    // chosen when it is registered; null for a count no shape takes.
    void (*caller)(void* function, const double* reals, const char* const* strings, RValue* result) = nullptr;
};

// The entry index of the export, or -1 (after the reason is printed).
// `stringFlags` may be null (no string arguments, and a missing export is
// then not reported).
int32_t Extension_RegisterFunction(NativeLibraryHandle module, const char* dllPath, const char* exportName,
                                   int32_t preferredKind, int32_t argumentCount, const int32_t* stringFlags,
                                   int32_t resultFlag);
void Extension_ReportMissingFunction(const char* dllPath, const char* exportName, int32_t argumentCount,
                                     const int32_t* stringFlags);
// Calls entry `index`; the result is the real 0 when nothing is called.
void Extension_CallNative(CInstance* self, CInstance* other, int32_t index, int argc, RValue* args, RValue* result);

int32_t NativeCalls_Count();
const NativeFunctionEntry* NativeCalls_Entry(int32_t index);
// The module of the first entry registered from that path that still has one.
NativeLibraryHandle NativeCalls_ModuleOfPath(const char* path);
// Unloads that path's module once and clears it from every entry.
void NativeCalls_ForgetModule(const char* path);
// Tests: drop every entry (the modules stay loaded).
void NativeCalls_Reset();
