// Buffer queues and their pool, buffer sounds and play queues, audio groups
// loaded on a loader thread, and sync groups, on the memory device.

#include "LibraryTestSupport.h"

#include "audio/lib/ZbalInternal.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace zbal;

namespace {

// 480 frames are 10 ms at 48000 Hz, the rate the position checks further down divide by.
constexpr int kBlock = 480;

class PlayGroupsTest : public LibraryTest {
public:
    // Reads the pool out of the running engine, so a test calls Start() before its first use.
    BufferQueuePool& Pool() { return *L().engine->queues; }
};

// With a constant input the rendered level can be worked out by hand: the value over 32768, times
// sqrt(0.5) for a centred sound.
std::vector<std::int16_t> Dc(std::int16_t v, std::size_t n) { return std::vector<std::int16_t>(n, v); }

}  // namespace

TEST_F(PlayGroupsTest, QueueGoesBackToThePoolOnceBothSidesLetGo) {
    Start();
    ASSERT_EQ(Pool().Count(), kInitialQueues);
    PooledQueue* q = Pool().Acquire();
    EXPECT_EQ(Pool().AvailableCount(), kInitialQueues - 1);
    // Takes the producer's part by hand: pop a free entry, fill it, push it back. A queue owns two
    // entries, so one stays free meanwhile.
    BufferQueueEntry* e = q->PopFreeEntry();
    ASSERT_NE(e, nullptr);
    e->AdvanceFilled(100);
    q->PushFilledEntry(e);
    EXPECT_EQ(q->FilledCount(), 1u);
    // The first of the two flags that give a queue up. On its own it only cuts off the producer;
    // the available count checked below does not move yet.
    q->AddStateFlags(kQueueProducerStopped);
    EXPECT_EQ(q->PopFreeEntry(), nullptr) << "no entries for a stopped producer";
    EXPECT_EQ(Pool().AvailableCount(), kInitialQueues - 1);
    // The second flag completes the pair and the queue resets inside this call, with no tick in
    // between. The filled entry nobody consumed has to be reclaimed too: filled goes from 1 to 0
    // and free from 1 to 2.
    q->AddStateFlags(kQueueReleasedBySource);
    // Reset and the newest available queue.
    EXPECT_EQ(q->GetState(), 0u);
    EXPECT_EQ(q->FilledCount(), 0u);
    EXPECT_EQ(q->FreeCount(), 2u);
    EXPECT_EQ(Pool().NewestAvailable(), q);
    EXPECT_EQ(Pool().AvailableCount(), kInitialQueues);

    // A filled entry handed back after the source let go goes back free, empty.
    PooledQueue* r = Pool().Acquire();
    BufferQueueEntry* f = r->PopFreeEntry();
    ASSERT_NE(f, nullptr);
    // Only the source lets go here, while the producer still holds f. The late push must not queue
    // data that nobody will read, so the entry's 64 bytes are dropped and both entries end up
    // free.
    r->AddStateFlags(kQueueReleasedBySource);
    f->AdvanceFilled(64);
    r->PushFilledEntry(f);
    EXPECT_EQ(r->FilledCount(), 0u);
    EXPECT_EQ(f->FilledBytes(), 0u);
    EXPECT_EQ(r->FreeCount(), 2u);
}

