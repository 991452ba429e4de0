// room_* builtins: room resources inspected, changed, created and described.
#include <cstring>

#include "assets/AssetLookup.h"
#include "assets/ResourceBuiltins.h"
#include "core/MemoryManager.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "gamedata/Objects.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

void NoLayers(const CRoom*, bool, bool, RValue* out) { Array_SetFromValues(out, {}); }

// The room of argument `index` checked against the resource count; null
// after the error (or for an empty slot, without one).
CRoom* RoomArg(const RValue* args, int index) {
    const int32_t r = ZBGetRefInRange(args, index, REFTAG_ROOM, g_RoomResources.Count(), nullptr, false, false);
    return r >= 0 ? g_RoomResources.At(r) : nullptr;
}

RoomView* ViewOf(CRoom* room, int32_t view) { return room && view >= 0 && view < 8 ? &room->views[view] : nullptr; }

void PutArray(CScriptObject* o, const char* name, std::vector<RValue>& values) {
    RValue a;
    Array_SetFromValues(&a, values);
    for (RValue& v : values) RValue_Free(&v);
    Struct_PutValue(o, name, a);
}

int32_t CodeId(const CCodeBlock* block) { return block ? block->m_codeIndex + 100000 : -1; }

RValue ViewStruct(const RoomView& v) {
    RValue out;
    CScriptObject* o = Struct_CreatePlainValue(&out);
    if (!o) return out;
    Struct_PutBool(o, "visible", v.visible);
    Struct_PutReal(o, "xview", v.viewX);
    Struct_PutReal(o, "yview", v.viewY);
    Struct_PutReal(o, "wview", v.viewWidth);
    Struct_PutReal(o, "hview", v.viewHeight);
    Struct_PutInt(o, "xport", v.portX);
    Struct_PutInt(o, "yport", v.portY);
    Struct_PutInt(o, "wport", v.portWidth);
    Struct_PutInt(o, "hport", v.portHeight);
    Struct_PutInt(o, "hborder", v.borderX);
    Struct_PutInt(o, "vborder", v.borderY);
    Struct_PutInt(o, "hspeed", v.speedX);
    Struct_PutInt(o, "vspeed", v.speedY);
    Struct_PutValue(o, "object", RValue_MakeRef(v.followed < 100000 ? REFTAG_OBJECT : REFTAG_INSTANCE, v.followed));
    Struct_PutReal(o, "cameraID", v.cameraId);
    return out;
}

RValue InstanceStruct(const RoomInstanceEntry& r) {
    RValue out;
    CScriptObject* o = Struct_CreatePlainValue(&out);
    if (!o) return out;
    Struct_PutInt(o, "x", r.x);
    Struct_PutInt(o, "y", r.y);
    Struct_PutText(o, "object_index", Object_GetName(r.objectIndex));
    Struct_PutReal(o, "creation_code", r.creationCode >= 0 ? r.creationCode + 100000.0 : -1.0);
    Struct_PutReal(o, "pre_creation_code", r.preCreationCode >= 0 ? r.preCreationCode + 100000.0 : -1.0);
    Struct_PutReal(o, "xscale", r.scaleX);
    Struct_PutReal(o, "yscale", r.scaleY);
    Struct_PutReal(o, "image_speed", r.imageSpeed);
    Struct_PutInt(o, "image_index", r.imageIndex);
    Struct_PutReal(o, "colour", r.colour);
    Struct_PutReal(o, "angle", r.angle);
    Struct_PutValue(o, "id", RValue_MakeRef(REFTAG_INSTANCE, static_cast<int32_t>(r.id)));
    return out;
}

// An optional boolean argument: missing and undefined give the default.
bool OptionalBool(int argc, const RValue* args, int index, bool fallback) {
    if (argc <= index || RValue_GetKind(&args[index]) == VALUE_UNDEFINED) return fallback;
    return ZBGetBool(args, index);
}

}  // namespace

