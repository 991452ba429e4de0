// The tilesets' place in the engine: the BGND chunk reader, the tile fields
// and drawing the layer code reads through its tileset table, and the four
// tileset query builtins.
#pragma once

#include <cstdint>

// The BGND reader and the layer code's tileset calls (every load).
void Tilesets_Install();
// tileset_get_texture, tileset_get_uvs, tileset_get_name, tileset_get_info.
void Tilesets_RegisterBuiltins();
// The BGND chunk reader of the module record.
bool Tilesets_ReadChunk(uint8_t* body, uint32_t length, uint8_t* imageStart);
