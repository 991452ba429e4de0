// Decode tasks, the decoder workers and the pool of buffer queues.

#include "audio/lib/ZbalDecoder.h"

#include "audio/lib/ZbalInternal.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerServices.h"

#include <algorithm>
#include <chrono>

namespace zbal {

// ---- pooled queues ----

PooledQueue::PooledQueue(BufferQueuePool* pool) : m_pool(pool) {
    // The same array index ties each generated buffer to the entry that carries it, so
    // kQueueEntries buffers back kQueueEntries entries for the whole life of the queue.
    zbalGenBuffers(kQueueEntries, m_buffers);
    Check("Generating buffers", "BufferQueue::BufferQueue");
    for (int i = 0; i < kQueueEntries; ++i) AddEntry(kQueueEntryBytes, m_buffers[i]);
}

PooledQueue::~PooledQueue() {
    // Buffers can only be deleted through a current mixer context; with none, the call is skipped.
    if (zbalcGetCurrentContext()) {
        zbalDeleteBuffers(kQueueEntries, m_buffers);
        Check("Deleting buffers", "BufferQueue::~BufferQueue");
    }
}

void PooledQueue::SetBufferNames(const char* name) {
    for (std::int32_t id : m_buffers) zbalBufferName(id, name);
}

void PooledQueue::OnEntryFreed() {
    // Relaxed order is enough, since the index is the only thing read here. A negative index means
    // no worker serves the queue, and nobody is woken.
    const int worker = m_worker.load(std::memory_order_relaxed);
    if (worker >= 0) Decoder_WakeWorker(worker);
}

void PooledQueue::OnRetired() {
    // Both sides have let go: the queue is fresh again for its next sound.
    SetWorker(-1);
    // Reset must come before MakeAvailable: once the queue is listed, another thread may acquire
    // it at once.
    Reset();
    if (m_pool) m_pool->MakeAvailable(this);
}

// m_all owns the queues, while m_available only borrows pointers to those that are idle.
BufferQueuePool::BufferQueuePool() {
    for (std::size_t i = 0; i < kInitialQueues; ++i) {
        m_all.push_back(std::make_unique<PooledQueue>(this));
        m_available.push_back(m_all.back().get());
    }
}

BufferQueuePool::~BufferQueuePool() {
    // Queues delete their mixer buffers under the context's lock: never
    // while the pool's lock is held.
    std::vector<std::unique_ptr<PooledQueue>> all;
    {
        // Only the swap happens under the lock. The queues die when the local vector goes out of
        // scope, after the guard is gone.
        PlatformLockGuard guard(m_lock);
        m_available.clear();
        all.swap(m_all);
    }
}

// Never returns null: when no queue is idle the pool grows by one. The new queue joins m_all but
// not m_available, where it first appears once it is retired or the pool is resized.
PooledQueue* BufferQueuePool::Acquire() {
    {
        PlatformLockGuard guard(m_lock);
        if (!m_available.empty()) {
            PooledQueue* q = m_available.front();
            m_available.pop_front();
            return q;
        }
    }
    auto made = std::make_unique<PooledQueue>(this);
    PooledQueue* q = made.get();
    PlatformLockGuard guard(m_lock);
    m_all.push_back(std::move(made));
    return q;
}

// Sets the pool to exactly n queues and marks all of them idle. No live task or source may still
// use a queue at this point, because the newest are destroyed whether idle or not. With 8 queues
// and n = 5, the last 3 are dropped and 5 become available; with n = 10, 2 are made.
void BufferQueuePool::Resize(std::size_t n) {
    // Queues are made and destroyed outside the pool's lock (they take the
    // mixer context's lock for their buffers).
    std::vector<std::unique_ptr<PooledQueue>> made, dropped;
    std::size_t have = 0;
    {
        PlatformLockGuard guard(m_lock);
        have = m_all.size();
    }
    for (std::size_t i = have; i < n; ++i) made.push_back(std::make_unique<PooledQueue>(this));
    std::vector<PooledQueue*> kept;
    {
        PlatformLockGuard guard(m_lock);
        // Emptied before queues are dropped, so that no borrowed pointer outlives its queue.
        m_available.clear();
        for (auto& q : made) m_all.push_back(std::move(q));
        while (m_all.size() > n) {
            dropped.push_back(std::move(m_all.back()));
            m_all.pop_back();
        }
        for (auto& q : m_all) kept.push_back(q.get());
    }
    // A queue a destroyed task held may still carry its flags and entries:
    // each one is fresh before it is handed out again.
    for (PooledQueue* q : kept) q->Reset();
    PlatformLockGuard guard(m_lock);
    for (PooledQueue* q : kept) m_available.push_back(q);
}

void BufferQueuePool::MakeAvailable(PooledQueue* queue) {
    PlatformLockGuard guard(m_lock);
    // The search keeps a queue from being listed twice, which would hand it to two sounds at once.
    if (std::find(m_available.begin(), m_available.end(), queue) == m_available.end()) m_available.push_back(queue);
}

std::size_t BufferQueuePool::Count() {
    PlatformLockGuard guard(m_lock);
    return m_all.size();
}

std::size_t BufferQueuePool::AvailableCount() {
    PlatformLockGuard guard(m_lock);
    return m_available.size();
}

// Only peeks: the queue stays listed, and a later Acquire can still hand it out.
PooledQueue* BufferQueuePool::NewestAvailable() {
    PlatformLockGuard guard(m_lock);
    return m_available.empty() ? nullptr : m_available.back();
}

// ---- decode tasks ----

DecodeTask::DecodeTask(AudioAsset* asset, AudioNoise* instance) {
    instanceId = instance ? static_cast<std::int32_t>(instance->instanceId) : -1;
    AudioEngine* engine = L().engine.get();
    // A task that fails here has neither queue nor stream. Its state keeps Step from calling
    // Start, PollOpen or Run on it, and it goes straight to the finished list.
    if (!engine || !engine->queues || !asset || !instance) {
        state = kTaskFailed;
        return;
    }
    queue = engine->queues->Acquire();
    queue->SetBufferNames(asset->name.c_str());
    if (!asset->streamed) {
        memoryGroupId = static_cast<std::int32_t>(asset->groupId);
        // The first 32-bit word of in-memory data holds the length, and the encoded data follows
        // it. Missing data becomes a null pointer with length 0.
        const std::uint32_t length = asset->data ? asset->data[0] : 0;
        stream = std::make_unique<VorbisMemoryStream>(asset->data ? asset->data + 1 : nullptr, length);
    } else {
        const std::string& path = asset->openPath.empty() ? asset->filePath : asset->openPath;
        if (asset->compressed) stream = std::make_unique<VorbisFileStream>(path);
        else stream = std::make_unique<WavFileStream>(path);
    }
    zbalSourcep(SourceOf(instance), mixer::kSourceBufferQueue, static_cast<BufferQueue*>(queue));
    Check("Setting source buffer queue", "DecodeTask::DecodeTask");
    // The stream isn't open yet, so these settings wait as messages until Run finds it ready.
    PostMessage({kDecodeLoop, instance->loop, 0.0});
    PostMessage({kDecodeLoopStart, false, instance->loopStart});
    PostMessage({kDecodeLoopEnd, false, instance->loopEnd});
    // An offset of exactly -1 means the instance chose none, so the asset's own start position
    // applies. With a start position of 2.5, offset -1 seeks to 2.5, offset 4 seeks to 4, and
    // offset 0 posts no seek at all.
    if (instance->startOffset == -1.0f && asset->startPosition > 0.0f)
        PostMessage({kDecodeSeek, false, asset->startPosition});
    else if (instance->startOffset > 0.0f) PostMessage({kDecodeSeek, false, instance->startOffset});
}

std::string DecodeTask::GetError() const { return stream ? stream->GetError() : "Stream was not created\n"; }

void DecodeTask::Start() {
    state = kTaskOpening;
    stream->Open();
}

// While the stream is neither ready nor failed the state stays kTaskOpening, and the next step
// asks again.
void DecodeTask::PollOpen() {
    if (stream->IsReady()) {
        state = kTaskRunning;
    } else if (stream->GetState() == kStreamFailed) {
        queue->AddStateFlags(kQueueProducerStopped);
        state = kTaskFailed;
    }
}

void DecodeTask::Apply(const DecodeMessage& m) {
    switch (m.kind) {
    case kDecodeLoop: stream->SetLooping(m.flag); break;
    case kDecodeLoopStart: stream->SetLoopStart(m.seconds); break;
    case kDecodeLoopEnd: stream->SetLoopEnd(m.seconds); break;
    case kDecodeSeek: stream->Seek(m.seconds); break;
    case kDecodeClose: stream->Close(); break;
    default: break;
    }
}

// One pass of a running task: apply waiting messages, close if the source has let go, then fill
// free entries for as long as the stream delivers. Every entry popped here is pushed back as
// either filled or free, so none is lost to the queue.
void DecodeTask::Run() {
    // Readiness is tested again before each message, because applying one can change the stream's
    // state. Messages left over wait for a later pass.
    while (!messages.empty() && stream->IsReady()) {
        Apply(messages.front());
        messages.pop_front();
    }
    // The close is picked up by the switch below, which then finishes the task.
    if (stream->IsReady() && (queue->GetState() & kQueueReleasedBySource)) stream->Close();
    switch (stream->GetState()) {
    case kStreamClosed:
        queue->AddStateFlags(kQueueProducerStopped);
        state = kTaskFinished;
        return;
    case kStreamReady:
        // A ready stream has more to give, so an end flag left from an earlier pass no longer
        // holds.
        queue->ClearEndFlag();
        while (BufferQueueEntry* entry = queue->PopFreeEntry()) {
            stream->DecodeBlock(entry);
            const std::int32_t s = stream->GetState();
            if (s == kStreamReady) {
                queue->ClearEndFlag();
                queue->PushFilledEntry(entry);
                continue;
            }
            if (s == kStreamAtEnd) {
                // The last block may be short: one with any bytes is still played, and an empty
                // one goes back to the free entries.
                if (entry->FilledBytes() == 0) queue->PushFreeEntry(entry);
                else queue->PushFilledEntry(entry);
                // Set after the last block is pushed, so whoever sees the flag can already find
                // that block. The task stays in kTaskRunning until its stream closes or fails.
                queue->AddStateFlags(kQueueEndOfStream);
                return;
            }
            // Whatever a failed decode left in the entry is discarded.
            queue->PushFreeEntry(entry);
            queue->AddStateFlags(kQueueProducerStopped);
            state = kTaskFailed;
            return;
        }
        return;
    case kStreamAtEnd: queue->AddStateFlags(kQueueEndOfStream); return;
    case kStreamFailed:
        queue->AddStateFlags(kQueueProducerStopped);
        state = kTaskFailed;
        return;
    default: return;
    }
}

// ---- workers ----

namespace {

// The wake-up of each worker place: a count that moves on each wake and
// what the worker's thread sleeps on. They outlive every worker and pool,
// so a queue may wake a place whenever it likes.
struct WorkerWake {
    std::atomic<std::uint32_t> count{0};
    std::condition_variable signal;
};
WorkerWake g_workerWakes[kDecoderWorkers];

}  // namespace

void Decoder_WakeWorker(int worker) {
    if (worker < 0 || worker >= kDecoderWorkers) return;
    WorkerWake& w = g_workerWakes[worker];
    // The count moves before the signal, so a woken worker sees a value different from the one it
    // remembered. Places outside the range are ignored above.
    w.count.fetch_add(1, std::memory_order_release);
    w.signal.notify_one();
}

DecoderWorker::DecoderWorker(DecoderPool* pool, bool threaded, int index) : m_pool(pool), m_index(index) {
    // Without a thread the worker only advances when the pool's StepAll calls Step.
    if (!threaded) return;
    ThreadHooks().create(&m_thread, ThreadMain, this);
    if (!m_thread) ZBAL_Log(2, "%s", "Error: Failed to start a decoder worker thread\n");
}

DecoderWorker::~DecoderWorker() {
    if (!m_thread) return;
    {
        // The stop flag is set under the lock the worker sleeps with, so it can't slip in between
        // the worker's check and its sleep and be missed. The lock is released before the join, as
        // the thread needs it to wake up.
        std::lock_guard<std::mutex> guard(m_pool->m_poolLock);
        m_stop.store(true);
    }
    g_workerWakes[m_index].signal.notify_all();
    ThreadHooks().join(m_thread);
    m_thread = nullptr;
}

void DecoderWorker::ThreadMain(void* self) {
    auto* w = static_cast<DecoderWorker*>(self);
    DecoderPool* pool = w->m_pool;
    using Clock = std::chrono::steady_clock;
    WorkerWake& wake = g_workerWakes[w->m_index];
    // A step every period, and one as soon as a queue of the worker's tasks
    // has room again: its entry is refilled while the other one still
    // plays, not a period later.
    while (!w->m_stop.load()) {
        // Taken before the step, so decoding time counts towards the period: if a period were 10
        // ms and the step took 3, the wait would last at most 7.
        const auto deadline = Clock::now() + std::chrono::nanoseconds(kDecoderPeriodNs);
        // Read before the step so that a wake during it isn't lost. If seen is 7 and a queue frees
        // an entry meanwhile, the count is 8 and the wait below returns at once.
        const std::uint32_t seen = wake.count.load(std::memory_order_acquire);
        w->Step();
        std::unique_lock<std::mutex> lock(pool->m_poolLock);
        wake.signal.wait_until(lock, deadline, [w, &wake, seen] {
            return w->m_stop.load() || wake.count.load(std::memory_order_acquire) != seen;
        });
    }
}

// Takes in new tasks and messages under the lock, then advances each task without it, so that
// decoding doesn't hold up callers of the pool. Only Step changes m_active; other threads just
// read it under m_lock.
void DecoderWorker::Step() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // New tasks join first, so a message posted right after its task was added finds it below.
        m_active.splice(m_active.end(), m_incoming);
        for (auto& entry : m_messages) {
            for (DecodeTask& t : m_active) {
                if (t.instanceId == entry.first) {
                    t.PostMessage(entry.second);
                    break;
                }
            }
        }
        // Messages that matched no active task are dropped here, such as those for a sound that
        // finished after the message was posted.
        m_messages.clear();
    }
    for (auto it = m_active.begin(); it != m_active.end();) {
        DecodeTask& t = *it;
        // These are separate tests rather than a switch, so a task whose stream opens at once can
        // start and decode within a single step.
        if (t.state == kTaskNew) t.Start();
        if (t.state == kTaskOpening) t.PollOpen();
        if (t.state == kTaskRunning) t.Run();
        if (t.state == kTaskFinished || t.state == kTaskFailed) {
            // Fetched before the splice, after which the iterator belongs to m_finished.
            auto next = std::next(it);
            std::lock_guard<std::mutex> guard(m_lock);
            m_finished.splice(m_finished.end(), m_active, it);
            it = next;
        } else {
            ++it;
        }
    }
}

