#include "library/ds/DsModule.h"

#include "library/ds/Ds.h"
#include "library/ds/DsAsyncMaps.h"

// The ds_* builtins are part of the library's group (Library_RegisterAll).
// The structures go before the collection that frees the game's objects
// (they hold some of them).
extern const Module g_DsModule = {
    .name = "ds",
    .installHooks = Ds_InstallAsyncMapHooks,
    .rootProvider = Ds_MarkPinnedProxies,
    .unload = Ds_DestroyAll,
};