TEST_F(PlayGroupsTest, PoolGrowsWhenEmptyAndResizesToFreshQueues) {
    Start();
    std::vector<PooledQueue*> lent;
    // Empties the pool without giving anything back, so that the next Acquire has to make a queue
    // instead of handing out a waiting one.
    for (std::size_t i = 0; i < kInitialQueues; ++i) lent.push_back(Pool().Acquire());
    EXPECT_EQ(Pool().AvailableCount(), 0u);
    PooledQueue* extra = Pool().Acquire();
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(Pool().Count(), kInitialQueues + 1) << "a 65th queue";
    // A lent queue still carrying flags and a filled entry is fresh after the resize.
    BufferQueueEntry* e = lent[3]->PopFreeEntry();
    e->AdvanceFilled(10);
    lent[3]->PushFilledEntry(e);
    lent[3]->AddStateFlags(kQueueEndOfStream);
    // Shrinks from 65 to 32 while all 65 are lent out. Afterwards count and available are both 32,
    // so loans are forgotten. The checks keep reading through lent[3], which relies on that queue
    // living on at the same address after the resize.
    Pool().Resize(32);
    EXPECT_EQ(Pool().Count(), 32u);
    EXPECT_EQ(Pool().AvailableCount(), 32u);
    EXPECT_EQ(lent[3]->GetState(), 0u);
    EXPECT_EQ(lent[3]->FilledCount(), 0u);
    EXPECT_EQ(lent[3]->FreeCount(), 2u);
}

TEST_F(PlayGroupsTest, BufferSoundsReferenceTheBytesAndReuseSlots) {
    Start();
    const std::vector<std::int16_t> pcm = Dc(16384, 4800);
    std::int32_t a = -1, b = -1, owner = 0;
    // 9600 bytes count as 4800 mono 16-bit frames, and 4800 / 48000 gives the 0.1 s checked below.
    // The 7 is the caller's own tag, which comes back through the last argument of the free call.
    ASSERT_EQ(ZBAL_BufferSoundCreate(pcm.data(), 7, 2, 48000, 0, 9600, 0, &a), ZBAL_OK);
    EXPECT_EQ(a, kZbalBufferSoundBase);
    float duration = 0;
    ASSERT_EQ(ZBAL_AudioGetDuration(a, &duration), ZBAL_OK);
    EXPECT_NEAR(duration, 0.1f, 1e-6f);
    const char* name = nullptr;
    ASSERT_EQ(ZBAL_AudioGetName(a, &name), ZBAL_OK);
    ASSERT_EQ(ZBAL_BufferSoundFree(a, &owner), ZBAL_OK);
    EXPECT_EQ(owner, 7);
    // A freed index is refused at once, even though the slot is about to be used again by the next
    // create.
    EXPECT_EQ(ZBAL_BufferSoundFree(a, &owner), ZBAL_BAD_HANDLE);
    EXPECT_STREQ(ZBAL_GetLastError(), "Index did not map to an existing buffer sound\n");
    ASSERT_EQ(ZBAL_BufferSoundCreate(pcm.data(), 8, 2, 48000, 0, 9600, 0, &b), ZBAL_OK);
    EXPECT_EQ(b, kZbalBufferSoundBase) << "the freed slot is taken again";
    // Five bytes are not whole 16-bit frames.
    std::int32_t c = -1;
    // Slot 0 is held by b, so a half-made sound would turn up at base + 1. That is the slot looked
    // up below to show that the failed create cleaned up after itself.
    EXPECT_EQ(ZBAL_BufferSoundCreate(pcm.data(), 9, 2, 48000, 0, 5, 0, &c), ZBAL_FAILED);
    EXPECT_STREQ(ZBAL_GetLastError(), "Failed to buffer the given data\n");
    EXPECT_EQ(FindAsset(kZbalBufferSoundBase + 1), nullptr) << "no asset is left in the slot";
    // The sound plays the caller's bytes.
    const std::int32_t id = Play(b);
    ASSERT_GE(id, 400001);
    // 16384 / 32768 * sqrt(0.5) is about 0.354, which leaves some room above 0.3. Only the second
    // half of the block is measured, so a ramp at the very start would not matter.
    EXPECT_GT(Level(TickAndRender(kBlock), kBlock / 2, kBlock), 0.3);
}

