// Adding a subsystem: its record (a <Name>Module.cpp in its folder) and one
// line below; the list's order is the order of the lifecycle levels. A
// builtin's function index is its place in the builtin order
// (vm/BuiltinOrder.cpp), not the place of its record here.
#include "app/Modules.h"

#include "app/PlatformModule.h"
#include "assets/AssetsModule.h"
#include "assets/GifModule.h"
#include "assets/ResourceModule.h"
#include "audio/bridge/AudioModule.h"
#include "collision/CollisionModule.h"
#include "core/CoreModule.h"
#include "debug/DebugModule.h"
#include "extension/ExtensionModule.h"
#include "gamedata/GameDataModule.h"
#include "graphics/EffectsModule.h"
#include "graphics/GpuModule.h"
#include "graphics/GraphicsModule.h"
#include "graphics/ShadersModule.h"
#include "graphics/VertexBuffersModule.h"
#include "input/GesturesModule.h"
#include "input/InputBuiltinsModule.h"
#include "input/InputModule.h"
#include "input/gamepad/GamepadModule.h"
#include "io/IoModule.h"
#include "layers/LayersModule.h"
#include "library/LibraryModule.h"
#include "library/ds/DsModule.h"
#include "library/files/FilesModule.h"
#include "network/NetworkModule.h"
#include "network/WallpaperModule.h"
#include "overlay/OverlayModule.h"
#include "particles/ParticlesModule.h"
#include "physics/PhysicsModule.h"
#include "runtime/RuntimeModule.h"
#include "runtime/TimelinesModule.h"
#include "sequences/SequencesModule.h"
#include "skeleton/SkeletonModule.h"
#include "text/TextModule.h"
#include "ui/UIModule.h"
#include "video/VideoModule.h"
#include "vm/VMModule.h"

namespace {

const Module* const kModules[] = {
    &g_CoreModule,      // the collector
    &g_VMModule,        // the script layer
    &g_GameDataModule,  // the loader
    &g_LayersModule,    // room layers
    &g_InputModule,     // keyboard, mouse, pads
    &g_AudioModule,     // sound builtins
    &g_LibraryModule,   // the builtin library
    &g_RuntimeModule,   // rooms, instances, time sources, game save
    &g_IoModule,        // file area, buffers
    &g_DsModule,        // data structures
    &g_NetworkModule,   // sockets
    &g_GraphicsModule,  // draw builtins
    &g_AssetsModule,    // sprites, texture images
    &g_DebugModule,     // debugger link
    &g_FilesModule,     // JSON, zip, CSV, async buffer saves
    // particle types, systems and emitters
    &g_ParticlesModule,
    &g_SkeletonModule,  // skeleton sprites over the skeletal animation kit
    // boxes, spatial trees, collision events, instance queries
    &g_CollisionModule,
    // Input builtins: virtual keys, keyboard, mouse, recorder, high scores.
    &g_InputBuiltinsModule,
    &g_GesturesModule,  // touch gestures
    &g_TimelineModule,  // timelines: the TMLN chunk, the frame phase, timeline_*
    // fonts, text drawing, text elements; font builtins of the resource group
    &g_TextModule,
    // asset lookup and tags, object and room resources
    &g_ResourceModule,
    // OS facts, URLs, clipboard, the stubs of other platforms, release mode
    &g_PlatformModule,
    // the wallpaper host link: its builtins and variables come after the OS ones
    &g_WallpaperModule,
    &g_GamepadModule,  // gamepads
    // physics worlds, bodies, contacts and the physics builtins
    &g_PhysicsModule,
    // sequences and animation curves: ACRV, the curve and sequence builtins
    &g_SequencesModule,
    &g_ShadersModule,        // game shaders: the SHDR chunk, shader_*, vertex formats
    &g_GpuModule,            // GPU state, matrices, lights
    &g_VertexBuffersModule,  // script vertex buffers
    &g_EffectsModule,        // layer effect definitions (FEDS)
    // extension packages (EXTN), their DLLs, external_* and extension_*
    &g_ExtensionModule,
    &g_VideoModule,    // video playback: the player and video_*
    &g_OverlayModule,  // the debug overlay, its windows and debug views
    &g_GifModule,      // animated GIF recording
    &g_UIModule,       // flex panel nodes and the flexpanel builtins
};

}  // namespace

ModuleList App_Modules() { return kModules; }
