// One loader run over arbitrary bytes: the header pre-pass, the main walk
// (with the interpreter's checks of every code entry), the event lists and
// the preparation, with services that never end the process (an error that
// ends the game ends the run). Code blocks are
// the interpreter's, but runs do nothing ("-oldexec"): arbitrary code that
// passes the checks may still loop for ever. Shared by the fuzz target and
// the mutation test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gamedata/GameData.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "vm/Error.h"
#include "vm/ScriptExceptions.h"
#include "vm/VMOutput.h"
#include "vm/VMServices.h"
#include "vm/interpreter/Interpreter.h"
#include "vm/interpreter/Switches.h"

namespace gdfuzz {

inline void NoExit(int) {}

// An error that nothing catches ends the game: here it only ends the run.
struct RunEnded {};
[[noreturn]] inline void EndRun(int) { throw RunEnded{}; }

inline void LoadArbitrary(const uint8_t* data, size_t size) {
    static std::string sink;
    sink.clear();
    VMOutput_SetCapture(nullptr, nullptr);
    Error_ResetState();
    g_ErrorState.headless = true;
    GameDataServices_Reset();
    g_GameDataServices.fatalExit = NoExit;
    g_VMOldExec = true;
    std::vector<uint8_t> bytes(data, data + size);
    GameData_UseImage(bytes.data(), bytes.size());
    g_VMExceptionHooks.endGame = EndRun;
    try {
        if (Game_LoadHeader() && LoadGameData(bytes.data(), bytes.size())) {
            Object_BuildEventLists();
            PrepareGame();
        }
    } catch (const RunEnded&) {
        Exception_Reset();
    }
    // Nothing may keep pointing into the bytes once they are gone.
    GameData_Reset();
    GameData_UseImage(nullptr, 0);
    g_VMOldExec = false;
}

}  // namespace gdfuzz
