// Room copies and the ways instances join the running room.
#include <cmath>
#include <cstring>

#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "core/Truncation.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/ObjectTypes.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"
#include "vm/Error.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

// Maps a record's code slot to its entry. AddInstanceEntry writes -1 for no code, and that, like a
// slot at or past the table count, gives null instead of a read outside the table.
CCodeBlock* CodeSlot(int32_t slot) {
    if (slot < 0 || slot >= Code_TableCount()) return nullptr;
    return Code_GetEntry(slot);
}

// Registers an instance with the room: root, list, id map.
void JoinRoom(CRoom* room, CInstance* instance, bool inactive) {
    InstanceRoots_Add(instance);
    // Only the list is chosen here. INSTFLAG_IN_INACTIVE_LIST is left as it is, so a caller that
    // passes true has to set it itself.
    if (inactive) room->inactive.Append(instance);
    else room->active.Append(instance);
    InstanceIdMap_Insert(instance);
}

// An object type without collision flags whose ancestor has them is marked
// as having them, so that the collision code looks at it.
void InheritCollisionFlag(CInstance* instance) {
    ObjectTypeInfo info;
    if (!Object_Info(instance->object, &info)) return;
    // Either flag on the type itself ends the work, so once one instance has marked the type,
    // later ones skip the ancestor search.
    if (info.flags & (OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES)) return;
    if (Object_AnyAncestorHasFlags(instance->object, OBJTYPEFLAG_COLLISION | OBJTYPEFLAG_IN_TREES))
        Object_AddFlags(instance->object, OBJTYPEFLAG_IN_TREES);
}

// An instance that is on no layer goes on the layer its layer id names when
// the room has it, else on the dynamic layer at its depth.
void PlaceOnLayer(CRoom* room, CInstance* instance) {
    if (instance->flags & INSTFLAG_ON_LAYER) return;
    const int32_t layer = instance->layer >= 0 && g_LayerHooks.exists(room, instance->layer) ? instance->layer : -1;
    g_LayerHooks.placeInstance(room, instance, layer);
}

// An instance a room copy made, until it joins the room. When an error
// leaves the copy before that, the instance leaves every list it entered
// and goes to the collector as a removed one does: nothing the copy made
// stays reachable outside a room.
class PendingInstance {
public:
    PendingInstance(CRoom* room, CInstance* instance) : m_room(room), m_instance(instance) {}
    // Two guards over one instance would both remove it when an error unwinds them.
    PendingInstance(const PendingInstance&) = delete;
    PendingInstance& operator=(const PendingInstance&) = delete;
    ~PendingInstance() {
        if (!m_instance) return;
        // The copy puts an instance on a layer only as it joins: a layer
        // flag copied from the source names a layer of another room.
        m_instance->flags &= ~INSTFLAG_ON_LAYER;
        // JoinRoom has not run for this instance, so the root is added here for the release path
        // of RemoveInstance to take away again.
        InstanceRoots_Add(m_instance);
        // Release drops the physics body and the root. The last argument makes the call stop
        // before unlinking when the instance sits in neither list of this room.
        m_room->RemoveInstance(m_instance, true, false, true);
    }
    CInstance* Get() const { return m_instance; }
    void Join(bool inactive) {
        JoinRoom(m_room, m_instance, inactive);
        // Ends the guard's hold, so the destructor does nothing. It comes after JoinRoom so that
        // an error raised in there still finds the instance and cleans it up.
        m_instance = nullptr;
    }

private:
    CRoom* m_room;
    CInstance* m_instance;
};

// Last step for an instance that has joined and been put on its layer. The type's flag is settled
// first because the collision hooks that follow are the code it is meant for.
void FinishJoin(CInstance* instance) {
    InheritCollisionFlag(instance);
    g_CollisionHooks.computeBoundingBox(instance);
    g_CollisionHooks.markCandidate(instance);
}

