// The audio library on the mixer's memory device: what a played sound
// sounds like (onset, level, fades, stop, pause, loops, its end), voice
// stealing, emitters with falloff, Ogg Vorbis sounds, the end-of-playback
// records and the result codes of misuse.

#include "LibraryTestSupport.h"

#include "audio/mixer/MixerServices.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Plays sounds of one constant value into the memory device and judges the library by the level of
// the rendered blocks, the getters, the log and the end-of-playback records. Sounds are added
// before Start, and again after a Quit, which drops them. The usual path is Play, then
// TickAndRender, then a second Render whose level is measured once the sound has settled. Blocks
// are 480 frames, 10 ms of the 48 kHz sounds. Tests that measure several sounds in turn stop them
// all and render one more block in between, so that nothing carries over.
constexpr int kBlock = 480;

// Drains the queue oldest first and stops at the first code other than ZBAL_OK. Since it empties
// the queue, a later call sees only records made after this one.
std::vector<EndOfPlaybackEvent> PopAll() {
    std::vector<EndOfPlaybackEvent> out;
    EndOfPlaybackEvent e{};
    while (ZBAL_PopEndOfPlaybackEvent(&e) == ZBAL_OK) out.push_back(e);
    return out;
}

// The steady level of a DC sound of value 0.5 played plainly at gain 1.
double ReferenceLevel(LibraryTest& t, std::int32_t sound) {
    // The level is measured, not computed, so tests compare ratios and need not know the pan law.
    // The first block is thrown away and the second one read; the last block lets the stop take
    // effect before the caller plays anything.
    const std::int32_t id = t.Play(sound);
    t.TickAndRender(kBlock);
    const double level = Level(t.Render(kBlock), 0, kBlock);
    ZBAL_AudioStopAll(true);
    t.TickAndRender(kBlock);
    (void)id;
    return level;
}

}  // namespace

TEST_F(LibraryTest, PlayedSoundStartsInTheNextBlockAtItsLevelAndStopsSilently) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 48000));
    Start();
    const std::vector<float> before = TickAndRender(kBlock);
    EXPECT_EQ(Level(before, 0, kBlock), 0.0);

    const std::int32_t id = Play(s);
    // Instance ids begin at 400001 and a refused play gives -1, so this one comparison rules out
    // both a failure and an asset id.
    ASSERT_GE(id, 400001);
    const std::vector<float> first = TickAndRender(kBlock);
    EXPECT_GT(std::fabs(first[0]), 0.1f) << "the sound starts at the first frame of the block after its tick";
    // Only the second half is measured, which keeps the onset out of the level that the next block
    // has to match within 1e-4.
    const double level = Level(first, kBlock / 2, kBlock);
    EXPECT_GT(level, 0.2);
    EXPECT_NEAR(Level(Render(kBlock), 0, kBlock), level, 1e-4);

    std::uint8_t playing = 0;
    ASSERT_EQ(ZBAL_AudioIsPlaying(id, &playing), ZBAL_OK);
    EXPECT_EQ(playing, 1);

    // A stop fades out over the next block; after it the output is silent.
    ASSERT_EQ(ZBAL_AudioStop(id), ZBAL_OK);
    // The fade runs in the mixer, so rendering without a tick is enough to finish it.
    Render(kBlock);
    const std::vector<float> after = Render(kBlock);
    EXPECT_EQ(Level(after, 0, kBlock), 0.0);
    // The record of the end is collected by the tick, so it has to come before the queue is read.
    ASSERT_EQ(ZBAL_Tick(), ZBAL_OK);
    const auto events = PopAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].instanceId, static_cast<std::uint32_t>(id));
    EXPECT_EQ(events[0].assetId, static_cast<std::uint32_t>(s));
    EXPECT_EQ(events[0].wasStopped, 1);
    ASSERT_EQ(ZBAL_AudioIsPlaying(id, &playing), ZBAL_OK);
    EXPECT_EQ(playing, 0);
}

TEST_F(LibraryTest, GainsOfInstanceAssetAndEmitterMultiply) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 48000));
    const std::int32_t quiet = AddSound("snd_quiet", MakeDcBlock(16384, 48000), kZbalKindWav, 0.5f);
    Start();
    const double reference = ReferenceLevel(*this, s);
    ASSERT_GT(reference, 0.0);

    // The expected value is the product of the gains relative to the reference: the quiet asset at
    // 0.5 played with gain 0.5 gives 0.25 of the plain level.
    struct Case {
        std::int32_t sound;
        double playGain;
        float setGain;  // instance gain set after the start, < 0: none
        double expected;
    } cases[] = {
        {s, 1.0, -1.0f, 1.0},      {s, 0.5, -1.0f, 0.5},  {quiet, 1.0, -1.0f, 0.5},
        {quiet, 0.5, -1.0f, 0.25}, {s, 1.0, 0.25f, 0.25}, {s, 1.0, -3.0f, 1.0},
    };
    for (const Case& c : cases) {
        const std::int32_t id = Play(c.sound, 0, false, c.playGain);
        ASSERT_GE(id, 0);
        if (c.setGain >= 0.0f) {
            ASSERT_EQ(ZBAL_AudioSetGain(id, c.setGain, 0), ZBAL_OK);
        }
        TickAndRender(kBlock);
        EXPECT_NEAR(Level(Render(kBlock), 0, kBlock), reference * c.expected, reference * 1e-3)
            << "sound " << c.sound << " play gain " << c.playGain << " set gain " << c.setGain;
        // Without the stop and the extra block the sound of this row would still be heard in the
        // level of the next one.
        ZBAL_AudioStopAll(true);
        TickAndRender(kBlock);
    }
    // A negative gain is taken as 0.
    const std::int32_t id = Play(s);
    ASSERT_EQ(ZBAL_AudioSetGain(id, -1.0f, 0), ZBAL_OK);
    float g = 1;
    ASSERT_EQ(ZBAL_AudioGetGain(id, &g), ZBAL_OK);
    EXPECT_EQ(g, 0.0f);
}