std::size_t DecoderWorker::Load() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_active.size() + m_incoming.size();
}

bool DecoderWorker::Holds(std::int32_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto* list : {&m_active, &m_incoming})
        for (DecodeTask& t : *list)
            if (t.instanceId == id) return true;
    return false;
}

// Unlike Holds, this counts finished tasks too: their streams exist until the task is collected
// and destroyed, and may still point into the group's memory.
bool DecoderWorker::ReadsGroup(std::int32_t groupId) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto* list : {&m_active, &m_incoming, &m_finished})
        for (DecodeTask& t : *list)
            if (t.memoryGroupId == groupId) return true;
    return false;
}

// ---- pool ----

DecoderPool::DecoderPool(bool threaded) : m_threaded(threaded) { StartWorkers(); }

DecoderPool::~DecoderPool() { StopWorkers(); }

void DecoderPool::StartWorkers() {
    // The size before each push becomes the new worker's index, so a worker's place in m_workers
    // equals its m_index and its wake-up slot.
    while (m_workers.size() < static_cast<std::size_t>(kDecoderWorkers))
        m_workers.push_back(std::make_unique<DecoderWorker>(this, m_threaded, static_cast<int>(m_workers.size())));
}

// Destroying a threaded worker joins its thread, so no step is running once this returns. Tasks
// not yet collected are destroyed with their worker.
void DecoderPool::StopWorkers() { m_workers.clear(); }