TEST_F(PlayGroupsTest, PlayQueuePlaysItsChunksInOrderAndReportsThem) {
    Start();
    std::int32_t q = -1;
    ASSERT_EQ(ZBAL_QueueCreate(2, 48000, 2, 1, &q), ZBAL_OK);  // 3d plays as mono
    EXPECT_EQ(q, kZbalQueueBase);
    // Opposite signs make the order audible: the first chunk renders at about 0.177, the second at
    // about -0.354. Each has 960 samples, which is two render blocks. Both vectors stay alive
    // until the test ends because the queue plays from the caller's memory.
    const std::vector<std::int16_t> first = Dc(8192, kBlock * 2), second = Dc(-16384, kBlock * 2);
    std::int32_t inst = -1;
    // The length is in bytes: kBlock * 4 = 1920 bytes = 960 mono frames. The 11 and 12 are the
    // caller's tags, by which the events name the chunks.
    ASSERT_EQ(ZBAL_QueueBuffer(q, first.data(), 11, 0, kBlock * 4, &inst), ZBAL_OK);
    ASSERT_EQ(ZBAL_QueueBuffer(q, second.data(), 12, 0, kBlock * 4, &inst), ZBAL_OK);
    std::int32_t n = 0;
    ASSERT_EQ(ZBAL_QueueGetNumBuffers(q, &n), ZBAL_OK);
    EXPECT_EQ(n, 0) << "not playing yet";
    AudioPlayOptions o;
    o.sound = q;
    std::uint32_t id = 0;
    ASSERT_EQ(ZBAL_AudioPlay(&o, &id), ZBAL_OK);
    ASSERT_GE(id, 400001u);
    std::vector<float> heard;
    // The two chunks last four blocks together. The two further rounds give the ticks time to
    // notice the end, free the chunks' buffer sounds and raise the events.
    for (int i = 0; i < 6; ++i) {
        std::vector<float> b = TickAndRender(kBlock);
        heard.insert(heard.end(), b.begin(), b.end());
    }
    // The first chunk's value, then the second's, in that order.
    EXPECT_GT(heard[kBlock / 2], 0.1f);
    // Index 1440 - 240 = 1200 lies inside the second chunk, which covers frames 960 to 1919.
    EXPECT_LT(heard[kBlock * 3 - kBlock / 2], -0.2f);
    std::int32_t events = 0;
    ASSERT_EQ(ZBAL_GetNumQueueEvents(&events), ZBAL_OK);
    // This has to be an ASSERT: the fetch below takes a bare pointer and no size, so the count
    // must be known to fit the array of two.
    ASSERT_EQ(events, 2);
    QueueEvent e[2];
    ASSERT_EQ(ZBAL_GetQueueEvents(e), ZBAL_OK);
    EXPECT_EQ(e[0].queueId, q);
    EXPECT_EQ(e[0].buffer, 11);
    EXPECT_EQ(e[1].buffer, 12);
    EXPECT_EQ(e[0].shutdown, 0);
    EXPECT_EQ(FindAsset(kZbalBufferSoundBase), nullptr) << "played chunks' buffer sounds are gone";
    EXPECT_EQ(FindAsset(kZbalBufferSoundBase + 1), nullptr);
}

