/*
 * Resolves names, (index, kind) pairs and asset references over tables with different owners.
 * Objects, sprites, rooms, scripts and builtin functions are read directly, while the remaining
 * kinds go through g_AssetTableHooks, whose defaults find nothing. The script layer reaches
 * Asset_Find and Asset_GetName through the two hooks set by AssetLookup_InstallHooks. That call
 * also plugs in the timeline table, so it has to come after an AssetTableHooks_Reset if timelines
 * are to be found. The builtins at the end unpack their arguments and build on the same functions.
 */
#include "assets/AssetLookup.h"

#include <cstring>

#include "assets/Sprite.h"
#include "gamedata/Objects.h"
#include "gamedata/Scripts.h"
#include "runtime/Room.h"
#include "runtime/Timelines.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

constexpr const char* kScriptPrefix = "lkl_Script_";
constexpr const char* kInternalObjectPrefix = "__ZBInternalObject__";

int32_t FindNone(const char*) { return -1; }
const char* NameNone(int32_t) { return nullptr; }
void ListNone(std::vector<int32_t>&) {}
constexpr AssetTable kNoTable = {.find = FindNone, .name = NameNone, .list = ListNone};
constexpr AssetTableHooks kDefaults = {
    .sound = kNoTable,
    .tileset = kNoTable,
    .path = kNoTable,
    .font = kNoTable,
    .timeline = kNoTable,
    .shader = kNoTable,
    .sequence = kNoTable,
    .animcurve = kNoTable,
    .particleSystem = kNoTable,
};

int32_t FindIn(const AssetTable& t, const char* name) { return t.find ? t.find(name) : -1; }

// One step of the search chain: a negative index leaves *kind and *out alone, so Asset_Find can go
// on to the next table with nothing half written.
bool Matched(int32_t index, int32_t found, int32_t* kind, int32_t* out) {
    if (index < 0) return false;
    *kind = found;
    *out = index;
    return true;
}

bool IsAssetRef(const RValue* v) { return RValue_GetKind(v) == VALUE_REF && (Ref_Tag(v) >> 24) == REFFAMILY_ASSET; }

// Null for kinds without a hooked table: objects, sprites, rooms and scripts are handled by the
// callers themselves, and tile maps have no table at all.
const AssetTable* TableOf(int32_t kind) {
    switch (kind) {
    case ASSETKIND_SOUND: return &g_AssetTableHooks.sound;
    case ASSETKIND_PATH: return &g_AssetTableHooks.path;
    case ASSETKIND_FONT: return &g_AssetTableHooks.font;
    case ASSETKIND_TIMELINE: return &g_AssetTableHooks.timeline;
    case ASSETKIND_SHADER: return &g_AssetTableHooks.shader;
    case ASSETKIND_SEQUENCE: return &g_AssetTableHooks.sequence;
    case ASSETKIND_ANIMCURVE: return &g_AssetTableHooks.animcurve;
    case ASSETKIND_PARTICLE_SYSTEM: return &g_AssetTableHooks.particleSystem;
    case ASSETKIND_TILESET: return &g_AssetTableHooks.tileset;
    default: return nullptr;
    }
}

// The first object type with that name in the table's order, or null.
const CObject* FirstObjectNamed(const char* name) {
    if (!g_ObjectTable) return nullptr;
    for (int32_t b = 0; b <= g_ObjectTable->mask; ++b)
        for (const ObjectTableNode* n = g_ObjectTable->buckets[b].first; n; n = n->next)
            if (n->object && n->object->name && std::strcmp(n->object->name, name) == 0) return n->object;
    return nullptr;
}

// Unlike Asset_Find, which leaves *kind alone on a miss, this writes both outputs each time: a
// miss gives index -1 and kind -1.
bool HookFind(const char* name, int32_t* index, int32_t* kind) {
    int32_t k = -1;
    *index = Asset_Find(name, &k);
    *kind = k;
    return *index >= 0;
}

const char* HookName(int32_t index, int32_t kind) { return Asset_GetName(index, kind); }

