#pragma once
// Process-wide services of the mixer: the hooks through which it reaches the
// audio library above it, its log, the error latch, the mix clock, the
// last-mix record that paces catch-up, and the device-changed mark.

#include <cstddef>
#include <cstdint>

class MixerBus;

// Calls up into the audio library. Every entry may be left null: the default
// named beside it runs instead.
struct MixerHooks {
    // A formatted mixer text with its level (1 info, 2 error, 3 warning,
    // 4 note). Default: levels 2 and 3 go to standard output, the rest is dropped.
    void (*log)(int level, const char* text);
    // Ids of the sources stopped since the last report, after each block.
    // Default: the ids are dropped.
    void (*finishedSources)(const std::int32_t* ids, std::size_t count);
    // The final main-bus block of a listener-mask-1 device. Default: nothing.
    void (*captureMainMix)(const float* samples, int channels, int frames);
};

// Installs the hooks (a copy is kept); pass {} to restore the defaults.
// Install them before a device starts mixing: the mix thread reads them
// without a lock.
void Mixer_SetHooks(const MixerHooks& hooks);

// Formats (at most 1024 bytes) and hands a text to the log hook.
void ZBAL_Log(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The process-wide error latch: returns the last error code and clears it.
int zbalGetError();
// Stores a code in the process-wide latch (and nowhere else).
void Mixer_SetProcessError(std::uint32_t code);
// Takes the pending error; when there is one, logs it with where it happened
// and returns it.
int ZBAL_CheckALError(const char* what, const char* file, const char* function, int line);

// The mix clock: steady time in nanoseconds (the performance counter on Windows).
std::int64_t Mixer_ClockNs();

// Nanoseconds at which the last block of a listener-mask-1 device finished; 0
// until the first such block (or until the library's tick sets it).
std::int64_t Mixer_GetLastMixTime();
void Mixer_SetLastMixTimeValue(std::int64_t ns);

// Records the time plus whole seconds of the given frames for
// ZBAL_WaitForMixFrames.
void ZBAL_SetLastMixTime(std::int64_t ns, std::int64_t frames, std::int64_t rate);
// Waits in 1 ms sleeps until at least `frames` frames of clock time have
// passed since the recorded time; returns the whole frames beyond them.
int ZBAL_WaitForMixFrames(int frames, int rate);

// Device-changed mark: set from any thread by endpoint notifications, taken
// once by the library's tick.
void ZBAL_SignalDeviceChanged();
bool ZBAL_ConsumeDeviceChanged();
// True until the first device change was signalled.
bool ZBAL_IsInitialDevice();
// Tests: back to the initial device with no mark.
void Mixer_ResetDeviceChangeState();

// Flushes denormal floats to zero on the calling thread (mix threads call it
// once at start).
void Mixer_FlushDenormals();
