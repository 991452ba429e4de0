#pragma once
// The hand-over of decoded PCM from a decoder to a streaming source: blocks
// (entries) cycle between the queue's free list, the producer, the filled
// list and the source's mixer buffers.

#include "audio/mixer/MixerCore.h"
#include "platform/Lock.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class BufferQueueEntry {
public:
    // Without `data` the entry makes its own `capacity` bytes (zeroed) when
    // the producer first writes: a pooled queue that never carries a sound
    // costs no storage.
    BufferQueueEntry(std::uint8_t* data, std::uint64_t capacity, std::int32_t bufferId)
        : m_data(data), m_capacity(capacity), m_bufferId(bufferId) {}

    std::uint8_t* Data() const { return Storage(); }
    int Format() const { return m_format; }
    std::int32_t BufferId() const { return m_bufferId; }
    std::int32_t Rate() const { return m_rate; }
    std::uint64_t FreeBytes() const { return m_capacity - m_filled; }
    std::uint64_t FilledBytes() const { return m_filled; }
    const std::vector<BufferMarker>& Markers() const { return m_markers; }
    std::uint8_t* WritePointer() const { return Storage() + m_filled; }

    void AddMarker(std::uint64_t frameOffset, std::uint64_t streamPosition) {
        m_markers.push_back({frameOffset, streamPosition});
    }
    void Reset() {
        m_filled = 0;
        m_markers.clear();
    }
    // Adds to the filled bytes, never past the capacity.
    void AdvanceFilled(std::uint64_t bytes) { m_filled += bytes < FreeBytes() ? bytes : FreeBytes(); }
    // Stores the rate and the format code of the layout; an unsupported
    // layout leaves format -1 and logs.
    void SetFormat(std::int32_t rate, int channels, int bytesPerSample);
    // Fills the entry's mixer buffer with its samples (context lock held by
    // the caller or taken here). Returns an error code or 0.
    std::uint32_t UploadToBuffer();

private:
    std::uint8_t* Storage() const {
        if (!m_data) {
            m_own.reset(new std::uint8_t[m_capacity ? m_capacity : 1]());
            m_data = m_own.get();
        }
        return m_data;
    }

    // Touched only by the side that holds the entry (taken off a list
    // under the queue's lock), so the first write makes it without a race.
    mutable std::uint8_t* m_data;
    mutable std::unique_ptr<std::uint8_t[]> m_own;
    std::uint64_t m_capacity;
    std::uint64_t m_filled = 0;
    std::vector<BufferMarker> m_markers;
    std::int32_t m_bufferId;
    std::int32_t m_rate = 0;
    int m_format = -1;
};

// State flags of a queue.
constexpr std::uint32_t kQueueEndOfStream = 1;
constexpr std::uint32_t kQueueProducerStopped = 2;
constexpr std::uint32_t kQueueReleasedBySource = 4;

// A streaming source's queue. The producer takes free entries, fills them and
// submits them; the mix takes filled ones and recycles them once played.
// Owns its entries and their storage.
class BufferQueue {
public:
    virtual ~BufferQueue() = default;

    // Adds an entry with its own storage of `capacity` bytes, bound to a mixer buffer.
    void AddEntry(std::uint64_t capacity, std::int32_t bufferId);
    // Producer side: a free entry (reset) or null; then submit it when filled.
    BufferQueueEntry* AcquireFreeEntry();
    void SubmitFilledEntry(BufferQueueEntry* entry);
    // Producer side for a decoder: no entry once the producer stopped or the
    // source let go; a filled entry handed back then goes to the free list.
    BufferQueueEntry* PopFreeEntry();
    void PushFilledEntry(BufferQueueEntry* entry);
    // Empties the entry and puts it back on the free list.
    void PushFreeEntry(BufferQueueEntry* entry);
    void ClearEndFlag();
    // Back to a fresh queue: both lists emptied, every entry empty and free
    // in order, no state flags.
    void Reset();
    std::size_t EntryCount();
    BufferQueueEntry* Entry(std::size_t index);
    // Mix side.
    BufferQueueEntry* PopFilledEntry();
    std::uint32_t GetState();
    void RecycleBuffer(std::int32_t bufferId);
    void AddStateFlags(std::uint32_t flags);
    // Moves every filled entry back to the free list (seek).
    void Invalidate();
    std::size_t FreeCount();
    std::size_t FilledCount();

protected:
    // Called once both the producer stopped and the source let go: the
    // owner deletes the queue from here or later. Default: nothing.
    virtual void OnRetired() {}
    // Called (on the mix side, without the queue's lock) when a played
    // entry is free again for the producer. Default: nothing.
    virtual void OnEntryFreed() {}

private:
    PlatformLock m_lock;
    std::vector<std::unique_ptr<BufferQueueEntry>> m_entries;
    std::deque<BufferQueueEntry*> m_free;
    std::deque<BufferQueueEntry*> m_filled;
    std::vector<BufferQueueEntry*> m_inUse;  // handed to the source
    std::uint32_t m_state = 0;
    bool m_retired = false;
};
