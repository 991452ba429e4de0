// Emitters, the listener and the library's lifecycle: ZBAL_Init, the
// per-frame ZBAL_Tick, ZBAL_Quit and the rebuild of the voice pool.

#include "audio/lib/ZbalInternal.h"

#include "audio/mixer/BusMixer.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"

#include <algorithm>
#include <cfloat>

namespace zbal {

// Runs the main-thread side of the library: it stores what callers set on emitters and the
// listener, passes it to the mixer sources of live voices, and builds and tears down everything
// else. Setters either push a value to the mixer at once or only store it for the next ZBAL_Tick,
// which also releases stopped voices, steps fades and collects decoded tasks. State lives in the
// single Library returned by L(). ZBAL_Init must come before ZBAL_Tick, ZBAL_SubTick and a change
// of voice count, which fail without an engine, and ZBAL_Quit undoes it in a fixed order.
void InstallMixerHooks();

namespace {
// The most voices a pool holds: a count from a script beyond it (2^31 - 1)
// would otherwise make a mixer source and a table slot for each.
constexpr std::int32_t kMaxVoices = 1 << 17;
std::int32_t MissingEmitter() { return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing audio emitter\n"); }
// There is one listener, at index 0. A missing listener is reported before a bad index, so every
// index gives ZBAL_NOT_INITIALISED until ZBAL_Init has made it.
std::int32_t ListenerCheck(std::int32_t index) {
    if (!L().listener) return Fail(ZBAL_NOT_INITIALISED, "Audio listener has not been initialised\n");
    if (index != 0) return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing audio listener\n");
    return ZBAL_OK;
}
}  // namespace

// Gives null for a negative index, one past the table and a slot that was freed, so callers need a
// single test. The sign is checked first because the cast to size_t would turn -1 into a huge
// number.
AudioEmitter* FindEmitter(std::int32_t index) {
    auto& e = L().emitters;
    if (index < 0 || static_cast<std::size_t>(index) >= e.size()) return nullptr;
    AudioEmitter* emitter = e[static_cast<std::size_t>(index)].get();
    return emitter && emitter->inUse ? emitter : nullptr;
}

// Runs for a new emitter and for a reused slot, so nothing of the previous user carries over. The
// listener mask is copied from the global mask as it is at this moment.
void AudioEmitter::Reset() {
    position[0] = position[1] = position[2] = 0.0f;
    velocity[0] = velocity[1] = velocity[2] = 0.0f;
    falloffRef = 100.0f;
    falloffMax = 100000.0f;
    falloffFactor = 1.0f;
    gain.Set(1.0f, 0);
    pitch = 1.0f;
    listenerMask = L().globalListenerMask;
    instances.clear();
    RouteEmitter(this, nullptr);
}

// Takes over the first slot that is null or whose voice is no longer active, and appends only when
// there is none. With slots {A, null, B} and A and B active, the new voice lands in slot 1 and the
// list stays at three.
void AudioEmitter::AddInstance(AudioNoise* noise) {
    for (auto& slot : instances) {
        if (!slot || !slot->active) {
            slot = noise;
            return;
        }
    }
    instances.push_back(noise);
}

// Empties the slot instead of erasing it, so the other entries keep their places. This is why each
// walk over instances has to test for null. A voice that is not in the list is left untouched.
void AudioEmitter::RemoveInstance(AudioNoise* noise) {
    for (auto& slot : instances) {
        if (slot == noise) {
            slot = nullptr;
            noise->emitter = nullptr;
            return;
        }
    }
}

// Sends position, velocity and orientation whether or not `changed` is set. Without a current
// context it returns early and leaves `changed` as it was. Gain is not sent here;
// ZBAL_ListenerSetGain does that itself.
void AudioListener::Update() {
    if (!zbalcGetCurrentContext()) return;
    zbalListener3f(mixer::kPosition, position[0], position[1], position[2]);
    Check("Setting listener position", "AudioListener::Update");
    zbalListener3f(mixer::kVelocity, velocity[0], velocity[1], velocity[2]);
    Check("Setting listener velocity", "AudioListener::Update");
    // The mixer takes both vectors in one array: the facing direction first, then up.
    const float orientation[6] = {at[0], at[1], at[2], up[0], up[1], up[2]};
    zbalListenerfv(mixer::kOrientation, orientation);
    Check("Setting listener orientation", "AudioListener::Update");
    changed = false;
}

// Destroys the emitters and empties the table, so indices start again from 0.
void ClearEmitters() { L().emitters.clear(); }

}  // namespace zbal

using namespace zbal;

// ---- emitters ----

std::int32_t ZBAL_EmitterCreate(std::int32_t* outIndex) {
    if (!outIndex) return NullArgument();
    auto& table = L().emitters;
    // The lowest free slot is reused before the table grows. With 0, 1 and 2 in use, freeing 1
    // makes the next create return 1 and the one after it 3.
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i]->inUse) {
            table[i]->Reset();
            table[i]->inUse = true;
            *outIndex = static_cast<std::int32_t>(i);
            return ZBAL_OK;
        }
    }
    auto e = std::make_unique<AudioEmitter>();
    e->Reset();
    e->inUse = true;
    table.push_back(std::move(e));
    *outIndex = static_cast<std::int32_t>(table.size() - 1);
    return ZBAL_OK;
}

