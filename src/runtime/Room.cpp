/*
 * Reads rooms out of the loaded game file into an indexed table, keeps the linked lists of their
 * instances, and makes, duplicates and releases rooms. ROOM_Load first checks the whole chunk,
 * then gives each present entry a room in g_RoomResources and fills it through LoadFromEntry,
 * which passes layers, cameras and physics worlds to the hook tables. Entries and instance records
 * are used in place inside the file's bytes, so those bytes must outlive the rooms that point at
 * them. Flags on the room tell CRoom::Free which blocks are its own and which are shared.
 * Releasing a room can run instance events, so Free switches g_CurrentRoom for that time.
 */
#include "runtime/Room.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "core/Truncation.h"
#include "gamedata/GameDataImage.h"
#include "runtime/CameraHooks.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/Instance.h"
#include "runtime/LayerHooks.h"
#include "runtime/PhysicsHooks.h"
#include "vm/Error.h"
#include "vm/interpreter/CodeBlock.h"

RuntimeGameInfo g_RuntimeGame;
int32_t g_LastInstanceId = INSTANCE_ID_BASE;
RoomArray g_RoomResources;
// Runs parallel to g_RoomResources: the same index gives a room and its name. The strings are
// separate allocations, freed here and not with the rooms.
std::vector<char*> g_RoomNames;
RoomArray g_RoomStates;
CRoom* g_CurrentRoom = nullptr;
int32_t g_CurrentRoomIndex = -1;
bool g_RoomInstantiated = false;

namespace {

using FileView = GameImageView;

// Null stays null, so a text the file lacks gives a null field, not an empty string.
char* CopyText(const char* text) { return text ? String_Duplicate(text) : nullptr; }

// Sizes one block for the count, the pointers and optional records behind them. At least one
// pointer slot is reserved, to match the one-element array in the struct. With count 2 and 3
// records that is 8 + 16 + 144 = 168 bytes. The caller fills the pointers.
RoomInstanceTable* AllocInstanceTable(uint64_t count, uint64_t recordsAfter) {
    const uint64_t size = 8 + 8 * (count ? count : 1) + 48 * recordsAfter;
    auto* table = static_cast<RoomInstanceTable*>(MEM_ALLOC(size));
    if (table) table->count = count;
    return table;
}

// Must be given the count the table was allocated with, since it repeats the same size rule: for
// count 0 the records start at byte 16, not 8.
RoomInstanceEntry* RecordsAfterPointers(RoomInstanceTable* table, uint64_t count) {
    return reinterpret_cast<RoomInstanceEntry*>(reinterpret_cast<uint8_t*>(table) + 8 + 8 * (count ? count : 1));
}

// A private entry: zeroed, speed set, an empty list for instances after it.
uint8_t* MakePrivateEntry(int32_t speed) {
    auto* e = static_cast<uint8_t*>(MEM_ALLOC(ROOM_ENTRY_SIZE + 4));
    if (!e) return nullptr;
    std::memcpy(e + 0x10, &speed, 4);
    // The list offset is 100, the first byte after the entry, where the four extra bytes hold a
    // zero count. Offsets in a private entry are counted from the entry itself, so entryBase has
    // to point at it.
    const uint32_t listAt = ROOM_ENTRY_SIZE;
    std::memcpy(e + 0x30, &listAt, 4);
    return e;
}

}  // namespace

// ---- RoomView and RoomInstanceList -------------------------------------------------------------

void RoomView::Reset() {
    // The surface id is carried across the assignment, which would otherwise put it back to -1.
    const int32_t surface = surfaceId;
    *this = RoomView();
    surfaceId = surface;
}

// The instance must not be in another list, because its links are overwritten without being
// undone. Orders count up from 1 here and down from -1 in Prepend, so they rise from head to tail
// without renumbering.
void RoomInstanceList::Append(CInstance* instance) {
    instance->room_list_prev = tail;
    instance->room_list_next = nullptr;
    if (tail) tail->room_list_next = instance; else head = instance;
    tail = instance;
    instance->room_order = ++lastOrder;
    instance->room_list = this;
    ++count;
    ++changes;
}

void RoomInstanceList::Prepend(CInstance* instance) {
    instance->room_list_next = head;
    instance->room_list_prev = nullptr;
    if (head) head->room_list_prev = instance; else tail = instance;
    head = instance;
    instance->room_order = --firstOrder;
    instance->room_list = this;
    ++count;
    ++changes;
}

