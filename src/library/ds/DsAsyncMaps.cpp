// The async event queue builds, reads and destroys its payload maps through
// these: every async event carries a real ds_map in async_load.
#include "library/ds/DsAsyncMaps.h"

#include "library/ds/Ds.h"
#include "library/ds/DsEventMaps.h"
#include "runtime/Async.h"

namespace {

int32_t CreateEmpty() { return DsMap_CreateFromArgs(0); }

bool Exists(int32_t map) { return DsMap_Get(map) != nullptr; }

}  // namespace

void Ds_InstallAsyncMapHooks() {
    g_AsyncMapHooks = AsyncMapHooks{
        .lock = DsLock_Enter,
        .unlock = DsLock_Leave,
        .create = CreateEmpty,
        .exists = Exists,
        .destroy = DsMap_Destroy,
        .addReal = DsMap_AddRealUnchecked,
        .addString = DsMap_AddStringUnchecked,
    };
}
