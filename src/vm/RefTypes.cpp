/*
 * Translates between reference tags and their type names, builds references to named assets, and
 * tests whether a reference's target exists. A tag carries a family number in its top 8 bits and a
 * kind in its low 24 bits, and the existence test picks its lookup by family first, then by whole
 * tag. One table serves both name lookups, while live state is reached through the VM hook tables,
 * so those must be filled in before assets are looked up or existence is tested.
 */
#include <cstring>

#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"

const RefTypeRow g_RefTypes[REF_TYPE_COUNT] = {
    {"instance", REFTAG_INSTANCE},
    {"ds_list", REFTAG_DS_LIST},
    {"ds_map", REFTAG_DS_MAP},
    {"ds_grid", REFTAG_DS_GRID},
    {"ds_queue", REFTAG_DS_QUEUE},
    {"ds_stack", REFTAG_DS_STACK},
    {"ds_priority", REFTAG_DS_PRIORITY},
    {"object", REFTAG_OBJECT},
    {"sprite", REFTAG_SPRITE},
    {"sound", REFTAG_SOUND},
    {"room", REFTAG_ROOM},
    {"path", REFTAG_PATH},
    {"script", REFTAG_SCRIPT},
    {"font", REFTAG_FONT},
    {"timeline", REFTAG_TIMELINE},
    {"shader", REFTAG_SHADER},
    {"sequence", REFTAG_SEQUENCE},
    {"animcurve", REFTAG_ANIMCURVE},
    {"particle_system_resource", REFTAG_PARTICLE_SYSTEM_RESOURCE},
    {"dbgref", REFTAG_DBGREF},
    {"particle_system_instance", REFTAG_PARTICLE_SYSTEM_INSTANCE},
    {"particle_emitter", REFTAG_PARTICLE_EMITTER},
    {"particle_type", REFTAG_PARTICLE_TYPE},
    {"buffer", REFTAG_BUFFER},
    {"vertex_buffer", REFTAG_VERTEX_BUFFER},
    {"vertex_format", REFTAG_VERTEX_FORMAT},
    {"surface", REFTAG_SURFACE},
    {"time_source", REFTAG_TIME_SOURCE},
    {"layer", REFTAG_LAYER},
    {"flexpanel", REFTAG_FLEXPANEL},
    {"tilemap", REFTAG_TILEMAP},
    {"tileset", REFTAG_TILESET},
};

const char* RefType_GetName(uint32_t tag) {
    for (const RefTypeRow& row : g_RefTypes) {
        if (row.tag == tag) return row.name;
    }
    return "unknown";
}

// The match is exact and case-sensitive; -1 stands for a null or unlisted name, which is why the
// result is wider than the 32-bit tag.
int64_t RefType_FromName(const char* name) {
    if (!name) return -1;
    for (const RefTypeRow& row : g_RefTypes) {
        if (std::strcmp(row.name, name) == 0) return row.tag;
    }
    return -1;
}

bool Asset_MakeRef(const char* assetName, RValue* out) {
    *out = RValue_MakeReal(-1.0);
    int32_t index = -1;
    int32_t kind = -1;
    // A kind above 24 bits would spill into the family byte once it is ORed into the tag. On
    // failure the caller is left with the real -1 stored above.
    if (!assetName || !g_VMGameDataHooks.assetFind(assetName, &index, &kind) || kind < 0 || kind > 0xFFFFFF) return false;
    *out = RValue_MakeRef(REFTAG_OBJECT | static_cast<uint32_t>(kind), index);
    return true;
}

namespace {
// Container type number of ds_exists for a data-structure tag.
int32_t DsTypeOf(uint32_t tag) {
    switch (tag) {
    case REFTAG_DS_MAP: return 1;
    case REFTAG_DS_LIST: return 2;
    case REFTAG_DS_STACK: return 3;
    case REFTAG_DS_QUEUE: return 4;
    case REFTAG_DS_GRID: return 5;
    case REFTAG_DS_PRIORITY: return 6;
    default: return 0;
    }
}
}  // namespace

// An index of 0 or more is needed except for instances, the three tags answered early, and
// families outside the four listed, which count as existing whatever their index.
bool Ref_Exists(uint32_t tag, int32_t index) {
    const uint32_t family = tag >> 24;
    if (tag == REFTAG_INSTANCE) {
        if (index == REF_INDEX_NO_INSTANCE) return true;
        // Instance ids start at INSTANCE_ID_BASE, so a smaller number fails even if it is a valid
        // object index.
        return index >= INSTANCE_ID_BASE && index <= g_VMInstanceHooks.highestInstanceId();
    }
    if (family != REFFAMILY_ASSET && family != REFFAMILY_DS && family != REFFAMILY_RUNTIME &&
        family != REFFAMILY_RESOURCE) {
        return true;
    }
    // These tags must be answered before the negative-index test, or a layer reference with index
    // -1 would be reported as missing.
    switch (tag) {
    case REFTAG_PARTICLE_EMITTER:
    case REFTAG_LAYER:
    case REFTAG_FLEXPANEL: return true;
    default: break;
    }
    if (index < 0) return false;
    if (family == REFFAMILY_ASSET) return g_VMGameDataHooks.assetGetName(index, static_cast<int32_t>(tag & 0xFFFFFF)) != nullptr;
    if (family == REFFAMILY_DS) return g_VMResourceHooks.dsExists(index, DsTypeOf(tag));
    switch (tag) {
    case REFTAG_DBGREF:
    case REFTAG_PARTICLE_SYSTEM_INSTANCE:
    case REFTAG_PARTICLE_TYPE:
    case REFTAG_BUFFER:
    case REFTAG_VERTEX_BUFFER:
    case REFTAG_VERTEX_FORMAT:
    // The table size is an exclusive bound: with size 4, indices 0 to 3 pass and 4 fails.
    case REFTAG_SURFACE: return index < g_VMResourceHooks.refTableSize(tag);
    case REFTAG_TIME_SOURCE: return g_VMTimeSourceHooks.timeSourceExists(index);
    default: return true;
    }
}

bool Script_CheckReference(const RValue* value, const char* builtinName) {
    switch (RValue_GetKind(value)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    // Plain numbers pass on their kind alone; whether they name a script is not checked here.
    case VALUE_BOOL: return true;
    case VALUE_OBJECT:
        if (value->obj && value->obj->m_objectKind == OBJECT_KIND_METHOD) return true;
        break;
    case VALUE_REF:
        if (Ref_Tag(value) == REFTAG_SCRIPT) return true;
        break;
    default: break;
    }
    Error_Raise("%s :: invalid script reference", builtinName ? builtinName : "");
    return false;
}