// Membership is read from the instance's back pointer, so the test costs the same for any list
// length, and null is never a member.
bool RoomInstanceList::Contains(const CInstance* instance) const { return instance && instance->room_list == this; }

bool RoomInstanceList::Unlink(CInstance* instance) {
    if (!Contains(instance)) return false;
    if (instance->room_list_prev) instance->room_list_prev->room_list_next = instance->room_list_next;
    else head = instance->room_list_next;
    if (instance->room_list_next) instance->room_list_next->room_list_prev = instance->room_list_prev;
    else tail = instance->room_list_prev;
    // Clearing the links ends a RoomInstanceList_ForEach walk whose visit removed its own
    // instance, as the next member then reads as null.
    instance->room_list_next = instance->room_list_prev = nullptr;
    instance->room_list = nullptr;
    --count;
    ++changes;
    return true;
}

CInstance* RoomInstance_Next(const CInstance* instance) { return instance->room_list_next; }

// Rebuilds the copy only when the change counter has moved since the last build. The stored
// counter starts at ~0u and the list's at 0, so the first call always builds. The returned
// reference shows later changes only after another call.
const std::vector<CInstance*>& RoomInstanceList::Dense() {
    if (m_denseChanges == changes) return m_dense;
    m_dense.clear();
    m_dense.reserve(size_t(count > 0 ? count : 0));
    for (CInstance* i = head; i; i = i->room_list_next) m_dense.push_back(i);
    m_denseChanges = changes;
    return m_dense;
}

// ---- CRoom ------------------------------------------------------------------------------------

CRoom* Room_Create() {
    CRoom* room = new CRoom();
    room->Reset();
    return room;
}

void Room_Delete(CRoom* room) {
    if (!room) return;
    // Free hands on an error of a Clean Up event once the room is released:
    // the record goes with it.
    try {
        room->Free();
    } catch (...) {
        delete room;
        throw;
    }
    delete room;
}

// Overwrites the owned pointers without freeing them, so Free releases those blocks first. The
// name, the physics world object, the format version and the effect layer ids are left as they
// were; Free relies on this for the first two.
void CRoom::Reset() {
    width = 640;
    height = 480;
    speed = 30;
    caption = nullptr;
    codeText = nullptr;
    creationCode = nullptr;
    ownsCreationCode = false;
    entry = nullptr;
    entryBase = nullptr;
    entryLimit = 0;
    instanceTable = nullptr;
    entryAllocated = tableAllocated = false;
    persistent = viewsEnabled = clearViewportBackground = clearDisplayBuffer = physicsWorld = false;
    for (RoomView& v : views) v.Reset();
    RemoveActiveInstances(false);
    RemoveInactiveInstances(false);
    instanceIds.clear();
    instanceIds.shrink_to_fit();
    g_LayerHooks.clear(this);
    sequenceElementIds.clear();
    g_CollisionHooks.resetTrees(true);
}

// Copied bytewise because the entry is a raw byte block. A room without an entry reads as having
// no list.
uint32_t CRoom::EntryInstanceListField() const {
    if (!entry) return 0;
    uint32_t v;
    std::memcpy(&v, entry + 0x30, 4);
    return v;
}

int32_t CRoom::EntrySpeed() const {
    if (!entry) return 0;
    int32_t v;
    std::memcpy(&v, entry + 0x10, 4);
    return v;
}

