// One loader run over arbitrary bytes: the header pre-pass, the main walk,
// the event lists and the preparation, with services that never end the
// process. Shared by the fuzz target and the mutation test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gamedata/GameData.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "vm/Error.h"
#include "vm/VMOutput.h"

namespace gdfuzz {

inline void NoExit(int) {}

inline void LoadArbitrary(const uint8_t* data, size_t size) {
    static std::string sink;
    sink.clear();
    VMOutput_SetCapture(nullptr, nullptr);
    Error_ResetState();
    g_ErrorState.headless = true;
    g_GameDataServices.fatalExit = NoExit;
    std::vector<uint8_t> bytes(data, data + size);
    GameData_UseImage(bytes.data(), bytes.size());
    if (Game_LoadHeader() && LoadGameData(bytes.data(), bytes.size())) {
        Object_BuildEventLists();
        PrepareGame();
    }
    // Nothing may keep pointing into the bytes once they are gone.
    GameData_Reset();
    GameData_UseImage(nullptr, 0);
}

}  // namespace gdfuzz
