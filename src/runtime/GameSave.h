// Game save and load: the save stream (game-wide state, global variables,
// cameras, room states with views, layers and instances, virtual keys)
// written into a CBuffer, and the queued load that the next frame performs.
// A load parses the whole stream into temporaries first, with every count,
// id and length checked against the bytes that remain; only a fully valid
// save replaces the game state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BufferValueStream;

constexpr int32_t GAME_SAVE_VERSION = 854;

// One layer of a saved room, as its record holds it.
struct SavedBackground {
    int32_t visible, flagByte, sprite, tileX, tileY;
    float xscale, yscale;
    int32_t stretch, blend;
    float alpha, imageIndex, imageSpeed;
    int32_t speedType;
};
struct SavedTilemap {
    int32_t tileSet;
    std::string name;
    float x, y;
    int32_t width, height;
    float animationTime;
    std::vector<uint32_t> tiles;
    uint32_t mask;
};
struct SavedSpriteElement {
    int32_t sprite;
    float imageSpeed;
    int32_t speedType;
    float xscale, yscale, angle;
    uint32_t blend;
    float alpha, x, y;
};
struct SavedTile {
    int32_t visible, sprite;
    float x, y;
    int32_t width, height;
    float xscale, yscale, angle;
    uint32_t blend;
    float alpha;
    int32_t xo, yo;
};
struct SavedLayer {
    int32_t id = -1;
    std::string name;
    int32_t depth = 0;
    float xoffset = 0, yoffset = 0, hspeed = 0, vspeed = 0;
    int32_t visible = 1, dynamic = 0;
    int32_t beginScript = -1, endScript = -1, effect = -1, shader = -1;
    std::vector<SavedBackground> backgrounds;
    std::vector<SavedTilemap> tilemaps;
    std::vector<SavedSpriteElement> sprites;
    std::vector<SavedTile> tiles;
};

// Writes the save stream at the buffer's cursor; false for a slot that holds
// no buffer.
bool Game_SaveToBuffer(int32_t bufferSlot);
// Reads a save file into a new buffer slot and queues it.
bool Game_LoadFromFile(const char* name);
// Queues the buffer of a slot for loading at the next frame (by index: a
// buffer deleted meanwhile is found missing when the load runs).
bool Game_QueueLoadFromBuffer(int32_t bufferSlot);
// Performs the queued load (start of the frame); false when nothing was
// queued or the save was refused.
bool Game_ProcessQueuedLoad();
// Forgets the queue (tests, game end).
void Game_ResetLoadQueue();

// Parses a whole save stream without changing anything; false when it is
// not valid (tests and the load itself).
bool Game_ValidateSave(BufferValueStream& stream);

// Defaults of the save seams: an empty slot list, skipping camera records,
// an empty virtual-key list.
void GameSave_WriteNoSlots(BufferValueStream& stream);
bool GameSave_SkipCameras(BufferValueStream& stream, void** parsed);
bool GameSave_ReadNoVirtualKeys(BufferValueStream& stream, void** parsed);

// game_save, game_load, game_save_buffer, game_load_buffer.
void GameSave_RegisterBuiltins();
