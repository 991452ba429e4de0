#include "runtime/Neighbours.h"

#include <cstdint>

#include "core/MemoryManager.h"
#include "platform/Timing.h"
#include "runtime/Instance.h"
#include "runtime/RuntimeLog.h"

namespace {

void NoRoomFile(CRoom*, const uint8_t*, uint32_t) {}
void NoCopy(CRoom*, const CRoom*) {}
void NoRoom(CRoom*) {}
bool NoLayer(CRoom*, int32_t) { return false; }
void NoPlace(CRoom*, CInstance*, int32_t) {}
// Even without layer code the instance must not go on claiming a layer, so the id and the three
// flags are cleared together.
void ForgetLayer(CRoom*, CInstance* instance) {
    instance->layer = -1;
    instance->flags &= ~(INSTFLAG_ON_LAYER | INSTFLAG_UI_LAYER | INSTFLAG_SPACE2);
}
void NoRoomInstance(CRoom*, CInstance*) {}
int32_t NoElementLayer(CRoom*, int32_t) { return -1; }
int32_t NoCarriedLayer(CRoom*, const char*, int32_t) { return -1; }
const char* NoLayerName(CRoom*, CInstance*) { return nullptr; }
void NoDepth(CRoom*, void*) {}
void Nothing() {}
void NoInstance(CInstance*) {}
void NoTrees(bool) {}
void NoListsChanged(bool, bool) {}
void NoBody(CInstance*, CRoom*) {}
void* NoWorld(CRoom*, int32_t) { return nullptr; }
void* NoWorldCopy(const void*) { return nullptr; }
int32_t NoCamera(const RoomView&) { return -1; }
int32_t NoCameraCopy(int32_t) { return -1; }
void StoreSprite(CInstance* instance, int32_t sprite) { instance->sprite_index = sprite; }
// For the hooks where false means failure: with nothing installed there is nothing that can fail.
bool Succeed() { return true; }
void NoGeneration(int32_t) {}
void NoMessage(int32_t, const char*) {}
void NoGameChange(const char*, const char*) {}

// The engine's coarse sleep, in whole milliseconds (at most 3 s): the
// sleep builtin and the main loop's waits.
void SleepCoarse(int64_t micros) {
    if (micros <= 0) return;
    // Capped before the division, which also keeps the result well inside uint32_t. The division
    // drops the remainder: 16,667 µs sleeps 16 ms, and anything below 1,000 µs asks for 0 ms.
    if (micros > 3000000) micros = 3000000;
    Platform_Sleep(static_cast<uint32_t>(micros / 1000));
}

// The usage report of the memory manager's own counters: each value that is
// not zero, with its megabytes.
void MemoryUsageReport() {
    const struct {
        const char* label;
        uint64_t value;
    } lines[] = {
        {"Total memory used", MemoryManager_BytesInUse()},
        {"Free memory", 0},
        {"Peak memory used", MemoryManager_PeakBytesInUse()},
    };
    for (const auto& line : lines) {
        if (line.value == 0) continue;
        // Single precision only affects the printed megabytes, for example 3,145,728 bytes gives
        // 3.00MB; the byte count itself is printed exactly.
        const float megabytes = static_cast<float>(line.value) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
        Runtime_LogOutput("%s = %lld (0x%08llx) bytes %.2fMB\n", line.label, static_cast<long long>(line.value),
                          static_cast<unsigned long long>(line.value), static_cast<double>(megabytes));
    }
}

// Initialised by position, so the order must follow the members of RuntimeNeighbourHooks. Many
// neighbouring entries share a signature, and a swapped pair would still compile.
constexpr RuntimeNeighbourHooks kDefaults = {
    // layers
    NoRoomFile, NoRoomFile, NoCopy, NoRoom, NoLayer, NoPlace, ForgetLayer, NoRoomInstance, NoElementLayer,
    NoCarriedLayer, NoLayerName, NoRoom, NoRoom, NoDepth, Nothing, Nothing, Nothing, NoRoom,
    // trees
    NoInstance, NoInstance, NoInstance, NoInstance, NoTrees, Nothing, NoListsChanged,
    // physics
    NoBody, NoInstance, NoRoom, NoWorld, NoWorldCopy,
    // sprites
    StoreSprite,
    // room start and end
    NoRoom, NoRoom, NoCamera, NoCameraCopy, Nothing, NoRoom, NoRoom, NoRoom, NoRoom, Nothing, Nothing, Nothing,
    Nothing, Nothing,
    // game start and end
    Nothing, Succeed, Succeed, Nothing, Nothing, NoGeneration, MemoryUsageReport, Nothing,
    // editor debugger
    NoMessage, Nothing,
    // platform
    SleepCoarse, Platform_TimerPeriodRange, Platform_TimerBeginPeriod, Platform_TimerEndPeriod, NoGameChange,
};

}  // namespace

RuntimeNeighbourHooks g_Neighbours = kDefaults;

// Overwrites the whole table, so every function a subsystem installed is dropped and has to be
// installed again.
void Neighbours_Reset() { g_Neighbours = kDefaults; }
