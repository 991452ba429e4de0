#pragma once
// The audio library's records and process-wide state, shared by its sources.
// Everything here is touched on the host's main thread only, except the
// end-of-playback queue's voice records (the mixer thread reports finished
// sources into them under the queue's lock).

#include "audio/lib/Zbal.h"
#include "audio/lib/ZbalDecoder.h"
#include "audio/mixer/BusMixer.h"
#include "audio/mixer/effects/Effects.h"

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
struct ALCdevice_struct;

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
    // The path a streamed sound's decoder opens (the host's checked path);
    // the file path when empty.
    std::string openPath;
    // Buffer sounds: the caller's value handed back when freed.
    std::int32_t ownerValue = -1;
    // Play queues.
    bool queue = false;
    bool queueEvents = false;
    std::int32_t bytesPerSample = 2;
    std::int32_t channelSetting = 0;
    struct AudioNoise* voice = nullptr;

    ~AudioAsset();
    // Reads duration, rate and channels from the sound's file or image.
    void QueryStreamInfo();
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
    // Set up as a play queue's voice with chunks waiting: other sounds take
    // it only when no other free voice is left.
    bool queueReserved = false;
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
    std::int32_t state = 0;  // 0 unloaded, 1 loading, 2 loaded, 3 unloading
    std::uint32_t id = 0;
    std::int32_t preparedCount = 0;
    std::atomic<std::int32_t> progress{0};
    std::atomic<bool> finished{false};
    std::int32_t assetCount = 0;  // sounds the loader prepares
    GainFader gain{1.0f};
    void* data = nullptr;          // the loaded group file image
    void* loaderThread = nullptr;  // thread-hook handle while a load runs

    ~AudioGroup();
    void SetState(std::int32_t s);
    void JoinLoader();
};

// A sound of a sync group.
struct SyncTrack {
    std::uint32_t assetId = 0;
    AudioNoise* instance = nullptr;
    std::int32_t instanceId = -1;
};

struct SyncGroup {
    std::vector<SyncTrack> tracks;
    std::vector<std::int32_t> sources;
    std::vector<std::uint8_t> stopResults;
    std::int32_t state = 0;  // 0 stopped, 1 playing, 2 paused, 3 stopping
    std::int32_t looping = 0;

    ~SyncGroup();
    void AddTrack(std::uint32_t assetId);
    void Play();
    void Pause();
    void Resume();
    void Stop();
    void ForceStop();
    void Reset();
    void Update();
    float GetPlaybackPosition();

private:
    // Lets go of the voices a play took before it stopped early.
    void AbandonPlay();
};

// A queue event handed to the host.
struct QueueEventRecord {
    std::int32_t queueId;
    std::int32_t buffer;
    std::uint8_t shutdown;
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

struct LibraryBus : MixerBus {
    std::int32_t id = 0;
    bool main = false;  // the main bus (id 0): runs without emitters
    // Written by the main thread; the mix applies it at its next block,
    // target and current at once.
    std::atomic<float> gain{1.0f};
    // Changed under the mixer lock.
    std::shared_ptr<AudioEffect> slots[kZbalBusSlots];
    std::vector<AudioEmitter*> emitters;

    // On the mix thread under the mixer lock. A user bus without emitters
    // is idle: its block passes on as it is. Slots 0 to 7 run in order, then
    // the bus's own gain stage.
    void ProcessEffects(float* samples, int channels, int frames) override;

private:
    effects::GainEffect m_gainStage;
    float m_appliedGain = 1.0f;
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
    std::unique_ptr<BufferQueuePool> queues;
    std::unique_ptr<DecoderPool> decoder;
    std::vector<std::unique_ptr<SyncGroup>> syncGroups;

    void PostDecoderMessage(std::int32_t instanceId, const DecodeMessage& message) {
        if (decoder) decoder->PostMessage(instanceId, message);
    }
};

struct Library {
    std::unique_ptr<AudioEngine> engine;
    MixerContext* context = nullptr;
    std::unique_ptr<AudioListener> listener;
    std::vector<std::int32_t> voices;
    std::vector<std::unique_ptr<AudioNoise>> noises;
    std::vector<std::unique_ptr<AudioEmitter>> emitters;
    std::vector<std::unique_ptr<AudioAsset>> sounds;
    std::vector<std::unique_ptr<AudioAsset>> bufferSounds;  // ids from 100000
    std::vector<std::unique_ptr<AudioAsset>> queues;        // ids from 200000
    std::vector<std::unique_ptr<AudioAsset>> streams;       // ids from 300000
    std::deque<QueueEventRecord> queueEvents;
    bool threadedDecoder = true;
    // Tests: called by a group loader after each prepared sound.
    void (*loaderStepHook)(std::int32_t groupId) = nullptr;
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
    std::unordered_map<std::int32_t, std::shared_ptr<AudioEffect>> effects;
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

// The request a play is carried out from.
struct AudioPlayRequest {
    std::int32_t kind = 0;
    float x = 0, y = 0, z = 0;
    float ref = 0, max = 1, factor = 1;
    AudioAsset* asset = nullptr;
    std::int32_t assetId = -1;
    AudioEmitter* emitter = nullptr;
    std::int32_t emitterIndex = -1;
    float priority = 0;
    bool loop = false;
    float gain = 1;
    float offset = -1;
    float pitch = 1;
    std::uint32_t listenerMask = 1;
};
// A voice for a sound (a free one, a new one, or the lowest-priority one
// stolen); null when none.
AudioNoise* GetSoundSourceToPlay(std::int32_t assetId, float priority);
// Gives a voice a new instance id and configures its source from a request.
void Setup(AudioNoise* n, const AudioPlayRequest& r);
// True when the request cannot play (logs a group that is not loaded).
bool RequestIsInvalid(const AudioPlayRequest& r);

AudioAsset* FindAsset(std::int32_t id);
// The thread hooks (the defaults until the host installs its own).
const ZBAL_ThreadFunctions& ThreadHooks();
// Frees buffer sounds, queues and streams (ZBAL_Quit).
void ClearExtraAssets();
// Queue events of a play queue's played chunks (the tick, and freeing a queue).
void CollectQueueEvents(AudioNoise* noise, std::int32_t queueId, bool shutdown);
// Finished decode tasks: failures reported, their instances stopped.
void CollectFinishedTasks();
bool IsQueueId(std::uint32_t id);
// The instance in use with an id, also while it fades out.
AudioNoise* FindNoiseInUse(std::int32_t instanceId);
void PauseNoise(AudioNoise* n);
void ResumeNoise(AudioNoise* n);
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
// The current output device's format (48000 Hz stereo without a device).
AudioDeviceFormat CurrentDeviceFormat();
// Closes the output device and opens another (the default one unless a
// test passes its own opener); every registered effect hears of the new
// format before the new device mixes (ZBAL_Tick).
// Closes every open audio input and resets the handles (ZBAL_Quit).
void CloseAllInputs();
void ReopenOutputDevice(ALCdevice_struct* (*open)(const char* name) = nullptr);

}  // namespace zbal
