// Texture groups added while the game runs (texturegroup_add) from image
// files or buffers, with sprites described by a style struct or its JSON
// text, and their deletion (texturegroup_delete). Main thread.
#pragma once

#include <cstdint>

#include "core/RValue.h"
#include "gamedata/Textures.h"

class CScriptObject;

// Creates the sprites of a style and lists them in the group; false when
// the style has a key other than "sprites" (the last style error says which).
bool TextureGroup_ApplyStyle(int32_t group, const RValue* style);
// One sprite from its definition; -1 when the definition has no members.
int32_t Sprite_CreateFromDefinition(int32_t group, const char* name, CScriptObject* definition);
// Deletes an added group (load type 3) with its pages and sprites; false for
// any other group.
bool TextureGroup_Delete(int32_t group);

void TextureGroupAdd_RegisterBuiltins();
