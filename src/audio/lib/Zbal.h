#pragma once
// The audio library's C-style interface. Every ZBAL_ call returns one of the
// result codes below; results travel through pointer arguments. The library
// plays through the mixer's call layer and reaches the system only through
// the host hook tables installed before ZBAL_Init.

#include <cstddef>
#include <cstdint>

// ---- result codes and ids ----------------------------------------------------------
enum ZbalResult : std::int32_t {
    ZBAL_OK = 0,
    ZBAL_FAILED = 1,
    ZBAL_NOT_INITIALISED = 2,
    ZBAL_NULL_ARGUMENT = 3,
    ZBAL_BAD_STATE = 4,
    ZBAL_BAD_HANDLE = 5,
    ZBAL_NO_INSTANCE = 6,
    ZBAL_OUT_OF_RANGE = 7,
    ZBAL_NONE_LEFT = 8,
};

constexpr std::int32_t kZbalBufferSoundBase = 100000;
constexpr std::int32_t kZbalQueueBase = 200000;
constexpr std::int32_t kZbalStreamBase = 300000;
constexpr std::int32_t kZbalInstanceBase = 400000;

// Kinds of a sound descriptor.
constexpr std::int32_t kZbalKindStreamedOgg = 100;
constexpr std::int32_t kZbalKindWav = 101;
constexpr std::int32_t kZbalKindOggDecodeWhilePlaying = 102;
constexpr std::int32_t kZbalKindOggDecodeOnPrepare = 103;
constexpr std::int32_t kZbalKindPlaceholder = 104;

// ---- host hooks ----------------------------------------------------------------------------
struct ZBAL_FileOpenRequest;
using ZBAL_FileOpened = void (*)(void* nativeFile, ZBAL_FileOpenRequest* request);
using ZBAL_FileFailed = void (*)(ZBAL_FileOpenRequest* request);

struct ZBAL_AllocatorFunctions {
    void* (*allocate)(std::size_t size);
    void* (*allocateAligned)(std::size_t alignment, std::size_t size);
    void (*free)(void* pointer);
};
struct ZBAL_FileSystemFunctions {
    void (*open)(const char* path, ZBAL_FileOpenRequest* request, ZBAL_FileOpened opened, ZBAL_FileFailed failed);
    int (*close)(void* file);
    std::size_t (*read)(void* destination, std::size_t size, std::size_t count, void* file);
    int (*seek)(void* file, long offset, int origin);
    long (*tell)(void* file);
};
struct ZBAL_LoggerFunctions {
    void (*log)(int level, const char* text);
};
struct ZBAL_MutexFunctions {
    void* (*create)();
    void (*destroy)(void* mutex);
    void (*lock)(void* mutex);
    void (*unlock)(void* mutex);
};
struct ZBAL_ThreadFunctions {
    void (*create)(void** handle, void (*entry)(void*), void* argument);
    void (*join)(void* handle);
    void (*sleep)(std::uint32_t milliseconds);
    int (*shouldStop)(void* handle);
};

// A null table installs the library's standard-library defaults.
std::int32_t ZBAL_SetAllocator(const ZBAL_AllocatorFunctions* table);
std::int32_t ZBAL_SetFileSystem(const ZBAL_FileSystemFunctions* table);
std::int32_t ZBAL_SetLogger(const ZBAL_LoggerFunctions* table);
std::int32_t ZBAL_SetMutexFunctions(const ZBAL_MutexFunctions* table);
std::int32_t ZBAL_SetThreadFunctions(const ZBAL_ThreadFunctions* table);

// Library-side wrappers of the hooks.
void* ZBAL_Alloc(std::size_t size);
void ZBAL_Free(void* pointer);
void ZBAL_ThreadSleep(std::uint32_t milliseconds);

// ---- records handed over -----------------------------------------------------------------
struct AudioAssetDesc {
    const char* name = "";
    const char* filePath = nullptr;
    std::int32_t kind = kZbalKindWav;
    float gain = 1.0f;
    std::uint32_t groupId = 0;
    std::uint32_t indexInGroup = 0;
    float duration = -1.0f;
};

struct AudioPlayOptions {
    std::int32_t kind = 0;  // 0 plain, 1 at a position, 2 on an emitter
    std::int32_t sound = -1;
    double priority = 0.0;
    bool loop = false;
    double gain = 1.0;
    double offset = -1.0;
    double pitch = 1.0;
    std::uint32_t listenerMask = 1;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float falloffRef = 0.0f, falloffMax = 0.0f, falloffFactor = 1.0f;
    std::int32_t emitter = -1;
};

