#include "ui/UIModule.h"

#include "ui/Flexpanel.h"
#include "ui/FlexpanelBuiltins.h"
#include "ui/UILayerChunk.h"

namespace {

const ModuleChunkReader kReaders[] = {
    {"UILR", UILayerChunk_Load},
    {nullptr, nullptr},
};

void Unload() {
    Flexpanel_Reset();
    UILayerChunk_Clear();
}

}  // namespace

// Flex panels: the node table and its roots, the flexpanel builtins; the
// UI layers of the game file. The nodes and layers go with the game's
// unload.
extern const Module g_UIModule = {
    .name = "ui",
    .chunkReaders = kReaders,
    .rootProvider = Flexpanel_MarkRoots,
    .registerBuiltins = Flexpanel_RegisterBuiltins,
    .loadBegin = UILayerChunk_Clear,
    .unload = Unload,
};
