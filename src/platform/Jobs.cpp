/*
 * Runs queued jobs on worker threads, plus a main worker without a thread whose queue is drained
 * by whoever calls WaitForJobs. Submit picks a worker and AcquireTaskToken puts the job into its
 * ring, waking or starting the thread as needed; ThreadLoop then repeats Step, which runs a job,
 * sleeps or retires the thread. Tokens are reference counts shared by all workers, and a job stays
 * queued while a token it depends on exists. Locks nest in one order: a thread's wait mutex, the
 * worker's lock, the token lock.
 */
#include "platform/Jobs.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/PlatformEngineHooks.h"
#include "platform/Timing.h"

namespace {

// Shared by all managers, so ids do not repeat after a shutdown and a new start.
std::atomic<int64_t> g_nextJobId{0};
JobManager* g_jobManager = nullptr;

// Text beyond 159 characters is cut off.
[[gnu::format(printf, 1, 2)]] void RaiseTokenError(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_PlatformEngineHooks.raiseError(text);
}

}  // namespace

// ---- CThread ---------------------------------------------------------------------------

CThread::~CThread() { Join(); }

bool CThread::Start(void (*entry)(CThread*), void* argument) {
    m_argument = argument;
    m_entry = entry;
    // Set before the thread exists: an entry that returns at once stores false, and setting true
    // afterwards would overwrite that.
    m_running.store(true);
    try {
        m_thread = std::thread([this] {
            m_entry(this);
            m_running.store(false);
        });
    } catch (...) {
        m_running.store(false);
        return false;
    }
    return true;
}

void CThread::RequestStop() {
    // The flag first, then the wake: a thread that checks the flag under its
    // wait block before sleeping cannot miss both.
    {
        // This lock is released before waitMutex is taken. Step asks StopRequested while holding
        // waitMutex, so holding both here in the opposite order could deadlock.
        PlatformLockGuard guard(m_lock);
        m_stopRequested = true;
    }
    std::lock_guard<std::mutex> wait(waitMutex);
    waiters.fetch_add(1);
    if (waiting) {
        waiting = false;
        waitCondition.notify_one();
    }
    waiters.fetch_sub(1);
}

bool CThread::StopRequested() {
    PlatformLockGuard guard(m_lock);
    return m_stopRequested;
}

void CThread::Join() {
    if (!m_thread.joinable()) return;
    // A thread cannot wait for itself: it lets go of its handle instead.
    if (m_thread.get_id() == std::this_thread::get_id()) m_thread.detach();
    else m_thread.join();
}

// ---- JobManager ------------------------------------------------------------------------

JobManager::JobManager(int32_t hardwareThreads) {
    // Leaves two hardware threads free but keeps at least one worker: 8 gives 6 workers, 2 gives
    // 1. No thread starts here; a worker gets its thread with its first job.
    const int32_t count = hardwareThreads - 2 > 1 ? hardwareThreads - 2 : 1;
    for (int32_t i = 0; i < count; ++i) {
        auto w = std::make_unique<JobWorker>();
        w->hasThread = true;
        w->index = i;
        w->owner = this;
        w->ring.assign(static_cast<size_t>(w->capacity), nullptr);
        m_workers.push_back(std::move(w));
    }
    m_main.hasThread = false;
    m_main.index = -1;
    m_main.owner = this;
    m_main.ring.assign(static_cast<size_t>(m_main.capacity), nullptr);
}

JobManager::~JobManager() {
    for (auto& w : m_workers) {
        std::shared_ptr<CThread> t;
        {
            // The handle is copied under the lock but joined outside it, because the thread needs
            // the same lock to finish its current step.
            PlatformLockGuard guard(w->lock);
            t = w->thread;
        }
        if (t) {
            t->RequestStop();
            t->Join();
        }
    }
    // Runs after the workers were joined, so nobody else touches the rings. Jobs still queued are
    // not run; their discard function, if given, receives the user data instead.
    auto drop = [](JobWorker& w) {
        for (JobRecord*& job : w.ring) {
            if (job && job->discard) job->discard(job->userData);
            delete job;
            job = nullptr;
        }
    };
    for (auto& w : m_workers) drop(*w);
    drop(m_main);
}

