// The garbage collector: marks every script object reachable from the roots
// and frees the rest. It runs on the main thread between frames, when no
// script code is executing.
//
// Roots are the root set object (pinned objects), the owner stack, every
// object created while the game data was loading (the oldest generation),
// object kinds the collector does not free, and what the higher layers
// report through their root providers (globals, instances, statics, time
// source callbacks ...).
#pragma once

#include <cstdint>

#include "core/GCBarrier.h"
#include "core/RValue.h"

class CScriptObject;

// A function of a higher layer that hands every object it holds to
// GC_MarkRoot / GC_MarkRootValue. Registering the same provider twice keeps
// one entry.
using GCRootProvider = void (*)();
void GC_AddRootProvider(GCRootProvider provider);
void GC_RemoveRootProvider(GCRootProvider provider);
void GC_MarkRoot(CScriptObject* obj);
void GC_MarkRootValue(const RValue* value);

// Decides whether an unreachable instance may be freed (the runtime owns
// instances until they are destroyed). Default: never.
extern bool (*g_GCInstanceMayFree)(CScriptObject* instance);

// True while script code is executing: its value stack is not scanned, so
// a step then does nothing. Default: never running.
extern bool (*g_GCScriptsRunning)();

// The per-frame driver. requested -1 chooses automatically (a collection
// runs once the live object count has grown past the threshold); 0..4 runs
// a collection now.
void GC_Step(int32_t requested);
// A full collection now, whatever the switches (game change, shutdown).
void GC_CollectNow();
// Forgets the statistics and the growth threshold (game load).
void GC_Reset();
void GC_SetEnabled(bool enabled);
bool GC_IsEnabled();
// The next step runs one forced collection of generations 0 to 3, even
// when the collector is disabled.
void GC_RequestCollect();
// Time budget of a step in µs (100 until a game sets another). A negative
// value asks for at least its magnitude and for the frame's spare time.
void GC_SetTargetFrameTime(int64_t microseconds);
int64_t GC_GetTargetFrameTime();
// Live object count below which automatic steps never collect.
void GC_SetMinimumThreshold(int32_t objects);

struct GCStatistics {
    int32_t frame;           // collection cycles that ended
    int32_t lastGeneration;  // generation of the last ended cycle
    int32_t touched;        // objects marked by the last collection
    int32_t collected;      // objects freed by the last collection
    int64_t traversalTime;  // µs spent in the last collection
    bool completed;         // a collection completed in the last step
    bool finalisersRan;     // the last collection ended because finalisers ran
};
GCStatistics GC_Statistics();
// Live objects of each generation in the object table.
void GC_CountGenerations(int32_t counts[GC_GENERATION_COUNT]);
