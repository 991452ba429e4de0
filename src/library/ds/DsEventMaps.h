// Maps that carry data to scripts: the payload of every asynchronous event
// (read by scripts through async_load while the event runs) and the results
// of builtins that return a ds_map. Producers, some on threads of their own,
// and native extensions build them through these functions; each takes the
// data-structure lock where it touches the map table, so they may be called
// from any thread.
//
// Typical producer:
//     const int32_t map = DsMap_CreateFromArgs(2, "id", 5.0, nullptr, "status", 0.0, "ok");
//     DsMap_AddStringUnchecked(map, "url", url);
//     ... post the event with `map`; the event queue destroys it after dispatch
//     with DsMap_Destroy.
#pragma once

#include <cstdint>

class DsMap;

// A new map with n (key text, real, value text or null) triples, stored in
// the map table; its index (-1 when memory runs out). A value text of null
// stores the real; a key repeated among the triples keeps its first value.
// The argument layout is that of the extension callback: const char*,
// double, const char* per triple.
int32_t DsMap_CreateFromArgs(int32_t n, ...);

// The map of an index, or null (negative, past the table, destroyed).
// The map must only be used under DsLock while it is in the table.
DsMap* DsMap_Get(int32_t index);

// The serial of the map of an index (distinct for every map the process
// makes, so a later map in a reused slot has another), or 0 when there is
// none. Callers hold DsLock while they compare it.
uint64_t DsMap_Serial(int32_t index);

// Adds key -> real to the map of the index unless the key is present.
// False for a null key or no such map; true otherwise, added or not.
bool DsMap_AddReal(int32_t index, const char* key, double x);

// Adds key -> real (key -> text) under the lock; true when the key was
// added, false when it was present or the index names no map.
bool DsMap_AddRealUnchecked(int32_t index, const char* key, double x);
bool DsMap_AddStringUnchecked(int32_t index, const char* key, const char* text);

// Destroys the map of the index (cascading to the containers its marked
// values own); false when the index names no map.
bool DsMap_Destroy(int32_t index);

// Signature of DsMap_CreateFromArgs as extensions receive it.
using DsMapCreateFromArgsFn = int32_t (*)(int32_t, ...);
using DsMapAddRealFn = bool (*)(int32_t, const char*, double);
using DsMapAddStringFn = bool (*)(int32_t, const char*, const char*);

// The data-structure entries of the extension interface table.
int32_t ExtDs_CreateList();
void ExtDs_MapAddList(int32_t map, const char* key, int32_t list);
void ExtDs_ListAddMap(int32_t list, int32_t map);
void ExtDs_ClearMap(int32_t map);
void ExtDs_ClearList(int32_t list);
void ExtDs_ListAddInt64(int32_t list, int64_t value);