int32_t JobManager::CreateToken() {
    PlatformLockGuard guard(m_tokenLock);
    int32_t token = m_nextToken.fetch_add(1);
    // After the largest int32_t the counter wraps to a negative value. Negative tokens mean "no
    // token", so numbering starts again with 0 now and 1 next.
    if (token < 0) {
        m_nextToken.store(1);
        token = 0;
    }
    // The first reference belongs to the creator. With two jobs submitted the count is 3; when
    // both are done it is 1, and dependents still wait until the creator releases its own.
    m_tokens[token] = 1;
    return token;
}

bool JobManager::TokenExists(int32_t token) {
    PlatformLockGuard guard(m_tokenLock);
    return m_tokens.count(token) != 0;
}

void JobManager::ReleaseTaskToken(int32_t token) {
    PlatformLockGuard guard(m_tokenLock);
    auto it = m_tokens.find(token);
    if (it == m_tokens.end()) {
        RaiseTokenError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
        return;
    }
    // Erasing the entry is what frees dependent jobs, since Runnable only looks at whether the
    // token exists.
    if (it->second == 1) {
        m_tokens.erase(it);
    } else if (it->second <= 0) {
        RaiseTokenError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n",
                        token, it->second - 1);
    } else {
        --it->second;
    }
}

int64_t JobManager::Submit(JobFunction function, void* userData, int32_t token, const int32_t* dependencies,
                           int32_t dependencyCount, bool onMainThread, JobFunction discard) {
    if (!function) return -1;
    JobWorker* target = &m_main;
    if (!m_workers.empty() && !onMainThread) {
        const int32_t count = WorkerCount();
        // Up to 8 workers are looked at in turn; with more, 8 random picks are made, which may
        // repeat.
        const int32_t samples = count < 8 ? count : 8;
        JobWorker* best = nullptr;
        for (int32_t i = 0; i < samples; ++i) {
            JobWorker& w = count > 8 ? Worker(std::rand() % count) : Worker(i);
            const int32_t queued = w.queued.load();
            // An idle worker with an empty queue wins at once. Otherwise the shortest queue seen
            // is taken, the earlier one on a tie: lengths 3, 1, 2 choose the second.
            if (queued == 0 && w.state.load() == kWorkerIdle) {
                best = &w;
                break;
            }
            if (!best || queued < best->queued.load()) best = &w;
        }
        target = best;
    }
    return AcquireTaskToken(*target, function, userData, token, dependencies, dependencyCount, discard);
}

void JobManager::Reclaim(JobWorker& worker) {
    // Only the caller whose compare-exchange moves the worker from exited
    // to no-thread joins the old thread; it does so holding none of its locks.
    std::shared_ptr<CThread> old;
    {
        PlatformLockGuard guard(worker.lock);
        int32_t expected = kWorkerExited;
        // Back in the no-thread state, the worker gets a fresh thread with the next job queued to
        // it.
        if (worker.state.compare_exchange_strong(expected, kWorkerNoThread)) old = std::move(worker.thread);
    }
    if (old) old->Join();
}

