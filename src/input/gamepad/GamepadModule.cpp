#include "input/gamepad/GamepadModule.h"

#include "input/gamepad/Gamepad.h"
#include "input/gamepad/GamepadBackends.h"
#include "input/gamepad/GamepadBuiltins.h"
#include "input/gamepad/GamepadMapping.h"
#include "platform/PlatformEngineHooks.h"
#include "runtime/InputHooks.h"

namespace {

bool g_started = false;
bool g_databaseLoaded = false;

void InstallHooks() {
    g_InputHooks.gamepadsRediscovered = Gamepad_Rediscover;
    g_PlatformEngineHooks.deviceChanged = Gamepad_DeviceChanged;
}

// The back ends start when the game is prepared and stop when it is
// unloaded (program exit; a restart in place keeps them).
void GameLoaded(const ModuleGame&) {
    // The mapping database is filled once, when the game's file areas are
    // known (gamecontrollerdb.txt is looked for in them).
    if (!g_databaseLoaded) {
        g_databaseLoaded = true;
        GamepadMapping_LoadDatabase();
    }
    if (g_started) return;
    g_started = true;
    Gamepad_InitBackends();
}

void Unload() {
    if (g_started) Gamepad_Shutdown();
    g_started = false;
}

void ProcessEnd() {
    Unload();
    GamepadMapping_ClearDatabase();
    g_databaseLoaded = false;
}

}  // namespace

extern const Module g_GamepadModule = {
    .name = "gamepads",
    .installHooks = InstallHooks,
    .registerBuiltins = Gamepad_RegisterBuiltins,
    .gameLoaded = GameLoaded,
    .unload = Unload,
    .processEnd = ProcessEnd,
};
