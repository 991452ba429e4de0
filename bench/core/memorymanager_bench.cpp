// The memory manager's alloc/free mix against the system allocator, each
// measured in the same run: 8..512-byte requests with one in 64 of 16 KB,
// each thread keeping up to 256 blocks live, on 1, 2, 4 and 8 threads.
// Also a producer/consumer pair (blocks freed by another thread than the one
// that took them, as the collector's free thread does).
// Build with the native-release preset (pools on, no sanitizer).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "core/CoreServices.h"
#include "core/MemoryManager.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMixOps = 2000000;
constexpr int kRounds = 5;

double Micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

template <typename Alloc, typename Free>
double MixOnThreads(int threads, Alloc alloc, Free free) {
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 rng(t + 1);
            std::vector<void*> held(256, nullptr);
            const int ops = kMixOps / threads;
            for (int i = 0; i < ops; ++i) {
                const uint32_t r = rng();
                void*& slot = held[r & 255];
                if (slot) {
                    free(slot);
                    slot = nullptr;
                } else {
                    const size_t size = (r >> 8) % 64 == 0 ? 16384 : 8 + ((r >> 14) % 505);
                    slot = alloc(size);
                    static_cast<char*>(slot)[0] = 1;
                }
            }
            for (void* p : held)
                if (p) free(p);
        });
    }
    for (std::thread& th : pool) th.join();
    return Micros(t0, Clock::now());
}

// One thread allocates, another frees what it is handed through a ring.
template <typename Alloc, typename Free>
double ProducerConsumer(Alloc alloc, Free free) {
    constexpr int kRing = 4096;
    constexpr int kCount = kMixOps / 2;
    std::vector<std::atomic<void*>> ring(kRing);
    for (auto& r : ring) r.store(nullptr);
    const auto t0 = Clock::now();
    std::thread producer([&] {
        std::mt19937 rng(7);
        for (int i = 0; i < kCount; ++i) {
            const uint32_t r = rng();
            void* p = alloc(8 + (r % 505));
            static_cast<char*>(p)[0] = 1;
            std::atomic<void*>& slot = ring[i % kRing];
            while (slot.load(std::memory_order_acquire)) std::this_thread::yield();
            slot.store(p, std::memory_order_release);
        }
    });
    std::thread consumer([&] {
        for (int i = 0; i < kCount; ++i) {
            std::atomic<void*>& slot = ring[i % kRing];
            void* p;
            while (!(p = slot.load(std::memory_order_acquire))) std::this_thread::yield();
            slot.store(nullptr, std::memory_order_release);
            free(p);
        }
    });
    producer.join();
    consumer.join();
    return Micros(t0, Clock::now());
}

void* EngineAlloc(size_t n) { return MemoryManager_Alloc(n, __FILE__, __LINE__, false); }
void EngineFree(void* p) { MemoryManager_Free(p); }
void* SystemAlloc(size_t n) { return std::malloc(n); }
void SystemFree(void* p) { std::free(p); }

// Best of kRounds, alternating the two sides so that both see the same
// machine load.
template <typename Run>
void Compare(const char* label, Run run) {
    double engine = 1e300, system = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        engine = std::min(engine, run(EngineAlloc, EngineFree));
        system = std::min(system, run(SystemAlloc, SystemFree));
    }
    std::printf("  %-22s memory manager %8.1f ms   system allocator %8.1f ms   ratio x%.2f\n", label, engine / 1000,
                system / 1000, engine / system);
    std::fflush(stdout);
}

}  // namespace

int main() {
    CoreServices_Reset();
    MemoryManager_SetPoolsEnabled(true);
    std::printf("Alloc/free mix (8..512 bytes, 1/64 of them 16 KB), %d operations, best of %d:\n", kMixOps, kRounds);
    for (int threads : {1, 2, 4, 8}) {
        char label[32];
        std::snprintf(label, sizeof label, "%d thread(s):", threads);
        Compare(label, [threads](auto alloc, auto free) { return MixOnThreads(threads, alloc, free); });
    }
    Compare("producer -> consumer:", [](auto alloc, auto free) { return ProducerConsumer(alloc, free); });
    return 0;
}
