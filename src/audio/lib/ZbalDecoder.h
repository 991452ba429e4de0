#pragma once
// Decode tasks on four decoder workers, and the pool of buffer queues that
// carry their PCM to the mixer. The main thread talks to a task only through
// messages routed by instance id and collects finished tasks once per tick.

#include "audio/lib/ZbalStreams.h"
#include "audio/mixer/BufferQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zbal {

struct AudioAsset;
struct AudioNoise;
class BufferQueuePool;

// Bytes of one queue entry and entries per queue.
constexpr std::uint64_t kQueueEntryBytes = 16384;
constexpr int kQueueEntries = 2;
constexpr std::size_t kInitialQueues = 64;
// The most queues a voice-count change keeps in the pool.
constexpr std::size_t kMaxPooledQueues = 512;
constexpr int kDecoderWorkers = 4;
constexpr std::int64_t kDecoderPeriodNs = 16000000;

// A queue lent by the pool: it goes back on its own once the decoder and
// the source have both let go of it.
class PooledQueue : public BufferQueue {
public:
    explicit PooledQueue(BufferQueuePool* pool);
    ~PooledQueue() override;
    void SetBufferNames(const char* name);
    BufferQueuePool* Pool() const { return m_pool; }
    // The decoder worker whose task fills the queue (-1: none): the one a
    // freed entry wakes.
    void SetWorker(int worker) { m_worker.store(worker, std::memory_order_relaxed); }

protected:
    void OnRetired() override;
    void OnEntryFreed() override;

private:
    BufferQueuePool* m_pool;
    std::atomic<int> m_worker{-1};
    std::int32_t m_buffers[kQueueEntries] = {};
};

class BufferQueuePool {
public:
    BufferQueuePool();
    ~BufferQueuePool();
    // The oldest available queue, or a new one (added to the pool, not to
    // the available list). Never refuses.
    PooledQueue* Acquire();
    // Grows or shrinks the pool to n queues; every queue is reset and
    // available afterwards.
    void Resize(std::size_t n);
    void MakeAvailable(PooledQueue* queue);
    std::size_t Count();
    std::size_t AvailableCount();
    // The newest entry of the available list (null when empty).
    PooledQueue* NewestAvailable();

private:
    PlatformLock m_lock;
    std::deque<PooledQueue*> m_available;
    std::vector<std::unique_ptr<PooledQueue>> m_all;
};

// Message kinds.
constexpr std::int32_t kDecodeLoop = 0;
constexpr std::int32_t kDecodeLoopStart = 1;
constexpr std::int32_t kDecodeLoopEnd = 2;
constexpr std::int32_t kDecodeSeek = 3;
constexpr std::int32_t kDecodeClose = 4;

struct DecodeMessage {
    std::int32_t kind = 0;
    bool flag = false;
    double seconds = 0.0;
};

// Task states.
constexpr std::int32_t kTaskNew = 0;
constexpr std::int32_t kTaskOpening = 1;
constexpr std::int32_t kTaskRunning = 2;
constexpr std::int32_t kTaskFinished = 3;
constexpr std::int32_t kTaskFailed = 4;

struct DecodeTask {
    DecodeTask(AudioAsset* asset, AudioNoise* instance);
    DecodeTask(DecodeTask&&) = default;
    DecodeTask& operator=(DecodeTask&&) = default;

    std::unique_ptr<CompressedAudioStream> stream;
    PooledQueue* queue = nullptr;
    std::int32_t state = kTaskNew;
    std::deque<DecodeMessage> messages;
    std::int32_t instanceId = -1;
    // The group whose loaded data the stream decodes from memory (-1 for a
    // stream read from a file): the group keeps its data while it runs.
    std::int32_t memoryGroupId = -1;

    void PostMessage(const DecodeMessage& m) { messages.push_back(m); }
    void Start();
    void PollOpen();
    void Run();
    std::string GetError() const;

private:
    void Apply(const DecodeMessage& m);
};

class DecoderPool;

// Wakes the thread of decoder worker `worker` (0..3) for a step now rather
// than at its next period: a queue that one of its tasks fills has a free
// entry. Any thread, no lock; a wake that comes while the worker steps gives
// it another step at once.
void Decoder_WakeWorker(int worker);

class DecoderWorker {
public:
    // `index`: the worker's place in the pool (its wake-up).
    DecoderWorker(DecoderPool* pool, bool threaded, int index);
    ~DecoderWorker();
    void Step();
    std::size_t Load();
    bool Holds(std::int32_t instanceId);
    bool ReadsGroup(std::int32_t groupId);

private:
    friend class DecoderPool;
    static void ThreadMain(void* self);
    void* m_thread = nullptr;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::list<DecodeTask> m_active, m_incoming, m_finished;
    std::deque<std::pair<std::int32_t, DecodeMessage>> m_messages;
    DecoderPool* m_pool;
    int m_index;
};

class DecoderPool {
public:
    explicit DecoderPool(bool threaded);
    ~DecoderPool();
    void AddTask(DecodeTask&& task);
    void PostMessage(std::int32_t instanceId, const DecodeMessage& message);
    void CollectFinished(std::list<DecodeTask>& out);
    // Steps every worker on the calling thread when the pool runs without
    // threads; nothing otherwise.
    void StepAll();
    void StopWorkers();
    void StartWorkers();
    bool Threaded() const { return m_threaded; }
    // The worker that holds a task of the instance (-1 when none): tests.
    int WorkerOf(std::int32_t instanceId);
    // Whether a task, finished or not, still decodes from the group's data.
    bool ReadsGroup(std::int32_t groupId);

private:
    friend class DecoderWorker;
    std::vector<std::unique_ptr<DecoderWorker>> m_workers;
    // The lock the worker threads sleep with (on their wake-ups).
    std::mutex m_poolLock;
    bool m_threaded;
};

}  // namespace zbal
