// The main bus and user buses with their eight effect slots and gain stage,
// the effect registry, and the routing of emitters to buses. The library's
// main bus is installed into the mixer, which sums the user buses into it.

#include "audio/lib/ZbalInternal.h"

#include "audio/mixer/BusMixer.h"
#include "audio/mixer/MixerCore.h"
#include "audio/mixer/MixerDevice.h"

#include <algorithm>
#include <cmath>

namespace zbal {

namespace {

// Process-wide: bus ids are never reused.
std::int32_t g_nextBusId = 1;

// These three helpers keep one code and one text per cause, so the entry points below fail alike:
// 2 without a mixer, 5 for an id that finds no bus or effect.
std::int32_t NoMixer() { return Fail(ZBAL_NOT_INITIALISED, "Audio mixer has not been initialised\n"); }
std::int32_t MissingBus() { return Fail(ZBAL_BAD_HANDLE, "Handle did not map to an existing audio bus\n"); }
std::int32_t MissingEffect() { return Fail(ZBAL_BAD_HANDLE, "Handle did not map to an existing audio effect\n"); }

// The bus of an id: the main bus for 0, else the user bus; *isMain for id 0.
LibraryBus* FindBus(std::int32_t id, bool* isMain) {
    *isMain = id == 0;
    // Before CreateMainBus has run this is null while *isMain is already true, so callers test the
    // pointer before they look at the flag.
    if (id == 0) return L().mainBus.get();
    for (auto& b : L().buses)
        if (b->id == id) return b.get();
    return nullptr;
}

// How emitters name a bus: null for the main bus.
LibraryBus* EmitterKey(LibraryBus* bus) { return bus && bus->main ? nullptr : bus; }

// Moves the voices an emitter already has sounding. The target is read back through
// EmitterMixerBus, so e->bus has to hold the new bus before this is called.
void SetVoicesBus(AudioEmitter* e) {
    for (AudioNoise* n : e->instances) {
        // The instance list may hold null entries and sounds that have ended; neither has a source
        // to set.
        if (!n || !n->Live()) continue;
        zbalSourcep(SourceOf(n), mixer::kSourceBus, EmitterMixerBus(e));
        Check("Setting source bus", "AudioEmitter::SetBus");
    }
}

}  // namespace

// Turns the emitters' null for the main bus into the bus object the mixer needs. A null emitter
// also lands on the main bus, and without a mixer the result is null.
MixerBus* EmitterMixerBus(const AudioEmitter* e) {
    if (e && e->bus) return e->bus;
    return AudioMixer_Get() ? AudioMixer_Get()->GetMainBus() : nullptr;
}

// Null is how emitters name the main bus, hence id 0.
std::int32_t BusIdOf(const LibraryBus* bus) { return bus ? bus->id : 0; }

// Gives null both for id 0 and for an unknown id. The first matches the null that emitters store
// for the main bus; a caller that must tell the two apart has to check the id itself.
LibraryBus* FindUserBus(std::int32_t id) {
    bool isMain = false;
    LibraryBus* bus = FindBus(id, &isMain);
    return isMain ? nullptr : bus;
}

void CreateMainBus() {
    Library& l = L();
    AudioMixer* mixer = AudioMixer_Get();
    // A repeated call keeps the existing main bus and its slots. Without a mixer nothing is made,
    // and id 0 then finds no bus.
    if (!mixer || l.mainBus) return;
    l.mainBus = std::make_unique<LibraryBus>();
    l.mainBus->id = 0;
    l.mainBus->main = true;
    // The mixer gets a plain pointer while the library keeps ownership, which is why ClearBuses
    // takes it back before the bus is destroyed.
    mixer->SetMainBus(l.mainBus.get());
}

// Works in place on the interleaved block: each filled slot hears the output of the one before,
// and the gain stage comes last. The emitter list and the slots are changed under the mixer lock.
void LibraryBus::ProcessEffects(float* samples, int channels, int frames) {
    if (!main && emitters.empty()) return;
    // The gain is atomic because ZBAL_BusSetParameter stores it without the mixer lock. It is
    // handed to the gain stage only when it differs from the last value applied.
    const float g = gain.load(std::memory_order_relaxed);
    if (g != m_appliedGain) {
        m_gainStage.SetImmediate(g);
        m_appliedGain = g;
    }
    for (auto& effect : slots)
        if (effect) effect->Process(samples, channels, frames);
    m_gainStage.Process(samples, channels, frames);
}

// Without a context or an open device the format keeps its default values, so callers always get
// something to size effects with.
AudioDeviceFormat CurrentDeviceFormat() {
    AudioDeviceFormat format;
    MixerContext* c = zbalcGetCurrentContext();
    if (c && c->device) {
        format.sampleRate = static_cast<std::int32_t>(c->device->sampleRate);
        format.channels = c->device->outputChannels;
    }
    return format;
}

void ReopenOutputDevice(ALCdevice_struct* (*open)(const char* name)) {
    if (!open) open = zbalcOpenDevice;
    MixerContext* c = zbalcGetCurrentContext();
    if (!c || !c->device) return;
    // The old device's mix thread is joined outside the mixer lock (it may
    // be waiting for it).
    zbalcCloseDevice(c->device);
    // Clears the context's pointer to the closed device before another is opened, so nothing reads
    // the old one in between.
    c->SetDevice(nullptr);
    AudioMixer* mixer = AudioMixer_Get();
    if (!mixer) {
        c->SetDevice(open(nullptr));
        return;
    }
    // The new device's thread waits for the mixer lock before its first
    // block, so the effects are sized for its format before they hear it.
    PlatformLockGuard guard(mixer->Lock());
    c->SetDevice(open(nullptr));
    const AudioDeviceFormat format = CurrentDeviceFormat();
    // Every registered effect is told, in a slot or not: ZBAL_BusSetSlotEffect passes no format
    // on, so an effect slotted later relies on having heard of the change here.
    for (auto& [id, effect] : L().effects)
        if (effect) effect->OnDeviceChange(format);
}

// The one place that changes an emitter's bus while the library runs. It keeps e->bus and the
// bus's emitter list in step; a null bus means the main one, which gets no list entry here.
void RouteEmitter(AudioEmitter* e, LibraryBus* bus) {
    if (!e || e->bus == bus) return;
    AudioMixer* mixer = AudioMixer_Get();
    auto apply = [&] {
        if (e->bus) {
            auto& list = e->bus->emitters;
            auto it = std::find(list.begin(), list.end(), e);
            if (it != list.end()) list.erase(it);
        }
        // An emitter is listed at most once, so the single erase above is enough to take it off a
        // bus.
        if (bus && std::find(bus->emitters.begin(), bus->emitters.end(), e) == bus->emitters.end())
            bus->emitters.push_back(e);
        e->bus = bus;
    };
    if (mixer) {
        // ProcessEffects looks at the emitter list to decide whether to skip a user bus, so the
        // list must not change during a block.
        PlatformLockGuard guard(mixer->Lock());
        apply();
    } else {
        apply();
    }
    SetVoicesBus(e);
}

// The order matters: emitters forget their buses, the mixer drops its plain pointers, and only
// then are the buses destroyed. The registry goes last, after the slots have given up their
// references.
void ClearBuses() {
    Library& l = L();
    for (auto& e : l.emitters)
        if (e) e->bus = nullptr;
    if (AudioMixer* mixer = AudioMixer_Get()) {
        for (auto& b : l.buses) mixer->RemoveBus(b.get());
        mixer->SetMainBus(nullptr);
    }
    l.buses.clear();
    l.mainBus.reset();
    l.effects.clear();
}

}  // namespace zbal