TEST_F(LibraryTest, TimedFadeReachesItsLevelThroughTheTick) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 96000));
    Start();
    const std::int32_t id = Play(s);
    TickAndRender(kBlock);
    const double full = Level(Render(kBlock), 0, kBlock);
    // The fade lasts 20 ms of real time, not of rendered sound. Only 10 ms blocks are mixed here,
    // so it is the 40 ms sleep that carries the clock past its end.
    ASSERT_EQ(ZBAL_AudioSetGain(id, 0.25f, 20), ZBAL_OK);
    float g = 0;
    ASSERT_EQ(ZBAL_AudioGetGain(id, &g), ZBAL_OK);
    EXPECT_EQ(g, 1.0f) << "a timed fade moves only with the tick";
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    TickAndRender(kBlock);
    EXPECT_NEAR(Level(Render(kBlock), 0, kBlock), full * 0.25, full * 1e-3);
    ASSERT_EQ(ZBAL_AudioGetGain(id, &g), ZBAL_OK);
    // The comparison is exact: a finished fade lands on the target itself, with no rounding left
    // over from the steps on the way.
    EXPECT_EQ(g, 0.25f);
}

// The sound is 200 frames long, so it ends inside the first 480-frame block: frames 0 to 199 must
// be heard and those from 201 on must be exactly silent.
TEST_F(LibraryTest, SoundPlayedToItsEndReportsOnceAsNotStopped) {
    const std::int32_t s = AddSound("snd_short", MakeDcBlock(16384, 200));
    Start();
    const std::int32_t id = Play(s);
    const std::vector<float> block = TickAndRender(kBlock);
    EXPECT_GT(Level(block, 0, 200), 0.1);
    EXPECT_EQ(Level(block, 201, kBlock), 0.0);
    // Stopping between the mix that ended it and the tick adds nothing.
    ZBAL_AudioStop(id);
    ASSERT_EQ(ZBAL_Tick(), ZBAL_OK);
    auto events = PopAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].instanceId, static_cast<std::uint32_t>(id));
    EXPECT_EQ(events[0].wasStopped, 0);
    ASSERT_EQ(ZBAL_Tick(), ZBAL_OK);
    EndOfPlaybackEvent e{};
    // This call fails on purpose to leave a known error text behind. The null check comes before
    // the lookup of the instance, which has ended by now.
    EXPECT_EQ(ZBAL_AudioGetGain(id, nullptr), ZBAL_NULL_ARGUMENT);
    EXPECT_EQ(ZBAL_PopEndOfPlaybackEvent(&e), ZBAL_NONE_LEFT);
    EXPECT_STREQ(ZBAL_GetLastError(), "A given parameter was nullptr\n")
        << "an empty queue leaves the last error alone";
}

TEST_F(LibraryTest, PauseSilencesAndResumeContinues) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 48000));
    Start();
    const std::int32_t id = Play(s);
    TickAndRender(kBlock);
    const double level = Level(Render(kBlock), 0, kBlock);
    ASSERT_EQ(ZBAL_AudioPause(id), ZBAL_OK);
    // The whole block must be zero, its first frame included, so a pause cuts the sound without a
    // fade, unlike a stop.
    EXPECT_EQ(Level(TickAndRender(kBlock), 0, kBlock), 0.0);
    std::uint8_t paused = 0, playing = 0;
    ASSERT_EQ(ZBAL_AudioIsPaused(id, &paused), ZBAL_OK);
    ASSERT_EQ(ZBAL_AudioIsPlaying(id, &playing), ZBAL_OK);
    EXPECT_EQ(paused, 1);
    EXPECT_EQ(playing, 1) << "a paused sound counts as playing";
    ASSERT_EQ(ZBAL_AudioResume(id), ZBAL_OK);
    TickAndRender(kBlock);
    EXPECT_NEAR(Level(Render(kBlock), 0, kBlock), level, 1e-4);
    // Stopping a paused sound with a fade stops it at once.
    ASSERT_EQ(ZBAL_AudioPause(id), ZBAL_OK);
    ASSERT_EQ(ZBAL_AudioStop(id), ZBAL_OK);
    // Neither a tick nor a render comes between the stop and this check. A paused voice is not
    // mixed, so a fade that waited for the mixer would leave it playing.
    ASSERT_EQ(ZBAL_AudioIsPlaying(id, &playing), ZBAL_OK);
    EXPECT_EQ(playing, 0);
}

TEST_F(LibraryTest, LoopingSoundKeepsPlayingUntilLoopIsTurnedOff) {
    const std::int32_t s = AddSound("snd_short", MakeDcBlock(16384, 200));
    Start();
    const std::int32_t id = Play(s, 0, true);
    TickAndRender(kBlock);
    // At 200 frames the sound passes its end at least twice in each 480-frame block, so a level
    // held over the whole block shows that it wraps.
    const std::vector<float> looped = Render(kBlock);
    EXPECT_GT(Level(looped, 0, kBlock), 0.2);
    std::uint8_t loop = 0;
    ASSERT_EQ(ZBAL_LoopGetState(id, &loop), ZBAL_OK);
    EXPECT_EQ(loop, 1);
    ASSERT_EQ(ZBAL_LoopSetState(id, false), ZBAL_OK);
    // Turning the loop off lets the current pass finish. At most 200 frames remain, so they fit in
    // this block and the next one must be silent.
    Render(kBlock);
    EXPECT_EQ(Level(Render(kBlock), 0, kBlock), 0.0);
}

