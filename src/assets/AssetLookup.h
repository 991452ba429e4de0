// Assets by name and kind: the fourteen asset kinds, the search of every
// kind's table for a name, the name of an (index, kind) pair, the decoding
// of asset references, and asset_get_index, asset_get_type, asset_get_ids.
// The tables belong to their owners; tables of subsystems above this one
// answer through g_AssetTableHooks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RValue.h"

class CInstance;

enum AssetKind : int32_t {
    ASSETKIND_OBJECT = 0,
    ASSETKIND_SPRITE = 1,
    ASSETKIND_SOUND = 2,
    ASSETKIND_ROOM = 3,
    ASSETKIND_PATH = 4,
    ASSETKIND_SCRIPT = 5,
    ASSETKIND_FONT = 6,
    ASSETKIND_TIMELINE = 7,
    ASSETKIND_SHADER = 8,
    ASSETKIND_SEQUENCE = 9,
    ASSETKIND_ANIMCURVE = 10,
    ASSETKIND_PARTICLE_SYSTEM = 11,
    ASSETKIND_TILEMAP = 12,
    ASSETKIND_TILESET = 13,
};
constexpr int32_t ASSETKIND_COUNT = 14;

// Script ids start here; lower kind-5 indices name builtin functions.
constexpr int32_t SCRIPT_ID_BASE = 100000;

// One table of assets owned by a subsystem above this one.
struct AssetTable {
    // Index of the first asset with that name (the owner's own search
    // order), or -1. Default: -1.
    int32_t (*find)(const char* name);
    // Name of an existing asset, or null. Default: null.
    const char* (*name)(int32_t index);
    // Appends the indices of the existing assets, in listing order. Default:
    // nothing.
    void (*list)(std::vector<int32_t>& out);
};

// Filled by the owners of the tables by field name; each default answers
// "no such asset".
struct AssetTableHooks {
    AssetTable sound;
    AssetTable tileset;
    AssetTable path;
    AssetTable font;
    AssetTable timeline;
    AssetTable shader;
    AssetTable sequence;
    AssetTable animcurve;
    AssetTable particleSystem;
};
extern AssetTableHooks g_AssetTableHooks;
void AssetTableHooks_Reset();

// The index of the first asset named `name`, searching objects, sprites,
// sounds, tilesets, paths, fonts, timelines, scripts, builtin functions,
// rooms, shaders, sequences, animation curves and particle systems in that
// order; *kind is written only on success. -1 when nothing matches.
int32_t Asset_Find(const char* name, int32_t* kind);
// The stored name of an asset, or null when there is none (scripts without
// their "lkl_Script_" prefix; indices below 100000 of kind 5 name builtins).
const char* Asset_GetName(int32_t index, int32_t kind);
// The message name of a kind ("unknown" for 12 and out of range).
const char* AssetKind_GetName(int32_t kind);
// Index and kind of an asset reference; -1 (kind untouched) for any other value.
int32_t Asset_FromRef(const RValue* value, int32_t* kind);
// Indices of the existing assets of a kind, in listing order.
std::vector<int32_t> Asset_ListIds(int32_t kind);

// Installs the two asset hooks of the script layer (reference texts and
// existence, JSON, asset references by name).
void AssetLookup_InstallHooks();

void F_AssetGetIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetGetType(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_AssetGetIds(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Makes *out a new array holding the values (copies).
void Array_SetFromValues(RValue* out, const std::vector<RValue>& values);