using namespace zbal;

std::int32_t ZBAL_BusCreate(std::int32_t* outId) {
    if (!outId) return NullArgument();
    AudioMixer* mixer = AudioMixer_Get();
    if (!mixer) return NoMixer();
    auto bus = std::make_unique<LibraryBus>();
    // The counter is not reset by ClearBuses, so an old id cannot reach a newer bus. With buses 1
    // and 2 made and 2 destroyed, the next one gets 3.
    bus->id = g_nextBusId++;
    mixer->AddBus(bus.get());
    *outId = bus->id;
    // Moving the unique_ptr leaves the bus at its address, so the pointer given to the mixer stays
    // good, also when the vector grows.
    L().buses.push_back(std::move(bus));
    return ZBAL_OK;
}

std::int32_t ZBAL_BusDestroy(std::int32_t busId) {
    if (busId == 0) return Fail(ZBAL_BAD_STATE, "Cannot free main audio bus\n");
    AudioMixer* mixer = AudioMixer_Get();
    if (!mixer) return ZBAL_OK;
    bool isMain = false;
    LibraryBus* bus = FindBus(busId, &isMain);
    if (!bus) return MissingBus();
    // Works on a copy, since RouteEmitter erases from bus->emitters and would upset a loop over
    // that list.
    std::vector<AudioEmitter*> routed = bus->emitters;
    for (AudioEmitter* e : routed) RouteEmitter(e, nullptr);
    // The mixer has to let go of the bus before the erase below destroys it.
    mixer->RemoveBus(bus);
    auto& buses = L().buses;
    buses.erase(std::remove_if(buses.begin(), buses.end(), [&](const auto& b) { return b.get() == bus; }), buses.end());
    return ZBAL_OK;
}

