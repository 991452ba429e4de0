// Source transitions: intake of decoded buffers, sync groups, waiting,
// release of played buffers, stopping, and the play offset.

#include "audio/mixer/BufferQueue.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerServices.h"

using namespace mixer;

namespace {

// Appends a buffer at the tail of a source's queue.
void QueueAppend(MixerSource* s, MixerBuffer* b) {
    b->queueNext = nullptr;
    b->queuePrev = s->queueTail;
    if (s->queueTail)
        s->queueTail->queueNext = b;
    else
        s->queueHead = b;
    s->queueTail = b;
    s->queuedCount++;
}

}  // namespace

namespace mixer_detail {
void QueueAppendBuffer(MixerSource* s, MixerBuffer* b) { QueueAppend(s, b); }
}  // namespace mixer_detail

// Uploads each filled entry and links its buffer to the source, then decides whether the source
// may play. The context lock is held throughout, and UploadToBuffer locks the current context
// again, so when both are the same context the lock must be re-entrant.
void BufferNewData(MixerContext* context, MixerSource* source) {
    PlatformLockGuard guard(context->lock);
    while (source->bufferQueue) {
        BufferQueueEntry* entry = source->bufferQueue->PopFilledEntry();
        if (!entry) break;
        entry->UploadToBuffer();
        // Taking the error here clears it, so an upload failure is not logged again under the
        // queueing step below.
        ZBAL_CheckALError("Buffering data", "ALsource", "BufferNewData", __LINE__);
        MixerBuffer* buffer = context->FindBuffer(entry->BufferId());
        if (buffer) {
            QueueAppend(source, buffer);
            if (!source->currentBuffer) source->currentBuffer = source->queueHead;
        }
        ZBAL_CheckALError("Queueing buffer", "ALsource", "BufferNewData", __LINE__);
    }
    if (!source->syncLeader && source->partners.empty()) {
        if (source->state == kStateWaiting) {
            // A lone waiting source with nothing to play is stopped once its producer has ended or
            // stopped; otherwise it tries to resume. Without a queue the state counts as 0, which
            // leads to the resume attempt.
            std::uint32_t queueState = source->bufferQueue ? source->bufferQueue->GetState() : 0;
            if (!source->currentBuffer && (queueState & (kQueueEndOfStream | kQueueProducerStopped)))
                context->ResetSource(source);
            else
                MixerSource_ResumeFromWait(context, source);
        }
        return;
    }
    // The group is judged from its leader, whichever member received the data.
    MixerSource* leader = source->syncLeader ? source->syncLeader : source;
    MixerSource_ResumeGroup(context, leader);
}

// All or none: one member without a current buffer sends the whole group into waiting, which keeps
// the members from drifting apart. With a leader and two partners, two filled queues are not
// enough.
void MixerSource_ResumeGroup(MixerContext* context, MixerSource* leader) {
    bool ready = leader->currentBuffer != nullptr;
    for (MixerSource* p : leader->partners)
        if (!p->currentBuffer) ready = false;
    if (ready) {
        MixerSource_ResumeFromWait(context, leader);
        for (MixerSource* p : leader->partners) MixerSource_ResumeFromWait(context, p);
    } else {
        MixerSource_EnterWait(context, leader);
        for (MixerSource* p : leader->partners) MixerSource_EnterWait(context, p);
    }
}

// Restores the state saved by MixerSource_EnterWait; a source that was paused goes back to paused
// and is not made active. A playing source first carries its read position over buffers it has
// already passed: position 1500 over two 1024-frame buffers drops the first and resumes at 476 in
// the second.
void MixerSource_ResumeFromWait(MixerContext* context, MixerSource* source) {
    if (source->state != kStateWaiting) return;
    source->state = source->savedState;
    source->savedState = 0;
    if (source->state != kStatePlaying) return;
    while (MixerBuffer* b = source->currentBuffer) {
        if (source->readPosition < b->length) {
            context->AddActive(source);
            return;
        }
        source->readPosition -= b->length;
        MixerBuffer* next = (source->sourceType == kTypeStreaming) ? b->queueNext : nullptr;
        if (source->sourceType == kTypeStreaming && b == source->queueHead) {
            // A buffer passed here was played to its end: it is processed and
            // released now, so it is never made current (and heard) again.
            source->processedCount++;
            // Must come before the release, which clears currentBuffer if it still points at the
            // released head.
            source->currentBuffer = next;
            MixerSource_ReleaseProcessedBuffers(context, source);
        } else {
            source->currentBuffer = next;
        }
    }
    // Everything queued was used up, so the source waits again, with playing as the state to
    // restore when data arrives.
    source->readPosition = 0;
    source->fraction = 0;
    source->savedState = kStatePlaying;
    source->state = kStateWaiting;
}

// Only playing and paused sources enter the wait. One already waiting is left alone, so its
// savedState is not overwritten with kStateWaiting.
void MixerSource_EnterWait(MixerContext* context, MixerSource* source) {
    if (source->state == kStatePlaying) {
        context->RemoveActive(source);
    } else if (source->state != kStatePaused) {
        return;
    }
    source->savedState = source->state;
    source->state = kStateWaiting;
}