TEST_F(PlayGroupsTest, FreeingAnUnplayedQueueReportsItsChunksAsShutDown) {
    Start();
    std::int32_t q = -1, silent = -1, inst = -1;
    ASSERT_EQ(ZBAL_QueueCreate(1, 22050, 0, 1, &q), ZBAL_OK);
    // Differs from q only in the fourth argument, which switches the queue's events on or off.
    ASSERT_EQ(ZBAL_QueueCreate(1, 22050, 0, 0, &silent), ZBAL_OK);
    const std::vector<std::uint8_t> bytes(1000, 200);
    ASSERT_EQ(ZBAL_QueueBuffer(q, bytes.data(), 21, 0, 500, &inst), ZBAL_OK);
    // Both chunks come from the same 1000 bytes, the second starting at byte 500. They are still
    // two chunks with an event each.
    ASSERT_EQ(ZBAL_QueueBuffer(q, bytes.data(), 22, 500, 500, &inst), ZBAL_OK);
    ASSERT_EQ(ZBAL_QueueBuffer(silent, bytes.data(), 23, 0, 500, &inst), ZBAL_OK);
    // Nothing was played, so freeing is what ends the chunks. They are reported in queue order,
    // with the shutdown mark that chunks played to their end do not carry.
    ASSERT_EQ(ZBAL_QueueFree(q), ZBAL_OK);
    std::int32_t events = 0;
    ASSERT_EQ(ZBAL_GetNumQueueEvents(&events), ZBAL_OK);
    ASSERT_EQ(events, 2);
    QueueEvent e[2];
    ASSERT_EQ(ZBAL_GetQueueEvents(e), ZBAL_OK);
    EXPECT_EQ(e[0].buffer, 21);
    EXPECT_EQ(e[1].buffer, 22);
    EXPECT_EQ(e[0].shutdown, 1);
    EXPECT_EQ(e[1].shutdown, 1);
    ASSERT_EQ(ZBAL_QueueFree(silent), ZBAL_OK);
    // The earlier fetch emptied the event list, so anything counted now could only come from the
    // silent queue.
    ASSERT_EQ(ZBAL_GetNumQueueEvents(&events), ZBAL_OK);
    EXPECT_EQ(events, 0) << "a queue without events reports nothing";
    // The third chunk queued took the third buffer sound slot, base + 2, as the first two were
    // still in use then.
    EXPECT_EQ(FindAsset(kZbalBufferSoundBase + 2), nullptr) << "but its chunks are still freed";
    EXPECT_EQ(ZBAL_QueueFree(q), ZBAL_BAD_HANDLE);
    EXPECT_STREQ(ZBAL_GetLastError(), "Index did not map to an existing audio queue\n");
}

namespace {
// Holds the loader after each prepared sound until the test lets it go on.
std::atomic<int> g_allowed{0};
// Counts the sounds the loader has prepared. The loader thread writes it and the test reads it,
// the other way round for g_allowed, hence atomics.
std::atomic<int> g_prepared{0};
// Runs on the loader thread. With g_allowed at 0 the first call raises g_prepared to 1 and waits;
// once the test sets g_allowed to 1 it returns, and the next sound stops at 2 in the same way.
void SlowLoader(std::int32_t) {
    ++g_prepared;
    while (g_prepared.load() > g_allowed.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}
}  // namespace

TEST_F(PlayGroupsTest, GroupLoadsInTheBackgroundAndUnloadsAfterItsLastSoundEnds) {
    std::int32_t g0 = -1, g1 = -1;
    ASSERT_EQ(ZBAL_GroupCreate("audiogroup_default", "", &g0), ZBAL_OK);
    ASSERT_EQ(ZBAL_GroupCreate("music", "music.dat", &g1), ZBAL_OK);
    std::vector<std::vector<std::uint32_t>> images;
    // Three sounds in group 1 make the progress steps thirds. Their blocks stay in images for the
    // whole test, since the library is handed raw pointers into them.
    for (int i = 0; i < 3; ++i) {
        AudioAssetDesc d;
        const std::string name = "snd_music" + std::to_string(i);
        d.name = name.c_str();
        d.groupId = 1;
        d.indexInGroup = static_cast<std::uint32_t>(i);
        std::int32_t id = -1;
        ASSERT_EQ(ZBAL_AudioCreate(&d, &id), ZBAL_OK);
        images.push_back(MakeDcBlock(16384, 48000));
    }
    Start();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ZBAL_GroupSetAssetData(1, i, images[static_cast<std::size_t>(i)].data(), images[0].size() * 4),
                  ZBAL_OK);
    // Both counters outlive a single run of the test, so they are set back before the hook can see
    // them.
    g_allowed = 0;
    g_prepared = 0;
    // Installed before GroupLoad, because the thread started there could otherwise run past the
    // first sound unheld.
    ZBAL_SetGroupLoaderStepHook(SlowLoader);
    // Only the address of block matters. It stands for the loaded file's memory and must come back
    // unchanged once the group is unloaded.
    int block = 0;
    ASSERT_EQ(ZBAL_GroupLoad(1, &block), ZBAL_OK);
    std::vector<double> seen;
    // Each round waits until the loader is parked after sound number step, so the progress read is
    // exact and not a race. Raising g_allowed at the end lets precisely one more sound through.
    for (int step = 1; step <= 3; ++step) {
        while (g_prepared.load() < step) std::this_thread::sleep_for(std::chrono::microseconds(200));
        double p = 0;
        ASSERT_EQ(ZBAL_GroupGetLoadProgress(1, &p), ZBAL_OK);
        seen.push_back(p);
        std::int32_t state = 0;
        ZBAL_GroupGetState(1, &state);
        EXPECT_EQ(state, 1) << "still loading at step " << step;
        g_allowed = step;
    }
    // 100 * step / 3 with the fraction cut off: 33, 66, 100. Even at 100 the state above is still
    // 1, so full progress does not yet mean loaded.
    EXPECT_EQ(seen, (std::vector<double>{33, 66, 100}));
    // However the loader thread is scheduled (a short sleep may return at
    // once on some systems), it gets ten seconds to finish.
    std::int32_t state = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Ticks as well as sleeps, so a state change that is only taken over in a tick is seen too.
    while (state != 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ZBAL_Tick();
        ZBAL_GroupGetState(1, &state);
    }
    ASSERT_EQ(state, 2);
    ZBAL_SetGroupLoaderStepHook(nullptr);
    std::int32_t popped = -1;
    // Group 0 comes out first although GroupLoad was not called for it here; group 1 follows.
    ASSERT_EQ(ZBAL_GroupPopLoaded(&popped), ZBAL_OK);
    EXPECT_EQ(popped, 0);
    ASSERT_EQ(ZBAL_GroupPopLoaded(&popped), ZBAL_OK);
    EXPECT_EQ(popped, 1);
    EXPECT_EQ(ZBAL_GroupLoad(1, nullptr), ZBAL_BAD_STATE) << "a loaded group is not loaded again";