struct EndOfPlaybackEvent {
    std::uint32_t instanceId;
    std::uint32_t assetId;
    std::uint8_t wasStopped;
};

struct AudioListenerInfo {
    const char* name;
    std::uint32_t mask;
    std::int32_t index;
};

// ---- engine -----------------------------------------------------------------------------------
const char* ZBAL_GetLastError();
const char* ZBAL_ALErrorName(int code);
std::int32_t ZBAL_EngineIsAvailable(bool* out);
std::int32_t ZBAL_EngineSetFalloffModel(std::int32_t model);
std::int32_t ZBAL_EngineGetNumEmitters(std::int32_t* lastIndex, std::int32_t* tableSize, std::int32_t* activeCount);
std::int32_t ZBAL_EngineSetDebugMode(bool on);

// The last finished main mix, held for a reader while debug mode is on.
struct ZBAL_DebugSignal {
    const float* samples;  // interleaved
    std::int32_t frames;
    std::int32_t channels;
};
std::int32_t ZBAL_EngineAcquireDebugSignal(ZBAL_DebugSignal* out);
std::int32_t ZBAL_EngineReleaseDebugSignal();

// One record per mixer source (every source is a voice).
struct ZBAL_DebugInfo {
    std::int32_t sourceId;
    std::int32_t bufferId;   // -1 without a buffer
    const char* bufferName;  // "none" without a buffer or name
    std::int32_t leaderId;   // -1 without a sync leader
    std::int32_t queuedBuffers;
    std::int32_t gain;  // gain x 65535
    std::int32_t sampleOffset;
    float positionFraction;
    std::int32_t state;  // 0 initial, 1 scheduled, 2 playing, 3 paused, 4 fading, 5 stopped
};
std::int32_t ZBAL_EngineGetDebugInfoCount(std::int32_t* out);
std::int32_t ZBAL_EngineGetDebugInfo(ZBAL_DebugInfo* out);
std::int32_t ZBAL_LinToDb(double linear, double* out);
std::int32_t ZBAL_DbToLin(double decibels, double* out);

std::int32_t ZBAL_Init();
std::int32_t ZBAL_Tick();
std::int32_t ZBAL_SubTick();
std::int32_t ZBAL_Quit();
std::int32_t ZBAL_EngineSetNumVoices(std::int32_t count);
// The number of voices of the running engine (0 without the engine).
std::int32_t ZBAL_EngineGetNumVoices();

// ---- assets ------------------------------------------------------------------------------------
std::int32_t ZBAL_AudioCreate(const AudioAssetDesc* desc, std::int32_t* outId);
std::int32_t ZBAL_AudioExists(std::int32_t id, bool* out);
std::int32_t ZBAL_AudioFind(const char* name, std::uint32_t* outId);
std::int32_t ZBAL_AudioGetName(std::int32_t id, const char** out);
std::int32_t ZBAL_AudioGetNumAssets(std::int32_t* out);
// Writes the id of every sound that is not a placeholder (sized by GetNumAssets).
std::int32_t ZBAL_AudioGetAssetIds(std::int32_t* out);
std::int32_t ZBAL_AudioGetType(std::int32_t id, std::int32_t* out);
std::int32_t ZBAL_AudioGetGain(std::int32_t id, float* out);
std::int32_t ZBAL_AudioGetPitch(std::int32_t id, float* out);
std::int32_t ZBAL_AudioGetListenerMask(std::int32_t id, std::uint32_t* out);
std::int32_t ZBAL_AudioGetGroupId(std::int32_t id, std::int32_t* out);
std::int32_t ZBAL_AudioGetFilePath(std::int32_t id, const char** out);
std::int32_t ZBAL_AudioGetDuration(std::int32_t id, float* out);
std::int32_t ZBAL_AudioGetIdFromVoice(std::int32_t instanceId, std::uint32_t* out);
std::int32_t ZBAL_AudioGetPlaybackPosition(std::int32_t id, float* out);
// Gives the sound of (group, index in group) its file image: a length word
// followed by that many bytes. `available` bounds the read of the image.
std::int32_t ZBAL_GroupSetAssetData(std::int32_t groupId, std::int32_t indexInGroup, const std::uint32_t* image,
                                    std::uint64_t available);