// A table of its own holding copies of the first n records of `from`.
RoomInstanceTable* CopyInstanceTable(const RoomInstanceTable* from, uint64_t n) {
    // No source gives an empty table, not a null one, so a null result comes only from the
    // allocation.
    if (!from) n = 0;
    RoomInstanceTable* table = Room_AllocInstanceTable(n, n);
    if (!table) return nullptr;
    RoomInstanceEntry* records = Room_TableRecords(table, n);
    for (uint64_t i = 0; i < n; ++i) {
        const RoomInstanceEntry* r = from->records[i];
        if (r) {
            records[i] = *r;
            // Points at this table's own record. Copying the source's pointer would leave it
            // dangling once the source's table is freed.
            table->records[i] = &records[i];
        } else {
            // Empty slots stay empty, so a record keeps the index it had in the source.
            table->records[i] = nullptr;
        }
    }
    return table;
}

}  // namespace

// Copies settings and views first, then the physics world and layers, then the entry and instance
// table. Instances follow: from the table's records if createInstances is set, and in either case
// as clones of those in the source's two lists. Layers have to precede the records, because a
// record's layer is looked up in this room.
void CRoom::CopyFrom(const CRoom* source, bool createInstances) {
    // Copying a room onto itself would free caption and codeText before they are read.
    if (!source || source == this) return;

    MemoryManager_Free(caption);
    MemoryManager_Free(codeText);
    caption = source->caption ? String_Duplicate(source->caption) : nullptr;
    codeText = source->codeText ? String_Duplicate(source->codeText) : nullptr;
    width = source->width;
    height = source->height;
    speed = source->speed;
    persistent = source->persistent;
    creationCode = source->creationCode;
    physicsWorld = source->physicsWorld;
    gravityX = source->gravityX;
    gravityY = source->gravityY;
    pixelsToMetres = source->pixelsToMetres;
    viewsEnabled = source->viewsEnabled;
    clearViewportBackground = source->clearViewportBackground;
    clearDisplayBuffer = source->clearDisplayBuffer;
    formatVersion = source->formatVersion;

    for (int i = 0; i < 8; ++i) {
        // The surface belongs to this room's view, so it is saved across the whole-struct
        // assignment and put back.
        const int32_t surface = views[i].surfaceId;
        views[i] = source->views[i];
        views[i].surfaceId = surface;
        const int32_t sourceCamera = source->views[i].cameraId;
        // A view gets the camera the hook returns for the source's camera, not the source's id; a
        // negative id means no camera and becomes -1.
        views[i].cameraId = sourceCamera >= 0 ? g_CameraHooks.copyViewCamera(sourceCamera) : -1;
    }
    if (source->physicsWorldObject) {
        // Has to run before the assignment below: the hook is given just the room, so the old
        // world must still be the one it holds.
        if (physicsWorldObject) g_PhysicsHooks.freeWorld(this);
        physicsWorldObject = g_PhysicsHooks.copyWorld(source->physicsWorldObject);
    }

    g_LayerHooks.copy(this, source);

    // A room that does not own its entry borrows the source's entry bytes, and entryAllocated
    // stays false so that it does not free them. The table is still a copy and is this room's to
    // free. A room that owns its entry gets both made anew.
    if (!ownsEntry) {
        if (tableAllocated) MemoryManager_Free(instanceTable);
        if (entryAllocated) MemoryManager_Free(entry);
        entryAllocated = tableAllocated = false;
        entry = source->entry;
        entryBase = source->entryBase;
        entryLimit = source->entryLimit;
        // A copy of the table, not the source's own: room_instance_add,
        // room_instance_clear and room_assign free the source's table.
        instanceTable =
            source->instanceTable ? CopyInstanceTable(source->instanceTable, source->instanceTable->count) : nullptr;
        tableAllocated = instanceTable != nullptr;
    } else {
        if (tableAllocated) MemoryManager_Free(instanceTable);
        if (entryAllocated) MemoryManager_Free(entry);
        instanceTable = nullptr;
        tableAllocated = false;
        entry = Room_MakePrivateEntry(source->EntrySpeed());
        entryAllocated = entry != nullptr;
        entryBase = entry;
        entryLimit = entry ? ROOM_ENTRY_SIZE + 4 : 0;
        // A list field of 0 means the source has no instances, whatever its table pointer says: n
        // is then 0 and the new table is empty.
        const uint64_t n = (source->EntryInstanceListField() != 0 && source->instanceTable) ? source->instanceTable->count : 0;
        instanceTable = CopyInstanceTable(source->instanceTable, n);
        tableAllocated = instanceTable != nullptr;
    }

    // While the current room's resource is not yet instantiated, its collected ids are taken over
    // as they stand. The record loop below tests for the opposite case before adding ids, so one
    // copy does not add them by both routes.
    if (!source->instanceIds.empty() && !g_RoomInstantiated && Room_IsCurrentRoomResource(source)) {
        for (int32_t id : source->instanceIds) AddInstanceId(id, static_cast<int32_t>(source->instanceIds.size()));
    }

    if (createInstances && source->entry && source->instanceTable) {
        const uint64_t count = source->instanceTable->count;
        for (uint64_t i = 0; i < count; ++i) {
            const RoomInstanceEntry* r = source->instanceTable->records[i];
            if (!r || r->objectIndex < 0) continue;
            const int32_t instanceId = static_cast<int32_t>(r->id);
            if (Room_IsCarriedId(instanceId)) continue;
            // Refused before the instance is made.
            if (std::isnan(r->angle)) Error_Raise("Attempting to set image angle to NaN");
            PendingInstance made(this, new CInstance(static_cast<float>(r->x), static_cast<float>(r->y), instanceId,
                                                     r->objectIndex, true));
            CInstance* inst = made.Get();
            if (!inst) continue;
            inst->creation_code = CodeSlot(r->creationCode);
            inst->pre_creation_code = CodeSlot(r->preCreationCode);
            // The bounding box and the tree are marked stale only when the scale really differs
            // from what the constructor set.
            if (r->scaleX != inst->image_xscale || r->scaleY != inst->image_yscale) {
                inst->image_xscale = r->scaleX;
                inst->image_yscale = r->scaleY;
                inst->UpdatePlainDrawFlag();
                inst->flags |= INSTFLAG_BBOX_DIRTY;
                g_CollisionHooks.markTreeDirty(inst);
            }
            inst->image_speed = r->imageSpeed;
            inst->image_index = static_cast<float>(r->imageIndex);
            inst->sprite_sequence_pos = inst->sprite_sequence_prev_pos = inst->image_index;
            // The low 24 bits are the blend and the top byte is the alpha: 0x80FF0000 gives a
            // blend of 0xFF0000 and an alpha of 128 / 255, about 0.5.
            inst->image_blend = r->colour & 0xFFFFFFu;
            inst->UpdatePlainDrawFlag();
            inst->image_alpha = static_cast<float>(r->colour >> 24) / 255.0f;
            inst->UpdatePlainDrawFlag();
            if (r->angle != inst->image_angle) {
                inst->image_angle = r->angle;
                inst->UpdatePlainDrawFlag();
                inst->flags |= INSTFLAG_BBOX_DIRTY;
                g_CollisionHooks.markTreeDirty(inst);
            }
            g_PhysicsHooks.createBody(inst, this);
            const int32_t layerId = g_LayerHooks.layerOfInstanceElement(this, instanceId);
            if (layerId >= 0) g_LayerHooks.placeInstance(this, inst, layerId);
            // Get() returns null from here on, which is why the steps below use inst.
            made.Join(false);
            g_CollisionHooks.computeBoundingBox(inst);
            g_CollisionHooks.markCandidate(inst);
            if (g_RoomInstantiated || !Room_IsCurrentRoomResource(source))
                AddInstanceId(instanceId, static_cast<int32_t>(count));
        }
    }

    const CRoom* currentResource = g_RoomResources.At(g_CurrentRoomIndex);
    // Sharing the current resource's entry means this room is its running copy. The flag is set
    // after the record loop because the id tests above need its value from before the copy.
    if (currentResource && currentResource->entry == entry) g_RoomInstantiated = true;

    const int32_t placeholder = g_InternalObjectIndex;
    for (CInstance* from = source->active.head; from; from = from->room_list_next) {
        // A blank instance with id 0, filled from the original by the instance's own CopyFrom.
        // That has to happen before Join, which enters the instance in the id map.
        PendingInstance clone(this, new CInstance(0, 0, 0, placeholder, false));
        if (!clone.Get()) continue;
        clone.Get()->CopyFrom(from, true);
        clone.Join(false);
    }
    for (CInstance* from = source->inactive.head; from; from = from->room_list_next) {
        PendingInstance clone(this, new CInstance(0, 0, 0, placeholder, false));
        if (!clone.Get()) continue;
        clone.Get()->CopyFrom(from, false);
        // Join(true) picks the list but sets no flag; Room_ApplyActivation keeps the two in step,
        // so the copy does too.
        clone.Get()->flags |= INSTFLAG_IN_INACTIVE_LIST;
        clone.Join(true);
    }
}

