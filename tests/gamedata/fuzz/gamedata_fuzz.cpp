// libFuzzer entry: every input is a game data file, loaded as the programs
// load one: every module record of the program plugged in (so every chunk
// reader is reached), the header pre-pass, the window step on the test
// host's null device, the main walk with the interpreter's checks of every
// code entry, the preparation, every lookup over the extension packages
// the load kept, room_get_info of every room (tile runs included) and the
// tag lookups, then the unload. The game is never started.
#include <cstdint>
#include <string>
#include <vector>

#include "GameEnd.h"
#include "app/Modules.h"
#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "extension/ExtensionPackages.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataServices.h"
#include "graphics/GraphicsStartup.h"
#include "graphics/host/NullDevice.h"
#include "platform/Jobs.h"
#include "platform/Thread.h"
#include "runtime/GameRun.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"

namespace {

void NoExit(int) {}

// The window step of a windowless run: the null device, started once.
bool NullWindowStep(std::string*) {
    static const bool started = Graphics_StartUp(nullptr, 64, 48);
    return started;
}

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

// Calls a builtin of the loaded game by name; a script error it raises ends
// the game, which here ends the call.
void CallBuiltin(const char* name, std::initializer_list<RValue> args) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) return;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    if (!entry) return;
    std::vector<RValue> argv(args);
    RValue result = RValue_MakeUndefined();
    try {
        Function_CallBuiltin(entry->function, entry, result, nullptr, nullptr, int(argv.size()), argv.data());
    } catch (const vtest::GameEnded&) {
        Exception_Reset();
    }
    RValue_Free(&result);
}

// What scripts read back of the rooms (every part, the tile runs included)
// and of the asset tags.
void WalkRoomsAndTags() {
    for (int32_t r = 0; r < g_RoomResources.Count() && r < 64; ++r)
        CallBuiltin("room_get_info", {RValue_MakeRef(REFTAG_ROOM, r)});
    for (int32_t kind = 0; kind < 4; ++kind) {
        RValue tag;
        RValue_InitString(&tag, kind == 0 ? "enemy" : kind == 1 ? "lonely" : kind == 2 ? "" : "gone");
        CallBuiltin("tag_get_asset_ids", {tag, RValue_MakeReal(kind - 1)});
        CallBuiltin("tag_get_assets", {tag});
        RValue_Free(&tag);
    }
    CallBuiltin("asset_get_tags", {RValue_MakeReal(0)});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Thread_SetMainMarker();
    NullDevice_Get().recording = false;
    JobManager_Init(2);
    g_DebugOutputSinks.standardOutputSuppressed = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string output, debug;
    output.clear();
    debug.clear();
    VMOutput_SetCapture(&output, &debug);
    Error_ResetState();
    g_ErrorState.headless = true;
    GameRunSetup setup;
    setup.modules = App_Modules();
    setup.listedBuiltinsOnly = true;
    setup.fatalExit = NoExit;
    setup.window = NullWindowStep;
    Runtime_PrepareGameLoad(setup);
    // An error that nothing catches ends the game: here it ends the load.
    vtest::CatchGameEnd();
    std::vector<uint8_t> bytes(data, data + size);
    GameData_UseImage(bytes.data(), bytes.size());
    try {
        std::string why;
        if (Runtime_LoadGameImage(&why)) {
            WalkPackages();
            WalkRoomsAndTags();
        }
    } catch (const vtest::GameEnded&) {
        Exception_Reset();
    }
    // Nothing may keep pointing into the bytes once they are gone.
    Runtime_UnloadGame();
    GameData_UseImage(nullptr, 0);
    // The error state of this input goes with it (its last error text).
    Error_ResetState();
    return 0;
}
