#pragma once
// The audio library's records and process-wide state, shared by its sources.
// Everything here is touched on the host's main thread only, except the
// end-of-playback queue's voice records (the mixer thread reports finished
// sources into them under the queue's lock).

#include "audio/lib/Zbal.h"
#include "audio/mixer/BusMixer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct MixerContext;

namespace zbal {

std::int64_t NowNs();

// A gain that moves linearly to a target over a time, stepped once per tick.
struct GainFader {
    explicit GainFader(float initial = 1.0f) : current(initial), start(initial), target(initial) {}
    ~GainFader();
    GainFader(const GainFader&) = delete;
    GainFader& operator=(const GainFader&) = delete;

    void Set(float value, std::int64_t milliseconds);
    // False once the fade has ended (current = target).
    bool Step();
    float GetValue() const { return current; }
    void Cancel();

    float current, start, target;
    float delta = 0.0f;
    std::int64_t startTime = 0, endTime = 0;
    float inverseDuration = 0.0f;
};

struct AudioAsset {
    std::string name;
    GainFader gain{1.0f};
    float pitch = 1.0f;
    double loopStart = 0.0, loopEnd = 0.0;
    const std::uint32_t* data = nullptr;  // length word then the image; not owned
    std::uint32_t indexInGroup = 0;
    std::int32_t bufferId = -1;
    bool streamed = false, compressed = false, decodeOnPrepare = false, placeholder = false;
    std::string filePath;
    double duration = -1.0;
    std::uint32_t rate = 0;
    std::int32_t channels = 0;
    float startPosition = 0.0f;
    std::uint32_t groupId = 0;
    // The file image a streamed sound's WAV buffer refers to (host allocator).
    void* streamImage = nullptr;

    ~AudioAsset();
    bool IsDecodedWhilePlaying() const { return streamed || compressed; }
    double GetEffectiveLoopEnd() const;
    void SetLoopStart(double x);
    void SetLoopEnd(double x);
    void Prepare();
    void FreeBuffer();
};

struct AudioEmitter;
struct LibraryBus;

struct AudioNoise {
    bool active = false, stopping = false, streamed = false;
    std::int32_t voice = -1;
    std::uint32_t instanceId = 0;
    std::uint32_t assetId = 0;
    float priority = 1.0f;
    bool loop = false;
    GainFader gain{1.0f};
    float startOffset = 0.0f;
    float pitch = 1.0f;
    std::uint32_t listenerMask = 1;
    AudioEmitter* emitter = nullptr;
    double loopStart = 0.0, loopEnd = 0.0;

    bool Live() const { return active && !stopping && voice >= 0; }
    float EffectiveGain() const;
    float EffectivePitch() const;
    double EffectiveLoopEnd() const;
    void SetLoopStart(double x);
    void SetLoopEnd(double x);
    void SetLoopState(bool on);
    void Release();
};

struct AudioEmitter {
    float position[3] = {};
    float velocity[3] = {};
    bool inUse = false;
    float falloffRef = 100.0f, falloffMax = 100000.0f, falloffFactor = 1.0f;
    GainFader gain{1.0f};
    float pitch = 1.0f;
    std::uint32_t listenerMask = 1;
    std::vector<AudioNoise*> instances;
    LibraryBus* bus = nullptr;  // null: the main bus

    void Reset();
    void AddInstance(AudioNoise* noise);
    void RemoveInstance(AudioNoise* noise);
};

struct AudioListener {
    float position[3] = {};
    float velocity[3] = {};
    float at[3] = {0, 0, -1};
    float up[3] = {0, 0, 1};
    float gain = 1.0f;
    bool changed = true;
    void Update();
};

struct AudioGroup {
    std::string name, file;
    std::int32_t state = 0;  // 0 unloaded, 1 loading, 2 loaded
    GainFader gain{1.0f};
    void* data = nullptr;  // the loaded group file image
};

// End-of-playback records per voice source, finished voices and the output.
struct PlaybackEventQueue {
    std::mutex lock;
    std::map<std::int32_t, std::deque<EndOfPlaybackEvent>> perVoice;
    std::deque<std::int32_t> finished;
    std::deque<EndOfPlaybackEvent> output;