void DecoderPool::AddTask(DecodeTask&& task) {
    DecoderWorker* best = nullptr;
    std::size_t load = 0;
    for (auto& w : m_workers) {
        const std::size_t l = w->Load();
        // The strict comparison keeps the earliest worker on a tie: loads of 3, 1 and 1 choose
        // index 1. Loads may change while they are compared, so the balance is approximate.
        if (!best || l < load) {
            best = w.get();
            load = l;
        }
    }
    if (!best) return;
    // Set before the task is handed over, since its worker may start on it as soon as it is
    // listed. Tasks that failed in construction have no queue.
    if (task.queue) task.queue->SetWorker(best->m_index);
    std::lock_guard<std::mutex> guard(best->m_lock);
    best->m_incoming.push_back(std::move(task));
}

void DecoderPool::PostMessage(std::int32_t id, const DecodeMessage& message) {
    for (auto& w : m_workers) {
        std::lock_guard<std::mutex> guard(w->m_lock);
        for (auto* list : {&w->m_active, &w->m_incoming}) {
            for (DecodeTask& t : *list) {
                if (t.instanceId == id) {
                    // The message goes through the worker's list and not straight to the task,
                    // whose own messages are consumed by Run without the lock.
                    w->m_messages.emplace_back(id, message);
                    return;
                }
            }
        }
        for (DecodeTask& t : w->m_finished) {
            if (t.instanceId == id) {
                ZBAL_Log(3,
                         "Warning: Message for sound with id %d was rejected as it has finished and is waiting to "
                         "deinitialise\n",
                         id);
                return;
            }
        }
    }
    ZBAL_Log(2, "Error: Could not find decoding task for sound with id %d\n", id);
}

// Moves the finished tasks to the caller, who then owns them and can destroy them without holding
// a worker's lock. Tasks already in the list are kept.
void DecoderPool::CollectFinished(std::list<DecodeTask>& out) {
    for (auto& w : m_workers) {
        std::lock_guard<std::mutex> guard(w->m_lock);
        out.splice(out.end(), w->m_finished);
    }
}

void DecoderPool::StepAll() {
    // With threads, each worker steps itself, and a second caller would work on the same tasks at
    // the same time.
    if (m_threaded) return;
    for (auto& w : m_workers) w->Step();
}

bool DecoderPool::ReadsGroup(std::int32_t groupId) {
    for (auto& w : m_workers)
        if (w->ReadsGroup(groupId)) return true;
    return false;
}

// Gives -1 for unknown ids and also for finished tasks, which Holds doesn't count.
int DecoderPool::WorkerOf(std::int32_t id) {
    for (std::size_t i = 0; i < m_workers.size(); ++i)
        if (m_workers[i]->Holds(id)) return static_cast<int>(i);
    return -1;
}

}  // namespace zbal
