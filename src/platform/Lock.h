#pragma once
// Re-entrant lock of the engine: a critical section on Windows, a recursive
// mutex on the test host. The same thread may enter it again; every Enter
// needs its own Leave.

#include <cstddef>

class PlatformLock {
public:
    PlatformLock();
    ~PlatformLock();
    PlatformLock(const PlatformLock&) = delete;
    PlatformLock& operator=(const PlatformLock&) = delete;

    void Enter();
    bool TryEnter();
    void Leave();

private:
    // Room for a CRITICAL_SECTION or a std::recursive_mutex; each build checks
    // that its native object fits.
    alignas(16) unsigned char m_storage[64];
};

// Enters the lock for the lifetime of the guard.
class PlatformLockGuard {
public:
    explicit PlatformLockGuard(PlatformLock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~PlatformLockGuard() { m_lock.Leave(); }
    PlatformLockGuard(const PlatformLockGuard&) = delete;
    PlatformLockGuard& operator=(const PlatformLockGuard&) = delete;

private:
    PlatformLock& m_lock;
};

// Spin count used for every engine critical section on Windows.
constexpr unsigned long kPlatformLockSpinCount = 0x80000400UL;