// Fills a room from its file entry; all offsets count from fileStart. ROOM_Load passes a room
// fresh from Room_Create. The instance records are changed in place, so the same entry should not
// be read twice: code slots would be taken for file ids.
bool CRoom::LoadFromEntry(uint8_t* roomEntry, uint8_t* fileStart, uint64_t fileLength) {
    Reset();
    entry = roomEntry;
    entryBase = fileStart;
    entryLimit = fileLength;
    const FileView f{fileStart, fileLength};
    const uint64_t e = static_cast<uint64_t>(roomEntry - fileStart);

    MemoryManager_Free(name);
    name = CopyText(f.Text(f.U32(e + 0x00)));
    caption = CopyText(f.Text(f.U32(e + 0x04)));
    width = f.I32(e + 0x08);
    height = f.I32(e + 0x0C);
    speed = f.I32(e + 0x10);
    persistent = f.U32(e + 0x14) != 0;

    if (g_RuntimeGame.hasCode) {
        codeText = String_Duplicate("");
        const int32_t codeId = f.I32(e + 0x20);
        // An id of -1 means the room has no creation code. Otherwise this room owns the block, and
        // copies only borrow it.
        if (codeId != -1) {
            creationCode = new CCodeBlock();
            Code_InitBlock(creationCode, codeId);
            ownsCreationCode = true;
        }
    }

    // The low bits are switches and the high half is the signed format version. Bit 2 is inverted:
    // set, it turns display clearing off. For example 0x00030001 gives views on, display clearing
    // on and version 3.
    const uint32_t roomFlags = f.U32(e + 0x24);
    viewsEnabled = (roomFlags & 1) != 0;
    clearViewportBackground = (roomFlags & 2) != 0;
    clearDisplayBuffer = (roomFlags & 4) == 0;
    formatVersion = static_cast<int16_t>(roomFlags >> 16);

    // Older headers skip these fields, and the room keeps the defaults. Gravity and scale are
    // stored before the world is made, so the hook finds them in the room it receives.
    if (g_RuntimeGame.headerFormatVersion >= 6) {
        physicsWorld = f.U32(e + 0x3C) != 0;
        gravityX = Real_TruncToInt32Processor(f.F32(e + 0x50));
        gravityY = Real_TruncToInt32Processor(f.F32(e + 0x54));
        pixelsToMetres = f.F32(e + 0x58);
        if (physicsWorld)
            physicsWorldObject = g_PhysicsHooks.createWorld(
                this, Real_TruncToInt32Processor(g_RuntimeGame.gameSpeed));
    }

    const uint32_t viewList = f.U32(e + 0x2C);
    const uint32_t viewCount = f.ListCount(viewList);
    // The room has eight view slots, so further views in the list are ignored. A view whose record
    // does not fit the file keeps its defaults and gets no camera.
    for (uint32_t i = 0; i < viewCount && i < 8; ++i) {
        const uint32_t v = f.ListValue(viewList, i);
        if (!f.Has(v, ROOM_VIEW_ENTRY_SIZE)) continue;
        RoomView& view = views[i];
        view.visible = f.U32(v) != 0;
        view.viewX = static_cast<float>(f.I32(v + 0x04));
        view.viewY = static_cast<float>(f.I32(v + 0x08));
        view.viewWidth = static_cast<float>(f.I32(v + 0x0C));
        view.viewHeight = static_cast<float>(f.I32(v + 0x10));
        view.portX = f.I32(v + 0x14);
        view.portY = f.I32(v + 0x18);
        view.portWidth = f.I32(v + 0x1C);
        view.portHeight = f.I32(v + 0x20);
        view.borderX = f.I32(v + 0x24);
        view.borderY = f.I32(v + 0x28);
        view.speedX = f.I32(v + 0x2C);
        view.speedY = f.I32(v + 0x30);
        view.followed = f.I32(v + 0x34);
        view.angle = 0;
        // Comes last because the hook is handed the view and needs its fields filled in.
        view.cameraId = g_CameraHooks.createViewCamera(view);
    }

    const uint32_t instList = f.U32(e + 0x30);
    const uint32_t instCount = f.ListCount(instList);
    if (instCount == 0) {
        // Zeroes the field in the loaded file data itself, so EntryInstanceListField reports no
        // list for an empty one as well.
        if (f.Has(e + 0x30, 4)) std::memset(roomEntry + 0x30, 0, 4);
    } else {
        // Only the pointer table is allocated; the records stay in the file data. That is why
        // tableAllocated lets Free release the table and never the records.
        instanceTable = AllocInstanceTable(instCount, 0);
        tableAllocated = instanceTable != nullptr;
        if (instanceTable) {
            for (uint32_t i = 0; i < instCount; ++i) {
                const uint32_t r = f.ListValue(instList, i);
                // A record that lies outside the file is left out (null slot).
                if (r == 0 || r % 4 != 0 || !f.Has(r, sizeof(RoomInstanceEntry))) {
                    instanceTable->records[i] = nullptr;
                    continue;
                }
                auto* record = reinterpret_cast<RoomInstanceEntry*>(fileStart + r);
                instanceTable->records[i] = record;
                // Swaps the file's code id for a code table slot inside the record, so everyone
                // who shares the record sees the slot.
                record->creationCode = Code_AddEntry(record->creationCode);
                record->preCreationCode = Code_AddEntry(record->preCreationCode);
            }
        }
    }

    if (formatVersion >= 4) {
        const uint32_t order = f.U32(e + 0x38);
        const uint32_t n = f.ListCount(order);
        for (uint32_t i = 0; i < n; ++i) AddInstanceId(static_cast<int32_t>(f.ListValue(order, i)), static_cast<int32_t>(n));
    }
    // Sections were added by version: below 2 there are no layers, 2 has layers only, and from 3
    // on a sequence list may follow. Sequences come after the layers are built.
    if (formatVersion < 2) return true;
    g_LayerHooks.build(this, fileStart, f.U32(e + 0x5C));
    if (formatVersion == 2) return true;
    const uint32_t seqList = f.U32(e + 0x60);
    if (f.ListCount(seqList) != 0) g_LayerHooks.buildSequenceLayer(this, fileStart, seqList);
    return true;
}

