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
// reach posted (acquire). What the worker hands back while a batch runs
// (finished pooled objects, released value slots) passes through lists of
// its own under a lock.
#pragma once

#include <cstdint>

class CScriptObject;
struct GCDeferredRelease;

// What the worker asks of the runtime above it.
struct GCFreeWorkerHooks {
    // Frames per second of the running game (read on the worker thread).
    // Default: 30.
    double (*gameSpeed)();
};
// Installs the hooks; null members keep their defaults. The worker may
// already be running.
void GC_SetFreeWorkerHooks(const GCFreeWorkerHooks& hooks);

// The worker's pace, kept across its loop iterations: it wakes about once
// per game frame (at most every 40 ms) and sleeps for a time that creeps
// towards what is left of the frame, staying below 70 per cent of it.
struct GCWorkerPace {
    bool started = false;  // an iteration has begun before
    int64_t lastStart = 0;
    bool hasWake = false;
    int64_t wake = 0;
    bool hasSleep = false;
    int64_t sleep = 0;
};
constexpr int64_t GC_WORKER_MAX_PERIOD = 40000;     // µs
constexpr int64_t GC_WORKER_MAX_WAIT = 3000000;     // µs
// Start of an iteration at `now` (µs): the wake time from the game speed
// and, while a batch is outstanding, the time since the last start.
void GCWorkerPace_Begin(GCWorkerPace& pace, int64_t now, double gameSpeed, bool batchOutstanding);
// End of the iteration that began at `begin`, at time `end`: stores the
// iteration's duration in *duration and returns the wait before the next
// iteration in µs (0: none). Without a wake time nothing is measured and
// *duration is left alone.
int64_t GCWorkerPace_End(GCWorkerPace& pace, int64_t begin, int64_t end, uint32_t* duration);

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
// Makes room for `count` entries in the empty pending-free list (without
// copying or clearing anything), so that appending never stops to grow it.
// Does nothing while the list holds entries.
void GC_ReservePendingFree(int32_t count);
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
// While a batch runs the worker hands back what it has finished, a portion
// at a time (and the rest when the batch ends): pooled objects and value
// slots that need nothing more from the main thread. Main thread: these move
// the handed-back objects of a kind onto its free list, or the handed-back
// value slots onto the slot pool's recycle list; false when there were none.
// CScriptObject::Create and the slot pool ask once their own lists are
// empty; GC_ProcessDecRefs takes everything.
bool GC_TakeBackFinishedObjects(int32_t objectKind);
bool GC_TakeBackFinishedSlots();
// The deferred-release record the worker fills (main thread, only while no
// batch is outstanding).
GCDeferredRelease* GC_DeferredReleaseRecord();
// Waits, processes, and deletes the array wrappers still waiting, so that
// everything freed so far is gone (game change, shutdown, tests); blocks
// handed to GC_ReleaseInBackground are released too.
void GC_DrainFreeWorker();
// Hands over a block the main thread is done with: the worker calls
// release(block) on its next iteration, since giving a large block back to
// the system takes time in proportion to its size. Without a worker the
// block is released at once. Any thread.
void GC_ReleaseInBackground(void (*release)(void*), void* block);
// Blocks handed over and not released yet.
int32_t GC_ReleasesWaiting();

// Duration in µs of the worker's last loop iteration (with or without a
// batch).
uint32_t GC_LastBatchTime();
// Batches posted and finished so far.
int32_t GC_BatchesPosted();
int32_t GC_BatchesDone();