// Tells the library where a streamed sound's file is (the host's checked
// and mapped path): its decoder opens that path when it plays. Reads the
// header for the duration when it is not known yet; decodes nothing.
std::int32_t ZBAL_AudioSetOpenPath(std::int32_t id, const char* path);

// ---- streams ------------------------------------------------------------------------------------
// A sound streamed from a file (Ogg Vorbis when `compressed`, else WAV); its
// id is 300000 and up. The id is given even when the file cannot be read.
std::int32_t ZBAL_StreamCreate(const char* path, std::int32_t compressed, std::int32_t* outId);
std::int32_t ZBAL_StreamFree(std::int32_t id);

// ---- buffer sounds and play queues -----------------------------------------------------------
struct QueueEvent {
    std::int32_t queueId;
    std::int32_t buffer;
    std::uint8_t shutdown;
};
// A sound over `length` bytes at data + offset, referenced in place: the
// caller keeps them alive and unchanged until the sound is freed.
std::int32_t ZBAL_BufferSoundCreate(const void* data, std::int32_t owner, std::int32_t bytesPerSample,
                                    std::int32_t rate, std::int32_t offset, std::int32_t length,
                                    std::int32_t channelSetting, std::int32_t* outId);
std::int32_t ZBAL_BufferSoundFree(std::int32_t id, std::int32_t* outOwner);
std::int32_t ZBAL_QueueCreate(std::int32_t bytesPerSample, std::int32_t rate, std::int32_t channelSetting,
                              std::int32_t events, std::int32_t* outId);
std::int32_t ZBAL_QueueBuffer(std::int32_t queueId, const void* data, std::int32_t owner, std::int32_t offset,
                              std::int32_t length, std::int32_t* outInstance);
std::int32_t ZBAL_QueueFree(std::int32_t queueId);
std::int32_t ZBAL_QueueGetNumBuffers(std::int32_t queueId, std::int32_t* out);
std::int32_t ZBAL_GetNumQueueEvents(std::int32_t* out);
std::int32_t ZBAL_GetQueueEvents(QueueEvent* out);

// ---- sync groups ----------------------------------------------------------------------------------
std::int32_t ZBAL_SyncGroupCreate(std::int32_t looping, std::int32_t* outId);
std::int32_t ZBAL_SyncGroupFree(std::int32_t id);
std::int32_t ZBAL_SyncGroupAddSound(std::int32_t id, std::int32_t assetId, std::int32_t* outTrack);
std::int32_t ZBAL_SyncGroupPlay(std::int32_t id);
std::int32_t ZBAL_SyncGroupPause(std::int32_t id);
std::int32_t ZBAL_SyncGroupResume(std::int32_t id);
std::int32_t ZBAL_SyncGroupStop(std::int32_t id);
std::int32_t ZBAL_SyncGroupGetPlaybackPosition(std::int32_t id, float* out);
std::int32_t ZBAL_SyncGroupIsPlaying(std::int32_t id, bool* out);
std::int32_t ZBAL_SyncGroupIsPaused(std::int32_t id, bool* out);
// 0 stopped, 1 playing, 2 paused, 3 stopping.
std::int32_t ZBAL_SyncGroupGetState(std::int32_t id, std::int32_t* out);

// ---- decoder ---------------------------------------------------------------------------------------
// Decoder workers run on their own threads (the default) or, when off, are
// stepped by ZBAL_SubTick on the calling thread. Takes effect at ZBAL_Init.
std::int32_t ZBAL_SetDecoderThreaded(bool threaded);
// Tests: a function the group loader calls after each prepared sound.
std::int32_t ZBAL_SetGroupLoaderStepHook(void (*hook)(std::int32_t groupId));

