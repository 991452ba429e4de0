#include "graphics/GraphicsModule.h"

#include "graphics/GraphicsBuiltins.h"

extern const Module g_GraphicsModule = {
    .name = "graphics",
    .builtinGroup = "draw",
    .registerBuiltins = Graphics_RegisterDrawBuiltins,
};
