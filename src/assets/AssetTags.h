// Asset tags: the TAGS chunk, the tag maps and the eight tag builtins.
// Tags live only in memory; every tag is held as a pointer to its canonical
// text in the tag name map and compared by identity.
#pragma once

#include <cstdint>

#include "core/RValue.h"

class CInstance;

// The asset key of a tag entry: kind in bits 24..31, the low 24 bits of the
// index below.
inline uint32_t AssetKey_Make(int32_t index, int32_t kind) {
    return (static_cast<uint32_t>(kind) << 24) | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

// Reads the TAGS chunk (the registry's reader type); new maps on every
// call. False on an unknown version (both maps then exist, empty) or a
// chunk that runs past its end.
bool TAGS_Read(uint8_t* body, uint32_t length, uint8_t* imageStart);
// Empty maps: a game without a TAGS chunk still has them (the loader's reset).
void Tags_Reset();

// Adds the texts as tags of an asset (new tag names are created); true when
// the asset gained at least one tag.
bool Asset_AddTags(int32_t index, int32_t kind, const char* const* texts, int32_t count);

void F_TagGetAssetIds(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TagGetAssets(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetGetTags(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetAddTags(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetRemoveTags(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetHasTags(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetHasAnyTag(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetClearTags(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
