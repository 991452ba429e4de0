// Native code libraries loaded by full path: DLLs on Windows, shared
// objects on the test host. The one place that asks the system loader for
// a library; callers decide which paths may be loaded.
#pragma once

#include <cstdint>
#include <string>

using NativeLibraryHandle = void*;

// Loads the library at an absolute path (never through a search of the
// system's folders or the current directory; the library's own folder and
// the system folders serve its dependencies). Null on failure, with the
// system's error code and text kept for NativeLibrary_LastError.
NativeLibraryHandle NativeLibrary_Open(const char* path);
// The address of an export, or null.
void* NativeLibrary_Symbol(NativeLibraryHandle library, const char* name);
void NativeLibrary_Close(NativeLibraryHandle library);
// The error of the last failed open: the system's code (0 when it has none)
// and its text without a trailing line break ("?" when there is no text).
int32_t NativeLibrary_LastError(std::string* text);