std::int32_t ZBAL_BusGetSlotEffect(std::int32_t busId, std::int32_t slot, std::int32_t* outEffect) {
    if (!outEffect) return NullArgument();
    if (!AudioMixer_Get()) return NoMixer();
    bool isMain = false;
    LibraryBus* bus = FindBus(busId, &isMain);
    if (!bus) return MissingBus();
    *outEffect = -1;
    // An empty slot and a slot outside 0 to 7 both report -1 with ZBAL_OK.
    if (slot >= 0 && slot < kZbalBusSlots && bus->slots[slot]) *outEffect = bus->slots[slot]->GetId();
    return ZBAL_OK;
}

std::int32_t ZBAL_BusSetSlotEffect(std::int32_t busId, std::int32_t slot, std::int32_t effect) {
    AudioMixer* mixer = AudioMixer_Get();
    if (!mixer) return NoMixer();
    bool isMain = false;
    LibraryBus* bus = FindBus(busId, &isMain);
    if (!bus) return MissingBus();
    auto it = L().effects.find(effect);
    if (it == L().effects.end()) return MissingEffect();
    // A slot outside 0 to 7 changes nothing and still returns ZBAL_OK.
    if (slot >= 0 && slot < kZbalBusSlots) {
        std::shared_ptr<AudioEffect> previous = it->second;
        {
            PlatformLockGuard guard(mixer->Lock());
            // After the swap `previous` holds the slot's old effect. It is released once the
            // guard's block has ended, so an effect that dies here does so outside the lock.
            bus->slots[slot].swap(previous);
        }
    }
    return ZBAL_OK;
}

std::int32_t ZBAL_BusClearSlot(std::int32_t busId, std::int32_t slot) {
    AudioMixer* mixer = AudioMixer_Get();
    if (!mixer) return NoMixer();
    // The two ends of the range give different codes: slot 8 fails here with 7, while slot -1
    // falls through to the empty-slot check and fails with 4.
    if (slot >= kZbalBusSlots) return Fail(ZBAL_OUT_OF_RANGE, "Attempted to clear a non-existent effect slot\n");
    bool isMain = false;
    LibraryBus* bus = FindBus(busId, &isMain);
    if (!bus) return MissingBus();
    if (slot < 0 || !bus->slots[slot]) return Fail(ZBAL_BAD_STATE, "Attempted to clear an empty bus slot\n");
    std::shared_ptr<AudioEffect> taken;
    {
        PlatformLockGuard guard(mixer->Lock());
        taken = std::move(bus->slots[slot]);
    }
    // The effect may die here: outside the lock.
    taken.reset();
    return ZBAL_OK;
}

