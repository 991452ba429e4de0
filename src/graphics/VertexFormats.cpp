/*
 * Builds vertex formats from script calls and answers lookups on the finished ones. A begin call
 * opens one pending format, add calls append elements to it, and the end call derives the input
 * descriptions, assigns an id and moves it into the map. Until then the pending format cannot be
 * found by id, since lookups search only the map. All of this shares g_formats, whose one-entry
 * cache holds a raw pointer into the map and so must be cleared whenever its format is erased.
 */
#include "graphics/VertexFormats.h"

#include <memory>
#include <unordered_map>

#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "graphics/Batch.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Shaders.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

struct FormatState {
    std::unordered_map<int32_t, std::unique_ptr<VertexFormat>> map;
    std::unique_ptr<VertexFormat> declaring;
    // Bit for the next element, shifted left after each add; 0 when no format is open or all 32
    // bits are used up.
    uint32_t nextBit = 0;
    int32_t counter = 0;
    // Last lookup's result, not owned; null after a miss.
    VertexFormat* cache = nullptr;
};
FormatState g_formats;

// A named add builtin: its two checks, then the element.
void NamedAdd(const char* name, int32_t type, int32_t usage) {
    // This test must come first: nextBit is also 0 when nothing is being declared, so the other
    // order would report too many elements instead.
    if (!g_formats.declaring) {
        Error_Raise("%s(): haven't started a new format.", name);
        return;
    }
    // The bit starts at 1 and moves up once per element, so the 32nd add shifts it out to 0 and a
    // 33rd named add is refused.
    if (g_formats.nextBit == 0) {
        Error_Raise("%s(): Too many elements", name);
        return;
    }
    VertexFormat_AddElement(type, usage);
    g_formats.nextBit <<= 1;
}