TEST_F(LibraryTest, VoiceStealingTakesTheLowestPriorityBelowTheNewSound) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(1000, 48000));
    Start();
    std::vector<std::int32_t> ids;
    // 128 is the default number of voices, so these plays take every one of them, in slot order.
    for (int i = 0; i < 128; ++i) ids.push_back(Play(s, 5));
    for (std::int32_t id : ids) ASSERT_GE(id, 400001);
    TickAndRender(kBlock);

    EXPECT_EQ(Play(s, 5), -1) << "the 129th sound at equal priority finds no voice";
    // A new sound may only take a voice of strictly lower priority: 5 does not displace 5, but 6
    // does. With all 128 equal, the choice falls on the first slot.
    const std::int32_t stealer = Play(s, 6);
    ASSERT_GE(stealer, 400001);
    std::uint8_t playing = 1;
    ASSERT_EQ(ZBAL_AudioIsPlaying(ids[0], &playing), ZBAL_OK);
    EXPECT_EQ(playing, 0) << "the first slot in list order is stolen";
    ASSERT_EQ(ZBAL_AudioIsPlaying(ids[1], &playing), ZBAL_OK);
    EXPECT_EQ(playing, 1);
    ASSERT_EQ(ZBAL_Tick(), ZBAL_OK);
    const auto events = PopAll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].instanceId, static_cast<std::uint32_t>(ids[0]));
    EXPECT_EQ(events[0].wasStopped, 1);

    // With priorities 3, 1, 1, 2 (and 9 elsewhere) a priority-4 sound takes
    // the first of the two lowest.
    ZBAL_AudioStopAll(true);
    // Stopping everything frees the slots, so these four fill slots 0 to 3 and the loop below
    // fills the other 124 with priority 9. For the new sound at 4 the candidates are 3, 1, 1 and
    // 2; the lowest value is 1 and its first holder is slot 1.
    const double priorities[] = {3, 1, 1, 2};
    std::vector<std::int32_t> mixed;
    for (double p : priorities) mixed.push_back(Play(s, p));
    for (int i = 4; i < 128; ++i) Play(s, 9);
    ASSERT_GE(Play(s, 4), 400001);
    const bool expectedPlaying[] = {true, false, true, true};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ZBAL_AudioIsPlaying(mixed[static_cast<std::size_t>(i)], &playing), ZBAL_OK);
        EXPECT_EQ(playing != 0, expectedPlaying[i]) << "slot " << i;
    }
}

