// Whole-file reading on a job worker.
#pragma once

#include <cstdint>

// Called on a job worker with the whole file (engine block with a NUL after
// the data, owned by the callback: MEM_FREE), its size and the user value; a
// missing or unreadable file gives a null block and size 0.
using FileReadCallback = void (*)(uint8_t* block, uint32_t size, void* user);

// Maps the name for reading now and reads the file on a job worker. False
// when the name or callback is null or the job cannot be queued (the
// callback is then never called).
bool File_ReadAllAsync(const char* name, FileReadCallback callback, void* user);