void F_Begin(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    result = RValue_MakeReal(-1);
    if (argc != 0) {
        Error_Raise("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (g_formats.declaring) {
        Error_Raise("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    g_formats.declaring = std::make_unique<VertexFormat>();
    g_formats.nextBit = 1;
}

void F_AddPosition(RValue&, CInstance*, CInstance*, int, RValue*) {
    NamedAdd("vertex_format_add_position", 2, VERTEX_USAGE_POSITION);
}
void F_AddPosition3d(RValue&, CInstance*, CInstance*, int, RValue*) {
    NamedAdd("vertex_format_add_position_3d", 3, VERTEX_USAGE_POSITION);
}
void F_AddNormal(RValue&, CInstance*, CInstance*, int, RValue*) {
    NamedAdd("vertex_format_add_normal", 3, VERTEX_USAGE_NORMAL);
}
void F_AddColour(RValue&, CInstance*, CInstance*, int, RValue*) {
    NamedAdd("vertex_format_add_colour", 5, VERTEX_USAGE_COLOR);
}
void F_AddTexcoord(RValue&, CInstance*, CInstance*, int, RValue*) {
    NamedAdd("vertex_format_add_textcoord", 2, VERTEX_USAGE_TEXCOORD);
}

void F_AddCustom(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const int32_t type = ZBGetInt32(args, 0);
    int32_t usage = ZBGetInt32(args, 1);
    if (type < 1 || type > 6) {
        Error_Raise("vertex_format_add_custom(): illegal types");
        return;
    }
    if (usage < 1 || usage > 14) {
        Error_Raise("vertex_format_add_custom(): illegal usage");
        return;
    }
    // Without a format being declared there is nothing to add to.
    if (!g_formats.declaring) {
        Error_Raise("vertex_format_add_custom(): haven't started a new format.");
        return;
    }
    // Blend weights and indices are stored as texture coordinates, so they share that usage's
    // semantic numbering: added after one texcoord, a blend weight gets semantic index 1.
    if (usage == VERTEX_USAGE_BLENDWEIGHT || usage == VERTEX_USAGE_BLENDINDICES) usage = VERTEX_USAGE_TEXCOORD;
    VertexFormat_AddElement(type, usage);
    g_formats.nextBit <<= 1;
}

void F_End(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (!g_formats.declaring) {
        Error_Raise("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    // Moving the pointer out leaves declaring null, which lets the next begin call succeed.
    std::unique_ptr<VertexFormat> f = std::move(g_formats.declaring);
    // The low 24 bits carry a running number, and VERTEX_FORMAT_USER is set on top to mark formats
    // made here.
    f->id = (g_formats.counter & 0xFFFFFF) | VERTEX_FORMAT_USER;
    g_formats.counter += 1;
    int32_t perUsage[VERTEX_USAGE_COUNT] = {};
    for (const VertexFormatElementRecord& e : f->elements) {
        VertexInputDesc d;
        d.usage = e.usage;
        // Counts repeats of each usage in declaration order: position, texcoord, texcoord yields
        // 0, 0, 1. A usage outside the table gets 0.
        d.semanticIndex = e.usage >= 0 && e.usage < VERTEX_USAGE_COUNT ? perUsage[e.usage]++ : 0;
        d.dxgiFormat = VertexType_DxgiFormat(e.type);
        d.offset = e.offset;
        f->descs.push_back(d);
    }
    // Copied out first because f is null once it has been moved into the map.
    const int32_t id = f->id;
    g_formats.map[id] = std::move(f);
    g_formats.nextBit = 0;
    result = RValue_MakeRef(REFTAG_VERTEX_FORMAT, id);
}

int32_t FormatArg(RValue* args) { return ZBGetRef(args, 0, REFTAG_VERTEX_FORMAT, true); }

void F_Delete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    // Pending batch work is flushed while the format still exists, before its memory is released
    // by the erase.
    Graphics_FlushBatch();
    const int32_t id = FormatArg(args);
    auto it = g_formats.map.find(id);
    if (it == g_formats.map.end()) return;
    // The cache points at the object about to be destroyed, so it is dropped before the erase.
    if (g_formats.cache == it->second.get()) g_formats.cache = nullptr;
    g_formats.map.erase(it);
}

void F_Exists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // With no argument the && stops before FormatArg reads args, and the answer is false.
    result = RValue_MakeBool(argc >= 1 && VertexFormat_Find(FormatArg(args)) != nullptr);
}

CScriptObject* NewStruct() {
    CScriptObject* s = CScriptObject::Create(0, VALUE_UNSET, 0);
    if (s) Struct_InitPlain(s);
    return s;
}

// Returns a struct with the stride, the element count and an array of one struct per element. For
// an unknown format the result is left as it was passed in.
void F_GetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const VertexFormat* f = VertexFormat_Find(FormatArg(args));
    if (!f) return;
    CScriptObject* info = NewStruct();
    if (!info) return;
    result.obj = info;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
    info->SetMemberReal("stride", double(f->stride));
    info->SetMemberReal("num_elements", double(f->elements.size()));
    // The array is created at full length with zeros so that each slot can then be overwritten in
    // place; a slot whose struct cannot be created keeps its 0.
    std::vector<double> zeros(f->elements.size(), 0.0);
    RValue list = RValue_MakeUndefined();
    if (!Array_CreateFromReals(&list, int64_t(zeros.size()), zeros.data())) return;
    for (size_t i = 0; i < f->elements.size(); ++i) {
        CScriptObject* e = NewStruct();
        if (!e) continue;
        const VertexFormatElementRecord& r = f->elements[i];
        e->SetMemberReal("usage", double(r.usage));
        e->SetMemberReal("type", double(r.type));
        e->SetMemberReal("size", double(VertexType_Size(r.type)));
        e->SetMemberReal("offset", double(r.offset));
        RValue& slot = list.arr->values[i];
        RValue_Free(&slot);
        slot.obj = e;
        slot.flags = 0;
        slot.kind = VALUE_OBJECT;
        // The slot was written directly rather than through a setter, so the collector has to be
        // told that the array now refers to e.
        if (list.arr->wrapper) GC_WriteBarrier(list.arr->wrapper, e);
    }
    info->SetMemberValue("elements", &list, 0);
    if (list.arr->wrapper) GC_WriteBarrier(info, list.arr->wrapper);
    RValue_Free(&list);
}

}  // namespace

uint32_t VertexType_Size(int32_t type) {
    // Bytes per type, indexed by type code; entry 0 is a filler because codes start at 1.
    static const uint32_t kSizes[7] = {0, 4, 8, 12, 16, 4, 4};
    return type >= 1 && type <= 6 ? kSizes[type] : 0;
}

int32_t VertexType_DxgiFormat(int32_t type) {
    switch (type) {
    case 1: return DXGI_FORMAT_CODE_R32_FLOAT;
    case 2: return DXGI_FORMAT_CODE_R32G32_FLOAT;
    case 3: return DXGI_FORMAT_CODE_R32G32B32_FLOAT;
    case 5: return DXGI_FORMAT_CODE_R8G8B8A8_UNORM;
    case 6: return DXGI_FORMAT_CODE_R8G8B8A8_UINT;
    // Type 4, four floats, is handled here along with any unknown code.
    default: return DXGI_FORMAT_CODE_R32G32B32A32_FLOAT;
    }
}

// Returns a pointer owned by the map, or null for an unknown id. It stays valid only until that
// format is deleted or all are freed, so callers should not keep it.
VertexFormat* VertexFormat_Find(int32_t id) {
    if (g_formats.cache && g_formats.cache->id == id) return g_formats.cache;
    auto it = g_formats.map.find(id);
    g_formats.cache = it == g_formats.map.end() ? nullptr : it->second.get();
    return g_formats.cache;
}

// Appends an element at the current end of the vertex, so the stride so far becomes its offset.
// Adding a 3D position, a colour and a texcoord gives offsets 0, 12 and 16 and a final stride of
// 24. Elements are packed without padding. The caller advances nextBit afterwards.
void VertexFormat_AddElement(int32_t type, int32_t usage) {
    VertexFormat* f = g_formats.declaring.get();
    if (!f) return;
    VertexFormatElementRecord e;
    e.offset = f->stride;
    e.type = type;
    e.usage = usage;
    e.bit = g_formats.nextBit;
    f->elements.push_back(e);
    f->elementMask |= e.bit;
    f->stride = e.offset + VertexType_Size(type);
    if (usage >= 0 && usage < 32) f->usageMask |= 1u << usage;
}

// Also discards a half-declared format. The id counter is kept, so formats created later continue
// the numbering instead of restarting it.
void VertexFormat_FreeAll() {
    Graphics_FlushBatch();
    g_formats.map.clear();
    g_formats.declaring.reset();
    g_formats.nextBit = 0;
    g_formats.cache = nullptr;
}

// On false both outputs are left untouched, so callers must check the result before reading them.
bool VertexFormat_StrideAndUsage(int32_t id, uint32_t* stride, uint32_t* usageMask) {
    const VertexFormat* f = VertexFormat_Find(id);
    if (!f) return false;
    *stride = f->stride;
    *usageMask = f->usageMask;
    return true;
}

bool VertexFormat_Elements(int32_t id, std::vector<VertexFormatElement>* out) {
    const VertexFormat* f = VertexFormat_Find(id);
    if (!f) return false;
    // Cleared only once the format is found; an unknown id leaves the caller's list as it was.
    out->clear();
    for (const VertexInputDesc& d : f->descs)
        out->push_back(VertexFormatElement{d.usage, d.semanticIndex, d.dxgiFormat, d.offset});
    return true;
}

void VertexFormat_RegisterBuiltins() {
    // The colour/color and textcoord/texcoord spellings share one handler each, so errors name the
    // first spelling whichever the script used.
    Function_Add("vertex_format_begin", F_Begin, 0);
    Function_Add("vertex_format_add_position", F_AddPosition, 0);
    Function_Add("vertex_format_add_position_3d", F_AddPosition3d, 0);
    Function_Add("vertex_format_add_normal", F_AddNormal, 0);
    Function_Add("vertex_format_add_colour", F_AddColour, 0);
    Function_Add("vertex_format_add_color", F_AddColour, 0);
    Function_Add("vertex_format_add_textcoord", F_AddTexcoord, 0);
    Function_Add("vertex_format_add_texcoord", F_AddTexcoord, 0);
    Function_Add("vertex_format_add_custom", F_AddCustom, 2);
    Function_Add("vertex_format_end", F_End, 0);
    Function_Add("vertex_format_delete", F_Delete, 1);
    Function_Add("vertex_format_get_info", F_GetInfo, 1);
    Function_Add("vertex_format_exists", F_Exists, 1);
}
