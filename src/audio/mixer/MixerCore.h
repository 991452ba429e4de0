#pragma once
// The mixer's records: buffers, sources and the context, and the call layer
// that works on the current context. Every call takes the context lock (a
// re-entrant lock) for its whole duration; the mix thread takes the same lock
// for each block.

#include "audio/mixer/MixerTypes.h"
#include "platform/Lock.h"

#include <cfloat>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class BufferQueue;
class MixerBus;
struct ALCdevice_struct;

// One marker of a decoded block: where, inside the block, the stream
// position jumps (start of decoding, loop wraps).
struct BufferMarker {
    std::uint64_t frameOffset;
    std::uint64_t streamPosition;
};

// Gains of one mix: one per output position in the device's channel order,
// and the doppler pitch factor.
struct SourceGains {
    float gains[mixer::kMaxOutputChannels] = {};
    float pitchFactor = 0.0f;
};

struct MixerBuffer {
    MixerBuffer* queueNext = nullptr;
    MixerBuffer* queuePrev = nullptr;
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;  // bytes
    int format = 0;
    std::uint32_t rate = 0;
    std::uint32_t loopStart = 0;  // frames
    std::uint32_t loopEnd = 0;    // frames
    std::uint32_t length = 0;     // frames
    bool ownsData = false;
    std::int32_t id = 0;
    const char* name = "";  // the asset that plays it; not owned
    const std::vector<BufferMarker>* markers = nullptr;

    // Fills the buffer (data referenced, not copied). Returns an error code or 0.
    std::uint32_t SetData(const void* samples, std::int64_t bytes, std::int64_t sampleRate, int formatCode);
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    std::uint32_t GetLoopLength() const { return loopEnd - loopStart; }
    // True when a looping source wraps in this buffer: the loop has room
    // and lies inside the data.
    bool HasLoop() const { return loopEnd > loopStart && loopEnd <= length; }
    int Channels() const;
    int BytesPerSample() const;
};

struct MixerSource {
    MixerBuffer* queueHead = nullptr;
    MixerBuffer* queueTail = nullptr;
    BufferQueue* bufferQueue = nullptr;
    std::int32_t queuedCount = 0;
    std::int32_t processedCount = 0;
    bool recordProcessed = false;
    std::uint32_t listenerMask = 1;
    std::int32_t id = 0;
    std::uint32_t state = mixer::kStateInitial;
    std::uint32_t savedState = 0;
    bool paramsDirty = false;
    bool nonSpatial = false;
    SourceGains lastGains;
    std::int64_t scheduledStart = 0;
    std::int32_t blockFrames = 0;
    float pitch = 1.0f;
    float appliedGain = 1.0f;
    float gain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = FLT_MAX;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    bool sourceRelative = false;
    bool looping = false;
    std::uint32_t distanceModel = mixer::kInverseDistanceClamped;
    std::uint32_t readPosition = 0;  // frames into the current buffer
    std::uint32_t fraction = 0;      // 14-bit sub-frame position
    float dopplerFactor = 1.0f;
    MixerBuffer* currentBuffer = nullptr;
    std::uint32_t sourceType = mixer::kTypeUndetermined;
    float dopplerPitchFactor = 0.0f;
    MixerBus* bus = nullptr;
    MixerSource* syncLeader = nullptr;
    std::unordered_set<MixerSource*> partners;

    // Place in the context's active set, -1 when not in it.
    std::int32_t activeIndex = -1;
    // In the context's source list (false while parked on the free list).
    bool live = false;

    // Play position in seconds (0 when not playing or paused).
    double GetOffsetSeconds() const;
};