// Unlinks processedCount buffers from the head, oldest first, and hands each back to the buffer
// queue so that its entry can be filled again. Ids are also kept for sources that record them.
void MixerSource_ReleaseProcessedBuffers(MixerContext* context, MixerSource* source) {
    while (source->processedCount > 0 && source->queueHead) {
        MixerBuffer* head = source->queueHead;
        source->queueHead = head->queueNext;
        if (source->queueHead)
            source->queueHead->queuePrev = nullptr;
        else
            source->queueTail = nullptr;
        head->queueNext = head->queuePrev = nullptr;
        if (source->currentBuffer == head) source->currentBuffer = nullptr;
        source->queuedCount--;
        source->processedCount--;
        if (source->bufferQueue) source->bufferQueue->RecycleBuffer(head->id);
        if (source->recordProcessed) context->processedIds[source->id].push_back(head->id);
    }
    // An empty queue cannot owe releases; a leftover count would release buffers queued later
    // before they were heard.
    if (!source->queueHead) source->processedCount = 0;
}

void MixerSource_DetachQueue(MixerSource* source) {
    if (source->bufferQueue) source->bufferQueue->AddStateFlags(kQueueReleasedBySource);
    source->bufferQueue = nullptr;
}

void MixerSource_RemovePartner(MixerSource* leader, MixerSource* source) { leader->partners.erase(source); }

// Stops a source and returns it to an untyped state, cutting its sync links in both directions so
// no partner or leader keeps a pointer to it. Its id goes to finishedIds for the stop report.
void MixerContext::ResetSource(MixerSource* source) {
    if (source->sourceType == kTypeStreaming) {
        // Counting every queued buffer as processed empties the queue. This must precede
        // MixerSource_DetachQueue, because recycling goes through source->bufferQueue.
        source->processedCount = source->queuedCount;
        MixerSource_ReleaseProcessedBuffers(this, source);
        source->currentBuffer = nullptr;
        MixerSource_DetachQueue(source);
    } else {
        source->currentBuffer = nullptr;
    }
    source->state = kStateStopped;
    source->savedState = 0;
    source->readPosition = 0;
    source->fraction = 0;
    source->sourceType = kTypeUndetermined;
    source->bus = nullptr;
    if (source->syncLeader) {
        MixerSource_RemovePartner(source->syncLeader, source);
        source->syncLeader = nullptr;
    }
    for (MixerSource* p : source->partners) p->syncLeader = nullptr;
    source->partners.clear();
    RemoveActive(source);
    finishedIds.push_back(source->id);
}

// Seconds into the stream when a marker covers the read position, otherwise seconds into the
// current buffer. At 48000 Hz, with a marker at frame 500 for stream position 96000, read position
// 740 gives 96240 / 48000 = 2.005.
double MixerSource::GetOffsetSeconds() const {
    const MixerBuffer* b = currentBuffer;
    if (!b || state == kStateInitial || state == kStateStopped || state == kStateFading || b->rate == 0) return 0.0;
    if (sourceType != kTypeStatic && b->markers) {
        const BufferMarker* found = nullptr;
        // The last match wins, so markers must be in ascending frameOffset order for the nearest
        // one to be found.
        for (const BufferMarker& m : *b->markers)
            if (m.frameOffset <= readPosition) found = &m;
        if (found)
            return static_cast<double>(found->streamPosition + readPosition - found->frameOffset) / b->rate;
    }
    return static_cast<double>(readPosition) / b->rate;
}

// ---- buffer queue -------------------------------------------------------------

void BufferQueueEntry::SetFormat(std::int32_t rate, int channels, int bytesPerSample) {
    // A shape without a code stores -1, which UploadToBuffer later refuses as not being a buffer
    // format.
    m_rate = rate;
    m_format = zbalFormatFor(channels, bytesPerSample);
    if (m_format < 0) ZBAL_Log(kLogError, "Error: Failed to set buffer format\n");
}

std::uint32_t BufferQueueEntry::UploadToBuffer() {
    MixerContext* c = zbalcGetCurrentContext();
    if (!c) return kInvalidValue;
    PlatformLockGuard guard(c->lock);
    MixerBuffer* b = c->FindBuffer(m_bufferId);
    std::uint32_t code = 0;
    if (!b || m_filled == 0)
        code = kInvalidValue;
    else if (!zbalFormatIsBufferFormat(m_format))
        code = kInvalidEnum;
    else code = b->SetData(Storage(), static_cast<std::int64_t>(m_filled), m_rate, m_format);
    if (code) {
        c->SetError(code);
        return code;
    }
    // The buffer points at the entry's own marker list rather than a copy, so the entry must not
    // be refilled while the buffer plays. The in-use list holds it back until RecycleBuffer.
    b->markers = &m_markers;
    return 0;
}