// Adds a record to the table without making an instance, and returns its new id, or -1 when the
// table cannot be allocated. The table is rebuilt one record larger: with n = 2, records 0 and 1
// are copied, the new one goes in slot 2 and the count becomes 3.
int32_t CRoom::AddInstanceEntry(float px, float py, int32_t objectIndex) {
    const uint64_t n = instanceTable ? instanceTable->count : 0;
    RoomInstanceTable* table = Room_AllocInstanceTable(n + 1, n + 1);
    if (!table) return -1;
    RoomInstanceEntry* records = Room_TableRecords(table, n + 1);
    for (uint64_t i = 0; i < n; ++i) {
        const RoomInstanceEntry* from = instanceTable->records[i];
        if (from) {
            records[i] = *from;
            table->records[i] = &records[i];
        } else {
            table->records[i] = nullptr;
        }
    }
    // Freed only after its records are copied, and only if this room allocated it.
    if (tableAllocated) MemoryManager_Free(instanceTable);
    instanceTable = table;
    tableAllocated = true;

    // Taken after the allocation, so a failed call uses up no id.
    const int32_t newId = ++g_LastInstanceId;
    RoomInstanceEntry& r = records[n];
    // Records hold whole-number positions, so a fraction in px or py is lost.
    r.x = Real_TruncToInt32Processor(px);
    r.y = Real_TruncToInt32Processor(py);
    r.objectIndex = objectIndex;
    r.id = static_cast<uint32_t>(newId);
    r.creationCode = -1;
    r.scaleX = r.scaleY = 1.0f;
    r.imageSpeed = 1.0f;
    r.imageIndex = 0;
    // Read back by CopyFrom as a blend of 0xFFFFFF and an alpha of 1.
    r.colour = 0xFFFFFFFFu;
    r.angle = 0;
    r.preCreationCode = -1;
    table->records[n] = &r;
    table->count = n + 1;
    // A room without a list field has one now.
    if (entry && EntryInstanceListField() == 0) {
        const uint32_t one = 1;
        // If the field stayed 0, a copy into a room that owns its entry would count no instances
        // and lose the new record.
        std::memcpy(entry + 0x30, &one, 4);
    }
    // Before the current room is instantiated, the id goes in the list that CopyFrom takes over.
    if (!g_RoomInstantiated && Room_IsCurrentRoomResource(this)) AddInstanceId(newId, -1);
    return newId;
}

