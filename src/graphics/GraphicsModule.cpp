/*
 * Fills in the record through which the runtime drives the graphics code: installing hooks,
 * registering builtins, readying cameras for a load, and releasing surfaces, cameras and caches on
 * unload.
 */
#include "graphics/GraphicsModule.h"

#include "graphics/Cameras.h"
#include "graphics/DisplayBuiltins.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsBuiltins.h"
#include "graphics/RoomRender.h"
#include "graphics/SurfaceBuffers.h"
#include "graphics/Surfaces.h"
#include "graphics/VectorSpriteCache.h"
#include "runtime/GraphicsHooks.h"

namespace {
void InstallHooks() {
    Cameras_InstallHooks();
    RoomRender_InstallHooks();
    SurfaceBuffers_InstallHooks();
    g_GraphicsHooks.vectorCacheUpkeep = VectorSprite_FrameMaintenance;
    g_GraphicsHooks.multisampleCounts = Display_SupportedAntialiasLevels;
}
void LoadStart(const ModuleGame&) { Cameras_LoadBegin(); }
void Unload() {
    Surface_FreeAll();
    RoomRender_Reset();
    Cameras_Shutdown();
    VectorSpriteCache_Reset();
}
}  // namespace

// A const at namespace scope has internal linkage by default, so extern makes the record linkable.
// The designators must follow the order in which Module declares its members.
extern const Module g_GraphicsModule = {
    .name = "graphics",
    .installHooks = InstallHooks,
    .rootProvider = Cameras_MarkRoots,
    .registerBuiltins = Graphics_RegisterModuleBuiltins,
    .loadStart = LoadStart,
    // The game's draw colour (its option) at the start of every run.
    .gameStart = Draw_ResetColour,
    .runEnd = Draw_ResetColour,
    .unload = Unload,
};