// Timelines: the table below the lookup, searched by its name list.
int32_t TimelineFind(const char* name) {
    for (size_t i = 0; i < g_Timelines.names.size(); ++i) {
        // The name list and the timeline table can differ in length and slots can be empty, so a
        // name counts only when a timeline stands at its index.
        if (static_cast<int32_t>(i) >= g_Timelines.Count() || !g_Timelines.At(int32_t(i))) continue;
        const char* n = g_Timelines.names[i];
        if (n && std::strcmp(n, name) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}
const char* TimelineName(int32_t i) {
    return g_Timelines.At(i) && size_t(i) < g_Timelines.names.size() ? g_Timelines.names[size_t(i)] : nullptr;
}
void TimelineList(std::vector<int32_t>& out) {
    for (int32_t i = 0; i < g_Timelines.Count(); ++i)
        if (g_Timelines.At(i)) out.push_back(i);
}

}  // namespace

AssetTableHooks g_AssetTableHooks = kDefaults;

// This also drops the timeline functions, so timelines stay unfindable until
// AssetLookup_InstallHooks runs again or an owner fills the table.
void AssetTableHooks_Reset() { g_AssetTableHooks = kDefaults; }

int32_t Asset_Find(const char* name, int32_t* kind) {
    if (!name) return -1;
    int32_t out = -1;
    // Objects, in the table's order; a match with a negative stored index
    // ends the object search.
    if (const CObject* o = FirstObjectNamed(name); o && Matched(o->index, ASSETKIND_OBJECT, kind, &out)) return out;
    if (Matched(Sprite_Find(name), ASSETKIND_SPRITE, kind, &out)) return out;
    if (Matched(FindIn(g_AssetTableHooks.sound, name), ASSETKIND_SOUND, kind, &out)) return out;
    if (Matched(FindIn(g_AssetTableHooks.tileset, name), ASSETKIND_TILESET, kind, &out)) return out;
    if (Matched(FindIn(g_AssetTableHooks.path, name), ASSETKIND_PATH, kind, &out)) return out;
    if (Matched(FindIn(g_AssetTableHooks.font, name), ASSETKIND_FONT, kind, &out)) return out;
    if (Matched(FindIn(g_AssetTableHooks.timeline, name), ASSETKIND_TIMELINE, kind, &out)) return out;
    if (Matched(Script_FindPrefixed(name), ASSETKIND_SCRIPT, kind, &out)) return out;
    // Builtins share the script kind and are told from scripts by an index below SCRIPT_ID_BASE.
    // Names starting with @@ are kept out of this one search and can still match the other tables.
    if (std::strncmp(name, "@@", 2) != 0) {
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
            const char* n = g_BuiltinFunctions[i].name;
            if (n && std::strcmp(n, name) == 0) {
                *kind = ASSETKIND_SCRIPT;
                return i;
            }
        }
    }
    for (int32_t i = 0; i < g_RoomResources.Count(); ++i) {
        const CRoom* r = g_RoomResources.At(i);
        if (r && r->name && std::strcmp(r->name, name) == 0) {
            *kind = ASSETKIND_ROOM;
            return i;
        }
    }
    if (Matched(FindIn(g_AssetTableHooks.shader, name), ASSETKIND_SHADER, kind, &out)) return out;
    if (Matched(FindIn(g_AssetTableHooks.sequence, name), ASSETKIND_SEQUENCE, kind, &out)) return out;
    if (Matched(FindIn(g_AssetTableHooks.animcurve, name), ASSETKIND_ANIMCURVE, kind, &out)) return out;
    if (Matched(FindIn(g_AssetTableHooks.particleSystem, name), ASSETKIND_PARTICLE_SYSTEM, kind, &out)) return out;
    return -1;
}

const char* Asset_GetName(int32_t index, int32_t kind) {
    if (index < 0) return nullptr;
    switch (kind) {
    case ASSETKIND_OBJECT: {
        const CObject* o = Object_Find(index);
        // An object without a name gives an empty text, while null is kept for an object that does
        // not exist.
        return o ? (o->name ? o->name : "") : nullptr;
    }
    case ASSETKIND_SPRITE: return Sprite_Get(index) ? Sprite_GetName(index) : nullptr;
    case ASSETKIND_ROOM: return Room_Exists(index) ? Room_GetName(index) : nullptr;
    case ASSETKIND_SCRIPT:
        if (index >= SCRIPT_ID_BASE) return Script_Exists(index) ? Script_GetName(index) : nullptr;
        return index < g_BuiltinFunctionCount ? g_BuiltinFunctions[index].name : nullptr;
    default: {
        const AssetTable* t = TableOf(kind);
        return t && t->name ? t->name(index) : nullptr;
    }
    }
}

const char* AssetKind_GetName(int32_t kind) {
    // Indexed by AssetKind, so the order has to follow the enum; slot 12, the tile map, reads
    // unknown and slot 13 is the tile set.
    static const char* const kNames[ASSETKIND_COUNT] = {
        "object",   "sprite",          "sound",           "room",    "path",    "script", "font", "timeline", "shader",
        "sequence", "animation curve", "particle system", "unknown", "tile set"};
    return kind >= 0 && kind < ASSETKIND_COUNT ? kNames[kind] : "unknown";
}

