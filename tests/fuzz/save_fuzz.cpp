// libFuzzer entry: every input is a save file, loaded into a running game as
// game_load does it (queued, then performed at the start of the next frame).
// A save that loads replaces the game's state, as it would in a game.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "SaveGame.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "runtime/GameSave.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!fuzz::StartSaveGame()) __builtin_trap();
    // The game goes at exit, before the leak check.
    std::atexit(rttest::Unload);
    g_DebugOutputSinks.standardOutputSuppressed = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const int32_t slot = Buffer_Create(int32_t(size ? size : 1), BUFFER_FIXED, 1);
    if (CBuffer* b = Buffer_Get(slot)) {
        if (size) b->WriteBytes(BUFFER_U8, data, int32_t(size));
        b->Seek(BUFFER_SEEK_START, 0);
    }
    Game_QueueLoadFromBuffer(slot);
    // A save the load refuses late raises its error, which ends the game
    // (the game goes on here).
    try {
        Game_ProcessQueuedLoad();
    } catch (const vtest::GameEnded&) {
        vtest::CatchGameEnd();
    }
    Game_ResetLoadQueue();
    if (Buffer_Get(slot)) Buffer_FreeSlot(slot);
    return 0;
}