    // Unloading waits for the fading instance.
    const std::int32_t id = Play(0, 0, true);
    ASSERT_GE(id, 400001);
    TickAndRender(kBlock);
    // The call returns while the sound is still audible. State 3 and a progress of 0 show at once,
    // but the data pointer is held back because the mixer still reads the samples.
    ASSERT_EQ(ZBAL_GroupUnload(1), ZBAL_OK);
    ZBAL_GroupGetState(1, &state);
    EXPECT_EQ(state, 3);
    double p = -1;
    ZBAL_GroupGetLoadProgress(1, &p);
    EXPECT_EQ(p, 0.0);
    void* released = nullptr;
    EXPECT_EQ(ZBAL_GroupPopReleasedData(&released), ZBAL_NONE_LEFT) << "the instance still fades";
    // Four blocks, 40 ms, let the fade run out. The extra tick then finds no instance left, sets
    // the state to 0 and releases the data.
    for (int i = 0; i < 4; ++i) TickAndRender(kBlock);
    ZBAL_Tick();
    ZBAL_GroupGetState(1, &state);
    EXPECT_EQ(state, 0);
    ASSERT_EQ(ZBAL_GroupPopReleasedData(&released), ZBAL_OK);
    EXPECT_EQ(released, &block);
}

TEST_F(PlayGroupsTest, LoaderThreadThatCannotStartLeavesTheGroupUnloaded) {
    std::int32_t g = -1;
    ZBAL_GroupCreate("audiogroup_default", "", &g);
    ZBAL_GroupCreate("music", "music.dat", &g);
    AudioAssetDesc d;
    d.name = "snd_music";
    d.groupId = 1;
    std::int32_t id = -1;
    ASSERT_EQ(ZBAL_AudioCreate(&d, &id), ZBAL_OK);
    Start();
    // A start function that leaves the handle null is how a failed thread start is reported. The
    // lambdas capture nothing, so they convert to plain function pointers, and the table is static
    // because the library is given its address.
    static const ZBAL_ThreadFunctions refusing{[](void** h, void (*)(void*), void*) { *h = nullptr; }, [](void*) {},
                                               [](std::uint32_t) {}, [](void*) { return 0; }};
    ZBAL_SetThreadFunctions(&refusing);
    int block = 0;
    EXPECT_EQ(ZBAL_GroupLoad(1, &block), ZBAL_BAD_STATE);
    // Takes the refusing table out again before anything else could need a thread.
    ZBAL_SetThreadFunctions(nullptr);
    std::int32_t state = -1;
    ZBAL_GroupGetState(1, &state);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(CountLog("Error: Failed to start the loader thread of audio group 1\n"), 1);
    void* released = nullptr;
    // The caller gets its memory back by the same route as after an unload, so a failed load needs
    // no separate cleanup path.
    ASSERT_EQ(ZBAL_GroupPopReleasedData(&released), ZBAL_OK);
    EXPECT_EQ(released, &block) << "the block is handed back";
}