// ---- audio groups ------------------------------------------------------------------------------
std::int32_t ZBAL_GroupCreate(const char* name, const char* file, std::int32_t* outId);
std::int32_t ZBAL_GroupGetPath(std::int32_t groupId, const char** out);
std::int32_t ZBAL_GroupIsLoaded(std::int32_t groupId, bool* out);
std::int32_t ZBAL_GroupGetCount(std::int32_t* out);
// The group's name; an empty text for an unknown group.
std::int32_t ZBAL_GroupGetName(std::int32_t groupId, const char** out);
// 0 unloaded, 1 loading, 2 loaded, 3 unloading.
std::int32_t ZBAL_GroupGetState(std::int32_t groupId, std::int32_t* out);
// Starts an unload (state 3) and stops the group's sounds with their fade;
// the tick releases the data once none of them plays. Code 4 unless loaded.
std::int32_t ZBAL_GroupUnload(std::int32_t groupId);
std::int32_t ZBAL_GroupStopAll(std::int32_t groupId);
std::int32_t ZBAL_GroupGetLoadProgress(std::int32_t groupId, double* out);
std::int32_t ZBAL_GroupGetGain(std::int32_t groupId, float* out);
std::int32_t ZBAL_GroupSetGain(std::int32_t groupId, float gain, std::int32_t milliseconds);
// The group's sounds (placeholders left out) and their ids in table order;
// the caller sizes the array from GetNumAssets.
std::int32_t ZBAL_GroupGetNumAssets(std::int32_t groupId, std::int32_t* out);
std::int32_t ZBAL_GroupGetAssetIds(std::int32_t groupId, std::int32_t* out);
// Prepares the group's sounds from their data (the group file image, owned
// by the library from here until it comes back through PopReleasedData).
std::int32_t ZBAL_GroupLoad(std::int32_t groupId, void* data);
std::int32_t ZBAL_GroupPopLoaded(std::int32_t* groupId);
std::int32_t ZBAL_GroupPopReleasedData(void** data);

// ---- playing sounds ------------------------------------------------------------------------------
std::int32_t ZBAL_AudioPlay(const AudioPlayOptions* options, std::uint32_t* outId);
std::int32_t ZBAL_AudioStop(std::int32_t id);
std::int32_t ZBAL_AudioStopAll(bool immediate);
std::int32_t ZBAL_AudioPause(std::int32_t id);
std::int32_t ZBAL_AudioResume(std::int32_t id);
std::int32_t ZBAL_AudioPauseAll();
std::int32_t ZBAL_AudioResumeAll();
std::int32_t ZBAL_AudioIsPaused(std::int32_t id, std::uint8_t* out);
std::int32_t ZBAL_AudioIsPlaying(std::int32_t id, std::uint8_t* out);
std::int32_t ZBAL_PopEndOfPlaybackEvent(EndOfPlaybackEvent* out);

std::int32_t ZBAL_AudioSetGain(std::int32_t id, float gain, std::int32_t milliseconds);
std::int32_t ZBAL_AudioSetPitch(std::int32_t id, float pitch);
std::int32_t ZBAL_AudioSetListenerMask(std::int32_t id, std::uint32_t mask);
std::int32_t ZBAL_AudioSetPlaybackPosition(std::int32_t id, float seconds);
std::int32_t ZBAL_LoopGetStart(std::int32_t id, double* out);
std::int32_t ZBAL_LoopGetEnd(std::int32_t id, double* out);
std::int32_t ZBAL_LoopGetState(std::int32_t id, std::uint8_t* out);
std::int32_t ZBAL_LoopSetStart(std::int32_t id, double seconds);
std::int32_t ZBAL_LoopSetEnd(std::int32_t id, double seconds);
std::int32_t ZBAL_LoopSetState(std::int32_t id, bool loop);

// ---- emitters and the listener ---------------------------------------------------------------------
std::int32_t ZBAL_EmitterCreate(std::int32_t* outIndex);
std::int32_t ZBAL_EmitterExists(std::int32_t index, bool* out);
std::int32_t ZBAL_EmitterFree(std::int32_t index);
std::int32_t ZBAL_EmitterGetBus(std::int32_t index, std::int32_t* busId);
std::int32_t ZBAL_EmitterSetBus(std::int32_t index, std::int32_t busId);
std::int32_t ZBAL_EmitterGetGain(std::int32_t index, float* out);
std::int32_t ZBAL_EmitterSetGain(std::int32_t index, double gain, std::int32_t milliseconds);
std::int32_t ZBAL_EmitterGetPitch(std::int32_t index, float* out);
std::int32_t ZBAL_EmitterSetPitch(std::int32_t index, double pitch);
std::int32_t ZBAL_EmitterGetListenerMask(std::int32_t index, std::uint32_t* out);
std::int32_t ZBAL_EmitterSetListenerMask(std::int32_t index, std::uint32_t mask);
std::int32_t ZBAL_EmitterGetPosition(std::int32_t index, float* out);
std::int32_t ZBAL_EmitterSetPosition(std::int32_t index, double x, double y, double z);
std::int32_t ZBAL_EmitterGetVelocity(std::int32_t index, float* out);
std::int32_t ZBAL_EmitterSetVelocity(std::int32_t index, double x, double y, double z);
std::int32_t ZBAL_EmitterSetFalloff(std::int32_t index, double ref, double max, double factor);

