// Asynchronous buffer save and load: each call (or each named group of
// calls) becomes one async request; the frame's async pump does the file
// work on the main thread and posts one Save-Load event (72) whose map holds
// "id", "status" (1 when every file succeeded) and "error" (0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/buffer/BufferTable.h"
#include "runtime/Async.h"

class CBuffer;
class CBufferAsyncRequest;

struct BufferAsyncEntry {
    int32_t buffer = -1;
    // The buffer a load was queued for: a slot that now holds another buffer
    // is not written.
    BufferIdentity identity;
    std::string name;
    std::vector<uint8_t> snapshot;  // the bytes of a save
    int32_t size = -1;              // save: bytes; load: bytes to copy (-1 whole file)
    int32_t offset = 0;             // save: where the snapshot came from; load: destination
    void* owner = nullptr;          // the pipeline that made the entry
};

// Completion of a request: the event subtype (>= 60 dispatches it) and map.
using BufferAsyncComplete = int32_t (*)(CBufferAsyncRequest* request, int32_t* outMap);

class CBufferAsyncRequest : public CAsyncRequest {
public:
    std::vector<BufferAsyncEntry> entries;  // newest first
    std::string group;
    bool isSave = false;
    int32_t fileStatus = 1;  // 0 once any file failed
    int32_t error = 0;
    bool noFolder = false;
    void* user = nullptr;
    BufferAsyncComplete complete = nullptr;
    // Frees what `user` holds for a request dropped before its completion
    // ran (the game ended first); none when the completion owns nothing.
    void (*discard)(void* user) = nullptr;
};

// Queues one save (snapshot taken now) or load; the request id, or -1 when
// the entry waits in the open group or on failure (script error raised).
int32_t BufferAsync_QueueSave(int32_t buffer, const char* name, int32_t offset, int32_t size);
int32_t BufferAsync_QueueLoad(int32_t buffer, const char* name, int32_t offset, int32_t size);
// Makes a request of the entries (newest first); the request id, or -1.
// Any thread (the request is linked under the async lock). `discard` runs
// instead of `complete` when the request is dropped unfinished.
int32_t BufferAsync_Submit(bool isSave, std::vector<BufferAsyncEntry> entries, const char* group,
                           BufferAsyncComplete complete, void* user, bool clearPending,
                           void (*discard)(void* user) = nullptr);
// Releases the pin a load entry holds on its buffer (when the slot still
// holds that buffer).
void BufferAsync_ReleaseLoadPin(int32_t buffer, const BufferIdentity& identity);

// The open group's name ("" with none open).
bool BufferAsync_GroupOpen();
// Forgets the open group and the pending entries (game end, tests).
void BufferAsync_Reset();

void BufferAsync_RegisterBuiltins();