TEST_F(LibraryTest, EmitterLevelFollowsTheFalloffModel) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 96000));
    Start();
    std::int32_t e = -1;
    ASSERT_EQ(ZBAL_EmitterCreate(&e), ZBAL_OK);
    const double ref = 10, max = 100, factor = 1;
    ASSERT_EQ(ZBAL_EmitterSetFalloff(e, ref, max, factor), ZBAL_OK);

    // Plays the sound on the emitter at the given distance along one axis and returns its settled
    // level. Model and position are set before the play, so the voice starts with the gain for
    // that distance.
    auto levelAt = [&](std::int32_t model, double distance) {
        EXPECT_EQ(ZBAL_EngineSetFalloffModel(model), ZBAL_OK);
        EXPECT_EQ(ZBAL_EmitterSetPosition(e, 0, 0, distance), ZBAL_OK);
        AudioPlayOptions o;
        // Kind 2 plays through the emitter named in the options, which is what makes position and
        // falloff count.
        o.kind = 2;
        o.sound = s;
        o.emitter = e;
        std::uint32_t id = 0;
        EXPECT_EQ(ZBAL_AudioPlay(&o, &id), ZBAL_OK);
        TickAndRender(kBlock);
        const double level = Level(Render(kBlock), 0, kBlock);
        ZBAL_AudioStopAll(true);
        TickAndRender(kBlock);
        return level;
    };
    // Model 0 ignores distance, so this is the unattenuated level that the other models are scaled
    // against.
    const double flat = levelAt(0, 40);
    ASSERT_GT(flat, 0.0);
    EXPECT_NEAR(levelAt(0, 90), flat, flat * 1e-3) << "model 0 does not attenuate";
    // With reference 10, maximum 100 and factor 1, distance 40 gives 10 / (10 + 30) = 0.25 in
    // models 1 and 2, 1 - 30 / 90 = 0.667 in model 3 and 4 to the power -1 = 0.25 in model 5.
    // Without clamping, model 2 at 5 would give 10 / 5 = 2, and model 4 at 150 would fall below
    // zero.
    struct Case {
        std::int32_t model;
        double distance;
        double gain;
    } cases[] = {
        {1, 40, ref / (ref + factor * (40 - ref))},
        {2, 40, ref / (ref + factor * (40 - ref))},
        {2, 5, 1.0},  // clamped to the reference distance
        {3, 40, 1 - factor * (40 - ref) / (max - ref)},
        {4, 150, 0.0},  // clamped to the maximum distance
        {5, 40, std::pow(40 / ref, -factor)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(levelAt(c.model, c.distance), flat * c.gain, flat * 2e-3)
            << "model " << c.model << " at " << c.distance;

    // A model outside 0..8 is refused and the one in force stays.
    EXPECT_EQ(ZBAL_EngineSetFalloffModel(9), ZBAL_OUT_OF_RANGE);
    EXPECT_STREQ(ZBAL_GetLastError(), "Value does not map to an audio falloff model\n");
}

TEST_F(LibraryTest, EmitterSlotsAreReusedWithTheirDefaults) {
    Start();
    std::int32_t a = -1, b = -1, c = -1, again = -1;
    ZBAL_EmitterCreate(&a);
    ZBAL_EmitterCreate(&b);
    ZBAL_EmitterCreate(&c);
    // A negative gain is stored as 0. It also marks the slot, so the 1.0 read after reuse shows
    // that the defaults were put back.
    ASSERT_EQ(ZBAL_EmitterSetGain(b, -2, 0), ZBAL_OK);
    float g = 1;
    ASSERT_EQ(ZBAL_EmitterGetGain(b, &g), ZBAL_OK);
    EXPECT_EQ(g, 0.0f);
    ASSERT_EQ(ZBAL_EmitterFree(b), ZBAL_OK);
    bool exists = true;
    ASSERT_EQ(ZBAL_EmitterExists(b, &exists), ZBAL_OK);
    EXPECT_FALSE(exists);
    // The global mask is copied into an emitter when it is created: the one made next gets 2,
    // while those made before keep 1.
    ASSERT_EQ(ZBAL_ListenerSetGlobalMask(2), ZBAL_OK);
    ASSERT_EQ(ZBAL_EmitterCreate(&again), ZBAL_OK);
    // The emitters took 0, 1 and 2, so the freed slot in the middle is filled before a new one is
    // added.
    EXPECT_EQ(again, 1);
    ASSERT_EQ(ZBAL_EmitterGetGain(again, &g), ZBAL_OK);
    EXPECT_EQ(g, 1.0f);
    std::uint32_t mask = 0;
    ASSERT_EQ(ZBAL_EmitterGetListenerMask(again, &mask), ZBAL_OK);
    EXPECT_EQ(mask, 2u);
    ASSERT_EQ(ZBAL_EmitterGetListenerMask(a, &mask), ZBAL_OK);
    EXPECT_EQ(mask, 1u) << "emitters made earlier keep their mask";
    // Asking about an impossible index is not an error: the call succeeds and answers false.
    EXPECT_EQ(ZBAL_EmitterExists(-1, &exists), ZBAL_OK);
    EXPECT_FALSE(exists);
    EXPECT_EQ(ZBAL_ListenerSetPosition(1, 0, 0, 0), ZBAL_BAD_HANDLE);
}

TEST_F(LibraryTest, OggVorbisSoundsDecodeAndPlay) {
    std::vector<std::uint32_t> ogg = ReadFileBlock(VORREL_TEST_OGG);
    if (ogg.empty()) GTEST_SKIP() << "no test sound was made (sox and oggenc missing)";
    const std::int32_t whole = AddSound("snd_ogg_prepare", ogg, kZbalKindOggDecodeOnPrepare);
    const std::int32_t playing = AddSound("snd_ogg_play", ogg, kZbalKindOggDecodeWhilePlaying);
    std::vector<std::uint32_t> broken = ogg;
    // Word 0 holds the length and is kept, so the block still attaches and the failure comes from
    // the decoder. Words 1 to 16 are the 64 bytes overwritten.
    for (std::size_t i = 1; i < 17 && i < broken.size(); ++i) broken[i] = 0x55555555u;  // the first 64 bytes
    const std::int32_t bad = AddSound("snd_ogg_broken", broken, kZbalKindOggDecodeOnPrepare);
    Start();
    for (std::int32_t s : {whole, playing}) {
        float duration = 0;
        ASSERT_EQ(ZBAL_AudioGetDuration(s, &duration), ZBAL_OK);
        EXPECT_NEAR(duration, 0.25f, 0.01f);
        const std::int32_t id = Play(s);
        ASSERT_GE(id, 400001);
        // The sound decoded while playing has no samples until the decoder has been stepped once,
        // so this must come before the render. The one decoded at prepare does not need it.
        ZBAL_SubTick();
        TickAndRender(kBlock);
        EXPECT_GT(Level(Render(kBlock), 0, kBlock), 0.05) << "sound " << s;
        ZBAL_AudioStopAll(true);
    }
    EXPECT_EQ(Play(bad), -1) << "a sound that failed to decode does not start";
    // The count covers the whole log, so the refused play did not try to decode the sound a second
    // time.
    EXPECT_EQ(CountLog("Bitstream/page/packet is not Vorbis data.\n"), 1);
}

TEST_F(LibraryTest, DataBlockLongerThanItsSpaceIsNotAttached) {
    std::vector<std::uint32_t> block = MakeDcBlock(16384, 480);
    block[0] += 4096;  // the length word claims more than the block holds
    const std::int32_t s = AddSound("snd_overlong", block);
    Start();
    // The asset keeps its id but has no data, so the play is refused instead of reading past the
    // end of the block.
    EXPECT_EQ(Play(s), -1);
}

TEST_F(LibraryTest, MisuseGivesTheResultCodes) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 4800));
    // Ticks are refused before Start, and the refusal sets the error text like any other failure.
    EXPECT_EQ(ZBAL_Tick(), ZBAL_NOT_INITIALISED);
    EXPECT_STREQ(ZBAL_GetLastError(), "Audio engine is in an uninitialised state\n");
    EXPECT_EQ(ZBAL_SubTick(), ZBAL_NOT_INITIALISED);
    Start();
    float duration = 0;
    ASSERT_EQ(ZBAL_AudioGetDuration(s, &duration), ZBAL_OK);
    EXPECT_NEAR(duration, 0.1f, 1e-6f);

    struct Case {
        const char* what;
        std::int32_t code;
        const char* text;
    };
    // The calls run here, in the order written, as the array is initialised. Each row keeps its
    // own code, but the library has one last-error text, so by the time it is read only the last
    // row's text is left. The position row uses exactly the duration, 4800 / 48000 = 0.1 s, which
    // shows that the limit itself is already refused.
    const Case cases[] = {
        {"listener mask of an asset", ZBAL_AudioSetListenerMask(s, 2),
         "Index did not map to an existing sound instance\n"},
        {"loop state of an asset", ZBAL_LoopSetState(s, true), "Index did not map to an existing sound instance\n"},
        {"position at the duration", ZBAL_AudioSetPlaybackPosition(s, 0.1f),
         "Audio playback position cannot be greater than its duration\n"},
        {"pause of an unknown instance", ZBAL_AudioPause(499999), "Index did not map to an existing sound instance\n"},
        {"gain of an unknown asset", ZBAL_AudioSetGain(77, 1, 0), "Index did not map to an existing audio asset\n"},
        {"null out", ZBAL_AudioGetGain(s, nullptr), "A given parameter was nullptr\n"},
        {"unknown name",
         [] {
             std::uint32_t id = 0;
             return ZBAL_AudioFind("nope", &id);
         }(),
         "Name did not map to an existing audio asset\n"},
        {"effect of an unknown type",
         [] {
             std::int32_t h = 0;
             return ZBAL_EffectCreate(12, nullptr, &h);
         }(),
         "Value does not map to an audio effect type\n"},
        {"mutex table without unlock",
         [] {
             // All the functions but the last are supplied, so a table is refused even if a single
             // entry is null.
             ZBAL_MutexFunctions t{[]() -> void* { return nullptr; }, [](void*) {}, [](void*) {}, nullptr};
             return ZBAL_SetMutexFunctions(&t);
         }(),
         "Required mutex function was not supplied\n"},
    };
    // The codes are written as plain numbers in row order, so renumbering the result codes fails
    // here even though every use by name would still pass. A new row needs its number at the same
    // place.
    const std::int32_t expectedCodes[] = {6, 6, 7, 6, 5, 3, 7, 7, 3};
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].code, expectedCodes[i]) << cases[i].what;
    // The text is that of the last failure.
    EXPECT_STREQ(ZBAL_GetLastError(), cases[std::size(cases) - 1].text);
    std::uint8_t playing = 1;
    // Queries and stops are lenient about an instance that no longer exists, so callers need not
    // track when a sound ends. The pause above, in contrast, reports it.
    EXPECT_EQ(ZBAL_AudioIsPlaying(499999, &playing), ZBAL_OK) << "an unknown instance is just not playing";
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(ZBAL_AudioStop(499999), ZBAL_OK);
}

