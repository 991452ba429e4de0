// Rooms: the room record, the ROOM chunk, the room resource, state and name
// tables, room instantiation (copies of a resource and the ways instances
// join the running room) and the upkeep of the running room's instance
// lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class CCodeBlock;

// The member after an instance in its room list (null at the end).
CInstance* RoomInstance_Next(const CInstance* instance);

// ---- What rooms read of the game header (set by the loader) -----------------------

struct RuntimeGameInfo {
    int32_t headerFormatVersion = 17;  // format version of the game header
    bool hasCode = true;               // the file has a CODE chunk
    bool debuggerDisabled = true;      // the header's debug byte
    float gameSpeed = 30.0f;
    std::vector<int32_t> roomOrder;    // room indices in play order
    std::vector<int32_t> endScripts;   // code indices run once at game end
};

extern RuntimeGameInfo g_RuntimeGame;
// Highest instance id issued so far; new ids are last + 1.
extern int32_t g_LastInstanceId;

// ---- File records -------------------------------------------------------------------

// Placement record of an instance in a room (48 bytes).
struct RoomInstanceEntry {
    int32_t x;
    int32_t y;
    int32_t objectIndex;
    uint32_t id;
    int32_t creationCode;  // code id in the file; code table slot after load
    float scaleX;
    float scaleY;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour;
    float angle;
    int32_t preCreationCode;
};
static_assert(sizeof(RoomInstanceEntry) == 48, "room instance record is 48 bytes");

constexpr uint32_t ROOM_ENTRY_SIZE = 100;
constexpr uint32_t ROOM_VIEW_ENTRY_SIZE = 56;

// One allocation: count, then count pointers to records (the records lie in
// the game data file, or after the pointers for tables made at run time).
struct RoomInstanceTable {
    uint64_t count;
    RoomInstanceEntry* records[1];
};

// ---- Room record ------------------------------------------------------------------------

struct RoomView {
    bool visible = false;
    float viewX = 0, viewY = 0, viewWidth = 640, viewHeight = 480;
    int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    float angle = 0;
    int32_t borderX = 32, borderY = 32;
    int32_t speedX = -1, speedY = -1;
    int32_t followed = -1;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;

    // Defaults, except the surface id.
    void Reset();
};

// Intrusive list of instances through their room links, with a dense copy
// of the members in list order for the per-instance passes (remade on the
// first pass after the list changed).
struct RoomInstanceList {
    CInstance* head = nullptr;
    CInstance* tail = nullptr;
    int32_t count = 0;
    // Bumped by every change of the membership or order.
    uint32_t changes = 0;
    // The room_order of the last member prepended and appended: the orders
    // of the members increase from head to tail.
    int64_t firstOrder = 0, lastOrder = 0;

    void Append(CInstance* instance);
    void Prepend(CInstance* instance);
    bool Contains(const CInstance* instance) const;
    // Unlinks a member (count decremented); false when it is not a member.
    bool Unlink(CInstance* instance);
    // Forgets every member without touching them.
    void Forget() {
        head = tail = nullptr;
        count = 0;
        ++changes;
    }
    // The members in list order, as they stand now.
    const std::vector<CInstance*>& Dense();

private:
    std::vector<CInstance*> m_dense;
    uint32_t m_denseChanges = ~0u;
};

// Starts fetching the line of an instance record that the per-instance
// passes read (its third: the flags, the place, the image and the speeds;
// see CInstance).
inline void RoomInstance_Fetch(const CInstance* instance) {
    __builtin_prefetch(reinterpret_cast<const char*>(instance) + 128);
}

// Visits the members in list order, reading each next member after the
// visit, as a walk along the links does (so that an instance appended
// meanwhile is visited, and the walk ends when the visited instance leaves
// the list). While the visits leave the list as it was, the walk goes over
// the dense copy and fetches records ahead; after a change it follows the
// links from the instance just visited.
template <typename Visit>
void RoomInstanceList_ForEach(RoomInstanceList& list, Visit&& visit) {
    // Far enough ahead for a record to come from memory in the time of the
    // visits in between (a pass such as the previous positions' does little
    // per instance).
    constexpr size_t kAhead = 64;
    const std::vector<CInstance*>& dense = list.Dense();
    const uint32_t changes = list.changes;
    const size_t n = dense.size();
    for (size_t i = 0; i < n && i < kAhead; ++i) RoomInstance_Fetch(dense[i]);
    for (size_t i = 0; i < n; ++i) {
        // (The last kAhead members have been fetched.)
        RoomInstance_Fetch(dense[i + kAhead < n ? i + kAhead : i]);
        CInstance* instance = dense[i];
        visit(instance);
        if (list.changes != changes) {
            for (CInstance* next = RoomInstance_Next(instance); next; next = RoomInstance_Next(next)) visit(next);
            return;
        }
    }
}