// Reserves the hint on the first id (256 if the hint is not positive) and then grows in steps of
// 256. With a hint of 10, the eleventh id raises the capacity to at least 266.
void CRoom::AddInstanceId(int32_t id, int32_t capacityHint) {
    if (instanceIds.capacity() == 0) instanceIds.reserve(static_cast<size_t>(capacityHint > 0 ? capacityHint : 256));
    else if (instanceIds.size() == instanceIds.capacity()) instanceIds.reserve(instanceIds.capacity() + 256);
    instanceIds.push_back(id);
}

void CRoom::AddSequenceElementId(int32_t elementId) { sequenceElementIds.push_back(elementId); }

// Keeps each layer id once, in the order of first arrival.
void CRoom::AddEffectLayerId(int32_t layerId) {
    for (int32_t id : effectLayerIds)
        if (id == layerId) return;
    effectLayerIds.push_back(layerId);
}

// Makes this room current while events and hooks run, so code that asks for the current room finds
// the one being released. The order below matters: events, carried instances, owned blocks, then
// Reset and the rest.
void CRoom::Free() {
    CRoom* const savedCurrent = g_CurrentRoom;
    g_CurrentRoom = this;

    // An error that a Clean Up event raises into a waiting try ends the
    // events; the room is released all the same, and the current room given
    // back, before the error goes on.
    std::exception_ptr raised;
    try {
        for (CInstance* inst = active.head; inst;) {
            // The next member is read before the event runs, since the event may change this
            // instance's links.
            CInstance* next = inst->room_list_next;
            // Persistent and UI-layer instances are not cleaned up with the room, and destroyed
            // ones are past it.
            if (!(inst->flags &
                  (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED | INSTFLAG_PERSISTENT | INSTFLAG_UI_LAYER))) {
                inst->flags |= INSTFLAG_DESTROY_STARTED;
                Instance_PerformEvent(inst, inst, EV_CLEANUP, 0);
            }
            inst = next;
        }
        for (CInstance* inst = inactive.head; inst;) {
            CInstance* next = inst->room_list_next;
            // The deactivated flag is not tested here, so deactivated instances in this list still
            // get their Clean Up event.
            if (!(inst->flags & (INSTFLAG_DESTROYED | INSTFLAG_PERSISTENT | INSTFLAG_UI_LAYER))) {
                inst->flags |= INSTFLAG_DESTROY_STARTED;
                Instance_PerformEvent(inst, inst, EV_CLEANUP, 0);
            }
            inst = next;
        }
    } catch (...) {
        raised = std::current_exception();
    }

    // Carried instances travel on: take them out of this room before the
    // reset releases what is left.
    const int32_t carried = Room_CarriedCount();
    // The instances are taken out without being released. UI-layer instances stay on their layer,
    // and the last argument limits the call to members of this room.
    for (int32_t i = 0; i < carried; ++i) {
        CInstance* inst = Room_CarriedAt(i);
        if (inst) RemoveInstance(inst, false, !(inst->flags & INSTFLAG_UI_LAYER), true);
    }

    // Blocks the room allocated itself are freed whatever made them (a
    // loaded table, a private entry of room_add, a table grown by
    // room_instance_add); shared ones belong to the resource.
    if (tableAllocated) MemoryManager_Free(instanceTable);
    if (entryAllocated) MemoryManager_Free(entry);
    // Cleared whether freed or shared, so that nothing later in the release reaches these blocks
    // through the room.
    instanceTable = nullptr;
    entry = nullptr;
    MemoryManager_Free(caption);
    MemoryManager_Free(codeText);
    caption = codeText = nullptr;
    // Copies share the resource's creation code; the resource frees it.
    if (ownsCreationCode) delete creationCode;
    Reset();
    // Reset leaves the world pointer alone, so the world can be freed after the instances have
    // been dropped.
    if (physicsWorldObject) g_PhysicsHooks.freeWorld(this);
    // The name is kept until here. The assignment that follows puts every field back to its
    // default, so a second Free finds nothing to release.
    MemoryManager_Free(name);

    *this = CRoom();
    // When this room was the current one, null is restored, so the global does not point at a
    // released room.
    g_CurrentRoom = savedCurrent == this ? nullptr : savedCurrent;
    if (raised) std::rethrow_exception(raised);
}

