#include "layers/LayersModule.h"

#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"

extern const Module g_LayersModule = {
    .name = "layers",
    .installHooks = Layers_Install,
    .registerBuiltins = Layer_RegisterBuiltins,
};
