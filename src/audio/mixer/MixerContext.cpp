/*
 * Creates and destroys mixer contexts, keeps their lookup tables and active list, and applies
 * listener settings to the current context. One atomic pointer names that context: a listener call
 * loads it, does nothing when it is null, and otherwise holds the context's lock while it works. A
 * rejected argument goes to SetError and leaves the stored setting as it was. The integer and
 * string queries near the end look at the device they are given, not at the current context.
 */
#include "audio/mixer/MixerCore.h"

#include "audio/mixer/BufferQueue.h"
#include "audio/mixer/Capture.h"
#include "audio/mixer/MixerDevice.h"
#include "audio/mixer/MixerServices.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

using namespace mixer;

namespace {
// Set on the main thread, read by the device thread each block.
std::atomic<MixerContext*> g_current{nullptr};

// NaN is refused as well, since isfinite is false for it.
bool IsFiniteNonNegative(float v) { return std::isfinite(v) && v >= 0.0f; }
}  // namespace

MixerContext::MixerContext(ALCdevice_struct* dev) : device(dev) {
    // Room up front, so the first 64 finished ids are appended without an allocation.
    finishedIds.reserve(64);
}

MixerContext::~MixerContext() {
    // Nothing else holds the records once the context goes: sources (live
    // and parked) and buffers go with it.
    for (MixerSource* s : sources) delete s;
    for (MixerSource* s : freeSources) delete s;
    for (auto& entry : buffers) {
        // Owned sample data is released with free(), so it must come from malloc or its relatives;
        // data that is only referenced is left to its owner.
        if (entry.second->ownsData) std::free(const_cast<std::uint8_t*>(entry.second->data));
        delete entry.second;
    }
}

void MixerContext::SetError(std::uint32_t code) {
    lastError = code;
    Mixer_SetProcessError(code);
}

MixerSource* MixerContext::FindSource(std::int32_t id) const {
    auto it = sourceIndex.find(id);
    return it == sourceIndex.end() ? nullptr : it->second;
}

MixerBuffer* MixerContext::FindBuffer(std::int32_t id) const {
    if (id == 0) return nullptr;
    auto it = buffers.find(id);
    return it == buffers.end() ? nullptr : it->second;
}

void MixerContext::AddActive(MixerSource* source) {
    // activeIndex doubles as the membership flag, so adding a source twice still leaves one entry.
    if (source->activeIndex >= 0) return;
    source->activeIndex = static_cast<std::int32_t>(active.size());
    active.push_back(source);
}

// Fills the gap with the last entry, which takes constant time but does not keep the order. With
// A, B, C active, removing A leaves C, B and sets C's activeIndex to 0.
void MixerContext::RemoveActive(MixerSource* source) {
    std::int32_t i = source->activeIndex;
    if (i < 0) return;
    MixerSource* last = active.back();
    active[static_cast<std::size_t>(i)] = last;
    last->activeIndex = i;
    active.pop_back();
    // Must come last: when the source is itself the last entry, the lines above have just written
    // i back into it.
    source->activeIndex = -1;
}

// ---- context calls ----------------------------------------------------------

MixerContext* zbalcCreateContext(ALCdevice_struct* device) { return new MixerContext(device); }

bool zbalcMakeContextCurrent(MixerContext* context) {
    g_current.store(context);
    return true;
}

MixerContext* zbalcGetCurrentContext() { return g_current.load(); }

ALCdevice_struct* zbalcGetContextsDevice(MixerContext* context) { return context ? context->device : nullptr; }

void zbalcDestroyContext(MixerContext* context) {
    if (!context) return;
    // compare_exchange_strong overwrites its first argument when it fails, so it gets a copy and
    // context still names the object to delete. A different current context stays current.
    MixerContext* expected = context;
    g_current.compare_exchange_strong(expected, nullptr);
    delete context;
}

void zbalSetNextListenerMask(std::uint32_t mask) {
    if (MixerContext* c = g_current.load()) {
        PlatformLockGuard guard(c->lock);
        c->nextListenerMask = mask;
    }
}

void zbalListener3f(int param, float x, float y, float z) {
    MixerContext* c = g_current.load();
    if (!c) return;
    PlatformLockGuard guard(c->lock);
    float* target = nullptr;
    if (param == kPosition) target = c->listenerPosition;
    else if (param == kVelocity) target = c->listenerVelocity;
    if (!target) {
        c->SetError(kInvalidEnum);
        return;
    }
    // All three are checked before the first is stored, so a bad component cannot leave a
    // half-updated vector.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        c->SetError(kInvalidValue);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void zbalListenerf(int param, float value) {
    MixerContext* c = g_current.load();
    if (!c) return;
    PlatformLockGuard guard(c->lock);
    if (param != kGain) {
        c->SetError(kInvalidEnum);
        return;
    }
    if (!IsFiniteNonNegative(value)) {
        c->SetError(kInvalidValue);
        return;
    }
    c->listenerGain = value;
}

void zbalListenerfv(int param, const float* values) {
    MixerContext* c = g_current.load();
    if (!c) return;
    // The setters called below take this lock again, which works only because it is re-entrant.
    PlatformLockGuard guard(c->lock);
    switch (param) {
    case kPosition:
    case kVelocity:
        if (!values) return c->SetError(kInvalidValue);
        zbalListener3f(param, values[0], values[1], values[2]);
        return;
    case kGain:
        if (!values) return c->SetError(kInvalidValue);
        zbalListenerf(param, values[0]);
        return;
    case kOrientation:
        if (!values) return c->SetError(kInvalidValue);
        for (int i = 0; i < 6; ++i)
            if (!std::isfinite(values[i])) return c->SetError(kInvalidValue);
        for (int i = 0; i < 3; ++i) {
            // Values 0 to 2 are the forward vector, 3 to 5 the up vector.
            c->listenerForward[i] = values[i];
            c->listenerUp[i] = values[3 + i];
        }
        return;
    default:
        c->SetError(kInvalidEnum);
    }
}

void zbalcGetIntegerv(ALCdevice_struct* device, int param, int size, std::int32_t* values) {
    if (param == kCaptureSamples) {
        // A null device reads as 0 samples. An unsupported parameter is only logged, and values
        // stays unwritten.
        if (values && size > 0) values[0] = device ? device->AvailableSamples() : 0;
        return;
    }
    ZBAL_Log(kLogInfo, "ZBOpenAl zbalcGetIntegerv currently does not support parameter %d\n", param);
}

const char* zbalcGetString(ALCdevice_struct* device, int param) {
    if (param == kDeviceSpecifier) return device ? "ZBOpenAL Device" : nullptr;
    if (param == kCaptureDeviceSpecifier) {
        if (device) {
            ZBAL_Log(kLogInfo, "ZBOpenAl zbalcGetString currently does not support getting the name of a device\n");
            return nullptr;
        }
        return MixerCapture_EnumerateDevices();
    }
    ZBAL_Log(kLogInfo, "ZBOpenAl zbalcGetIntegerv currently does not support parameter %d\n", param);
    return nullptr;
}

// Both lookups ignore section and key and return the fallback; the string comes back as the
// caller's own pointer, not a copy.
const char* MixerConfig_GetString(const char*, const char*, const char* fallback) { return fallback; }
int MixerConfig_GetInt(const char*, const char*, int fallback) { return fallback; }
