#include "core/CoreModule.h"

#include "core/GarbageCollector.h"
#include "core/ScriptObject.h"

namespace {

// Last of a run's unload: what the game's load and its roots held goes now,
// with the objects kept for reuse, before another game loads or the program
// ends.
void Unload() {
    GC_CollectNow();
    GC_Reset();
    ScriptObject_FreePooled();
}

}  // namespace

extern const Module g_CoreModule = {
    .name = "core",
    .unload = Unload,
};