CInstance* Room_CreateInstanceAtDepth(float x, float y, int32_t depth, int32_t objectIndex) {
    CRoom* room = g_CurrentRoom;
    if (!room) return nullptr;
    const int32_t newId = ++g_LastInstanceId;
    CInstance* inst = new CInstance(x, y, newId, objectIndex, true);
    if (!inst) return nullptr;
    // Must be set before PlaceOnLayer, which falls back on the dynamic layer at this depth.
    inst->depth = static_cast<float>(depth);
    g_PhysicsHooks.createBody(inst, room);
    JoinRoom(room, inst, false);
    PlaceOnLayer(room, inst);
    FinishJoin(inst);
    return inst;
}

CInstance* Room_CreateInstance(float x, float y, int32_t layerId, int32_t objectIndex) {
    CRoom* room = g_CurrentRoom;
    // Checked before the counter moves, so a missing room or layer uses up no id.
    if (!room || !g_LayerHooks.exists(room, layerId)) return nullptr;
    const int32_t newId = ++g_LastInstanceId;
    CInstance* inst = new CInstance(x, y, newId, objectIndex, true);
    if (!inst) return nullptr;
    g_PhysicsHooks.createBody(inst, room);
    JoinRoom(room, inst, false);
    // The layer is the caller's and known to exist, so PlaceOnLayer, which goes by the instance's
    // own layer id, is not used.
    g_LayerHooks.placeInstance(room, inst, layerId);
    FinishJoin(inst);
    return inst;
}

// For an instance that is already built: it gets no new id and no physics body here.
void Room_AddInstance(CInstance* instance) {
    CRoom* room = g_CurrentRoom;
    if (!room || !instance) return;
    JoinRoom(room, instance, false);
    PlaceOnLayer(room, instance);
    FinishJoin(instance);
}
