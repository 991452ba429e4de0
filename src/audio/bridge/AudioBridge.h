#pragma once
// The engine side of the audio library. It owns the audio state (off, not
// initialised, initialised, quit), starts the library with the engine's host
// hooks, guards every call, turns result codes into warnings or script
// errors, runs the per-frame step and posts the library's notifications as
// async events. All of it runs on the main thread.

#include "audio/lib/Zbal.h"

#include <cstdint>
#include <string>
#include <vector>

class CScriptObject;
class AudioBus;
class AudioEffectStruct;

// Async event kinds posted by the bridge.
constexpr std::int32_t kAudioEventGroupLoaded = 72;
constexpr std::int32_t kAudioEventRecording = 73;
constexpr std::int32_t kAudioEventQueue = 74;
constexpr std::int32_t kAudioEventSystem = 75;
constexpr std::int32_t kAudioEventPlaybackEnded = 80;

// The bridge's places in the runtime's and loader's hook tables (every
// load; the audio module's hook step).
void Audio_InstallHooks();
// A new game run: a library that was quit may start again, and the effect
// struct classes are made again for the new game's member names.
void Audio_BeginRun();
// Game start (the audio system status event) and game end (every sound stops).
void Audio_GameStarted();
void Audio_EndRun();
// The three above (hooks, a new run) and the sound builtins (once): for
// fixtures that use the bridge without the module list.
void Audio_Install();

// Registers the sound builtins.
void Audio_RegisterSoundBuiltins();

// 0 before start-up, 1 running, 2 after Audio_Quit.
std::int32_t Audio_InitState();
bool Audio_ThrowOnError();
void Audio_SetThrowOnError(bool on);

// The guard: true when the library may be called. Audio off: false
// silently; not running: false after the guard's warning naming `who`.
bool Audio_Guard(const char* who);
// Passes a result code on: warnings for 1, 2, 3 and 6; script errors (while
// throw on error is on) for 4, 5 and 7.
std::int32_t Audio_CheckResult(std::int32_t code);
void Audio_ReportError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

void Audio_Init();
void Audio_Tick();
void Audio_Quit();

std::int32_t Audio_SoundPlay(const AudioPlayOptions& options);

// Streams whose file was found: playing them skips the file check.
void Audio_AddFoundStream(std::int32_t id);
void Audio_ForgetFoundStream(std::int32_t id);

// Play queues of byte buffers. Create: format 1 (buffer_u8) or 4
// (buffer_s16), 8000..48000 Hz, channels 0 mono, 1 stereo, 2 3d; the queue
// id or -1. Buffer: appends `length` bytes at `offset` of a buffer, which
// stays in use (and cannot be deleted, resized or freed) until its queue
// event gives it back; the instance id or -1.
std::int32_t Audio_QueueCreate(std::int32_t format, std::int32_t rate, std::int32_t channels);
std::int32_t Audio_QueueBuffer(std::int32_t queue, std::int32_t bufferId, std::int32_t offset, std::int32_t length);
// Posts the library's pending queue events (kind 74) and gives their buffers back.
void Audio_GenerateQueueEvents();
// A byte buffer a library sound reads in place: held until released.
void Audio_HoldBuffer(std::int32_t bufferId);
void Audio_ReleaseBuffer(std::int32_t bufferId);
bool Audio_ParsePlaySoundOptions(CScriptObject* object, AudioPlayOptions* out);

// Hands an audio-group file image (a memory-manager block, given up to the
// bridge) to the library for the group. The header, the count and every
// entry are checked against the image first; a bad image is refused with
// the format-error line and freed. False when refused.
bool Audio_LoadGroupImage(std::int32_t groupId, const char* fileName, std::uint8_t* data, std::uint64_t size);
// Reads a group's file from beside the game and hands it on.
bool Audio_LoadGroupFile(std::int32_t groupId);

// The engine's host hooks (installed by Audio_Init). Lines logged off the
// main thread are queued and printed by the next tick.
void Audio_InstallHostHooks();
void Audio_FlushQueuedLog();

// ---- buses and effect structs ----
// True while -noaudio holds: no library call is ever made.
bool Audio_IsOff();
// Counts the starts of the library: structs remember the run they were made
// in, and never release library objects of another run.
std::uint32_t Audio_RunGeneration();
// The struct of bus 0 (null before start-up, after shutdown and with audio
// off); pinned in the collector's roots while the library runs.
AudioBus* Audio_MainBus();
// A new library bus with its struct; null when refused.
AudioBus* Audio_BusCreate();
// Called by the bus struct's destructor: the library bus goes too (never
// bus 0). Off the main thread the release waits for the next tick.
void Audio_BusDestroy(AudioBus* bus);
// The struct of the bus an emitter plays into; null when none is known.
AudioBus* Audio_EmitterGetBus(std::int32_t emitter);
std::vector<std::int32_t> Audio_BusGetEmitterIds(AudioBus* bus);
// A new effect struct, recorded among the live ones; null for an unknown
// type.
AudioEffectStruct* Audio_EffectStructCreate(std::int32_t type, CScriptObject* options);
// Called by the effect struct's destructor: its library effects are freed.
void Audio_EffectStructGone(AudioEffectStruct* effect);
double Audio_DbToLin(double decibels);
// The ids of a group's sounds in the library's order (empty on failure).
std::vector<std::int32_t> Audio_GroupGetAssetIds(std::int32_t group);

// Tests: back to the state of a fresh process (library quit, state 0).
void Audio_ResetForTests();
