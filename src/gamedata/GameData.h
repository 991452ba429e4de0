// Finding and reading the game data file, the header pre-pass, the main walk
// over every chunk with its reset step, and the preparation of the game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamedata/GameDataImage.h"
#include "gamedata/GameHeader.h"

class CScriptObject;

// Reads options.ini and the debug-symbol file beside the game file at `path`
// and the game file into the image. False when no image could be read (after
// the message box, when the exit service returns); an empty path ends the
// run through the exit service.
bool VorrelLoadGame(const std::string& path);
// Makes a block the game data image (tests and callers that read the file
// themselves). The loader does not own it.
void GameData_UseImage(uint8_t* image, uint64_t size);
// Frees the image and the debug-symbol block read by VorrelLoadGame.
void GameData_FreeImage();
// Game unload (a game change or shutdown), once the runtime let go of its
// instances: the engine forgets every object of the game it names outside
// script objects (the global struct, the struct prototypes, statics, the
// exception handler, cached methods), and the collector's roots of the game
// are released, so that the next full collection frees them all.
void GameData_ReleaseObjects();
// Game unload, after the image went: the loader's own tables of the game
// (scripts, languages, objects and their events, texture groups, feature
// names, embedded images) are freed, so that nothing of the load is carried
// over to the next one. The reset step frees them too.
void GameData_FreeTables();

// The header pre-pass. False when the file was refused (size check or a
// malformed pre-pass chunk); the main walk then fails too.
bool Game_LoadHeader();
// The reset step and the main walk. False when the image is missing, the size
// check failed, a chunk tag is unknown or a chunk was refused.
bool LoadGameData(uint8_t* image, uint64_t size);
// The chunk table: the walk that reads each chunk the loader knows and how.
// A new chunk is a row of it (GameData.cpp), a reader (the loader's own, or
// a module record's `chunkReaders` entry) and the builder's writer.
enum class ChunkWalk : uint8_t {
    PrePass,  // Game_LoadHeader, before the builtins and the records' load levels
    Main,     // LoadGameData
};
enum class ChunkPolicy : uint8_t {
    Loader,           // the loader's own reader (`read`)
    Ignore,           // nothing to read in this walk
    Registry,         // the reader a record installed; skipped without one
    RegistryList,     // as Registry; a skipped chunk still has its offset list checked
    RegistryOrCheck,  // the installed reader; without one the loader's check (`read`), then the skip
};
struct ChunkRoute {
    char tag[5];
    ChunkWalk walk;
    ChunkPolicy policy;
    bool (*read)(const GameChunk& chunk) = nullptr;  // false stops the walk
    bool audio = false;                              // passed over by a run without audio
};
// The row of a tag for a walk; null when the walk has none (the main walk
// then fails the load).
const ChunkRoute* GameData_FindChunkRoute(uint32_t tag, ChunkWalk walk);
// Whether a walk reads the tag through the reader registry (a record's reader).
bool GameData_ChunkTakesReader(uint32_t tag);

// The preparation steps; false when scripts fail to prepare.
bool PrepareGame();

// What the loader asks of the sequence code, filled by it on every load
// (null: no sequences in this build): the sequence embedded in a sprite
// record at an image offset (false refuses the load, the refusal recorded;
// the sequence comes back pinned, with the origin the sprite takes).
struct GameDataSequenceHooks {
    bool (*readSpriteSequence)(uint64_t offset, CScriptObject** sequence, int32_t* xorigin, int32_t* yorigin);
};
extern GameDataSequenceHooks g_GameDataSequenceHooks;

// The reset step alone (LoadGameData runs it first).
void GameData_Reset();
// Another subsystem's part of the reset step, run in the order added.
void GameData_AddResetHook(void (*hook)());
// Another subsystem's part of freeing the image (tables that point into it).
void GameData_AddFreeHook(void (*hook)());

// options.ini as read by VorrelLoadGame (null when there was none).
const OptionsIniFile* GameData_OptionsIni();

// The global-variable object made by the reset step.
CScriptObject* GameData_GlobalObject();

// Texts of the FEAT chunk and the EMBI table.
struct EmbeddedImage {
    const char* name;
    const uint8_t* data;
};
const std::vector<const char*>& GameData_FeatureNames();
const std::vector<EmbeddedImage>& GameData_EmbeddedImages();
// The first embedded image whose name contains "fallbacktexture", or null.
const EmbeddedImage* GameData_FallbackTexture();

// The debug-symbol file's pieces (offsets into its block).
struct DebugSymbols {
    std::vector<uint8_t> block;
    bool valid = false;
    int64_t dbgi = -1;  // body offsets, -1 when absent
    int64_t scpt = -1;
    int64_t inst = -1;
};
const DebugSymbols& GameData_DebugSymbols();
// Reads a debug-symbol block: the pieces are kept only when the container's
// form size is right and every piece lies inside the block.
bool DebugSymbols_Read(std::vector<uint8_t> block);
