// libFuzzer entry: every input is a game data file.
#include "FuzzLoad.h"

#include <string>

#include "core/Module.h"
#include "gamedata/GameDataServices.h"
#include "layers/LayersModule.h"
#include "particles/ParticlesModule.h"
#include "platform/Thread.h"
#include "runtime/Game.h"
#include "runtime/GameRun.h"
#include "runtime/RuntimeModule.h"
#include "sequences/SequencesModule.h"
#include "vm/Function.h"
#include "vm/Variables.h"
#if GAMEDATA_FUZZ_EXTENSIONS
#include "core/RValue.h"
#include "extension/ExtensionPackages.h"
#include "gamedata/GameDataImage.h"
#include "vm/VMServices.h"
#endif

namespace {

void NoBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeUndefined(); }
bool NoVariable(CInstance*, int32_t, RValue* out) {
    *out = RValue_MakeUndefined();
    return true;
}

}  // namespace

#if GAMEDATA_FUZZ_EXTENSIONS
// Every lookup over what the EXTN reader kept: names, ids, options.
void WalkPackages() {
    for (int32_t p = 0; p < Extension_PackageCount(); ++p) {
        const CExtensionPackage* package = Extension_Package(p);
        if (!package) continue;
        if (package->name) Extension_FindPackage(package->name->c_str());
        for (const auto& file : package->files)
            for (const auto& f : file->functions) {
                if (f->name) Extension_FindFunctionId(f->name->c_str());
                Extension_GetFunctionName(f->id);
            }
        for (const auto& o : package->options) {
            RValue value = RValue_MakeUndefined();
            Extension_GetOptionValue(p, o->name ? o->name->c_str() : "", &value);
            RValue_Free(&value);
        }
    }
}
#endif

// The names the seed games use, so that mutated files get past the
// function and variable lookups.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    Function_Add("show_debug_message", NoBuiltin, -1);
    Variable_BuiltIn_BeginGlobals();
    Variable_BuiltIn_Add("argument", NoVariable, nullptr);
    for (int i = 0; i < 16; ++i) Variable_BuiltIn_Add(("argument" + std::to_string(i)).c_str(), NoVariable, nullptr);
    // Rooms are read by the runtime's reader, as in a game, with their layer
    // sections checked and built by the layers; the particle chunks are read
    // by the particles' readers, the curves by the sequences' reader.
    Runtime_Init();
    Runtime_InstallModule(g_RuntimeModule);
    Runtime_InstallModule(g_LayersModule);
    for (const Module* m : {&g_ParticlesModule, &g_SequencesModule}) {
        for (const ModuleChunkReader* r = m->chunkReaders; r && r->tag; ++r) {
            const auto* t = reinterpret_cast<const unsigned char*>(r->tag);
            GameData_SetChunkReader(uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24,
                                    r->read);
        }
    }
#if GAMEDATA_FUZZ_EXTENSIONS
    // The extension packages' reader, and their functions' names for the
    // code's function references.
    GameData_SetChunkReader(ChunkTag("EXTN"), EXTN_Load);
    g_VMExtensionHooks.extensionFindFunction = Extension_FindFunctionId;
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Types and assets of the previous input go as in a game's next load.
    g_ParticlesModule.loadBegin();
    g_SequencesModule.loadBegin();
#if GAMEDATA_FUZZ_EXTENSIONS
    Extension_ClearPackages();
    gdfuzz::LoadArbitrary(data, size);
    WalkPackages();
#else
    gdfuzz::LoadArbitrary(data, size);
#endif
    g_SequencesModule.unload();
    g_ParticlesModule.unload();
    return 0;
}
