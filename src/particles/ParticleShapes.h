// Built-in particle shapes and their binding to the game's own images.
#pragma once

#include <cstdint>
#include <vector>

#include "particles/Particles.h"

struct CTexture;
struct TexturePageEntry;

// An entry of the game's embedded image table: its name and page entry.
struct ParticleShapeEntry {
    const char* name = nullptr;
    TexturePageEntry* entry = nullptr;
};

// The name an embedded image must contain to stand for a shape.
const char* ParticleShape_Name(int32_t shape);
// The built-in "RAW " image of a shape (64 x 64, white, alpha shape).
std::vector<uint8_t> ParticleShape_Image(int32_t shape);
// Makes the fourteen textures once a device exists (a second call does nothing).
void ParticleShapes_LoadTextures();
void ParticleShapes_ForgetTextures();
// The built-in texture of a shape; null outside 0..13 or without a device.
CTexture* ParticleShape_Texture(int32_t shape);
// Replaces the embedded image table and binds the shapes to it.
void ParticleShapes_SetEntries(std::vector<ParticleShapeEntry> entries);
// Binds each shape to the first entry whose name contains the shape's name.
void ParticleShapes_Init();
// The entry bound to a shape, or null.
TexturePageEntry* ParticleShape_BoundEntry(int32_t shape);