int64_t JobManager::AcquireTaskToken(JobWorker& worker, JobFunction function, void* userData, int32_t token,
                                     const int32_t* dependencies, int32_t dependencyCount, JobFunction discard) {
    if (!function) return -1;
    auto* job = new JobRecord;
    job->id = g_nextJobId.fetch_add(1);
    job->function = function;
    job->userData = userData;
    job->discard = discard;
    job->token = token;
    // The reference is taken before the job is queued, so the token cannot run out between
    // submission and the job's end. The token lock is dropped again before any worker lock is
    // taken.
    if (token >= 0) {
        PlatformLockGuard guard(m_tokenLock);
        auto it = m_tokens.find(token);
        if (it == m_tokens.end()) RaiseTokenError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
        else ++it->second;
    }
    // Copied, so the caller's array need not outlive the call.
    if (dependencies && dependencyCount > 0) job->dependencies.assign(dependencies, dependencies + dependencyCount);
    // Read now because a worker may run and delete the job as soon as it is in the ring.
    const int64_t id = job->id;

    // Repeats until the job is queued on a worker whose thread is neither stopping nor exited. A
    // thread that is retiring would never look at the ring again.
    for (;;) {
        std::shared_ptr<CThread> thread;
        if (worker.hasThread) {
            const int32_t state = worker.state.load();
            if (state == kWorkerStopping) {
                std::this_thread::yield();
                continue;
            }
            if (state == kWorkerExited) {
                Reclaim(worker);
                continue;
            }
            PlatformLockGuard guard(worker.lock);
            thread = worker.thread;
        }
        std::unique_lock<std::mutex> wait;
        if (thread) {
            // With the wait mutex held, the worker is either really asleep or has yet to recheck
            // its queue under this mutex, so the wake-up below cannot be lost.
            wait = std::unique_lock<std::mutex>(thread->waitMutex);
            thread->waiters.fetch_add(1);
        }
        bool retry = false;
        {
            PlatformLockGuard guard(worker.lock);
            const int32_t state = worker.state.load();
            // The thread was copied before the wait mutex was taken and may have been retired or
            // replaced since, so both are checked again under the lock.
            if (worker.hasThread && (worker.thread != thread || state == kWorkerStopping || state == kWorkerExited)) {
                retry = true;
            } else {
                // One slot always stays free, so that head equal to tail can only mean an empty
                // ring.
                if (worker.queued.load() >= worker.capacity - 1) {
                    const int32_t old = worker.capacity;
                    worker.capacity = old > 0 ? old * 2 : 2;
                    worker.ring.resize(static_cast<size_t>(worker.capacity), nullptr);
                    // A wrapped ring has its front part moved behind the old end to keep the
                    // order. With capacity 4, head 3 and tail 2, slots 0 and 1 move to 4 and 5 and
                    // tail becomes 6.
                    if (worker.tail < worker.head) {
                        for (int32_t i = 0; i < worker.tail; ++i) {
                            worker.ring[static_cast<size_t>(old + i)] = worker.ring[static_cast<size_t>(i)];
                            worker.ring[static_cast<size_t>(i)] = nullptr;
                        }
                        worker.tail += old;
                    }
                }
                worker.ring[static_cast<size_t>(worker.tail)] = job;
                worker.tail = (worker.tail + 1) % worker.capacity;
                const int32_t queued = worker.queued.fetch_add(1) + 1;
                if (queued > worker.highWater) worker.highWater = queued;

                if (worker.hasThread) {
                    if (state == kWorkerIdle && thread) {
                        if (thread->waiting) {
                            thread->waiting = false;
                            thread->waitCondition.notify_one();
                        }
                    } else if (state == kWorkerNoThread) {
                        auto fresh = std::make_shared<CThread>();
                        // If the thread cannot be started, the job stays queued and the state
                        // stays no-thread, so the next submission tries again.
                        if (fresh->Start(ThreadLoop, &worker)) {
                            worker.thread = std::move(fresh);
                            worker.state.store(kWorkerRunning);
                        }
                    }
                }
            }
        }
        if (thread) thread->waiters.fetch_sub(1);
        // The wait block is left before the last reference can go.
        if (wait.owns_lock()) wait.unlock();
        if (!retry) break;
    }
    return id;
}

// Only tokens still in the table block a job; one already released counts as done. RunOne calls
// this with the worker's lock held.
bool JobManager::Runnable(const JobRecord& job) {
    if (job.dependencies.empty()) return true;
    PlatformLockGuard guard(m_tokenLock);
    for (int32_t token : job.dependencies)
        if (m_tokens.count(token)) return false;
    return true;
}

bool JobManager::RunOne(JobWorker& worker) {
    JobRecord* job = nullptr;
    {
        PlatformLockGuard guard(worker.lock);
        int32_t at = worker.head;
        while (at != worker.tail) {
            JobRecord* candidate = worker.ring[static_cast<size_t>(at)];
            if (candidate && Runnable(*candidate)) {
                job = candidate;
                break;
            }
            at = (at + 1) % worker.capacity;
        }
        if (!job) return false;
        // The job at the head fills the gap so that only the head has to move. This can reorder
        // waiting jobs: from A, B, C with only C runnable, C is taken and B, A remain.
        if (at != worker.head) worker.ring[static_cast<size_t>(at)] = worker.ring[static_cast<size_t>(worker.head)];
        worker.ring[static_cast<size_t>(worker.head)] = nullptr;
        worker.head = (worker.head + 1) % worker.capacity;
        worker.queued.fetch_sub(1);
    }
    worker.currentJob.store(job->id);
    // Runs with no lock held, so a job may itself submit jobs or create tokens.
    job->function(job->userData);
    // Released only after the function has returned, so dependent jobs never start before this
    // work is complete.
    if (job->token >= 0) ReleaseTaskToken(job->token);
    worker.currentJob.store(-1);
    delete job;
    return true;
}