TEST_F(LibraryTest, InstanceIdsContinueAcrossARestart) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 4800));
    Start();
    const std::int32_t first = Play(s);
    ASSERT_EQ(ZBAL_Quit(), ZBAL_OK);
    // A second quit of a library that is already down succeeds and changes nothing.
    EXPECT_EQ(ZBAL_Quit(), ZBAL_OK);
    const std::int32_t again = AddSound("snd_dc", MakeDcBlock(16384, 4800));
    Start();
    // The id counter survives the restart, so an id kept from before it is not handed out again to
    // a different sound.
    EXPECT_EQ(Play(again), first + 1);
}

TEST_F(LibraryTest, VoiceCountChangeEndsEveryOpenRecordAsStopped) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 4800));
    Start();
    const std::int32_t a = Play(s), b = Play(s);
    ASSERT_EQ(ZBAL_EngineSetNumVoices(4), ZBAL_OK);
    // The records are there without a tick: the change of the voice count closes them itself, in
    // the order the sounds were started.
    const auto events = PopAll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].instanceId, static_cast<std::uint32_t>(a));
    EXPECT_EQ(events[1].instanceId, static_cast<std::uint32_t>(b));
    EXPECT_EQ(events[0].wasStopped, 1);
    EXPECT_EQ(events[1].wasStopped, 1);
    // All four plays have the same priority, so they fill the new voices and the fifth has nothing
    // to steal.
    for (int i = 0; i < 4; ++i) EXPECT_GE(Play(s, 1), 400001);
    EXPECT_EQ(Play(s, 1), -1);
    // A negative count is accepted and leaves no voices at all, so even priority 10 finds none.
    ASSERT_EQ(ZBAL_EngineSetNumVoices(-5), ZBAL_OK);
    EXPECT_EQ(Play(s, 10), -1) << "without voices nothing plays";
}

TEST_F(LibraryTest, AssetLoopPointsAreClippedWithWarnings) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 48000));
    Start();
    ASSERT_EQ(ZBAL_LoopSetStart(s, -1), ZBAL_OK);
    double v = 9;
    ZBAL_LoopGetStart(s, &v);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(CountLog("Warning: Loop start was clipped to 0.000000 as it cannot be negative (-1.000000)\n"), 1);
    // 48000 frames are one second, so an end at 3.0 is cut back to the duration, 1.0. That is also
    // the limit a later start is held to.
    ASSERT_EQ(ZBAL_LoopSetEnd(s, 3.0), ZBAL_OK);
    ZBAL_LoopGetEnd(s, &v);
    EXPECT_EQ(v, 1.0);
    ASSERT_EQ(ZBAL_LoopSetStart(s, 2.0), ZBAL_OK);
    ZBAL_LoopGetStart(s, &v);
    EXPECT_EQ(v, 1.0) << "a start past the loop end is pulled back to it";
    const std::size_t before = log.size();
    // As a loop end, 0 stands for the end of the sound, so it is a valid setting and not a value
    // to clip.
    ASSERT_EQ(ZBAL_LoopSetEnd(s, 0.0), ZBAL_OK);
    EXPECT_EQ(log.size(), before) << "0 (the end of the sound) never warns";
}

