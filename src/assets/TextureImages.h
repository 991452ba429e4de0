// Textures made from encoded images (PNG, JPEG, GIF, the compact format,
// raw pixels and DDS block data),
// recognised by their first bytes, and the loading of texture pages whose
// image is embedded in the game data.
#pragma once

#include <cstdint>

struct CTexture;

// A new texture of the image (its size in width and height): RGBA for the
// decoded kinds, the image's own format for raw pixels and DDS blocks;
// null, with a message, when the blob is no image this engine reads or it
// cannot be decoded. A scalable PNG is shrunk by the global texture scale;
// width and height are the image's own size even then.
CTexture* Texture_LoadFromMemory(const uint8_t* blob, int64_t size, int32_t* width, int32_t* height, bool scalable);
// A run-time page of a decoded image; -1 when it cannot be decoded.
int32_t TexturePage_CreateFromImage(const uint8_t* blob, int64_t size);
// Fills the texture page hooks with the decoders (the embedded pages of the
// game data load through them).
void TextureImages_Install();