// ---- Room tables ----------------------------------------------------------------------------------

void RoomArray::SetLength(int32_t n) {
    if (n < 0) n = 0;
    const int32_t old = Count();
    if (n == old) return;
    // Dropped rooms are released while the vector still has its old length, because ReleaseAt
    // checks the index against it. Going from 5 to 3 releases slots 3 and 4.
    for (int32_t i = n; i < old; ++i) ReleaseAt(i);
    m_rooms.resize(static_cast<size_t>(n), nullptr);
    if (n == 0) m_rooms.shrink_to_fit();
}

// Empties the slot before deleting, so events run by the deletion cannot find the room by its
// index. An empty slot in range still returns true; only a bad index gives false.
bool RoomArray::ReleaseAt(int32_t index) {
    if (index < 0 || index >= Count()) return false;
    CRoom* room = m_rooms[static_cast<size_t>(index)];
    m_rooms[static_cast<size_t>(index)] = nullptr;
    if (room) {
        // Cleared first, so that Free saves and restores null instead of this room.
        if (g_CurrentRoom == room) g_CurrentRoom = nullptr;
        Room_Delete(room);
    }
    return true;
}

// Clamps the index into 0..Count() and moves later rooms up by one. The names are a separate
// table, which the caller must keep in step.
void RoomArray::Insert(int32_t index, CRoom* room) {
    if (index < 0) index = 0;
    if (index > Count()) index = Count();
    m_rooms.insert(m_rooms.begin() + index, room);
}

namespace {

// Checks everything the room reader follows in the ROOM chunk before any room
// is made: the room count and offsets, each entry, its texts, and its lists
// with the view and instance records they point at; the layer code checks the
// layer section. A file that fails is
// refused ("Malformed game data: chunk ROOM, ...") and no room is read.
constexpr const char* kRoomChunk = "ROOM";

class RoomChunkCheck {
public:
    RoomChunkCheck(const FileView& f) : m_f(f) {}

    bool Chunk(uint64_t bodyAt, uint32_t bodyLength, uint32_t* count) {
        *count = 0;
        if (bodyLength < 4) return GameData_Refuse(kRoomChunk, bodyAt, "the room count lies outside the chunk (%u bytes)", bodyLength);
        const uint32_t n = m_f.U32(bodyAt);
        // The product is taken in 64 bits so that a huge count cannot wrap round. A 12-byte body
        // has room for two offsets: 8 > 8 passes, while three need 12 and are refused.
        if (uint64_t{n} * 4 > uint64_t{bodyLength} - 4)
            return GameData_Refuse(kRoomChunk, bodyAt, "%u room offsets run past the end of the chunk (%u bytes)", n, bodyLength);
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t at = bodyAt + 4 + uint64_t{i} * 4;
            const uint32_t entry = m_f.U32(at);
            // Offset 0 marks an unused room index. It passes, and ROOM_Load leaves that slot null.
            if (entry != 0 && !Entry(at, i, entry)) return false;
        }
        *count = n;
        return true;
    }

private:
    bool Entry(uint64_t at, uint32_t index, uint32_t e) {
        if (!m_f.Has(e, ROOM_ENTRY_SIZE))
            return GameData_Refuse(kRoomChunk, at, "room %u at offset %u (%u bytes) lies outside the file (%llu bytes)", index, e,
                        ROOM_ENTRY_SIZE, static_cast<unsigned long long>(m_f.length));
        if (!Text(e + 0x00, "room name") || !Text(e + 0x04, "room caption")) return false;
        // Taken the same way as in LoadFromEntry, sign included, so the version tests below cover
        // the sections the reader will follow. A high half of 0xFFFF is -1 and counts as older
        // than version 2.
        const int32_t version = static_cast<int16_t>(m_f.U32(e + 0x24) >> 16);
        if (!List(e + 0x28, "background list", 0) || !List(e + 0x2C, "view list", ROOM_VIEW_ENTRY_SIZE) ||
            !List(e + 0x30, "instance list", sizeof(RoomInstanceEntry)) || !List(e + 0x34, "tile list", 0))
            return false;
        // Rooms keep their backgrounds and tiles on layers: the old lists must be empty.
        if (const uint32_t n = m_f.ListCount(m_f.U32(e + 0x28)))
            return GameData_Refuse(kRoomChunk, e + 0x28, "room %u: Background found (%u in its background list)", index,
                                   n);
        if (const uint32_t n = m_f.ListCount(m_f.U32(e + 0x34)))
            return GameData_Refuse(kRoomChunk, e + 0x34, "room %u: Room tiles found (%u in its tile list)", index, n);
        if (version >= 4 && !List(e + 0x38, "instance creation order list", 0)) return false;
        if (version >= 2 && !List(e + 0x5C, "layer list", 0)) return false;
        // Runs after the list's own bounds have passed, and leaves the layer contents to the layer
        // code.
        if (version >= 2 && !g_LayerHooks.checkList(m_f.start, m_f.length, m_f.U32(e + 0x5C))) return false;
        if (version >= 3 && !List(e + 0x60, "sequence list", 0)) return false;
        return true;
    }

