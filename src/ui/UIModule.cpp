#include "ui/UIModule.h"

#include "ui/Flexpanel.h"
#include "ui/FlexpanelBuiltins.h"
#include "ui/UILayer.h"
#include "ui/UILayerChunk.h"

namespace {

const ModuleChunkReader kReaders[] = {
    {"UILR", UILayerChunk_Load},
    {nullptr, nullptr},
};

void Unload() {
    UILayers_DestroyAll();
    Flexpanel_Reset();
    UILayerChunk_Clear();
}

}  // namespace

// Flex panels: the node table and its roots, the flexpanel builtins; the
// UI layers of the game file, attached at the run's first room start and
// laid out by the draw passes. The nodes and layers go with the game's
// unload.
extern const Module g_UIModule = {
    .name = "ui",
    .installHooks = UILayers_Install,
    .chunkReaders = kReaders,
    .rootProvider = Flexpanel_MarkRoots,
    .registerBuiltins = Flexpanel_RegisterBuiltins,
    .loadBegin = UILayerChunk_Clear,
    .unload = Unload,
};