std::int32_t ZBAL_BusGetParameter(std::int32_t busId, std::int32_t parameter, double* out) {
    if (!out) return NullArgument();
    AudioMixer* mixer = AudioMixer_Get();
    if (!mixer) return NoMixer();
    bool isMain = false;
    LibraryBus* bus = FindBus(busId, &isMain);
    if (!bus) return MissingBus();
    // Parameter 0 is the bypass flag as 1 or 0, parameter 1 the linear gain.
    if (parameter == 0) *out = bus->bypass ? 1.0 : 0.0;
    else if (parameter == 1) *out = bus->gain.load();
    else return Fail(ZBAL_BAD_STATE, "Attempted to get unknown bus parameter\n");
    return ZBAL_OK;
}

std::int32_t ZBAL_BusSetParameter(std::int32_t busId, std::int32_t parameter, double value) {
    AudioMixer* mixer = AudioMixer_Get();
    if (!mixer) return NoMixer();
    bool isMain = false;
    LibraryBus* bus = FindBus(busId, &isMain);
    if (!bus) return MissingBus();
    if (parameter == 0) {
        bus->bypass = value != 0.0;  // NaN counts as set
    } else if (parameter == 1) {
        const float g = static_cast<float>(value);
        // Negative gains are raised to 0, so -0.5 is stored as 0, while values above 1 are kept.
        bus->gain.store(g > 0.0f ? g : 0.0f);  // NaN gives 0
    } else {
        return Fail(ZBAL_BAD_STATE, "Attempted to set unknown bus parameter\n");
    }
    return ZBAL_OK;
}

std::int32_t ZBAL_BusGetNumEmitters(std::int32_t busId, std::int32_t* out) {
    if (!out) return NullArgument();
    if (!AudioMixer_Get()) return NoMixer();
    bool isMain = false;
    LibraryBus* bus = FindBus(busId, &isMain);
    if (!bus) return MissingBus();
    // Emitters on the main bus carry a null bus, so the whole emitter table is scanned with this
    // key instead of reading the bus's own list.
    LibraryBus* key = EmitterKey(bus);
    std::int32_t n = 0;
    for (auto& e : L().emitters)
        if (e && e->inUse && e->bus == key) ++n;
    *out = n;
    return ZBAL_OK;
}

std::int32_t ZBAL_BusGetEmitterIds(std::int32_t busId, std::int32_t* out) {
    if (!out) return NullArgument();
    if (!AudioMixer_Get()) return NoMixer();
    bool isMain = false;
    LibraryBus* bus = FindBus(busId, &isMain);
    if (!bus) return MissingBus();
    LibraryBus* key = EmitterKey(bus);
    auto& table = L().emitters;
    // Writes table indices in increasing order without a bound. The test is the same as in
    // ZBAL_BusGetNumEmitters, so that count is the room `out` needs.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] && table[i]->inUse && table[i]->bus == key) *out++ = static_cast<std::int32_t>(i);
    return ZBAL_OK;
}

std::int32_t ZBAL_BusClearEmitters(std::int32_t busId) {
    if (!AudioMixer_Get()) return NoMixer();
    bool isMain = false;
    LibraryBus* bus = FindBus(busId, &isMain);
    if (!bus) return MissingBus();
    if (isMain) return Fail(ZBAL_BAD_STATE, "Cannot clear emitters on the main audio bus\n");
    // Walks the emitter table, not the bus's list, because RouteEmitter shrinks that list on each
    // step. Emitters not in use are moved as well.
    for (auto& e : L().emitters)
        if (e && e->bus == bus) RouteEmitter(e.get(), nullptr);
    return ZBAL_OK;
}