    bool Text(uint64_t where, const char* what) {
        const uint32_t ref = m_f.U32(where);
        // A zero reference means no text and is accepted.
        if (ref == 0 || m_f.Text(ref)) return true;
        return GameData_Refuse(kRoomChunk, where, "%s at offset %u is not a text inside the file", what, ref);
    }

    // A list field: 0 (empty) or a count and its values inside the file;
    // with a record size, every non-zero value is the offset of a record of
    // that size inside the file, on a 4-byte boundary (records are read in place).
    bool List(uint64_t where, const char* what, uint32_t recordSize) {
        const uint32_t list = m_f.U32(where);
        if (list == 0) return true;
        if (!m_f.Has(list, 4)) return GameData_Refuse(kRoomChunk, where, "%s at offset %u lies outside the file", what, list);
        const uint32_t n = m_f.U32(list);
        if (!m_f.Has(uint64_t{list} + 4, uint64_t{n} * 4))
            return GameData_Refuse(kRoomChunk, list, "%s of %u entries runs past the end of the file", what, n);
        // With record size 0 the values are not treated as offsets here, so only the list's extent
        // is checked.
        if (recordSize == 0) return true;
        for (uint32_t i = 0; i < n; ++i) {
            // Values follow the count directly: for a list at 1000, entry 2 is read at 1000 + 4 +
            // 8 = 1012.
            const uint64_t at = uint64_t{list} + 4 + uint64_t{i} * 4;
            const uint32_t r = m_f.U32(at);
            if (r == 0) continue;
            if (r % 4 != 0 || !m_f.Has(r, recordSize))
                return GameData_Refuse(kRoomChunk, at, "%s entry %u at offset %u (%u bytes) lies outside the file or off a 4-byte boundary",
                            what, i, r, recordSize);
        }
        return true;
    }

    // Held by reference, so the view must outlive the check; ROOM_Load keeps it as a local.
    const FileView& m_f;
};

}  // namespace

// The check comes before anything is released, so a refused file leaves the present rooms and
// names untouched.
bool ROOM_Load(const uint8_t* body, uint32_t bodyLength, uint8_t* fileStart, uint64_t fileLength) {
    const FileView f{fileStart, fileLength};
    const uint64_t bodyAt = static_cast<uint64_t>(body - fileStart);
    uint32_t n = 0;
    if (!RoomChunkCheck(f).Chunk(bodyAt, bodyLength, &n)) return false;

    // Going through length 0 releases every old room; resizing straight to the new length would
    // keep the first ones and leak them when their slots are set.
    g_RoomResources.SetLength(0);
    for (char* text : g_RoomNames) MemoryManager_Free(text);
    g_RoomNames.assign(n, nullptr);
    g_RoomResources.SetLength(static_cast<int32_t>(n));

    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t offset = f.U32(bodyAt + 4 + uint64_t(i) * 4);
        // Skipped indices keep a null room and a null name, so the other rooms keep their file
        // indices.
        if (offset == 0 || !f.Has(offset, ROOM_ENTRY_SIZE)) continue;
        // The table owns the room before it is read: whatever stops the
        // read, the room goes with the table.
        CRoom* room = Room_Create();
        g_RoomResources.Set(static_cast<int32_t>(i), room);
        room->LoadFromEntry(fileStart + offset, fileStart, fileLength);
        g_RoomNames[i] = CopyText(room->name);
    }
    // Called once, after the views of all rooms have been read.
    g_CameraHooks.roomCamerasLoaded();
    return true;
}