class CRoom {
public:
    char* caption = nullptr;
    int32_t speed = 30;
    int32_t width = 640;
    int32_t height = 480;
    bool persistent = false;
    bool viewsEnabled = false;
    bool clearViewportBackground = false;
    bool clearDisplayBuffer = false;
    RoomView views[8];
    char* codeText = nullptr;
    CCodeBlock* creationCode = nullptr;  // shared by every copy
    bool ownsCreationCode = false;       // the room read from the file made it
    bool physicsWorld = false;
    int32_t gravityX = 0;
    int32_t gravityY = 0;
    float pixelsToMetres = 0;
    RoomInstanceList active;
    RoomInstanceList inactive;
    std::vector<int32_t> instanceIds;  // creation order
    uint8_t* entry = nullptr;          // the RoomEntry this room came from
    const uint8_t* entryBase = nullptr;
    uint64_t entryLimit = 0;           // bytes readable from entryBase
    void* physicsWorldObject = nullptr;
    RoomInstanceTable* instanceTable = nullptr;
    char* name = nullptr;
    bool ownsEntry = false;            // made by Room_Duplicate: private entry and table
    bool entryAllocated = false;       // `entry` is a block of this room
    bool tableAllocated = false;       // `instanceTable` is a block of this room
    void* layers = nullptr;            // owned by the layer code
    std::vector<int32_t> sequenceElementIds;
    std::vector<int32_t> effectLayerIds;
    int32_t formatVersion = 0;         // room format version of the entry

    // Restores defaults and drops every instance from the lists.
    void Reset();
    bool LoadFromEntry(uint8_t* roomEntry, uint8_t* fileStart, uint64_t fileLength);
    void AddInstanceId(int32_t id, int32_t capacityHint);
    // Releases everything the room owns (Clean Up of its instances first).
    void Free();
    void CopyFrom(const CRoom* source, bool createInstances);
    int32_t AddInstanceEntry(float x, float y, int32_t objectIndex);
    void RemoveActiveInstances(bool keepFlagged);
    void RemoveInactiveInstances(bool keepFlagged);
    void RemoveInstance(CInstance* instance, bool release, bool removeFromLayer, bool onlyIfMember);
    void AddSequenceElementId(int32_t elementId);
    void AddEffectLayerId(int32_t layerId);

    // Instance-list field of the entry (0: no list).
    uint32_t EntryInstanceListField() const;
    int32_t EntrySpeed() const;
};

CRoom* Room_Create();
// Frees a room made by Room_Create (CRoom::Free, then the record).
void Room_Delete(CRoom* room);

// ---- Room tables ------------------------------------------------------------------------

// Array of owned rooms: released slots free their room.
class RoomArray {
public:
    int32_t Count() const { return static_cast<int32_t>(m_rooms.size()); }
    CRoom* At(int32_t i) const {
        return (i >= 0 && i < Count()) ? m_rooms[static_cast<size_t>(i)] : nullptr;
    }
    void Set(int32_t i, CRoom* room) { m_rooms[static_cast<size_t>(i)] = room; }
    // Shrinking releases the dropped slots; growing adds null slots.
    void SetLength(int32_t n);
    bool ReleaseAt(int32_t index);
    void Insert(int32_t index, CRoom* room);
    void Clear() { SetLength(0); }

private:
    std::vector<CRoom*> m_rooms;
};

extern RoomArray g_RoomResources;
extern std::vector<char*> g_RoomNames;
extern RoomArray g_RoomStates;
extern CRoom* g_CurrentRoom;
extern int32_t g_CurrentRoomIndex;
// Set once the current room's instances came from a room copy since game start.
extern bool g_RoomInstantiated;

// Reads the ROOM chunk. Offsets are file offsets into the loaded file; every
// offset is checked against the file length (a broken one reads as absent).
bool ROOM_Load(const uint8_t* body, uint32_t bodyLength, uint8_t* fileStart, uint64_t fileLength);
// Frees every room resource, state and name (shutdown, reload).
void Room_FreeAll();

bool Room_Exists(int32_t index);
const char* Room_GetName(int32_t index);
bool Room_IsCurrentRoomResource(const CRoom* room);
int32_t Room_Add();
int32_t Room_Duplicate(int32_t index);
void Room_InsertAt(int32_t index, CRoom* room);

// Helpers of the instantiation code.
RoomInstanceTable* Room_AllocInstanceTable(uint64_t count, uint64_t recordsAfter);
RoomInstanceEntry* Room_TableRecords(RoomInstanceTable* table, uint64_t count);
uint8_t* Room_MakePrivateEntry(int32_t speed);

// ---- Instances joining the running room ----------------------------------------------

CInstance* Room_CreateInstanceAtDepth(float x, float y, int32_t depth, int32_t objectIndex);
// Null when the layer does not exist in the current room.
CInstance* Room_CreateInstance(float x, float y, int32_t layerId, int32_t objectIndex);
void Room_AddInstance(CInstance* instance);

// ---- Upkeep of the running room -----------------------------------------------------------

// Count of instances flagged destroyed and not yet removed.
extern int32_t g_DestroyedInstanceCount;
void Room_UnlinkInstance(CInstance* instance, bool release);
void Room_RemoveDestroyedInstances();
void Room_ApplyActivation();
void Room_UpdateLayerAnimations();
// Frames of a sprite for the layer animation (the sprite code's count, which
// follows the skeleton rules for skeletal sprites); 0 for an index that
// names no sprite.
int32_t Sprite_GetFrameCount(int32_t sprite);
