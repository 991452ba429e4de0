// Typed reference values: the tags of every reference type, their families
// and names, and the liveness of what a reference names.
#pragma once

#include <cstdint>

#include "core/RValue.h"

constexpr uint32_t REFTAG_INSTANCE = 0x04000001;
constexpr uint32_t REFTAG_DS_LIST = 0x02000001;
constexpr uint32_t REFTAG_DS_MAP = 0x02000002;
constexpr uint32_t REFTAG_DS_GRID = 0x02000004;
constexpr uint32_t REFTAG_DS_QUEUE = 0x02000008;
constexpr uint32_t REFTAG_DS_STACK = 0x02000010;
constexpr uint32_t REFTAG_DS_PRIORITY = 0x02000020;
constexpr uint32_t REFTAG_OBJECT = 0x01000000;
constexpr uint32_t REFTAG_SPRITE = 0x01000001;
constexpr uint32_t REFTAG_SOUND = 0x01000002;
constexpr uint32_t REFTAG_ROOM = 0x01000003;
constexpr uint32_t REFTAG_PATH = 0x01000004;
constexpr uint32_t REFTAG_SCRIPT = 0x01000005;
constexpr uint32_t REFTAG_FONT = 0x01000006;
constexpr uint32_t REFTAG_TIMELINE = 0x01000007;
constexpr uint32_t REFTAG_SHADER = 0x01000008;
constexpr uint32_t REFTAG_SEQUENCE = 0x01000009;
constexpr uint32_t REFTAG_ANIMCURVE = 0x0100000A;
constexpr uint32_t REFTAG_PARTICLE_SYSTEM_RESOURCE = 0x0100000B;
constexpr uint32_t REFTAG_DBGREF = 0x04000002;
constexpr uint32_t REFTAG_PARTICLE_SYSTEM_INSTANCE = 0x04000004;
constexpr uint32_t REFTAG_PARTICLE_EMITTER = 0x04000008;
constexpr uint32_t REFTAG_PARTICLE_TYPE = 0x04000010;
constexpr uint32_t REFTAG_BUFFER = 0x08000001;
constexpr uint32_t REFTAG_VERTEX_BUFFER = 0x08000002;
constexpr uint32_t REFTAG_VERTEX_FORMAT = 0x08000003;
constexpr uint32_t REFTAG_SURFACE = 0x08000004;
constexpr uint32_t REFTAG_TIME_SOURCE = 0x08000005;
constexpr uint32_t REFTAG_LAYER = 0x08000006;
constexpr uint32_t REFTAG_FLEXPANEL = 0x08000007;
constexpr uint32_t REFTAG_TILEMAP = 0x0100000C;
constexpr uint32_t REFTAG_TILESET = 0x0100000D;

// Family (top byte) of a tag.
constexpr uint32_t REFFAMILY_ASSET = 0x01;
constexpr uint32_t REFFAMILY_DS = 0x02;
constexpr uint32_t REFFAMILY_RUNTIME = 0x04;
constexpr uint32_t REFFAMILY_RESOURCE = 0x08;

// Index of a reference to no instance.
constexpr int32_t REF_INDEX_NO_INSTANCE = -4;

struct RefTypeRow {
    const char* name;
    uint32_t tag;
};
constexpr int REF_TYPE_COUNT = 32;
extern const RefTypeRow g_RefTypes[REF_TYPE_COUNT];

inline uint32_t Ref_Tag(const RValue* v) { return static_cast<uint32_t>(v->bits >> 32); }
inline int32_t Ref_Index(const RValue* v) { return static_cast<int32_t>(static_cast<uint32_t>(v->bits)); }

// Name of the first row with the tag, else "unknown".
const char* RefType_GetName(uint32_t tag);
// Tag of the row with exactly that name, else -1.
int64_t RefType_FromName(const char* name);
// Makes *out a reference to the named asset (the number -1 when unknown).
bool Asset_MakeRef(const char* assetName, RValue* out);
// Liveness of the object a reference names. A negative index is never alive,
// except the no-instance reference.
bool Ref_Exists(uint32_t tag, int32_t index);
// Accepts numbers, int32, int64, bool, method objects and script references;
// raises "%s :: invalid script reference" for anything else.
bool Script_CheckReference(const RValue* value, const char* builtinName);