RoomInfoHooks g_RoomInfoHooks = {.layers = NoLayers};

std::vector<uint32_t> RoomInfo_DecodeTileRuns(const uint8_t* data, uint64_t length, uint64_t count) {
    std::vector<uint32_t> words;
    words.reserve(count);
    uint64_t at = 0;
    auto word = [&](uint32_t* w) {
        if (at + 4 > length) return false;
        std::memcpy(w, data + at, 4);
        at += 4;
        return true;
    };
    while (words.size() < count && at < length) {
        const uint8_t control = data[at++];
        const uint64_t n = control & 0x80 ? (control & 0x7Fu) + 1u : control & 0x7Fu;
        uint32_t w = 0;
        if (control & 0x80) {
            if (!word(&w)) break;
            for (uint64_t i = 0; i < n && words.size() < count; ++i) words.push_back(w);
        } else {
            for (uint64_t i = 0; i < n && words.size() < count; ++i) {
                if (!word(&w)) break;
                words.push_back(w);
            }
        }
    }
    words.resize(count, 0);
    return words;
}

void F_RoomExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const RValue* v = &args[0];
    int32_t index = -1;
    switch (RValue_GetKind(v)) {
    case VALUE_UNDEFINED:
    case VALUE_OBJECT: break;
    case VALUE_REF: index = Ref_Tag(v) == REFTAG_ROOM ? Ref_Index(v) : -1; break;
    default: index = ZBGetInt32(args, 0); break;
    }
    result = RValue_MakeReal(Room_Exists(index) ? 1.0 : 0.0);
}

void F_RoomGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t index = ZBGetRef(args, 0, REFTAG_ROOM, true);
    RValue_SetString(&result, Room_GetName(index));
}

void F_RoomSetWidth(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* r = RoomArg(args, 0)) r->width = ZBGetInt32(args, 1);
}
void F_RoomSetHeight(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* r = RoomArg(args, 0)) r->height = ZBGetInt32(args, 1);
}
void F_RoomSetPersistent(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* r = RoomArg(args, 0)) r->persistent = ZBGetBool(args, 1);
}
void F_RoomSetViewEnabled(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (CRoom* r = RoomArg(args, 0)) r->viewsEnabled = ZBGetBool(args, 1);
}

void F_RoomSetViewport(RValue&, CInstance*, CInstance*, int, RValue* args) {
    RoomView* v = ViewOf(RoomArg(args, 0), ZBGetInt32(args, 1));
    if (!v) return;
    v->visible = ZBGetBool(args, 2);
    v->portX = ZBGetInt32(args, 3);
    v->portY = ZBGetInt32(args, 4);
    v->portWidth = ZBGetInt32(args, 5);
    v->portHeight = ZBGetInt32(args, 6);
}

void F_RoomGetViewport(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const RoomView* v = ViewOf(RoomArg(args, 0), ZBGetInt32(args, 1));
    double values[5] = {0, 0, 0, 0, 0};
    if (v) {
        values[0] = v->visible ? 1 : 0;
        values[1] = v->portX;
        values[2] = v->portY;
        values[3] = v->portWidth;
        values[4] = v->portHeight;
    }
    Array_CreateFromReals(&result, 5, values);
}

void F_RoomGetCamera(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const RoomView* v = ViewOf(RoomArg(args, 0), ZBGetInt32(args, 1));
    result = RValue_MakeReal(v ? v->cameraId : -1);
}

void F_RoomSetCamera(RValue&, CInstance*, CInstance*, int, RValue* args) {
    if (RoomView* v = ViewOf(RoomArg(args, 0), ZBGetInt32(args, 1))) v->cameraId = ZBGetInt32(args, 2);
}

void F_RoomAdd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeRef(REFTAG_ROOM, Room_Add());
}

