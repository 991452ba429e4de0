// Extension DLLs by file name: the name mapped into the game's folder or
// its save area (nothing else is ever loaded), reuse of a module already
// registered from the same path, the alternative file names, the export
// name forms and the report of a failed load with an explanation drawn from
// the file's headers.
#pragma once

#include "platform/NativeImage.h"
#include "platform/NativeLibrary.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t EXTENSION_PATH_BUFFER = 1024;

namespace ExtensionDll {

// The path to load: a regular file the name maps to inside the save area or
// else inside the game's folder; empty when neither holds one (a name that
// points elsewhere, a device, a missing file).
std::string ResolvePath(const char* name);
// Resolves and loads (a module a registered function came from is reused);
// the resolved path goes to `path` when given.
NativeLibraryHandle FindOrLoad(const char* name, std::string* path);
// FindOrLoad, then the alternative names; reports a failure. `path` gets the
// resolved path of the name as given.
NativeLibraryHandle Open(const char* name, std::string* path);
// An export under the three forms (plain, stdcall-decorated, builtin
// signature); `form` gets the form found and keeps its value otherwise.
void* FindSymbol(NativeLibraryHandle module, const char* name, int32_t* form, int32_t argumentCount,
                 const int32_t* stringFlags);
// Unloads the module of the resolved path; its entries lose their module.
void Close(const char* name);
// Why the file at a path cannot be a loadable DLL of this program ("" when
// its headers look right).
std::string DescribeLoadFailure(const std::string& path);

}  // namespace ExtensionDll

const char* Pe_MachineName(uint16_t code);
// Tests: forget the cached explanation.
void ExtensionDll_ResetCache();
