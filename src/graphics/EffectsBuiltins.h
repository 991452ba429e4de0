// The layer effect builtins: FX structs (fx_*) and a layer's FX (layer_*_fx).
// Registered at their places in the resource group.
#pragma once

#include "core/ScriptObject.h"

#define EFFECTS_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
EFFECTS_BUILTIN(F_FxCreate);
EFFECTS_BUILTIN(F_FxGetName);
EFFECTS_BUILTIN(F_FxGetParameterNames);
EFFECTS_BUILTIN(F_FxGetParameter);
EFFECTS_BUILTIN(F_FxGetParameters);
EFFECTS_BUILTIN(F_FxGetSingleLayer);
EFFECTS_BUILTIN(F_FxSetParameter);
EFFECTS_BUILTIN(F_FxSetParameters);
EFFECTS_BUILTIN(F_FxSetSingleLayer);
EFFECTS_BUILTIN(F_LayerSetFx);
EFFECTS_BUILTIN(F_LayerGetFx);
EFFECTS_BUILTIN(F_LayerClearFx);
EFFECTS_BUILTIN(F_LayerEnableFx);
EFFECTS_BUILTIN(F_LayerFxIsEnabled);
#undef EFFECTS_BUILTIN