TEST_F(PlayGroupsTest, SyncGroupTracksStartInTheSameSampleAndStayAligned) {
    // A step of 1000 frames into each sound: the two steps must land together.
    std::vector<std::int16_t> a(48000, 0), b(48000, 0);
    // Frame 1000 is 40 frames into the third block, so the step does not hide behind a block
    // boundary.
    for (std::size_t i = 1000; i < a.size(); ++i) a[i] = 8192;
    for (std::size_t i = 1000; i < b.size(); ++i) b[i] = 4096;
    const std::int32_t sa = AddSound("snd_a", MakeWavBlock(a));
    const std::int32_t sb = AddSound("snd_b", MakeWavBlock(b));
    Start();
    std::int32_t g = -1, track = -1;
    ASSERT_EQ(ZBAL_SyncGroupCreate(0, &g), ZBAL_OK);
    log.clear();
    // Playing an empty group returns ZBAL_OK; the refusal shows only in the log. The same goes for
    // adding a sound while playing, further down.
    ASSERT_EQ(ZBAL_SyncGroupPlay(g), ZBAL_OK);
    EXPECT_EQ(CountLog("Error: Cannot play a sync group that contains no tracks\n"), 1);
    ASSERT_EQ(ZBAL_SyncGroupAddSound(g, sa, &track), ZBAL_OK);
    EXPECT_EQ(track, 0);
    ASSERT_EQ(ZBAL_SyncGroupAddSound(g, sb, &track), ZBAL_OK);
    EXPECT_EQ(track, 1);
    ASSERT_EQ(ZBAL_SyncGroupPlay(g), ZBAL_OK);
    ASSERT_EQ(ZBAL_SyncGroupAddSound(g, sa, &track), ZBAL_OK);
    EXPECT_EQ(track, 1) << "refused while playing, the last index all the same";
    EXPECT_EQ(CountLog("Error: Cannot add assets to a sync group that isn't stopped\n"), 1);
    // The output is (a + b) at the centre: the step is one jump, not two.
    std::vector<float> out;
    for (int i = 0; i < 4; ++i) {
        std::vector<float> blk = TickAndRender(kBlock);
        out.insert(out.end(), blk.begin(), blk.end());
    }
    std::size_t jumps = 0;
    // Alone, track a steps by about 0.177 and b by about 0.088, both above the 0.05 limit. Tracks
    // even one sample apart would therefore count as two jumps, while aligned ones make a single
    // jump of about 0.265.
    for (std::size_t i = 1; i < out.size(); ++i)
        if (std::fabs(out[i] - out[i - 1]) > 0.05f) ++jumps;
    EXPECT_EQ(jumps, 1u) << "both tracks step in the same sample";
    bool paused = false, playing = false;
    ASSERT_EQ(ZBAL_SyncGroupPause(g), ZBAL_OK);
    ZBAL_SyncGroupIsPaused(g, &paused);
    ZBAL_SyncGroupIsPlaying(g, &playing);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(playing) << "a paused group counts as playing";
    float pos = 0;
    ZBAL_SyncGroupGetPlaybackPosition(g, &pos);
    // Four blocks of 480 frames are 1920 frames, or 0.04 s.
    EXPECT_NEAR(pos, 4.0f * kBlock / 48000, 1e-3f);
    EXPECT_EQ(Level(TickAndRender(kBlock), 0, kBlock), 0.0);
    ASSERT_EQ(ZBAL_SyncGroupResume(g), ZBAL_OK);
    const std::vector<float> resumed = TickAndRender(kBlock);
    // 12288 / 32768 = 0.375, times sqrt(0.5) is about 0.265. Every sample of the resumed block
    // must be there, so resuming neither fades in nor moves one track against the other.
    const float both = (8192.0f + 4096.0f) / 32768.0f * std::sqrt(0.5f);
    for (int i = 0; i < kBlock; ++i) ASSERT_NEAR(resumed[static_cast<std::size_t>(i)], both, 1e-3f) << i;
    // A stop of audible tracks fades through state 3, then the tick stops it.
    ASSERT_EQ(ZBAL_SyncGroupStop(g), ZBAL_OK);
    std::int32_t state = -1;
    ZBAL_SyncGroupGetState(g, &state);
    EXPECT_EQ(state, 3);
    for (int i = 0; i < 3; ++i) TickAndRender(kBlock);
    ZBAL_Tick();
    ZBAL_SyncGroupGetState(g, &state);
    EXPECT_EQ(state, 0);
    // A stopped group rewinds; it does not keep the place where it was stopped.
    ZBAL_SyncGroupGetPlaybackPosition(g, &pos);
    EXPECT_EQ(pos, 0.0f);
    log.clear();
    ZBAL_SyncGroupPause(g);
    EXPECT_EQ(CountLog("Error: Cannot pause a sync group that isn't playing\n"), 1);
    EXPECT_EQ(ZBAL_SyncGroupFree(g), ZBAL_OK);
    EXPECT_EQ(ZBAL_SyncGroupFree(g), ZBAL_BAD_HANDLE);
}