void F_RoomDuplicate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const CRoom* r = RoomArg(args, 0);
    int32_t index = -1;
    if (r) {
        const int32_t from = ZBGetRef(args, 0, REFTAG_ROOM, true);
        index = Room_Duplicate(from);
    }
    result = RValue_MakeRef(REFTAG_ROOM, index);
}

void F_RoomAssign(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const CRoom* dst = RoomArg(args, 0);
    const CRoom* src = RoomArg(args, 1);
    if (!dst || !src) {
        Error_Raise("Error assigning a room.");
        return;
    }
    const int32_t d = ZBGetRef(args, 0, REFTAG_ROOM, true);
    CRoom* old = g_RoomResources.At(d);
    CRoom* room = Room_Create();
    g_RoomResources.Set(d, room);
    // The source may be the old resource itself: it is freed after the copy,
    // also when a script error leaves the copy half made.
    try {
        room->CopyFrom(src, true);
    } catch (...) {
        Room_Delete(old);
        throw;
    }
    Room_Delete(old);
}

void F_RoomInstanceAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CRoom* r = RoomArg(args, 0);
    const float x = ZBGetFloat(args, 1);
    const float y = ZBGetFloat(args, 2);
    const int32_t object = ZBGetInt32(args, 3);
    result = RValue_MakeRef(REFTAG_INSTANCE, r ? r->AddInstanceEntry(x, y, object) : -1);
}

void F_RoomInstanceClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CRoom* r = RoomArg(args, 0);
    if (!r) return;
    if (r->tableAllocated) MemoryManager_Free(r->instanceTable);
    r->instanceTable = nullptr;
    r->tableAllocated = false;
}

void F_RoomGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t index = ZBGetRefInRange(args, 0, REFTAG_ROOM, g_RoomResources.Count(), nullptr, false, false);
    if (index < 0) return;
    const bool views = OptionalBool(argc, args, 1, true);
    const bool instances = OptionalBool(argc, args, 2, true);
    const bool layers = OptionalBool(argc, args, 3, true);
    const bool elements = OptionalBool(argc, args, 4, true);
    const bool tileData = OptionalBool(argc, args, 5, true);
    const bool running = OptionalBool(argc, args, 6, false);
    const CRoom* room = nullptr;
    if (running && index == g_CurrentRoomIndex && g_CurrentRoom) room = g_CurrentRoom;
    else if (running && g_RoomStates.At(index)) room = g_RoomStates.At(index);
    else room = g_RoomResources.At(index);
    if (!room) return;

    CScriptObject* o = Struct_CreatePlainValue(&result);
    if (!o) return;
    Struct_PutInt(o, "width", room->width);
    Struct_PutInt(o, "height", room->height);
    Struct_PutBool(o, "persistent", room->persistent);
    Struct_PutReal(o, "creationCode", CodeId(room->creationCode));
    Struct_PutBool(o, "physicsWorld", room->physicsWorld);
    Struct_PutInt(o, "physicsGravityX", room->gravityX);
    Struct_PutInt(o, "physicsGravityY", room->gravityY);
    Struct_PutReal(o, "physicsPixToMeters", room->pixelsToMetres);
    Struct_PutBool(o, "enableViews", room->viewsEnabled);
    Struct_PutBool(o, "clearViewportBackground", room->clearViewportBackground);
    if (views) {
        std::vector<RValue> list;
        for (const RoomView& v : room->views) list.push_back(ViewStruct(v));
        PutArray(o, "views", list);
    }
    if (layers) {
        RValue list;
        g_RoomInfoHooks.layers(room, elements, tileData, &list);
        Struct_PutValue(o, "layers", list);
    }
    if (instances) {
        std::vector<RValue> list;
        if (const RoomInstanceTable* t = room->instanceTable)
            for (uint64_t i = 0; i < t->count; ++i)
                if (t->records[i]) list.push_back(InstanceStruct(*t->records[i]));
        PutArray(o, "instances", list);
    }
}