TEST_F(LibraryTest, BusGainAppliesToItsEmittersVoicesUntilTheBusGoes) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 96000));
    Start();
    std::int32_t e = -1, bus = -1;
    ASSERT_EQ(ZBAL_EmitterCreate(&e), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusCreate(&bus), ZBAL_OK);
    EXPECT_GE(bus, 1);
    // Plays on the emitter, so the result depends on the bus the emitter is on at that moment. The
    // last block clears the voice out before the next measurement.
    auto level = [&] {
        AudioPlayOptions o;
        o.kind = 2;
        o.sound = s;
        o.emitter = e;
        std::uint32_t id = 0;
        EXPECT_EQ(ZBAL_AudioPlay(&o, &id), ZBAL_OK);
        TickAndRender(kBlock);
        const double l = Level(Render(kBlock), 0, kBlock);
        ZBAL_AudioStopAll(true);
        TickAndRender(kBlock);
        return l;
    };
    const double main = level();
    ASSERT_GT(main, 0.0);
    ASSERT_EQ(ZBAL_EmitterSetBus(e, bus), ZBAL_OK);
    std::int32_t onBus = -1, count = 0;
    ASSERT_EQ(ZBAL_EmitterGetBus(e, &onBus), ZBAL_OK);
    EXPECT_EQ(onBus, bus);
    ASSERT_EQ(ZBAL_BusGetNumEmitters(bus, &count), ZBAL_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(ZBAL_BusSetParameter(bus, 1, 0.5), ZBAL_OK);
    EXPECT_NEAR(level(), main * 0.5, main * 1e-3);
    // A bypassed bus passes its voices on at unity gain.
    ASSERT_EQ(ZBAL_BusSetParameter(bus, 0, 0.5), ZBAL_OK);
    double bypass = 0;
    ASSERT_EQ(ZBAL_BusGetParameter(bus, 0, &bypass), ZBAL_OK);
    EXPECT_EQ(bypass, 1.0);
    EXPECT_NEAR(level(), main, main * 1e-3);
    ASSERT_EQ(ZBAL_BusSetParameter(bus, 0, 0), ZBAL_OK);
    double gain = 0;
    // The bus is left at gain 0 on purpose for the next step: had the emitter stayed on it, the
    // level after the destroy would be silence and not the main level.
    ASSERT_EQ(ZBAL_BusSetParameter(bus, 1, -3), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusGetParameter(bus, 1, &gain), ZBAL_OK);
    EXPECT_EQ(gain, 0.0);
    // Destroying the bus sends the emitter back to the main bus.
    ASSERT_EQ(ZBAL_BusDestroy(bus), ZBAL_OK);
    ASSERT_EQ(ZBAL_EmitterGetBus(e, &onBus), ZBAL_OK);
    EXPECT_EQ(onBus, 0);
    EXPECT_NEAR(level(), main, main * 1e-3);
}

// The main bus has a gain stage and slots of its own: its gain scales every
// voice (plain ones and those summed in from user buses) unless bypassed.
TEST_F(LibraryTest, MainBusGainScalesTheWholeMix) {
    std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 96000));
    Start();
    std::int32_t e = -1, bus = -1;
    ASSERT_EQ(ZBAL_EmitterCreate(&e), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusCreate(&bus), ZBAL_OK);
    // Plays either a plain voice or one on the emitter. The sound is captured by reference, so a
    // new id assigned to it later is the one played.
    auto level = [&](bool onEmitter) {
        AudioPlayOptions o;
        o.sound = s;
        if (onEmitter) {
            o.kind = 2;
            o.emitter = e;
        }
        std::uint32_t id = 0;
        EXPECT_EQ(ZBAL_AudioPlay(&o, &id), ZBAL_OK);
        TickAndRender(kBlock);
        const double l = Level(Render(kBlock), 0, kBlock);
        ZBAL_AudioStopAll(true);
        TickAndRender(kBlock);
        return l;
    };
    const double unity = level(false);
    ASSERT_GT(unity, 0.0);
    double gain = -1;
    ASSERT_EQ(ZBAL_BusGetParameter(0, 1, &gain), ZBAL_OK);
    EXPECT_EQ(gain, 1.0);
    ASSERT_EQ(ZBAL_BusSetParameter(0, 1, 0.25), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusGetParameter(0, 1, &gain), ZBAL_OK);
    EXPECT_EQ(gain, 0.25);
    EXPECT_NEAR(level(false), unity * 0.25, unity * 1e-3);
    // A voice of a user bus passes both gain stages.
    ASSERT_EQ(ZBAL_EmitterSetBus(e, bus), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusSetParameter(bus, 1, 0.5), ZBAL_OK);
    // The bus gain 0.5 and the main gain 0.25 multiply to 0.125. The plain voice serves as the
    // yardstick because the emitter, left at its default place, adds no falloff.
    EXPECT_NEAR(level(true), unity * 0.125, unity * 1e-3);
    // A bypassed main bus passes the mix at unity gain.
    ASSERT_EQ(ZBAL_BusSetParameter(0, 0, 1), ZBAL_OK);
    EXPECT_NEAR(level(false), unity, unity * 1e-3);
    // Both settings are put back, bypass off and gain 1.
    ASSERT_EQ(ZBAL_BusSetParameter(0, 0, 0), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusSetParameter(0, 1, 1), ZBAL_OK);
    // Its slots hold effects like those of any bus.
    std::int32_t effect = -1, inSlot = -1;
    ASSERT_EQ(ZBAL_EffectCreate(2, nullptr, &effect), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusSetSlotEffect(0, 7, effect), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusGetSlotEffect(0, 7, &inSlot), ZBAL_OK);
    EXPECT_EQ(inSlot, effect);
    EXPECT_EQ(ZBAL_BusClearSlot(0, 7), ZBAL_OK);
    // Clearing a slot that is already empty is reported as a bad state, which also confirms that
    // the first clear emptied it.
    EXPECT_EQ(ZBAL_BusClearSlot(0, 7), ZBAL_BAD_STATE);
    // Quitting and starting again gives a fresh main bus at unity gain.
    ASSERT_EQ(ZBAL_BusSetParameter(0, 1, 0.5), ZBAL_OK);
    ASSERT_EQ(ZBAL_Quit(), ZBAL_OK);
    // Quit dropped the assets, so the sound is added anew and its id replaces the old one for the
    // measuring lambda.
    s = AddSound("snd_dc_again", MakeDcBlock(16384, 96000));
    Start();
    ASSERT_EQ(ZBAL_BusGetParameter(0, 1, &gain), ZBAL_OK);
    EXPECT_EQ(gain, 1.0);
    EXPECT_NEAR(level(false), unity, unity * 1e-3);
}