TEST_F(PlayGroupsTest, SyncPlayThatStopsEarlyLetsGoOfItsVoices) {
    const std::int32_t sa = AddSound("snd_a", MakeDcBlock(8192, 48000));
    Start();
    // With a single voice the first track gets one and the second cannot, which makes the play
    // fail halfway through.
    ASSERT_EQ(ZBAL_EngineSetNumVoices(1), ZBAL_OK);
    std::int32_t g = -1, track = -1;
    ASSERT_EQ(ZBAL_SyncGroupCreate(1, &g), ZBAL_OK);
    ZBAL_SyncGroupAddSound(g, sa, &track);
    ZBAL_SyncGroupAddSound(g, sa, &track);  // a second track finds no voice
    log.clear();
    ASSERT_EQ(ZBAL_SyncGroupPlay(g), ZBAL_OK);
    EXPECT_EQ(CountLog("Error: Failed to play sync group - could not acquire voice for channel\n"), 1);
    std::int32_t state = -1;
    ZBAL_SyncGroupGetState(g, &state);
    EXPECT_EQ(state, 0);
    // The first track already held its voice when the play gave up, so this checks that it was
    // taken back before being heard.
    EXPECT_EQ(Level(TickAndRender(kBlock), 0, kBlock), 0.0) << "nothing of the failed play sounds";
    ZBAL_Tick();
    EndOfPlaybackEvent e{};
    ASSERT_EQ(ZBAL_PopEndOfPlaybackEvent(&e), ZBAL_OK);
    EXPECT_EQ(e.wasStopped, 1);
    // With one voice in all, this play can only succeed if the failed group returned it.
    EXPECT_GE(Play(sa), 400001) << "the voice is free again";
}
