/*
 * Publishes the layer code's hook installer, root marker and builtin registration as one constant
 * module record.
 */
#include "layers/LayersModule.h"

#include "layers/LayerBuiltins.h"
#include "layers/LayerSlots.h"
#include "layers/Layers.h"

extern const Module g_LayersModule = {
    .name = "layers",
    .installHooks = Layers_Install,
    .rootProvider = LayerSlots_MarkHeld,
    .registerBuiltins = Layer_RegisterBuiltins,
};
