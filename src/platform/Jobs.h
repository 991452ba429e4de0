#pragma once
// The engine's thread object and the job system: a pool of worker queues
// that run submitted jobs, plus a main-thread queue that runs only while
// the frame loop lends its idle time (JobManager::WaitForJobs). Task tokens
// let a job wait until every job of a group has finished.
//
// Locks, outermost first: a worker thread's wait block, then the worker's
// lock, then the token-map lock. Jobs run with no lock held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Lock.h"

using JobFunction = void (*)(void* userData);

// A thread the engine starts: its entry receives the thread object itself.
// The wait block (mutex, condition, waiting flag) exists from construction,
// before the thread runs.
class CThread {
public:
    CThread() = default;
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread on entry(this); false (error kept) when it could not start.
    bool Start(void (*entry)(CThread* self), void* argument);
    // Asks the thread to stop and wakes it when it waits.
    void RequestStop();
    bool StopRequested();
    // Waits for the thread to end (nothing when it never started).
    void Join();
    void* Argument() const { return m_argument; }
    bool Running() const { return m_running.load(); }

    // Wait block, used by the thread to sleep until woken.
    std::mutex waitMutex;
    std::condition_variable waitCondition;
    bool waiting = false;  // guarded by waitMutex
    std::atomic<int32_t> waiters{0};

private:
    std::thread m_thread;
    PlatformLock m_lock;
    bool m_stopRequested = false;  // guarded by m_lock
    std::atomic<bool> m_running{false};
    void* m_argument = nullptr;
    void (*m_entry)(CThread*) = nullptr;
};

struct JobRecord {
    int64_t id = 0;
    JobFunction function = nullptr;
    void* userData = nullptr;
    int32_t token = -1;
    std::vector<int32_t> dependencies;
    // Frees the data of a job that never ran (still queued when the manager
    // ends); none when the data is not the job's own.
    JobFunction discard = nullptr;
};

// The discard of a job whose data is one object it owns, made with new.
template <class T>
void Job_DeleteData(void* data) {
    delete static_cast<T*>(data);
}

enum JobWorkerState : int32_t {
    kWorkerNoThread = 0,
    kWorkerRunning = 1,
    kWorkerIdle = 2,
    kWorkerStopping = 3,
    kWorkerExited = 4,
};

class JobManager;

struct JobWorker {
    JobManager* owner = nullptr;
    bool hasThread = false;
    std::shared_ptr<CThread> thread;  // guarded by lock
    std::vector<JobRecord*> ring;     // capacity slots; guarded by lock
    int32_t head = 0;
    int32_t tail = 0;
    std::atomic<int32_t> queued{0};
    int32_t capacity = 8;
    int32_t highWater = 0;
    int32_t index = -1;
    std::atomic<int32_t> state{kWorkerNoThread};
    std::atomic<int64_t> currentJob{-1};
    PlatformLock lock;
    int64_t idleSince = -1;  // only the worker's own thread uses it
};

class JobManager {
public:
    // Workers: max(1, hardwareThreads - 2); no thread starts yet.
    explicit JobManager(int32_t hardwareThreads);
    // Stops and joins every worker thread; queued jobs are dropped, their
    // data freed by their discard.
    ~JobManager();

    // Queues a job on a chosen worker (or the main-thread queue); the job
    // id, or -1 when the function is none. A job that owns its data names
    // the discard that frees it should the job never run.
    int64_t Submit(JobFunction function, void* userData, int32_t token, const int32_t* dependencies,
                   int32_t dependencyCount, bool onMainThread, JobFunction discard = nullptr);
    // Queues a job on one worker.
    int64_t AcquireTaskToken(JobWorker& worker, JobFunction function, void* userData, int32_t token,
                             const int32_t* dependencies, int32_t dependencyCount, JobFunction discard = nullptr);
    // A new token with one reference (its creator's).
    int32_t CreateToken();
    void ReleaseTaskToken(int32_t token);
    bool TokenExists(int32_t token);
    // Runs main-thread jobs until the time is used up (at least one when
    // queued), reclaims one exited worker; returns the microseconds left.
    int64_t WaitForJobs(int64_t micros, int64_t frameCounter);
    // One step of a worker: run a job, or go idle (and stop after 10 s).
    void Step(JobWorker& worker);

    int32_t WorkerCount() const { return static_cast<int32_t>(m_workers.size()); }
    JobWorker& Worker(int32_t i) { return *m_workers[static_cast<size_t>(i)]; }
    JobWorker& MainQueue() { return m_main; }
    // Idle time after which a worker thread ends itself (tests shorten it).
    int64_t idleLimitMicros = 9999999;

private:
    bool RunOne(JobWorker& worker);
    bool Runnable(const JobRecord& job);
    void Reclaim(JobWorker& worker);
    static void ThreadLoop(CThread* self);

    std::vector<std::unique_ptr<JobWorker>> m_workers;
    JobWorker m_main;
    std::atomic<int32_t> m_nextToken{0};
    std::unordered_map<int32_t, int32_t> m_tokens;  // token -> references
    PlatformLock m_tokenLock;
};

// The process's job manager (null before JobManager_Init).
JobManager* JobManager_Get();
// Creates the job manager for this pass (hardwareThreads 0: ask the system).
void JobManager_Init(int32_t hardwareThreads = 0);
// Stops the workers and frees the job manager.
void JobManager_Shutdown();
