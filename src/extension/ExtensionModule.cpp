// The extension record: the EXTN chunk, the DLLs of the game's packages
// (loaded once the header has named the game's folders, before the window),
// the native calls behind external_* and extension functions, and each
// file's init and final functions at game start and end.
#include "extension/ExtensionModule.h"

#include "extension/ExtensionBuiltins.h"
#include "extension/ExtensionPackages.h"
#include "extension/ExtensionStartup.h"
#include "gamedata/GameHeader.h"
#include "runtime/ExtensionHooks.h"

namespace {

const ModuleChunkReader kReaders[] = {
    {"EXTN", EXTN_Load},
    {nullptr, nullptr},
};

void InstallHooks() {
    Extension_InstallHooks();
    g_ExtensionHooks.init = Extension_CallInitFunctions;
    g_ExtensionHooks.final = Extension_CallFinalFunctions;
}

// The save area and the game's folder are known from here on: the
// pre-graphics DLLs of options.ini, then the packages' DLLs.
void HeaderRead(const ModuleGame&) {
    for (const auto& [files, argument] : g_GameOptions.preGraphicsInits)
        Extension_PreGraphicsInit(files.c_str(), argument.c_str());
    Extension_Initialize();
}

// The final functions a started game still owes, then its packages.
void Unload() {
    Extension_CallOwedFinalFunctions();
    Extension_ClearPackages();
}

}  // namespace

extern const Module g_ExtensionModule = {
    .name = "extension",
    .installHooks = InstallHooks,
    .chunkReaders = kReaders,
    .registerBuiltins = Extension_RegisterBuiltins,
    .loadBegin = Extension_ClearPackages,
    .headerRead = HeaderRead,
    .unload = Unload,
};