    void AddPlaying(std::int32_t voice, std::uint32_t instanceId, std::uint32_t assetId);
    void MarkStopped(std::int32_t voice);
    void AddFinishedSources(const std::int32_t* ids, std::size_t count);
    void Flush();
    void FlushAll();
};

// An effect in the registry: its type and parameter values (one per
// parameter of the type, index 0 bypass); an EQ also holds its eight bands.
struct AudioEffectRecord {
    std::int32_t id = 0;
    std::int32_t type = 0;
    std::vector<double> parameters;
    std::shared_ptr<AudioEffectRecord> bands[kZbalBusSlots];
};

// Number of parameters of an effect type (bypass included); 0 for an
// unknown type.
std::int32_t EffectParameterCount(std::int32_t type);

struct LibraryBus : MixerBus {
    std::int32_t id = 0;
    bool main = false;  // the main bus (id 0): runs without emitters
    // Written by the main thread, read by the mix at its next block.
    std::atomic<float> gain{1.0f};
    std::shared_ptr<AudioEffectRecord> slots[kZbalBusSlots];
    std::vector<AudioEmitter*> emitters;

    // On the mix thread under the mixer lock. A user bus without emitters
    // is idle: its block passes on as it is. The effects in the slots do
    // not process yet; the gain stage does.
    void ProcessEffects(float* samples, int channels, int frames) override {
        if (!main && emitters.empty()) return;
        const float g = gain.load(std::memory_order_relaxed);
        if (g == 1.0f) return;
        const std::size_t n = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames);
        for (std::size_t i = 0; i < n; ++i) samples[i] *= g;
    }
};

// Double-buffered main mix for a debugging reader: the mix thread writes
// one buffer while a reader may hold the other.
struct MixCapture {
    std::mutex lock;
    AudioBuffer buffers[2];
    std::int32_t reader = -1;
    std::int32_t writer = 0;
};

struct AudioEngine {
    std::int64_t voiceCount = 128;
    std::atomic<bool> debugMode{false};
    MixCapture capture;
};

struct Library {
    std::unique_ptr<AudioEngine> engine;
    MixerContext* context = nullptr;
    std::unique_ptr<AudioListener> listener;
    std::vector<std::int32_t> voices;
    std::vector<std::unique_ptr<AudioNoise>> noises;
    std::vector<std::unique_ptr<AudioEmitter>> emitters;
    std::vector<std::unique_ptr<AudioAsset>> sounds;
    std::vector<std::string> names;
    std::unordered_map<std::string, std::int32_t> nameMap;
    std::vector<std::unique_ptr<AudioGroup>> groups;
    std::deque<std::int32_t> loadedGroups;
    std::deque<void*> releasedData;
    std::vector<GainFader*> fades;
    std::unique_ptr<PlaybackEventQueue> events;
    // What the mix thread's hooks may reach: published after creation and
    // withdrawn before destruction.
    std::atomic<AudioEngine*> mixEngine{nullptr};
    std::atomic<PlaybackEventQueue*> mixEvents{nullptr};
    std::unique_ptr<LibraryBus> mainBus;  // installed into the mixer by ZBAL_Init
    std::vector<std::unique_ptr<LibraryBus>> buses;
    std::unordered_map<std::int32_t, std::shared_ptr<AudioEffectRecord>> effects;
    std::int32_t nextEffectId = 1;
    std::int32_t falloffModel = 0;
    std::uint32_t globalListenerMask = 1;
    std::uint32_t nextInstanceId = 400001;
};

Library& L();

// Sets the last-error text and returns the code.
std::int32_t Fail(std::int32_t code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
std::int32_t NullArgument();
std::int32_t NotInitialised();
std::int32_t MissingAsset();
std::int32_t MissingInstance();

// The mixer-error check after a mixer call.
void Check(const char* what, const char* function);

AudioAsset* FindAsset(std::int32_t id);
AudioNoise* FindNoise(std::int32_t instanceId);
AudioEmitter* FindEmitter(std::int32_t index);
AudioGroup* FindGroup(std::int32_t id);
bool GroupIsLoaded(std::uint32_t id);
std::int32_t SourceOf(const AudioNoise* noise);
void StopNoise(AudioNoise* noise, bool immediate);
void DestroyVoices();
void CreateSources(std::int32_t count);
// Mixer distance model of the stored falloff model (-1 for an unknown one).
std::int32_t CurrentDistanceModel();
void ClearAssets();
void ClearEmitters();
void ClearBuses();
// Finishes the unloads of groups whose sounds have all stopped (ZBAL_Tick).
void TickGroups();
// Routes an emitter (and the voices it plays) to a bus; null: the main bus.
void RouteEmitter(AudioEmitter* emitter, LibraryBus* bus);
// The mixer bus voices of an emitter play into.
::MixerBus* EmitterMixerBus(const AudioEmitter* emitter);
std::int32_t BusIdOf(const LibraryBus* bus);
// The user bus of an id (null for the main bus and unknown ids).
LibraryBus* FindUserBus(std::int32_t id);
// Gives the mixer the library's main bus (ZBAL_Init).
void CreateMainBus();

}  // namespace zbal
