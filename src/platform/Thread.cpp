/*
 * Keeps one marker per thread, zero until set, so the main-thread test needs no lock.
 */
#include "platform/Thread.h"

namespace {
thread_local std::uint32_t t_threadMarker = 0;
}

void Thread_SetMainMarker() { t_threadMarker = kMainThreadMarker; }
void Thread_ClearMainMarker() { t_threadMarker = 0; }
std::uint32_t Thread_GetMarker() { return t_threadMarker; }
bool Thread_IsMain() { return t_threadMarker == kMainThreadMarker; }
