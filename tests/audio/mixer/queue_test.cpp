// Streaming sources fed through a buffer queue, sync groups, release of
// played buffers and play offsets.

#include "MixerTestSupport.h"

#include "audio/mixer/BufferQueue.h"

#include <cstring>

using namespace mixer;

namespace {

// Counts how often the queue is handed back to its owner.
class CountingQueue : public BufferQueue {
public:
    int retired = 0;

protected:
    void OnRetired() override { ++retired; }
};

class Stream {
public:
    // `entries` blocks of `frames` mono 16-bit frames, each bound to a new mixer buffer.
    Stream(int entries, int frames) : m_frames(frames) {
        for (int i = 0; i < entries; ++i) {
            std::int32_t id = 0;
            zbalGenBuffers(1, &id);
            ids.push_back(id);
            queue.AddEntry(static_cast<std::uint64_t>(frames) * 2, id);
        }
    }
    // Decodes one block whose samples all hold `value`; false when no entry is free.
    bool Produce(std::int16_t value, std::uint64_t streamPosition = 0, bool marker = false) {
        BufferQueueEntry* e = queue.AcquireFreeEntry();
        if (!e) return false;
        e->SetFormat(48000, 1, 2);
        auto* p = reinterpret_cast<std::int16_t*>(e->WritePointer());
        for (int i = 0; i < m_frames; ++i) p[i] = value;
        if (marker) e->AddMarker(0, streamPosition);
        e->AdvanceFilled(static_cast<std::uint64_t>(m_frames) * 2);
        queue.SubmitFilledEntry(e);
        return true;
    }
    void Attach(std::int32_t source) {
        zbalSourcei(source, kSourceType, static_cast<std::int32_t>(kTypeStreaming));
        zbalSourcep(source, kSourceBufferQueue, &queue);
    }

    CountingQueue queue;
    std::vector<std::int32_t> ids;

private:
    int m_frames;
};

}  // namespace

TEST_F(MixerTest, StreamStartedBeforeItsDataWaitsThenPlaysReleasesInOrderAndStopsOnce) {
    Stream stream(3, 100);
    std::int32_t s = NewSource();
    stream.Attach(s);
    zbalSourcei(s, kRecordProcessed, 1);
    zbalSourcePlay(s);
    device->Render(50);
    EXPECT_EQ(State(s), kStateWaiting);

    ASSERT_TRUE(stream.Produce(1000));
    ASSERT_TRUE(stream.Produce(2000));
    ASSERT_TRUE(stream.Produce(3000));
    const float* out = device->RenderFloat(50);
    EXPECT_EQ(State(s), kStatePlaying);
    EXPECT_GT(out[0], 0.0f);  // heard in the block where its data arrived
    EXPECT_EQ(Source(s)->queuedCount, 3);

    device->Render(120);  // ends the first buffer (50 + 120 > 100)
    EXPECT_EQ(Source(s)->currentBuffer, Buffer(stream.ids[1]));
    EXPECT_EQ(Source(s)->queuedCount, 2);
    EXPECT_EQ(Source(s)->processedCount, 0);
    EXPECT_EQ(Source(s)->readPosition, 70u);
    EXPECT_EQ(stream.queue.FreeCount(), 1u);  // recycled for the producer

    // The producer ends the stream; the source stops after its last buffer.
    stream.queue.AddStateFlags(kQueueEndOfStream);
    capture.finished.clear();
    device->Render(200);
    device->Render(200);
    EXPECT_EQ(State(s), kStateStopped);
    ASSERT_EQ(capture.finished.size(), 1u);
    EXPECT_EQ(capture.finished[0], s);

    std::vector<std::int32_t> released;
    std::int32_t id = 0;
    while (zbalTakeProcessedBuffer(s, &id)) released.push_back(id);
    EXPECT_EQ(released, stream.ids);
    EXPECT_EQ(stream.queue.GetState() & kQueueReleasedBySource, kQueueReleasedBySource);

    // Once the producer has stopped too, the owner gets the queue back, once.
    EXPECT_EQ(stream.queue.retired, 0);
    stream.queue.AddStateFlags(kQueueProducerStopped);
    stream.queue.AddStateFlags(kQueueProducerStopped | kQueueReleasedBySource);
    EXPECT_EQ(stream.queue.retired, 1);
}

TEST_F(MixerTest, StarvedStreamWaitsAndResumesWhereTheClockLeftIt) {
    Stream stream(2, 100);
    std::int32_t s = NewSource();
    stream.Attach(s);
    zbalSourcePlay(s);
    stream.Produce(1000);
    device->Render(60);
    device->Render(60);  // runs out: 20 frames past the end of its only buffer
    EXPECT_EQ(State(s), kStateWaiting);
    EXPECT_EQ(Source(s)->savedState, kStatePlaying);
    EXPECT_EQ(Source(s)->queuedCount, 0);
    stream.Produce(2000);
    device->Render(10);
    EXPECT_EQ(State(s), kStatePlaying);
    EXPECT_EQ(Source(s)->readPosition, 30u);
}