std::int32_t ZBAL_ListenerGetCount(std::int32_t* out);
std::int32_t ZBAL_ListenerGetInfo(std::int32_t index, AudioListenerInfo* out);
std::int32_t ZBAL_ListenerGetData(std::int32_t index, float* out);
std::int32_t ZBAL_ListenerGetGain(std::int32_t index, float* out);
std::int32_t ZBAL_ListenerSetGain(std::int32_t index, float gain);
std::int32_t ZBAL_ListenerSetPosition(std::int32_t index, double x, double y, double z);
std::int32_t ZBAL_ListenerSetVelocity(std::int32_t index, double x, double y, double z);
std::int32_t ZBAL_ListenerSetOrientation(std::int32_t index, double atX, double atY, double atZ, double upX, double upY,
                                         double upZ);
std::int32_t ZBAL_ListenerGetGlobalMask(std::uint32_t* out);
std::int32_t ZBAL_ListenerSetGlobalMask(std::uint32_t mask);

// ---- buses and effect slots ------------------------------------------------------------------------
// The main bus has id 0; user buses are summed into it. Each bus (the main
// one too) has eight effect slots and a gain stage. Effect types 0 to 11; anything else is
// refused. Slots 0 to 7 run in order, then the bus's gain stage; a user bus
// without emitters passes its block on unprocessed.
constexpr std::int32_t kZbalEffectTypeCount = 12;
constexpr std::int32_t kZbalBusSlots = 8;
std::int32_t ZBAL_BusCreate(std::int32_t* outId);
std::int32_t ZBAL_BusDestroy(std::int32_t busId);
std::int32_t ZBAL_BusGetSlotEffect(std::int32_t busId, std::int32_t slot, std::int32_t* outEffect);
std::int32_t ZBAL_BusSetSlotEffect(std::int32_t busId, std::int32_t slot, std::int32_t effect);
std::int32_t ZBAL_BusClearSlot(std::int32_t busId, std::int32_t slot);
std::int32_t ZBAL_BusGetParameter(std::int32_t busId, std::int32_t parameter, double* out);
std::int32_t ZBAL_BusSetParameter(std::int32_t busId, std::int32_t parameter, double value);
std::int32_t ZBAL_BusGetNumEmitters(std::int32_t busId, std::int32_t* out);
std::int32_t ZBAL_BusGetEmitterIds(std::int32_t busId, std::int32_t* out);
std::int32_t ZBAL_BusClearEmitters(std::int32_t busId);
// `parameters`: one double per parameter of the type (index 0 bypass), or null.
std::int32_t ZBAL_EffectCreate(std::int32_t type, const double* parameters, std::int32_t* outEffect);
std::int32_t ZBAL_EffectFree(std::int32_t effect);
std::int32_t ZBAL_EffectSetParameter(std::int32_t effect, std::int32_t index, double value);
// Puts a registered effect (or, for an unknown id, nothing) into band 0..7
// of an EQ effect.
std::int32_t ZBAL_EffectSetChild(std::int32_t effect, std::int32_t band, std::int32_t child);
std::int32_t ZBAL_EngineGetSampleRate(std::int32_t* out);

// ---- audio input -----------------------------------------------------------------------------
// Capture is mono 16-bit at 16000 Hz. Devices are listed by index; an open
// input has a handle (freed handles are reused first).
struct AudioInputInfo {
    const char* name;  // valid until a refresh changes the device list
};
std::int32_t ZBAL_InputGetCount(std::int32_t* outCount);
std::int32_t ZBAL_InputGetInfo(std::int32_t index, AudioInputInfo* out);
std::int32_t ZBAL_InputStart(std::int32_t index, std::int32_t* outHandle);
std::int32_t ZBAL_InputStop(std::int32_t handle);
// Copies up to `bytes` bytes of captured samples; the rest of the buffer
// keeps its content (ask ZBAL_InputGetAvailable first).
std::int32_t ZBAL_InputRead(std::int32_t handle, void* buffer, std::int32_t bytes);
std::int32_t ZBAL_InputGetAvailable(std::int32_t handle, std::int32_t* outBytes);
std::int32_t ZBAL_InputGetNumActive(std::int32_t* outCount);
// The handles of the capturing inputs, in increasing order (the bridge's
// tick visits each of them).
std::int32_t ZBAL_InputGetActiveHandles(std::int32_t* out, std::int32_t capacity, std::int32_t* outCount);