std::int32_t ZBAL_EffectCreate(std::int32_t type, const double* parameters, std::int32_t* outEffect) {
    if (!outEffect) return NullArgument();
    if (!AudioMixer_Get()) return NoMixer();
    // An unknown type is refused before anything is registered.
    if (type < 0 || type >= kZbalEffectTypeCount)
        return Fail(ZBAL_OUT_OF_RANGE, "Value does not map to an audio effect type\n");
    std::shared_ptr<AudioEffect> effect = AudioEffect_Create(type, parameters, CurrentDeviceFormat());
    if (!effect) return Fail(ZBAL_OUT_OF_RANGE, "Value does not map to an audio effect type\n");
    // The registry holds its own reference, so an effect lives on without being in a slot until it
    // is freed.
    L().effects[effect->GetId()] = effect;
    *outEffect = effect->GetId();
    return ZBAL_OK;
}

std::int32_t ZBAL_EffectFree(std::int32_t effect) {
    auto it = L().effects.find(effect);
    // Freeing an unknown or already freed id succeeds and does nothing.
    if (it == L().effects.end()) return ZBAL_OK;
    // Moved out first so that the erase drops only an empty pointer and the effect itself is
    // released under the lock below.
    std::shared_ptr<AudioEffect> taken = std::move(it->second);
    L().effects.erase(it);
    // A slot may still hold it; when not, it goes here, under the mixer
    // lock: an EQ on the mix thread holds its bands only for a call and so
    // never ends up with the last reference.
    if (AudioMixer* mixer = AudioMixer_Get()) {
        PlatformLockGuard guard(mixer->Lock());
        taken.reset();
    }
    return ZBAL_OK;
}

std::int32_t ZBAL_EffectSetParameter(std::int32_t effect, std::int32_t index, double value) {
    if (!AudioMixer_Get()) return NoMixer();
    auto it = L().effects.find(effect);
    if (it == L().effects.end()) return MissingEffect();
    // An index the type does not have changes nothing.
    it->second->SetParameter(index, value);
    return ZBAL_OK;
}

std::int32_t ZBAL_EffectSetChild(std::int32_t effect, std::int32_t band, std::int32_t child) {
    if (!AudioMixer_Get()) return NoMixer();
    auto it = L().effects.find(effect);
    if (it == L().effects.end()) return MissingEffect();
    // Only an EQ has bands; anything else is refused.
    auto* eq = dynamic_cast<effects::EQEffect*>(it->second.get());
    if (!eq) return Fail(ZBAL_BAD_STATE, "Audio effect is not an EQ\n");
    if (band < 0 || band >= kZbalBusSlots) return Fail(ZBAL_OUT_OF_RANGE, "Value does not map to an EQ band\n");
    auto found = L().effects.find(child);
    // An unknown child id becomes null here, which empties the band.
    std::shared_ptr<AudioEffect> next = found == L().effects.end() ? nullptr : found->second;
    // An EQ that reached itself through its bands would recurse without end.
    if (next && next->Contains(eq)) return Fail(ZBAL_BAD_STATE, "An EQ cannot be a band of itself\n");
    PlatformLockGuard guard(AudioMixer_Get()->Lock());
    eq->SetBand(band, next);
    return ZBAL_OK;
}

std::int32_t ZBAL_EngineGetSampleRate(std::int32_t* out) {
    if (!out) return NullArgument();
    MixerContext* c = zbalcGetCurrentContext();
    // Asks for an open device and not for the mixer, as the rate belongs to the device.
    if (!c || !c->device) return Fail(ZBAL_NOT_INITIALISED, "Audio output device has not been initialised\n");
    *out = static_cast<std::int32_t>(c->device->sampleRate);
    return ZBAL_OK;
}