TEST_F(MixerTest, BufferPassedWhileWaitingIsReleasedAndNotPlayedAgain) {
    Stream stream(2, 100);
    std::int32_t s = NewSource();
    stream.Attach(s);
    zbalSourcei(s, kRecordProcessed, 1);
    stream.Produce(1000);
    zbalSourcePlay(s);
    device->Render(10);
    // Pause, then an offset at the very end of the current buffer.
    zbalSourcePause(s);
    zbalSourcef(s, kSampleOffset, 100.0f);
    MixerSource_EnterWait(context, Source(s));
    EXPECT_EQ(State(s), kStateWaiting);
    zbalSourcePlay(s);
    device->Render(10);
    // The passed buffer is counted and released; without a next one the
    // source waits instead of replaying it.
    EXPECT_EQ(State(s), kStateWaiting);
    EXPECT_EQ(Source(s)->queuedCount, 0);
    std::int32_t id = 0;
    ASSERT_TRUE(zbalTakeProcessedBuffer(s, &id));
    EXPECT_EQ(id, stream.ids[0]);
    stream.Produce(-3000);
    const float* out = device->RenderFloat(10);
    EXPECT_EQ(State(s), kStatePlaying);
    EXPECT_LT(out[0], 0.0f);  // the new block, not the old one again
}

TEST_F(MixerTest, SyncGroupStartsTogetherWhenTheLastMemberHasData) {
    Stream a(2, 400), b(2, 400);
    std::int32_t leader = NewSource(), follower = NewSource();
    a.Attach(leader);
    b.Attach(follower);
    zbalSourcei(follower, kSyncLeader, leader);
    EXPECT_EQ(Source(leader)->partners.count(Source(follower)), 1u);
    std::int32_t ids[2] = {leader, follower};
    zbalSourcePlayv(2, ids);
    a.Produce(1000);
    device->Render(50);
    EXPECT_EQ(State(leader), kStateWaiting);
    EXPECT_EQ(State(follower), kStateWaiting);
    b.Produce(1000);
    device->Render(50);
    EXPECT_EQ(State(leader), kStatePlaying);
    EXPECT_EQ(State(follower), kStatePlaying);
    EXPECT_EQ(Source(leader)->readPosition, Source(follower)->readPosition);

    // Naming itself leaves the group; stopping the leader frees its partners.
    zbalSourcei(follower, kSyncLeader, follower);
    EXPECT_TRUE(Source(leader)->partners.empty());
    zbalSourcei(follower, kSyncLeader, leader);
    zbalSourceStop(leader);
    EXPECT_EQ(Source(follower)->syncLeader, nullptr);
    zbalSourcei(follower, kSyncLeader, 999);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidValue));
}

TEST_F(MixerTest, OffsetOfALoopedStreamFollowsTheMarkers) {
    Stream stream(1, 1000);
    std::int32_t s = NewSource();
    stream.Attach(s);
    BufferQueueEntry* e = stream.queue.AcquireFreeEntry();
    e->SetFormat(48000, 1, 2);
    std::memset(e->WritePointer(), 0, 2000);
    e->AddMarker(0, 47000);    // decoding started near the end of the stream ...
    e->AddMarker(600, 0);      // ... and wrapped to its start at frame 600
    e->AdvanceFilled(2000);
    stream.queue.SubmitFilledEntry(e);
    zbalSourcePlay(s);
    device->Render(480);
    device->Render(240);
    EXPECT_EQ(Source(s)->readPosition, 720u);
    float seconds = 0;
    zbalGetSourcef(s, kSecOffset, &seconds);
    EXPECT_NEAR(seconds, 120.0 / 48000.0, 1e-6);
    zbalSourcef(s, kSampleOffset, 100.0f);
    zbalGetSourcef(s, kSecOffset, &seconds);
    EXPECT_NEAR(seconds, 47100.0 / 48000.0, 1e-6);
}

TEST_F(MixerTest, EntryFormatsOutsideTheTableAreRefused) {
    BufferQueueEntry entry(nullptr, 0, 1);
    entry.SetFormat(44100, 4, 8);
    EXPECT_EQ(entry.Format(), -1);
    EXPECT_EQ(entry.Rate(), 44100);
    EXPECT_EQ(capture.CountLog("Error: Failed to set buffer format\n"), 1);
    entry.SetFormat(44100, 2, 4);
    EXPECT_EQ(entry.Format(), kFormatStereoFloat);

    // An entry bound to no buffer is logged and not queued.
    BufferQueue orphan;
    orphan.AddEntry(20, 4242);
    BufferQueueEntry* e = orphan.AcquireFreeEntry();
    e->SetFormat(48000, 1, 2);
    e->AdvanceFilled(20);
    orphan.SubmitFilledEntry(e);
    std::int32_t s = NewSource();
    zbalSourcei(s, kSourceType, static_cast<std::int32_t>(kTypeStreaming));
    zbalSourcep(s, kSourceBufferQueue, &orphan);
    zbalSourcePlay(s);
    device->Render(10);
    EXPECT_EQ(Source(s)->queuedCount, 0);
    EXPECT_EQ(State(s), kStateWaiting);
    bool logged = false;
    for (const auto& l : capture.log)
        if (l.second.find("After: Buffering data") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(MixerTest, QueueingTheSameBufferTwiceIsRefused) {
    std::vector<std::int16_t> tone(100, 1);
    std::int32_t b = NewMono16(tone);
    std::int32_t s = NewSource();
    std::int32_t ids[2] = {b, b};
    zbalSourceQueueBuffers(s, 2, ids);
    EXPECT_EQ(Source(s)->queuedCount, 1);
    EXPECT_EQ(Source(s)->queueHead, Source(s)->queueTail);
    EXPECT_EQ(zbalGetError(), static_cast<int>(kInvalidOperation));
}