// An unknown index is not an error here: the call returns ZBAL_OK and the answer is in *out.
std::int32_t ZBAL_EmitterExists(std::int32_t index, bool* out) {
    if (!out) return NullArgument();
    *out = FindEmitter(index) != nullptr;
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterFree(std::int32_t index) {
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    // Stopping releases the instance, which takes it off the list; walk a copy.
    std::vector<AudioNoise*> live = e->instances;
    // Entries can be null or name a voice that has already ended, so only live ones are stopped.
    for (AudioNoise* n : live)
        if (n && n->Live()) StopNoise(n, true);
    RouteEmitter(e, nullptr);
    // The object stays in the table, which keeps the indices of all other emitters valid. From
    // here on FindEmitter treats this index as missing until ZBAL_EmitterCreate hands it out
    // again.
    e->inUse = false;
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterGetBus(std::int32_t index, std::int32_t* busId) {
    if (!busId) return NullArgument();
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    *busId = BusIdOf(e->bus);
    return ZBAL_OK;
}

// Id 0 is accepted even when FindUserBus finds nothing; RouteEmitter then gets null, the same
// routing a freshly reset emitter has. Any other unknown id fails before the emitter is looked up,
// so the old route stays.
std::int32_t ZBAL_EmitterSetBus(std::int32_t index, std::int32_t busId) {
    if (!AudioMixer_Get()) return Fail(ZBAL_NOT_INITIALISED, "Audio mixer has not been initialised\n");
    LibraryBus* bus = FindUserBus(busId);
    if (busId != 0 && !bus) return Fail(ZBAL_BAD_HANDLE, "Handle did not map to an existing audio bus\n");
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    RouteEmitter(e, bus);
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterGetGain(std::int32_t index, float* out) {
    if (!out) return NullArgument();
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    *out = e->gain.GetValue();
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterSetGain(std::int32_t index, double gain, std::int32_t ms) {
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    // Negative gains and negative times count as 0; a NaN gain also becomes 0, because the
    // comparison is false for it.
    e->gain.Set(static_cast<float>(gain > 0.0 ? gain : 0.0), ms > 0 ? ms : 0);
    // Live voices get their effective gain now instead of waiting for a tick. Later changes during
    // a fade reach them through ZBAL_Tick, which steps the faders and sends the gain again.
    for (AudioNoise* n : e->instances) {
        if (n && n->Live()) {
            zbalSourcef(SourceOf(n), mixer::kGain, n->EffectiveGain());
            Check("Setting source gain", "ZBAL_EmitterSetGain");
        }
    }
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterGetPitch(std::int32_t index, float* out) {
    if (!out) return NullArgument();
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    *out = e->pitch;
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterSetPitch(std::int32_t index, double pitch) {
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    e->pitch = static_cast<float>(pitch > DBL_MIN ? pitch : DBL_MIN);
    // The loops in ZBAL_Tick resend gain, position and velocity but not pitch, so voices already
    // playing depend on this push.
    for (AudioNoise* n : e->instances) {
        if (n && n->Live()) {
            zbalSourcef(SourceOf(n), mixer::kPitch, n->EffectivePitch());
            Check("Setting source pitch", "ZBAL_EmitterSetPitch");
        }
    }
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterGetListenerMask(std::int32_t index, std::uint32_t* out) {
    if (!out) return NullArgument();
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    *out = e->listenerMask;
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterSetListenerMask(std::int32_t index, std::uint32_t mask) {
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    e->listenerMask = mask;
    // The mask is held in three places: the emitter, each live voice and its mixer source. All
    // three are set here so that they agree.
    for (AudioNoise* n : e->instances) {
        if (n && n->Live()) {
            n->listenerMask = mask;
            zbalSourceListenerMask(SourceOf(n), mask);
            Check("Setting source listener mask", "ZBAL_EmitterSetListenerMask");
        }
    }
    return ZBAL_OK;
}

// Writes three floats to out. They are the values last stored, which the mixer may not have
// received yet.
std::int32_t ZBAL_EmitterGetPosition(std::int32_t index, float* out) {
    if (!out) return NullArgument();
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    std::copy(e->position, e->position + 3, out);
    return ZBAL_OK;
}

// Only stores the position. ZBAL_Tick sends it to the live voices, so several moves between two
// ticks cost one update and only the last is heard.
std::int32_t ZBAL_EmitterSetPosition(std::int32_t index, double x, double y, double z) {
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    e->position[0] = static_cast<float>(x);
    e->position[1] = static_cast<float>(y);
    e->position[2] = static_cast<float>(z);
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterGetVelocity(std::int32_t index, float* out) {
    if (!out) return NullArgument();
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    std::copy(e->velocity, e->velocity + 3, out);
    return ZBAL_OK;
}

// Stored only, like the position, and sent with it on the next tick.
std::int32_t ZBAL_EmitterSetVelocity(std::int32_t index, double x, double y, double z) {
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    e->velocity[0] = static_cast<float>(x);
    e->velocity[1] = static_cast<float>(y);
    e->velocity[2] = static_cast<float>(z);
    return ZBAL_OK;
}

std::int32_t ZBAL_EmitterSetFalloff(std::int32_t index, double ref, double max, double factor) {
    AudioEmitter* e = FindEmitter(index);
    if (!e) return MissingEmitter();
    e->falloffRef = static_cast<float>(ref);
    e->falloffMax = static_cast<float>(max);
    e->falloffFactor = static_cast<float>(factor);
    // ZBAL_Tick does not resend the falloff values, so live voices must receive all three here.
    for (AudioNoise* n : e->instances) {
        if (!n || !n->Live()) continue;
        zbalSourcef(SourceOf(n), mixer::kReferenceDistance, e->falloffRef);
        Check("Setting source reference distance", "ZBAL_EmitterSetFalloff");
        zbalSourcef(SourceOf(n), mixer::kMaxDistance, e->falloffMax);
        Check("Setting source max distance", "ZBAL_EmitterSetFalloff");
        zbalSourcef(SourceOf(n), mixer::kRolloffFactor, e->falloffFactor);
        Check("Setting source rolloff factor", "ZBAL_EmitterSetFalloff");
    }
    return ZBAL_OK;
}

// lastIndex is the highest slot that holds an object, freed or not, and -1 for an empty table.
// With three slots of which slot 1 was freed, the results are lastIndex 2, tableSize 3 and
// activeCount 2.
std::int32_t ZBAL_EngineGetNumEmitters(std::int32_t* lastIndex, std::int32_t* tableSize, std::int32_t* activeCount) {
    if (!lastIndex || !tableSize || !activeCount) return NullArgument();
    auto& table = L().emitters;
    *tableSize = static_cast<std::int32_t>(table.size());
    *lastIndex = -1;
    *activeCount = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i]) *lastIndex = static_cast<std::int32_t>(i);
        if (table[i] && table[i]->inUse) ++*activeCount;
    }
    return ZBAL_OK;
}

// ---- listener ----

std::int32_t ZBAL_ListenerGetCount(std::int32_t* out) {
    if (!out) return NullArgument();
    *out = 1;
    return ZBAL_OK;
}

// Answers from constants, so unlike ZBAL_ListenerGetData it also works before ZBAL_Init.
std::int32_t ZBAL_ListenerGetInfo(std::int32_t index, AudioListenerInfo* out) {
    if (!out) return NullArgument();
    if (index != 0) return Fail(ZBAL_BAD_HANDLE, "Index did not map to an existing audio listener\n");
    *out = AudioListenerInfo{"default", 1u, 0};
    return ZBAL_OK;
}

// out must have room for 12 floats: position in 0 to 2, velocity in 3 to 5, facing direction in 6
// to 8 and up in 9 to 11.
std::int32_t ZBAL_ListenerGetData(std::int32_t index, float* out) {
    if (!out) return NullArgument();
    if (std::int32_t r = ListenerCheck(index); r != ZBAL_OK) return r;
    const AudioListener& l = *L().listener;
    std::copy(l.position, l.position + 3, out);
    std::copy(l.velocity, l.velocity + 3, out + 3);
    std::copy(l.at, l.at + 3, out + 6);
    std::copy(l.up, l.up + 3, out + 9);
    return ZBAL_OK;
}

std::int32_t ZBAL_ListenerGetGain(std::int32_t index, float* out) {
    if (!out) return NullArgument();
    if (std::int32_t r = ListenerCheck(index); r != ZBAL_OK) return r;
    *out = L().listener->gain;
    return ZBAL_OK;
}

std::int32_t ZBAL_ListenerSetGain(std::int32_t index, float gain) {
    if (std::int32_t r = ListenerCheck(index); r != ZBAL_OK) return r;
    // Negative and NaN gains become 0. Without a current context the value is stored but not sent.
    L().listener->gain = gain > 0.0f ? gain : 0.0f;
    if (zbalcGetCurrentContext()) {
        zbalListenerf(mixer::kGain, L().listener->gain);
        Check("Setting listener gain", "ZBAL_ListenerSetGain");
    }
    return ZBAL_OK;
}

// Stores the position and marks the listener changed; the mixer gets it from AudioListener::Update
// on the next tick.
std::int32_t ZBAL_ListenerSetPosition(std::int32_t index, double x, double y, double z) {
    if (std::int32_t r = ListenerCheck(index); r != ZBAL_OK) return r;
    AudioListener& l = *L().listener;
    l.position[0] = static_cast<float>(x);
    l.position[1] = static_cast<float>(y);
    l.position[2] = static_cast<float>(z);
    l.changed = true;
    return ZBAL_OK;
}

std::int32_t ZBAL_ListenerSetVelocity(std::int32_t index, double x, double y, double z) {
    if (std::int32_t r = ListenerCheck(index); r != ZBAL_OK) return r;
    AudioListener& l = *L().listener;
    l.velocity[0] = static_cast<float>(x);
    l.velocity[1] = static_cast<float>(y);
    l.velocity[2] = static_cast<float>(z);
    l.changed = true;
    return ZBAL_OK;
}

// Both vectors are stored as given, with no scaling to unit length, and reach the mixer on the
// next tick.
std::int32_t ZBAL_ListenerSetOrientation(std::int32_t index, double atX, double atY, double atZ, double upX, double upY,
                                         double upZ) {
    if (std::int32_t r = ListenerCheck(index); r != ZBAL_OK) return r;
    AudioListener& l = *L().listener;
    l.at[0] = static_cast<float>(atX);
    l.at[1] = static_cast<float>(atY);
    l.at[2] = static_cast<float>(atZ);
    l.up[0] = static_cast<float>(upX);
    l.up[1] = static_cast<float>(upY);
    l.up[2] = static_cast<float>(upZ);
    l.changed = true;
    return ZBAL_OK;
}

std::int32_t ZBAL_ListenerGetGlobalMask(std::uint32_t* out) {
    if (!out) return NullArgument();
    *out = L().globalListenerMask;
    return ZBAL_OK;
}

// Affects emitters that are created or reset afterwards. Existing ones keep their own mask until
// ZBAL_EmitterSetListenerMask changes it.
std::int32_t ZBAL_ListenerSetGlobalMask(std::uint32_t mask) {
    L().globalListenerMask = mask;
    return ZBAL_OK;
}

// ---- lifecycle ----

std::int32_t ZBAL_Init() {
    Library& l = L();
    InstallMixerHooks();
    ALCdevice_struct* device = zbalcOpenDevice(nullptr);
    l.context = zbalcCreateContext(device);
    // The context must be current before the pool, the sources and the listener are set up below,
    // since the mixer calls act on the current context.
    zbalcMakeContextCurrent(l.context);
    // An engine that already exists is kept along with its voice count; its queue pool and decoder
    // are replaced below.
    if (!l.engine) l.engine = std::make_unique<AudioEngine>();
    // The queue pool's buffers live in the context made above.
    l.engine->queues = std::make_unique<BufferQueuePool>();
    // Without decoder threads, tasks advance only when the caller runs ZBAL_SubTick.
    l.engine->decoder = std::make_unique<DecoderPool>(l.threadedDecoder);
    if (!AudioMixer_Get()) AudioMixer_Create();
    CreateMainBus();
    if (!l.listener) l.listener = std::make_unique<AudioListener>();
    CreateSources(static_cast<std::int32_t>(l.engine->voiceCount));
    zbalDistanceModel(mixer::kInverseDistance);
    Check("Setting distance model", "ZBAL_Init");
    AudioListener& listener = *l.listener;
    std::fill(listener.position, listener.position + 3, 0.0f);
    // The listener starts at the origin, facing along +z with +y up.
    listener.at[0] = 0;
    listener.at[1] = 0;
    listener.at[2] = 1;
    listener.up[0] = 0;
    listener.up[1] = 1;
    listener.up[2] = 0;
    // The mixer's own listener faces the other way: a sound started before
    // the first tick would be heard mirrored.
    listener.Update();
    // Sounds of group 0 are prepared in either case. Only when the group itself exists is it also
    // marked and listed among the loaded groups.
    if (AudioGroup* g = FindGroup(0)) {
        for (auto& a : l.sounds)
            if (a && a->groupId == 0) a->Prepare();
        g->state = 2;
        l.loadedGroups.push_back(0);
    } else {
        for (auto& a : l.sounds)
            if (a && a->groupId == 0) a->Prepare();
    }
    if (!l.events) l.events = std::make_unique<PlaybackEventQueue>();
    // Stored last, so whoever reads these two pointers finds the queues, the decoder and the
    // sources already in place.
    l.mixEngine.store(l.engine.get());
    l.mixEvents.store(l.events.get());
    return ZBAL_OK;
}

std::int32_t ZBAL_Tick() {
    Library& l = L();
    if (!l.engine) return NotInitialised();
    MixerContext* c = zbalcGetCurrentContext();
    // The device-changed query stands first in the condition, so it is made on every tick, with or
    // without a context.
    if (ZBAL_ConsumeDeviceChanged() && c && c->device) ReopenOutputDevice();
    if (l.events) l.events->Flush();
    for (auto& n : l.noises) {
        // A voice whose source has stopped in the mixer is released here, before the loops below
        // send it any values.
        if (!n->active) continue;
        std::int32_t state = 0;
        zbalGetSourcei(SourceOf(n.get()), mixer::kSourceState, &state);
        Check("Getting source state", "ZBAL_Tick");
        if (static_cast<std::uint32_t>(state) == mixer::kStateStopped) n->Release();
    }
    for (auto& g : l.engine->syncGroups)
        if (g) g->Update();
    const std::int64_t now = NowNs();
    // Seeds the last mix time with the current time, but only while it is still 0.
    if (Mixer_GetLastMixTime() == 0) Mixer_SetLastMixTimeValue(now);
    if (c) {
        // The context lock covers just the write of tickTime; it is given up again before the
        // listener update.
        PlatformLockGuard guard(c->lock);
        c->tickTime = now;
    }
    if (l.listener) l.listener->Update();
    // Walks a copy, so a fader that leaves l.fades during its step or cancel cannot upset the
    // loop.
    std::vector<GainFader*> fades = l.fades;
    for (GainFader* f : fades)
        if (!f->Step()) f->Cancel();
    TickGroups();
    CollectFinishedTasks();
    // Comes after the fade steps, so each voice gets this tick's gain and not the last one's.
    // Voices that are stopping are left alone.
    for (auto& n : l.noises) {
        if (n->active && !n->stopping) {
            zbalSourcef(SourceOf(n.get()), mixer::kGain, n->EffectiveGain());
            Check("Setting source gain", "ZBAL_Tick");
        }
    }
    for (auto& e : l.emitters) {
        if (!e || !e->inUse) continue;
        for (AudioNoise* n : e->instances) {
            if (!n || !n->Live()) continue;
            zbalSource3f(SourceOf(n), mixer::kPosition, e->position[0], e->position[1], e->position[2]);
            Check("Setting source position", "ZBAL_Tick");
            zbalSource3f(SourceOf(n), mixer::kVelocity, e->velocity[0], e->velocity[1], e->velocity[2]);
            Check("Setting source velocity", "ZBAL_Tick");
        }
    }
    // Play queues: the chunks their voices have played become queue events.
    for (std::size_t i = 0; i < l.queues.size(); ++i) {
        if (!l.queues[i] || !l.queues[i]->queue) continue;
        // A play queue's asset id is the base plus its slot: slot 3 is kZbalQueueBase + 3. The
        // first voice with that id that is not stopping supplies the events, and the search ends
        // there.
        const auto id = static_cast<std::uint32_t>(kZbalQueueBase + static_cast<std::int32_t>(i));
        for (auto& n : l.noises) {
            if (n->assetId == id && !n->stopping) {
                CollectQueueEvents(n.get(), static_cast<std::int32_t>(id), false);
                break;
            }
        }
    }
    return ZBAL_OK;
}

// Does decoding work only for a pool without threads. With worker threads the call is harmless and
// still returns ZBAL_OK.
std::int32_t ZBAL_SubTick() {
    Library& l = L();
    if (!l.engine) return NotInitialised();
    if (l.engine->decoder) l.engine->decoder->StepAll();
    return ZBAL_OK;
}

std::int32_t ZBAL_Quit() {
    Library& l = L();
    CloseAllInputs();
    // Voices are stopped while the device and the context still exist.
    ZBAL_AudioStopAll(true);
    MixerContext* c = zbalcGetCurrentContext();
    ALCdevice_struct* device = c ? c->device : nullptr;
    if (device) {
        zbalcCloseDevice(device);
        // The context outlives its device for a while, so its pointer is cleared once the device
        // is closed.
        c->SetDevice(nullptr);
    }
    // Cleared before the engine and the event queue are destroyed, so a reader that loads the
    // pointers afterwards gets null and not a dead object.
    l.mixEngine.store(nullptr);
    l.mixEvents.store(nullptr);
    if (l.engine) {
        // Sync groups first (they name voices), then the voices, then the
        // decoder (its workers are joined) and the queue pool.
        for (auto& g : l.engine->syncGroups)
            if (g) g->Reset();
        l.engine->syncGroups.clear();
        DestroyVoices();
        l.engine->decoder.reset();
        l.engine->queues.reset();
    }
    // Buffers go while the context that holds them is still current.
    ClearAssets();
    ClearExtraAssets();
    // The engine object goes only after the assets have been cleared.
    l.engine.reset();
    // The context is taken out of use before it is destroyed, so no later call can pick it up as
    // the current one.
    if (c) {
        zbalcMakeContextCurrent(nullptr);
        zbalcDestroyContext(c);
    }
    l.context = nullptr;
    l.listener.reset();
    ClearBuses();
    ClearEmitters();
    l.noises.clear();
    AudioMixer_Destroy();
    l.events.reset();
    // The list holds plain pointers to faders, and the emitters that own some of them are already
    // gone, so it must not be walked before this.
    l.fades.clear();
    Mixer_SetHooks(MixerHooks{});
    return ZBAL_OK;
}

// Any real change stops all sound and rebuilds every voice. The count is clamped before the
// comparison, so asking for -5 when there are 0 voices does nothing.
std::int32_t ZBAL_EngineSetNumVoices(std::int32_t count) {
    Library& l = L();
    if (!l.engine) return NotInitialised();
    if (count < 0) count = 0;
    if (count > kMaxVoices) count = kMaxVoices;
    if (count == l.engine->voiceCount) return ZBAL_OK;
    ZBAL_Log(4, "Setting audio channel count to %d\n", count);
    ZBAL_AudioStopAll(true);
    // Sync groups name the voices that are about to go.
    for (auto& g : l.engine->syncGroups)
        if (g) g->Reset();
    // Resize resets every queue, including any a decoder worker might be filling, so the workers
    // have to stand still until it is done.
    if (l.engine->decoder) l.engine->decoder->StopWorkers();
    // Half a queue per voice, but never more than a bounded pool: the pool
    // grows on demand, and a pool sized for a million voices would hold
    // gigabytes that nothing uses.
    std::size_t queues = count >= 64   ? static_cast<std::size_t>(count / 2)
                         : count <= 32 ? static_cast<std::size_t>(count)
                                       : 32;
    // Traced: 20 voices give 20 queues, 40 give 32, 100 give 50, and 2000 give 1000, which is cut
    // to 512.
    queues = std::min<std::size_t>(queues, kMaxPooledQueues);
    if (l.engine->queues) l.engine->queues->Resize(queues);
    if (l.engine->decoder) l.engine->decoder->StartWorkers();
    l.engine->voiceCount = count;
    // Play queues keep plain pointers to voices, so those are cleared right after the voices go.
    DestroyVoices();
    for (auto& q : l.queues)
        if (q) q->voice = nullptr;
    if (l.events) l.events->FlushAll();
    CreateSources(count);
    return ZBAL_OK;
}

// Gives 0 instead of an error when there is no engine.
std::int32_t ZBAL_EngineGetNumVoices() { return L().engine ? static_cast<std::int32_t>(L().engine->voiceCount) : 0; }