struct MixerContext {
    std::uint32_t lastError = 0;
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerUp[3] = {0, 1, 0};
    float listenerForward[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    std::uint32_t distanceModel = mixer::kInverseDistanceClamped;
    std::uint32_t nextListenerMask = 1;
    // The library's frame time (mix clock, ns) stamped on played sources.
    std::int64_t tickTime = 0;
    PlatformLock lock;
    std::vector<MixerSource*> sources;  // live sources, creation order
    std::unordered_map<std::int32_t, MixerSource*> sourceIndex;  // live sources by id
    std::int32_t nextSourceId = 1;
    std::vector<MixerSource*> freeSources;  // parked, last in first out
    std::vector<MixerSource*> active;       // the sources the mix renders
    std::vector<std::int32_t> finishedIds;
    std::unordered_map<std::int32_t, std::deque<std::int32_t>> processedIds;
    std::unordered_map<std::int32_t, MixerBuffer*> buffers;
    std::int32_t nextBufferId = 1;
    ALCdevice_struct* device = nullptr;

    explicit MixerContext(ALCdevice_struct* dev);
    ~MixerContext();

    void SetDevice(ALCdevice_struct* dev) { device = dev; }
    // Records a failing call: here and in the process-wide latch.
    void SetError(std::uint32_t code);
    MixerSource* FindSource(std::int32_t id) const;
    MixerBuffer* FindBuffer(std::int32_t id) const;
    void AddActive(MixerSource* source);
    void RemoveActive(MixerSource* source);
    // Stops a source: releases its queue or buffer, cuts its sync links and
    // reports its id as finished.
    void ResetSource(MixerSource* source);
};

// Source transitions used by the mix and the call layer (context lock held).
void BufferNewData(MixerContext* context, MixerSource* source);
void MixerSource_ResumeGroup(MixerContext* context, MixerSource* leader);
void MixerSource_ResumeFromWait(MixerContext* context, MixerSource* source);
void MixerSource_EnterWait(MixerContext* context, MixerSource* source);
void MixerSource_ReleaseProcessedBuffers(MixerContext* context, MixerSource* source);
void MixerSource_DetachQueue(MixerSource* source);
void MixerSource_RemovePartner(MixerSource* leader, MixerSource* source);

// ---- contexts, listener and device queries ---------------------------------
MixerContext* zbalcCreateContext(ALCdevice_struct* device);
bool zbalcMakeContextCurrent(MixerContext* context);
MixerContext* zbalcGetCurrentContext();
ALCdevice_struct* zbalcGetContextsDevice(MixerContext* context);
void zbalcDestroyContext(MixerContext* context);
void zbalSetNextListenerMask(std::uint32_t mask);
void zbalListener3f(int param, float x, float y, float z);
void zbalListenerf(int param, float value);
void zbalListenerfv(int param, const float* values);
void zbalcGetIntegerv(ALCdevice_struct* device, int param, int size, std::int32_t* values);
const char* zbalcGetString(ALCdevice_struct* device, int param);
const char* MixerConfig_GetString(const char* section, const char* key, const char* fallback);
int MixerConfig_GetInt(const char* section, const char* key, int fallback);

// ---- sources ---------------------------------------------------------------
void zbalGenSources(int count, std::int32_t* ids);
void zbalDeleteSources(int count, const std::int32_t* ids);
void zbalSourcePlay(std::int32_t id);
void zbalSourcePlayv(int count, const std::int32_t* ids);
void zbalSourcePause(std::int32_t id);
void zbalSourcePausev(int count, const std::int32_t* ids);
void zbalSourceStop(std::int32_t id);
void zbalSourceStopv(int count, const std::int32_t* ids);
void zbalSourceFadeStop(std::int32_t id, std::uint8_t* stopped);
void zbalSourceFadeStopv(int count, const std::int32_t* ids, std::uint8_t* stopped);
void zbalSourceInvalidate(std::int32_t id);
void zbalSourceQueueBuffers(std::int32_t id, int count, const std::int32_t* bufferIds);
void zbalSourcei(std::int32_t id, int param, std::int32_t value);
void zbalSourcef(std::int32_t id, int param, float value);
void zbalSource3f(std::int32_t id, int param, float x, float y, float z);
void zbalSourceListenerMask(std::int32_t id, std::uint32_t mask);
void zbalSourcep(std::int32_t id, int param, void* pointer);
void zbalSourced(std::int32_t id, int param, double seconds);
void zbalGetSourcei(std::int32_t id, int param, std::int32_t* value);
void zbalGetSourcef(std::int32_t id, int param, float* value);
void zbalDistanceModel(std::uint32_t model);
// Takes the oldest released buffer id recorded for a source; false when none.
bool zbalTakeProcessedBuffer(std::int32_t sourceId, std::int32_t* bufferId);

// ---- buffers ---------------------------------------------------------------
void zbalGenBuffers(int count, std::int32_t* ids);
void zbalDeleteBuffers(int count, const std::int32_t* ids);
int zbalIsBuffer(std::int32_t id);
void zbalBufferData(std::int32_t id, int format, const void* data, std::int64_t bytes, std::int64_t rate);
void zbalBufferName(std::int32_t id, const char* name);
void zbalBufferOwnData(std::int32_t id);
// A buffer from a RIFF/WAVE image in memory (PCM 8 or 16 bit, mono or
// stereo); 0 on any failure. The buffer references the image.
std::int32_t zbalCreateBufferFromImage(const void* image, std::int64_t size);
std::int32_t zbalCreateBufferFromPcm(const void* data, std::int64_t bytes, int channels, int bits, float rate);