// m_entries owns the entry; the free, filled and in-use lists only hold pointers to it.
void BufferQueue::AddEntry(std::uint64_t capacity, std::int32_t bufferId) {
    PlatformLockGuard guard(m_lock);
    m_entries.emplace_back(new BufferQueueEntry(nullptr, capacity, bufferId));
    m_free.push_back(m_entries.back().get());
}

BufferQueueEntry* BufferQueue::AcquireFreeEntry() {
    PlatformLockGuard guard(m_lock);
    if (m_free.empty()) return nullptr;
    BufferQueueEntry* e = m_free.front();
    m_free.pop_front();
    e->Reset();
    return e;
}

void BufferQueue::SubmitFilledEntry(BufferQueueEntry* entry) {
    PlatformLockGuard guard(m_lock);
    m_filled.push_back(entry);
}

// Unlike AcquireFreeEntry, this hands out nothing once the producer has stopped or the source has
// let go, and it does not reset the entry.
BufferQueueEntry* BufferQueue::PopFreeEntry() {
    PlatformLockGuard guard(m_lock);
    if ((m_state & (kQueueProducerStopped | kQueueReleasedBySource)) || m_free.empty()) return nullptr;
    BufferQueueEntry* e = m_free.front();
    m_free.pop_front();
    return e;
}

// An entry filled after either side has finished goes straight back to the free list, so late data
// is not played.
void BufferQueue::PushFilledEntry(BufferQueueEntry* entry) {
    PlatformLockGuard guard(m_lock);
    if (m_state & (kQueueProducerStopped | kQueueReleasedBySource)) {
        entry->Reset();
        m_free.push_back(entry);
        return;
    }
    m_filled.push_back(entry);
}

void BufferQueue::PushFreeEntry(BufferQueueEntry* entry) {
    PlatformLockGuard guard(m_lock);
    entry->Reset();
    m_free.push_back(entry);
}

void BufferQueue::ClearEndFlag() {
    PlatformLockGuard guard(m_lock);
    m_state &= ~kQueueEndOfStream;
}

// Rebuilds the free list from all owned entries, including those in use, so no source or producer
// may still be working with one. Clearing m_retired lets OnRetired run again later.
void BufferQueue::Reset() {
    PlatformLockGuard guard(m_lock);
    m_free.clear();
    m_filled.clear();
    m_inUse.clear();
    for (auto& e : m_entries) {
        e->Reset();
        m_free.push_back(e.get());
    }
    m_state = 0;
    m_retired = false;
}

std::size_t BufferQueue::EntryCount() {
    PlatformLockGuard guard(m_lock);
    return m_entries.size();
}

BufferQueueEntry* BufferQueue::Entry(std::size_t index) {
    PlatformLockGuard guard(m_lock);
    return index < m_entries.size() ? m_entries[index].get() : nullptr;
}

// The entry moves to the in-use list, where RecycleBuffer later finds it by buffer id.
BufferQueueEntry* BufferQueue::PopFilledEntry() {
    PlatformLockGuard guard(m_lock);
    if (m_filled.empty()) return nullptr;
    BufferQueueEntry* e = m_filled.front();
    m_filled.pop_front();
    m_inUse.push_back(e);
    return e;
}

std::uint32_t BufferQueue::GetState() {
    PlatformLockGuard guard(m_lock);
    return m_state;
}

void BufferQueue::RecycleBuffer(std::int32_t bufferId) {
    {
        PlatformLockGuard guard(m_lock);
        std::size_t i = 0;
        while (i < m_inUse.size() && m_inUse[i]->BufferId() != bufferId) ++i;
        if (i == m_inUse.size()) return;
        BufferQueueEntry* e = m_inUse[i];
        m_inUse.erase(m_inUse.begin() + static_cast<std::ptrdiff_t>(i));
        e->Reset();
        m_free.push_back(e);
    }
    // Called after the lock is dropped, so an override can call back into the queue; an unknown id
    // returns earlier and does not get here.
    OnEntryFreed();
}

// Retires the queue once both the producer has stopped and the source has released it, in either
// order. The first of the two flags changes nothing more; the second sets m_retired, so repeated
// calls do not retire it again. OnRetired runs outside the lock, and no member is touched after
// it.
void BufferQueue::AddStateFlags(std::uint32_t flags) {
    bool retire = false;
    {
        PlatformLockGuard guard(m_lock);
        m_state |= flags;
        if (!m_retired && (m_state & kQueueProducerStopped) && (m_state & kQueueReleasedBySource)) {
            m_retired = true;
            retire = true;
        }
    }
    if (retire) OnRetired();
}

// Drops data not yet taken by the source. Entries in use stay with their buffers, and OnEntryFreed
// is not called for the ones freed here.
void BufferQueue::Invalidate() {
    PlatformLockGuard guard(m_lock);
    while (!m_filled.empty()) {
        BufferQueueEntry* e = m_filled.front();
        m_filled.pop_front();
        e->Reset();
        m_free.push_back(e);
    }
}

std::size_t BufferQueue::FreeCount() {
    PlatformLockGuard guard(m_lock);
    return m_free.size();
}

std::size_t BufferQueue::FilledCount() {
    PlatformLockGuard guard(m_lock);
    return m_filled.size();
}