// Room states go before resources because copies share blocks that the resources own, such as the
// creation code.
void Room_FreeAll() {
    g_CurrentRoom = nullptr;
    g_RoomStates.SetLength(0);
    g_RoomResources.SetLength(0);
    for (char* text : g_RoomNames) MemoryManager_Free(text);
    g_RoomNames.clear();
    g_CurrentRoomIndex = -1;
}

bool Room_Exists(int32_t index) { return index >= 0 && index < g_RoomResources.Count() && g_RoomResources.At(index); }

// A missing room gives "<undefined>" and an unnamed one an empty string, so the result is never
// null. The pointer belongs to the room.
const char* Room_GetName(int32_t index) {
    if (!Room_Exists(index)) return "<undefined>";
    const char* roomName = g_RoomResources.At(index)->name;
    return roomName ? roomName : "";
}

// Compares entry pointers, not rooms, so a copy that shares the current resource's entry matches
// too. With no current room the index is -1 and the answer is false.
bool Room_IsCurrentRoomResource(const CRoom* room) {
    if (!room) return false;
    const CRoom* resource = g_RoomResources.At(g_CurrentRoomIndex);
    return resource && resource->entry == room->entry;
}

void Room_InsertAt(int32_t index, CRoom* room) { g_RoomResources.Insert(index, room); }

// Appends an empty room and returns its index, which holds for names and rooms because ROOM_Load
// leaves both tables equally long.
int32_t Room_Add() {
    const int32_t n = static_cast<int32_t>(g_RoomNames.size());
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "__newroom%d", n);
    g_RoomNames.insert(g_RoomNames.begin() + n, String_Duplicate(buffer));
    CRoom* room = Room_Create();
    room->entry = MakePrivateEntry(30);
    room->entryAllocated = room->entry != nullptr;
    // The private entry acts as its own small file of 104 bytes, so its list offset of 100
    // resolves inside the block. If the allocation failed, the limit is 0.
    room->entryBase = room->entry;
    room->entryLimit = room->entry ? ROOM_ENTRY_SIZE + 4 : 0;
    room->name = String_Duplicate(buffer);
    // The private entry belongs to the room.
    room->ownsEntry = false;
    Room_InsertAt(n, room);
    return n;
}

// Returns the new index, or -1 when the source does not exist. Duplicating one of five rooms
// appends "__newroom5" at index 5.
int32_t Room_Duplicate(int32_t index) {
    if (!Room_Exists(index)) return -1;
    const int32_t b = g_RoomResources.Count();
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "__newroom%d", b);
    const int32_t at = b < static_cast<int32_t>(g_RoomNames.size()) ? b : static_cast<int32_t>(g_RoomNames.size());
    g_RoomNames.insert(g_RoomNames.begin() + at, String_Duplicate(buffer));
    CRoom* room = Room_Create();
    Room_InsertAt(b, room);
    room->ownsEntry = true;
    // Named first: a copy that an error stops is still a room of its own.
    room->name = String_Duplicate(buffer);
    // The source is looked up again after the insertion; the new room went in at the end, so the
    // source's index still holds.
    room->CopyFrom(g_RoomResources.At(index), false);
    return b;
}

// This and the two functions below give the instantiation code access to the helpers private to
// this source.
RoomInstanceTable* Room_AllocInstanceTable(uint64_t count, uint64_t recordsAfter) {
    return AllocInstanceTable(count, recordsAfter);
}
RoomInstanceEntry* Room_TableRecords(RoomInstanceTable* table, uint64_t count) { return RecordsAfterPointers(table, count); }
uint8_t* Room_MakePrivateEntry(int32_t speed) { return MakePrivateEntry(speed); }
