// The data-structure library's maps behind the async event queue's payload
// maps (the runtime's g_AsyncMapHooks).
#pragma once

// Fills g_AsyncMapHooks with the ds_map table: the queue's maps, and the map
// that async_load names, are real ds_maps from then on.
void Ds_InstallAsyncMapHooks();
