// The code, variable, function and string chunks: the string table, the code
// table, variable and function reference patching inside the image (both
// bytecode layouts) and the upgrade of bytecode older than format 15.
#pragma once

#include <cstdint>
#include <vector>

#include "gamedata/GameDataImage.h"

struct CodeEntryInfo;

struct GameCodeState {
    // STRG: string i is texts[i] (inside the image).
    uint32_t stringCount = 0;
    uint64_t stringArray = 0;
    std::vector<const char*> strings;
    // CODE: entry i at the i-th offset of the array.
    uint32_t codeCount = 0;
    uint64_t codeArray = 0;
    bool hasBytecode = false;
    bool currentLayout = true;  // the entries' layout: format 15 and later
    uint64_t codeBodyStart = 0;  // the CODE chunk body, where reference places must lie
    uint64_t codeBodyEnd = 0;
    // VARI counts.
    uint32_t globalCount = 0;
    uint32_t instanceCount = 0;
    uint32_t localCount = 0;
};
extern GameCodeState g_GameCode;

// The image generation (g_GameImageGeneration) whose bytecode each in-place
// change has been made to: each happens once per image, however often the
// image is walked.
struct GameCodePatches {
    uint32_t variables = 0;
    uint32_t functions = 0;
    uint32_t upgrade = 0;
};
extern GameCodePatches g_GameCodePatches;

// Forgets the tables of an earlier image (a new image is being read).
void GameCode_Reset();

// Pre-pass readers.
bool STRG_Read(const GameChunk& chunk);
bool CODE_Read(const GameChunk& chunk);
bool VARI_Load(const GameChunk& chunk);
// Main-walk readers.
bool CODE_UpgradeOld(const GameChunk& chunk);
bool FUNC_Load(const GameChunk& chunk);

// One code entry of the table, checked against the image. False for an index
// outside the table.
struct GameCodeEntry {
    const char* name = nullptr;
    uint64_t bytecode = 0;  // image offset
    uint32_t length = 0;
    uint16_t locals = 0;
    uint16_t argWord = 0;
    uint32_t entryOffset = 0;
    uint32_t entryAt = 0;  // image offset of the entry record
};
// Also false when the entry no longer lies inside the image (reference
// patching can rewrite entry records).
bool GameCode_GetEntry(int32_t codeIndex, GameCodeEntry* out);

// The code table in the interpreter's form (entries valid while the image
// lives); fills `entries` and returns its size.
int32_t GameCode_BuildEntryInfos(std::vector<CodeEntryInfo>& entries);

// Converts one old instruction word to the current instruction set.
uint32_t GameCode_UpgradeWord(uint32_t word);
