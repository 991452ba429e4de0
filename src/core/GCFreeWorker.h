// The background free thread: it finishes the objects a collection found
// dead (member release, deletion, return to the per-kind pools) while the
// main thread runs the game. Work only the main thread may do (counted
// string and array releases) is left in the deferred-release record for
// GC_ProcessDecRefs.
//
// Hand-over: the main thread fills the pending-free list, stores the batch
// size and then increments the posted counter (release); the worker reads
// them once it sees posted above done (acquire), and increments done
// (release) when it has finished. The main thread touches the list, the
// record and the pending recycle lists again only after it has seen done
// reach posted (acquire).
#pragma once

#include <cstdint>

class CScriptObject;
struct GCDeferredRelease;

// Starts the worker once per process (game load); later calls do nothing.
void GC_StartFreeWorker();
bool GC_FreeWorkerStarted();

// Background freeing requested (debug events) and active (copied from
// requested at each sweep).
void GC_SetBackgroundFreeingRequested(bool requested);
bool GC_BackgroundFreeingRequested();

// Appends an unlinked object (slot released, weak references detached) to
// the pending-free list. Main thread, only while no batch is outstanding.
void GC_AppendPendingFree(CScriptObject* obj);
int32_t GC_PendingFreeCount();
// Hands the pending-free list to the worker as one batch (also when it is
// empty but array wrappers wait for deletion). Does nothing when there is
// nothing to do.
void GC_PostFreeBatch();
bool GC_FreeBatchOutstanding();
// Blocks until the worker has finished every posted batch.
void GC_WaitForFreeWorker();
// Main-thread half of the deferred release (after GC_WaitForFreeWorker):
// pooled objects back on their free lists, deferred string and array
// releases, value slots back to the pool, the pending-free list emptied.
void GC_ProcessDecRefs();
// Waits, processes, and deletes the array wrappers still waiting, so that
// everything freed so far is gone (game change, shutdown, tests).
void GC_DrainFreeWorker();

// Duration in µs of the worker's last batch.
uint32_t GC_LastBatchTime();
// Batches posted and finished so far.
int32_t GC_BatchesPosted();
int32_t GC_BatchesDone();
