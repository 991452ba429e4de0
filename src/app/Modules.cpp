// Adding a subsystem: its record (a <Name>Module.cpp in its folder) and one
// line below; the list's order is the order of the lifecycle levels. The
// builtin groups are registered in their own fixed order (the group table
// below), which gives the builtin function indices that saved games rely
// on: a subsystem whose builtins belong to no group of the table comes
// after the table, in the list's order, so append new groups at the end.
#include "app/Modules.h"

#include <algorithm>
#include <span>

#include "app/GameHost.h"
#include "app/PlatformBuiltins.h"
#include "assets/AssetsModule.h"
#include "assets/ResourceBuiltins.h"
#include "assets/SpriteInstall.h"
#include "audio/bridge/AudioModule.h"
#include "collision/CollisionModule.h"
#include "collision/GameGroup.h"
#include "collision/planning/PathBuiltins.h"
#include "core/CoreModule.h"
#include "debug/DebugModule.h"
#include "gamedata/GameDataModule.h"
#include "graphics/EffectsModule.h"
#include "graphics/GpuModule.h"
#include "graphics/GraphicsModule.h"
#include "graphics/ShadersModule.h"
#include "graphics/VertexBuffersModule.h"
#include "input/Gestures.h"
#include "input/InputModule.h"
#include "input/gamepad/GamepadModule.h"
#include "io/IoModule.h"
#include "layers/LayersModule.h"
#include "library/LibraryModule.h"
#include "library/Registrars.h"
#include "library/ds/Ds.h"
#include "library/ds/DsModule.h"
#include "library/files/FilesModule.h"
#include "network/NetworkModule.h"
#include "particles/ParticlesModule.h"
#include "physics/PhysicsModule.h"
#include "runtime/RuntimeModule.h"
#include "runtime/Timelines.h"
#include "sequences/SequencesModule.h"
#include "text/TextBuiltins.h"
#include "text/TextModule.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMModule.h"

namespace {

// Builtins the programs bring until their own groups are part of the engine.
const Module kHostModule = {
    .name = "host",
    .builtinGroup = "stand-ins",
    .registerBuiltins = Host_RegisterStandInBuiltins,
};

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
    &kHostModule,       // stand-ins
    &g_FilesModule,     // JSON, zip, CSV, async buffer saves
    // particle types, systems and emitters
    &g_ParticlesModule,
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
    &g_GamepadModule,  // gamepads
    // physics worlds, bodies, contacts and the physics builtins
    &g_PhysicsModule,
    // sequences and animation curves: ACRV, the curve and sequence builtins
    &g_SequencesModule,
    &g_ShadersModule,        // game shaders: the SHDR chunk, shader_*, vertex formats
    &g_GpuModule,            // GPU state, matrices, lights
    &g_VertexBuffersModule,  // script vertex buffers
    &g_EffectsModule,        // layer effect definitions (FEDS)
};

// One registrar of a group: a subsystem's whole set of builtins, or one
// family of a subsystem whose builtins fall into several groups.
struct GroupEntry {
    const Module* module = nullptr;
    void (*registrar)() = nullptr;
};

struct BuiltinGroup {
    const char* label;
    std::span<const GroupEntry> entries;
};

const GroupEntry kGame[] = {{.registrar = Game_RegisterBuiltins}};
const GroupEntry kMath[] = {{.registrar = Function_RegisterMath}};
const GroupEntry kGraphic[] = {{.module = &g_GraphicsModule},
                               {.registrar = Path_RegisterDrawBuiltins},
                               {.registrar = Text_RegisterBuiltins},
                               {.registrar = Sprites_RegisterDrawBuiltins}};
const GroupEntry kFile[] = {{.module = &g_FilesModule}};
// The resource group keeps a slot for every name of its order; the owners
// that come after it fill theirs.
const GroupEntry kResource[] = {{.module = &g_ResourceModule},
                                {.registrar = Sprites_RegisterResourceBuiltins},
                                {.registrar = Font_RegisterResourceBuiltins},
                                {.registrar = Path_RegisterBuiltins},
                                {.module = &g_TimelineModule},
                                {.module = &g_SequencesModule}};
const GroupEntry kInteraction[] = {{.module = &g_InputBuiltinsModule}, {.module = &g_GesturesModule}};
const GroupEntry k3D[] = {{.module = &g_GpuModule}};
const GroupEntry kParticle[] = {{.module = &g_ParticlesModule}};
const GroupEntry kMisc[] = {{.registrar = ObjectModel_RegisterBuiltins}, {.registrar = Misc_RegisterBuiltins}};
const GroupEntry kTime[] = {{.module = &g_RuntimeModule}};
const GroupEntry kDs[] = {{.registrar = Ds_RegisterBuiltins}};
const GroupEntry kSound[] = {{.module = &g_AudioModule}};
const GroupEntry kPhysics[] = {{.module = &g_PhysicsModule}};
const GroupEntry kGamepad[] = {{.module = &g_GamepadModule}};
const GroupEntry kBuffers[] = {{.module = &g_IoModule}, {.module = &g_VertexBuffersModule}};
const GroupEntry kNetworking[] = {{.module = &g_NetworkModule}};
const GroupEntry kShaders[] = {{.module = &g_ShadersModule}};
const GroupEntry kZubo[] = {{.module = &g_PlatformModule}, {.module = &g_LayersModule}};

const BuiltinGroup kGroups[] = {
    {"Game..", kGame},
    {"Math..", kMath},
    {"Graphic..", kGraphic},
    {"File..", kFile},
    {"Resource..", kResource},
    {"Interaction..", kInteraction},
    {"3D..", k3D},
    {"Particle..", kParticle},
    {"Misc..", kMisc},
    {"Time..", kTime},
    {"DS..", kDs},
    {"Sound..", kSound},
    {"Physics..", kPhysics},
    {"Gamepad..", kGamepad},
    {"Buffers..", kBuffers},
    {"Networking..", kNetworking},
    {"Shaders..", kShaders},
    {"Zubo..", kZubo},
    {"Wallpaper..", {}},
};

// Subsystems whose families the table names one by one.
const Module* const kSplitModules[] = {&g_LibraryModule, &g_TextModule, &g_AssetsModule, &g_CollisionModule};

bool InTable(const Module* m) {
    if (std::find(std::begin(kSplitModules), std::end(kSplitModules), m) != std::end(kSplitModules)) return true;
    for (const BuiltinGroup& g : kGroups)
        for (const GroupEntry& e : g.entries)
            if (e.module == m) return true;
    return false;
}

}  // namespace

ModuleList App_Modules() { return kModules; }

void Function_RegisterAll(void (*trace)(const char* text)) {
    static bool done = false;
    if (done) return;
    done = true;
    auto print = [trace](const char* text) {
        if (trace) trace(text);
    };
    for (const BuiltinGroup& g : kGroups) {
        print(g.label);
        for (const GroupEntry& e : g.entries) {
            if (e.registrar) e.registrar();
            else if (e.module && e.module->registerBuiltins) e.module->registerBuiltins();
        }
    }
    for (const Module* m : kModules) {
        if (!m->registerBuiltins || InTable(m)) continue;
        if (m->builtinGroup) print(m->builtinGroup);
        m->registerBuiltins();
    }
    print("Fini\n");
}

std::vector<std::string> App_BuiltinGroupLabels() {
    std::vector<std::string> labels;
    for (const BuiltinGroup& g : kGroups) labels.emplace_back(g.label);
    return labels;
}