TEST_F(LibraryTest, BusAndEffectCallsRefuseWhatTheyCannotDo) {
    Start();
    std::int32_t bus = -1, effect = -1, before = -1;
    ASSERT_EQ(ZBAL_BusCreate(&bus), ZBAL_OK);
    ASSERT_EQ(ZBAL_EffectCreate(2, nullptr, &before), ZBAL_OK);
    // An effect of an unknown type is refused and nothing is registered:
    // the next effect takes the id right after the last good one.
    for (std::int32_t type : {-1, 12, 99}) {
        // A value no effect could have shows that a refused create leaves the output untouched.
        std::int32_t h = -7;
        EXPECT_EQ(ZBAL_EffectCreate(type, nullptr, &h), ZBAL_OUT_OF_RANGE) << type;
        EXPECT_EQ(h, -7);
    }
    ASSERT_EQ(ZBAL_EffectCreate(4, nullptr, &effect), ZBAL_OK);
    EXPECT_EQ(effect, before + 1);
    EXPECT_EQ(ZBAL_BusSetSlotEffect(bus, 9, effect), ZBAL_OK) << "a slot outside 0..7 stores nothing";
    std::int32_t inSlot = 0;
    ASSERT_EQ(ZBAL_BusGetSlotEffect(bus, 9, &inSlot), ZBAL_OK);
    EXPECT_EQ(inSlot, -1);
    ASSERT_EQ(ZBAL_BusSetSlotEffect(bus, 3, effect), ZBAL_OK);
    ASSERT_EQ(ZBAL_BusGetSlotEffect(bus, 3, &inSlot), ZBAL_OK);
    EXPECT_EQ(inSlot, effect);
    // The calls run in the order written, and the row that clears a full slot relies on the effect
    // put in slot 3 above. A slot above 7 is refused before the bus is looked up, so slot 8 of an
    // unknown bus gives the range code. A slot of -1 is answered like an empty one.
    struct Case {
        const char* what;
        std::int32_t code;
        std::int32_t expected;
    } cases[] = {
        {"clear slot 8 of an unknown bus", ZBAL_BusClearSlot(9999, 8), ZBAL_OUT_OF_RANGE},
        {"clear slot -1", ZBAL_BusClearSlot(bus, -1), ZBAL_BAD_STATE},
        {"clear an empty slot", ZBAL_BusClearSlot(bus, 0), ZBAL_BAD_STATE},
        {"clear a full slot", ZBAL_BusClearSlot(bus, 3), ZBAL_OK},
        {"free the main bus", ZBAL_BusDestroy(0), ZBAL_BAD_STATE},
        {"unknown bus", ZBAL_BusDestroy(9999), ZBAL_BAD_HANDLE},
        {"unknown effect", ZBAL_BusSetSlotEffect(bus, 0, 9999), ZBAL_BAD_HANDLE},
        {"unknown parameter", ZBAL_BusSetParameter(bus, 2, 1), ZBAL_BAD_STATE},
        {"main bus emitters", ZBAL_BusClearEmitters(0), ZBAL_BAD_STATE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
    std::int32_t eq = -1;
    // Type 10 is the EQ, the effect that takes children; its bands run from 0 to 7.
    ASSERT_EQ(ZBAL_EffectCreate(10, nullptr, &eq), ZBAL_OK);
    EXPECT_EQ(ZBAL_EffectSetChild(eq, 0, effect), ZBAL_OK);
    EXPECT_EQ(ZBAL_EffectSetChild(eq, 7, 9999), ZBAL_OK) << "an unknown child leaves the band empty";
    EXPECT_EQ(ZBAL_EffectSetChild(eq, 8, effect), ZBAL_OUT_OF_RANGE);
    EXPECT_EQ(ZBAL_EffectSetChild(effect, 0, eq), ZBAL_BAD_STATE) << "only an EQ has bands";
    EXPECT_EQ(ZBAL_EffectSetChild(9999, 0, effect), ZBAL_BAD_HANDLE);
    ASSERT_EQ(ZBAL_EffectFree(effect), ZBAL_OK);
    EXPECT_EQ(ZBAL_BusSetSlotEffect(bus, 0, effect), ZBAL_BAD_HANDLE);
    // A freed effect is treated differently by the two callers: a bus slot refuses its handle,
    // while an EQ band takes it as an unknown child and is left empty.
    EXPECT_EQ(ZBAL_EffectSetChild(eq, 1, effect), ZBAL_OK);
}

TEST_F(LibraryTest, DebugViewsShowTheVoicesAndTheHeldMainMix) {
    const std::int32_t s = AddSound("snd_dc", MakeDcBlock(16384, 48000));
    const std::int32_t hole = AddSound("unused", {}, kZbalKindPlaceholder);
    std::int32_t count = -1;
    EXPECT_EQ(ZBAL_EngineGetDebugInfoCount(&count), ZBAL_NOT_INITIALISED);
    Start();
    std::int32_t assets = 0;
    ASSERT_EQ(ZBAL_AudioGetNumAssets(&assets), ZBAL_OK);
    ASSERT_EQ(assets, 1) << "a placeholder is not counted";
    std::int32_t ids[2] = {-1, -1};
    // The call takes no array length, so the caller must bring room for as many ids as
    // ZBAL_AudioGetNumAssets reports.
    ASSERT_EQ(ZBAL_AudioGetAssetIds(ids), ZBAL_OK);
    EXPECT_EQ(ids[0], s);
    EXPECT_NE(ids[0], hole);

    ZBAL_DebugSignal signal{};
    EXPECT_EQ(ZBAL_EngineAcquireDebugSignal(&signal), ZBAL_BAD_STATE);
    EXPECT_STREQ(ZBAL_GetLastError(), "Debug mode is not enabled\n");
    ASSERT_EQ(ZBAL_EngineSetDebugMode(true), ZBAL_OK);
    Play(s);
    TickAndRender(kBlock);
    const std::vector<float> mixed = Render(kBlock);
    ASSERT_EQ(ZBAL_EngineAcquireDebugSignal(&signal), ZBAL_OK);
    ASSERT_EQ(signal.frames, kBlock);
    ASSERT_EQ(signal.channels, 2);
    // The debug signal is interleaved stereo while the rendered block holds one channel, so frame
    // f sits at index 2 * f: the last one, 479, is at 958.
    EXPECT_EQ(signal.samples[0], mixed[0]);
    EXPECT_EQ(signal.samples[2 * (kBlock - 1)], mixed[kBlock - 1]);
    // While it is held, later mixes go to the other buffer.
    const float* held = signal.samples;
    // The sound has a constant value, so without a change of gain a buffer that was overwritten
    // would look the same as one that was held.
    ASSERT_EQ(ZBAL_AudioSetGain(s, 0.25f, 0), ZBAL_OK);
    TickAndRender(kBlock);
    Render(kBlock);
    EXPECT_EQ(held[0], mixed[0]);
    ZBAL_DebugSignal again{};
    ASSERT_EQ(ZBAL_EngineAcquireDebugSignal(&again), ZBAL_OK);
    EXPECT_EQ(again.samples, held) << "two acquires without a release hand out the same buffer";
    ASSERT_EQ(ZBAL_EngineReleaseDebugSignal(), ZBAL_OK);

    ASSERT_EQ(ZBAL_EngineGetDebugInfoCount(&count), ZBAL_OK);
    ASSERT_EQ(count, 128);
    // One entry per voice is written, whether it plays or not, and the call takes no length, so
    // the array has to be sized from the count first.
    std::vector<ZBAL_DebugInfo> info(static_cast<std::size_t>(count));
    ASSERT_EQ(ZBAL_EngineGetDebugInfo(info.data()), ZBAL_OK);
    int playing = 0, idle = 0;
    for (const ZBAL_DebugInfo& d : info) {
        if (d.state == 2) {
            ++playing;
            EXPECT_STREQ(d.bufferName, "snd_dc");
            EXPECT_GT(d.positionFraction, 0.0f);
        } else if (d.bufferId == -1) {
            ++idle;
            EXPECT_STREQ(d.bufferName, "none");
            EXPECT_EQ(d.positionFraction, 0.0f);
        }
    }
    EXPECT_EQ(playing, 1);
    // 1 and 127 add up to all 128 voices, so an entry in some third state would fail here.
    EXPECT_EQ(idle, 127);
}

TEST_F(LibraryTest, PitchIsClippedToWhatTheVoiceCanPlay) {
    const std::int32_t wav = AddSound("snd_dc", MakeDcBlock(16384, 48000));
    std::vector<std::uint32_t> ogg = ReadFileBlock(VORREL_TEST_OGG);
    // Without the test sound only the compressed row is skipped; the uncompressed rows still run.
    const std::int32_t compressed = ogg.empty() ? -1 : AddSound("snd_ogg", ogg, kZbalKindOggDecodeWhilePlaying);
    Start();
    // An uncompressed voice plays between 1/256 (0.00390625) and 256 times its speed, a compressed
    // one up to 4 times. The note about compressed sounds is expected on top of the warning, not
    // in place of it.
    struct Case {
        std::int32_t sound;
        float pitch;
        float played;
        int warnings, notes;
    } cases[] = {
        {wav, 1000.0f, 256.0f, 1, 0},
        {wav, 0.0f, 0.00390625f, 1, 0},
        {wav, 2.0f, 2.0f, 0, 0},
        {compressed, 1000.0f, 4.0f, 1, 1},
    };
    for (const Case& c : cases) {
        if (c.sound < 0) continue;
        const std::int32_t id = Play(c.sound);
        ASSERT_GE(id, 400001);
        log.clear();
        ASSERT_EQ(ZBAL_AudioSetPitch(id, c.pitch), ZBAL_OK);
        float stored = 0;
        ASSERT_EQ(ZBAL_AudioGetPitch(id, &stored), ZBAL_OK);
        // Clipping concerns the voice alone: 1000 reads back as 1000. A pitch of 0 is stored as
        // the smallest normal float, so it stays above zero.
        EXPECT_EQ(stored, c.pitch > 0 ? c.pitch : 1.1754944e-38f) << "the instance keeps what it was given";
        MixerContext* ctx = zbalcGetCurrentContext();
        float applied = 0;
        // The voice is found by its state, as the sources of earlier rows are initial or stopped
        // by now. If none were active, applied would stay 0 and fail every row.
        for (const MixerSource* s : ctx->sources)
            if (s->state != mixer::kStateInitial && s->state != mixer::kStateStopped) applied = s->pitch;
        EXPECT_EQ(applied, c.played) << "pitch " << c.pitch;
        int warnings = 0, notes = 0;
        for (const auto& e : log) {
            // rfind with position 0 matches only at the start of the text, so the warning counts
            // whatever number follows it.
            warnings += e.second.rfind("Warning: Source pitch was clipped to", 0) == 0;
            notes += e.second == "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n";
        }
        EXPECT_EQ(warnings, c.warnings) << "pitch " << c.pitch;
        EXPECT_EQ(notes, c.notes) << "pitch " << c.pitch;
        ZBAL_AudioStopAll(true);
    }
}

TEST_F(LibraryTest, TwoDeviceChangesBeforeATickReopenTheDeviceOnce) {
    Start();
    MixerContext* c = zbalcGetCurrentContext();
    ZBAL_SignalDeviceChanged();
    ZBAL_SignalDeviceChanged();
    ASSERT_EQ(ZBAL_Tick(), ZBAL_OK);
    ALCdevice_struct* reopened = c->device;
    ASSERT_NE(reopened, nullptr);
    EXPECT_STRNE(reopened->KindName(), "memory") << "the memory device was closed and replaced";
    // The fixture's pointer still names the memory device that the tick closed, so it is dropped
    // before anything can use it.
    device = nullptr;
    ASSERT_EQ(ZBAL_Tick(), ZBAL_OK);
    // The second tick finds nothing pending and keeps the same device, so the two signals were
    // merged into one reopening.
    EXPECT_EQ(c->device, reopened);
    EXPECT_FALSE(ZBAL_IsInitialDevice());
    // The device-change state is kept outside the fixture and would otherwise carry over into the
    // tests that run after this one.
    Mixer_ResetDeviceChangeState();
}
