/*
 * Backs PlatformLock with a Win32 critical section built inside the object's own storage. A thread
 * that holds the lock may enter again, and each Enter or successful TryEnter needs its own Leave.
 */
#include "platform/Lock.h"

#include <windows.h>

// Checked at compile time because Native reinterprets raw bytes.
static_assert(sizeof(CRITICAL_SECTION) <= 64, "critical section must fit the lock storage");
static_assert(alignof(CRITICAL_SECTION) <= 16, "critical section alignment");

namespace {
CRITICAL_SECTION* Native(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

PlatformLock::PlatformLock() { InitializeCriticalSectionAndSpinCount(Native(m_storage), kPlatformLockSpinCount); }
PlatformLock::~PlatformLock() { DeleteCriticalSection(Native(m_storage)); }
void PlatformLock::Enter() { EnterCriticalSection(Native(m_storage)); }
bool PlatformLock::TryEnter() { return TryEnterCriticalSection(Native(m_storage)) != 0; }
void PlatformLock::Leave() { LeaveCriticalSection(Native(m_storage)); }