void JobManager::Step(JobWorker& worker) {
    if (worker.queued.load() > 0) {
        worker.state.store(kWorkerRunning);
        // The main worker returns here even when nothing was runnable; pausing is left to worker
        // threads. Releasing a token wakes nobody, which is why they poll.
        if (RunOne(worker) || !worker.hasThread) return;
        // Every queued job waits on a token: look again shortly.
        Platform_WaitMicros(250);
        return;
    }
    if (!worker.hasThread) return;
    std::shared_ptr<CThread> self;
    {
        PlatformLockGuard guard(worker.lock);
        self = worker.thread;
    }
    if (!self) return;
    std::unique_lock<std::mutex> wait(self->waitMutex);
    // Asked under the wait mutex, which RequestStop takes after setting the flag: either the flag
    // is seen here or the wake-up arrives during the sleep.
    if (self->StopRequested()) return;
    bool stop = false;
    {
        PlatformLockGuard guard(worker.lock);
        // A job may have arrived since the first look at the queue; sleeping now would leave it
        // lying there.
        if (worker.queued.load() > 0) return;
        const int64_t now = Timing_GetTime();
        // The first pass without work only notes the time and turns idle. `waiting` stays false,
        // so the wait below returns at once and the next pass decides whether to sleep or retire.
        if (worker.state.load() != kWorkerIdle) {
            worker.idleSince = now;
            worker.state.store(kWorkerIdle);
        } else if (now - worker.idleSince > idleLimitMicros) {
            worker.state.store(kWorkerStopping);
            stop = true;
        } else {
            self->waiting = true;
        }
    }
    if (stop) {
        // RequestStop locks the same mutex, which is not recursive, so it has to be free first.
        wait.unlock();
        self->RequestStop();
        return;
    }
    // One microsecond more than the limit, so that a full sleep ends past it and the next pass
    // retires the thread: a limit of 5000000 sleeps 5000001. Sleeps are capped at 10 seconds.
    const auto limit = std::chrono::microseconds(idleLimitMicros < 10000000 ? idleLimitMicros + 1 : 10000000);
    self->waitCondition.wait_for(wait, limit, [&] { return !self->waiting; });
    self->waiting = false;
}

void JobManager::ThreadLoop(CThread* self) {
    auto* worker = static_cast<JobWorker*>(self->Argument());
    while (!self->StopRequested()) worker->owner->Step(*worker);
    // The last use of the worker by this thread; from here on Reclaim may join it and a new thread
    // may take over.
    worker->state.store(kWorkerExited);
}

// Steps the main queue until it is empty or the time is up, and returns the microseconds left,
// never below 0. The clock is read after each step, so at least one step happens when jobs are
// queued, even with no time given.
int64_t JobManager::WaitForJobs(int64_t micros, int64_t frameCounter) {
    const int64_t deadline = Timing_GetTime() + micros;
    while (m_main.queued.load() > 0) {
        Step(m_main);
        if (Timing_GetTime() >= deadline) break;
    }
    if (!m_workers.empty()) {
        // One worker per call is checked for an exited thread, chosen by the frame number: with 6
        // workers, frame 8 looks at worker 2.
        JobWorker& w = Worker(static_cast<int32_t>(frameCounter % WorkerCount()));
        if (w.state.load() == kWorkerExited) Reclaim(w);
    }
    const int64_t left = deadline - Timing_GetTime();
    return left > 0 ? left : 0;
}

JobManager* JobManager_Get() { return g_jobManager; }

void JobManager_Init(int32_t hardwareThreads) {
    if (g_jobManager) return;
    // hardware_concurrency may return 0 when the number is unknown; the constructor then still
    // makes one worker.
    if (hardwareThreads <= 0) hardwareThreads = static_cast<int32_t>(std::thread::hardware_concurrency());
    g_jobManager = new JobManager(hardwareThreads);
}

// Does nothing harmful without a manager, and clearing the pointer lets JobManager_Init build a
// new one later.
void JobManager_Shutdown() {
    delete g_jobManager;
    g_jobManager = nullptr;
}
