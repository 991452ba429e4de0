// The garbage collector: generational and incremental mark-and-sweep over
// the object table. It runs on the main thread between frames, when no
// script code is executing; a cycle that does not fit the step's time budget
// goes on in the following frames while scripts run, kept correct by the
// write barrier.
//
// Five generations: 0 youngest .. 4 (objects made while the game data
// loaded). A cycle of generation g collects generations 0..g; survivors of
// generations 0..g-2 move up one generation at the end of a cycle of g >= 2,
// and slots are renumbered so that young generations stay dense.
//
// Roots of a cycle: the remembered set of the collected generation (older
// objects that hold younger ones, filled by the write barrier), and, when a
// cycle begins and again before its marking ends, the root set object
// (pinned objects), the owner stack and what the higher layers report
// through their root providers (instances, statics, time source callbacks
// ...: holders outside the object world, whose stores no barrier sees).
// Objects the collector never frees (kinds other than
// structs, accessors, methods, arrays, weak references and instances; an
// instance the runtime still owns; load-time objects in a collection of
// generation 4 until GC_ReleaseRoots) stay alive with what they hold.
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

// What the collector asks of the layers above it. Their owners fill the
// fields by name at start-up; each default says what happens until then.
struct GCHooks {
    // Whether an unreachable instance may be freed (the runtime owns
    // instances until they are destroyed). Default: never.
    bool (*instanceMayFree)(CScriptObject* instance);
    // True while script code is executing: its value stack is not scanned,
    // so a step then does nothing. Default: never running.
    bool (*scriptsRunning)();
    // Microseconds left of the current frame before the frame driver starts
    // the next one, or -1 when it does not pace frames; a negative target
    // frame time lets a step use that spare time. Default: -1 (no pacing).
    int64_t (*frameSpare)();
};
extern GCHooks g_GCHooks;
// Restores the defaults (tests).
void GCHooks_Reset();

// The per-frame driver. requested -1 chooses automatically: a cycle in
// progress goes on; a new one starts (once the live object count grew by the
// minimum threshold since the last cycle, and unless the frame's assists paid
// for every object made since the last step) with the generation chosen from
// the last cycles' yield, or every automatic generation once what outlives
// cycles has grown by half since the last such cycle.
// 0..4 abandons a cycle in progress and runs a whole collection of
// generations 0..requested now.
void GC_Step(int32_t requested);
// Collector work by the main thread at a point of the frame where no script
// code runs and nothing holds objects the collector cannot see (between the
// frame's phases): once the game has made GC_ASSIST_OBJECTS objects since
// the last assist or step, the cycle in progress (or one that begins here on
// the frame step's terms) goes on by work in proportion to those objects (at
// least the step budget's worth), so that the collector keeps pace with
// allocation while the frame's own step, which pays only for what the
// assists left, keeps to its budget. An assist pays for at most four step
// budgets and leaves the rest owed by the next assist or step (the frame's
// step works for at most half its budget and leaves what it did not pay to
// the next assists); more than half of what
// may be owed (an eighth of the cycle's allowance) gets six budgets, and
// more than that is paid in full, so that the heap stays bounded. An assist
// never waits for the free worker and never runs
// finalisers (a cycle that finds some leaves them to the frame's step). True
// when it worked.
constexpr int64_t GC_ASSIST_OBJECTS = 128;
bool GC_Assist();
// A full collection now, whatever the switches (game change, shutdown).
void GC_CollectNow();
// Forgets the statistics, the remembered sets and the slot ranges (game
// load, after GC_CollectNow at game change).
void GC_Reset();
// Game change and shutdown, before GC_CollectNow: the global struct stops
// being a root, the root set lets go of every pinned object, and the objects
// made while the game's data loaded become ordinary old objects, so that the
// next full collection frees what only they held. Whoever keeps a pointer to
// a pinned object forgets it before (the game-data loader's unload).
void GC_ReleaseRoots();
// The game-data loader hands over the global struct: it is a root of
// collections of the oldest generation.
void GC_RememberGlobalStruct(CScriptObject* global);
// True while the cycle in progress has found the object unreachable and is
// freeing such objects a part per step: a weak reference reads it as gone.
bool GC_IsDoomed(const CScriptObject* obj);
void GC_SetEnabled(bool enabled);
bool GC_IsEnabled();
// The next step runs one forced collection of generations 0 to 3, even
// when the collector is disabled.
void GC_RequestCollect();
// Time budget of a step in µs (100 until a game sets another). A negative
// value asks for at least its magnitude and for the frame's spare time.
void GC_SetTargetFrameTime(int64_t microseconds);
int64_t GC_GetTargetFrameTime();
// Growth of the live object count since the last completed cycle below
// which automatic steps start no cycle (4096 until set).
void GC_SetMinimumThreshold(int32_t objects);

// Stress steps: automatic steps start a cycle every frame and mark only a
// slice of the heap per step, so that cycles span frames, and the collected
// generation cycles through 0..3. Verification builds start with it on.
void GC_SetStressSteps(bool on);
bool GC_StressSteps();
// Verification: before a cycle frees anything, an independent stop-the-world
// pass from every root checks that no object about to be freed is reachable;
// one that is is reported (kind, generation, slot and the object it was
// reached from) and the program aborts. Verification builds start with it on.
void GC_SetVerify(bool on);
bool GC_Verifying();

struct GCStatistics {
    int32_t frame;           // collection cycles that ended
    int32_t lastGeneration;  // generation of the last ended cycle
    int32_t touched;         // objects marked by the last cycle of that generation
    int32_t collected;       // objects freed by the last cycle of that generation
    int64_t traversalTime;   // µs spent in the last cycle of that generation
    bool completed;          // a cycle completed in the last step
    bool finalisersRan;      // the last ended cycle ended because finalisers ran
    int32_t cycleState;      // 0 idle, 1 marking (a cycle is in progress), 2 ended by finalisers
    int32_t targetGeneration;  // generation the next (or current) cycle collects
    int64_t lastStepDuration;  // µs of the last step
};
GCStatistics GC_Statistics();
// Live objects of each generation in the object table.
void GC_CountGenerations(int32_t counts[GC_GENERATION_COUNT]);