int32_t Asset_FromRef(const RValue* value, int32_t* kind) {
    if (RValue_GetKind(value) != VALUE_REF) return -1;
    const uint32_t tag = Ref_Tag(value);
    // Asset tags form one run from object to tile set, and the low byte is the kind: REFTAG_OBJECT
    // | 4 yields kind 4, a path.
    if (tag < REFTAG_OBJECT || tag > REFTAG_TILESET) return -1;
    *kind = static_cast<int32_t>(tag & 0xFF);
    return Ref_Index(value);
}

std::vector<int32_t> Asset_ListIds(int32_t kind) {
    std::vector<int32_t> ids;
    switch (kind) {
    case ASSETKIND_OBJECT:
        // Objects whose name starts with the internal prefix are left out of the listing, and so
        // are unnamed ones; Asset_Find still finds the former by name.
        ObjectTable_ForEach([&](CObject* o) {
            if (o->name && std::strncmp(o->name, kInternalObjectPrefix, std::strlen(kInternalObjectPrefix)) != 0)
                ids.push_back(o->index);
        });
        break;
    case ASSETKIND_SPRITE:
        for (int32_t i = 0; i < Sprite_Count(); ++i)
            if (Sprite_Get(i)) ids.push_back(i);
        break;
    case ASSETKIND_ROOM:
        for (int32_t i = 0; i < g_RoomResources.Count(); ++i)
            if (g_RoomResources.At(i)) ids.push_back(i);
        break;
    case ASSETKIND_SCRIPT:
        // Only scripts are listed, not builtins: with three scripts the ids are 100000, 100001 and
        // 100002.
        for (int32_t i = 0; i < Script_Count(); ++i) ids.push_back(SCRIPT_ID_BASE + i);
        break;
    default:
        if (const AssetTable* t = TableOf(kind); t && t->list) t->list(ids);
        break;
    }
    return ids;
}

void AssetLookup_InstallHooks() {
    // A timeline table set earlier by another owner is kept; only the default is replaced.
    if (g_AssetTableHooks.timeline.find == FindNone)
        g_AssetTableHooks.timeline = {TimelineFind, TimelineName, TimelineList};
    g_VMGameDataHooks.assetFind = HookFind;
    g_VMGameDataHooks.assetGetName = HookName;
}

// The result is undefined until the array is ready, so a failed creation or reservation leaves
// undefined rather than a partly built array. The values stay the caller's to free.
void Array_SetFromValues(RValue* out, const std::vector<RValue>& values) {
    *out = RValue_MakeUndefined();
    ValueArray* a = ValueArray_Create();
    if (!a) return;
    if (!values.empty() && !ValueArray_Reserve(a, static_cast<int64_t>(values.size()))) return;
    out->arr = a;
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    for (size_t i = 0; i < values.size(); ++i) ValueArray_SetElement(out, &values[i], nullptr, static_cast<int32_t>(i));
}

// ---- builtins ------------------------------------------------------------------------------

void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(-1.0);
    if (RValue_GetKind(&args[0]) == VALUE_REF) {
        if (IsAssetRef(&args[0])) result = RValue_MakeReal(Ref_Index(&args[0]));
        return;
    }
    Asset_MakeRef(ZBGetString(args, 0), &result);
}

void F_AssetGetType(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(-1.0);
    if (RValue_GetKind(&args[0]) == VALUE_REF) {
        // The kind is already in the low byte of the tag, so a reference is answered without
        // checking that the asset exists.
        if (IsAssetRef(&args[0])) result = RValue_MakeReal(Ref_Tag(&args[0]) & 0xFF);
        return;
    }
    int32_t kind = -1;
    if (Asset_Find(ZBGetString(args, 0), &kind) >= 0) result = RValue_MakeReal(kind);
}

void F_AssetGetIds(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t kind = ZBGetInt32(args, 0);
    std::vector<RValue> refs;
    // Tile maps lie inside the range of kinds but have no table; they, like numbers out of range,
    // give an empty array.
    if (kind >= 0 && kind < ASSETKIND_COUNT && kind != ASSETKIND_TILEMAP)
        for (int32_t id : Asset_ListIds(kind)) refs.push_back(RValue_MakeRef(REFTAG_OBJECT | uint32_t(kind), id));
    Array_SetFromValues(&result, refs);
}
