// Argument readers of the builtins, the conversions for native callers, the
// names of value kinds, typed reference values, the text-to-number parsers
// and the per-frame scratch arena.
#pragma once

#include <cstdint>
#include <string>

#include "core/RValue.h"

class CInstance;
class CScriptObject;

// ---- reference types ----------------------------------------------------------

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

// ---- argument readers ---------------------------------------------------------

double ZBGetReal(const RValue* args, int index);
float ZBGetFloat(const RValue* args, int index);
int32_t ZBGetInt32(const RValue* args, int index);
uint32_t ZBGetUint32(const RValue* args, int index);
int64_t ZBGetInt64(const RValue* args, int index);
intptr_t ZBGetPtrOrInt(const RValue* args, int index);
void* ZBGetPointer(const RValue* args, int index);
bool ZBGetBool(const RValue* args, int index);
// Text of a string, or the text form of other values (frame arena); "" on
// error.
const char* ZBGetString(const RValue* args, int index);
ValueArray* ZBGetArray(const RValue* args, int index, bool refuseImmutable);
CScriptObject* ZBGetStruct(const RValue* args, int index);
int32_t ZBGetRef(const RValue* args, int index, uint32_t expectedTag, bool quiet);
// ZBGetRef, then a range check against count and, with a slot table, an
// empty-slot check. -1 when the reference is bad.
int32_t ZBGetRefInRange(const RValue* args, int index, uint32_t expectedTag, int32_t count,
                        void* const* slotTable, bool skipCheck, bool quiet);
// A method value, or a new method value wrapping a function index (frame
// arena); null on error.
RValue* ZBGetCallable(const RValue* args, int index, CInstance* self, CInstance* other);

// ---- conversions for native callers ------------------------------------------

double RValue_ToReal(const RValue* v);
int64_t RValue_ToInt64(const RValue* v);
int32_t RValue_ToInt32(const RValue* v);
bool RValue_ToBool(const RValue* v);
intptr_t RValue_ToPtr(const RValue* v);

uint64_t RValue_Hash(const RValue* v);
uint32_t RValue_Hash32(const RValue* v);

// ---- text to number ----------------------------------------------------------

// Game option: trailing characters make String_ToReal and String_ToInt64 fail.
extern bool g_StrictNumberParsing;

bool String_ToReal(const char* text, double* out);
bool String_ToInt64(const char* text, int64_t* out);
bool String_ToInt32(const char* text, int32_t* out);
bool String_ToBool(const char* text, bool* out);
bool String_ToBoolReport(const char* text, bool report, bool* failed);

// ---- text form of values -----------------------------------------------------

// Appends the text form of a value.
void RValue_FormatText(std::string& out, const RValue* value);

// ---- frame arena --------------------------------------------------------------

void FrameArena_Lock();
void FrameArena_Unlock();
// n bytes valid until the end of the frame (16-byte aligned).
void* FrameArena_Alloc(uint64_t n);
// Gives the most recent allocation back at once.
void FrameArena_GiveBackLast();
// End of frame: frees the overflow blocks and resizes the base block.
void FrameArena_EndFrame();
// Bytes of the base block (tests).
uint64_t FrameArena_BaseSize();

// ---- memory services of the extension interface -----------------------------

void* Mem_AllocReport(uint64_t n);
void* Mem_Realloc(void* block, uint64_t n);
void Mem_Free(void* block);
