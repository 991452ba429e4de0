#include "ui/UIModule.h"

#include "ui/Flexpanel.h"
#include "ui/FlexpanelBuiltins.h"

// Flex panels: the node table and its roots, the flexpanel builtins; the
// nodes go with the game's unload.
extern const Module g_UIModule = {
    .name = "ui",
    .rootProvider = Flexpanel_MarkRoots,
    .registerBuiltins = Flexpanel_RegisterBuiltins,
    .unload = Flexpanel_Reset,
};
