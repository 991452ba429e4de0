/*
 * Keeps a recursive mutex inside the lock object's own storage, built and destroyed in place. The
 * thread holding it may enter again and must leave once for each entry.
 */
#include "platform/Lock.h"

#include <mutex>
#include <new>

static_assert(sizeof(std::recursive_mutex) <= 64, "recursive mutex must fit the lock storage");
static_assert(alignof(std::recursive_mutex) <= 16, "recursive mutex alignment");

namespace {
std::recursive_mutex& Native(unsigned char* storage) {
    // Valid only between the constructor and the destructor, while a mutex lives there.
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
}  // namespace

PlatformLock::PlatformLock() { new (m_storage) std::recursive_mutex(); }
PlatformLock::~PlatformLock() { Native(m_storage).~recursive_mutex(); }
void PlatformLock::Enter() { Native(m_storage).lock(); }
bool PlatformLock::TryEnter() { return Native(m_storage).try_lock(); }
void PlatformLock::Leave() { Native(m_storage).unlock(); }
