#pragma once
// Main-thread marker: the main thread's thread-local block holds
// kMainThreadMarker once start-up has written it; every other thread reads
// something else.

#include <cstdint>

constexpr std::uint32_t kMainThreadMarker = 0x1337C0DEu;

// Writes the marker into the calling thread's thread-local block (start-up
// calls it on the main thread).
void Thread_SetMainMarker();
// Clears the calling thread's marker (tests and shutdown).
void Thread_ClearMainMarker();
// The calling thread's marker value.
std::uint32_t Thread_GetMarker();
// True when the calling thread carries the main-thread marker.
bool Thread_IsMain();

// Thread-exit calls: a key names a function that is called with the calling
// thread's value for that key when the thread ends (threads the program
// started; not the thread that ends the process). A null value means no
// call. Keys are made once and never freed; -1 when the system has none.
using ThreadExitFunction = void (*)(void* value);
std::int32_t Thread_CreateExitKey(ThreadExitFunction onExit);
// Sets the calling thread's value for a key; false when the system refuses.
bool Thread_SetExitValue(std::int32_t key, void* value);
