// Points where no store into a script object is half done: the end of an
// outermost script run and the end of a frame's updates. Test builds watch
// them to check every reference stored since the last one against the write
// barrier.
#pragma once

// Called at each checkpoint with a short label of where it is (null: nobody
// watches).
extern void (*g_GCCheckpointWatch)(const char* where);

inline void GC_Checkpoint(const char* where) {
    if (g_GCCheckpointWatch) g_GCCheckpointWatch(where);
}
