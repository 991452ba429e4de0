// Room layers. Every room (the running room, a kept persistent room, every
// room resource) owns an ordered list of layers; every layer owns an ordered
// list of elements of nine kinds. Records come from per-kind pools that
// refill in doubling batches and are reused last in, first out; a room finds
// its layers, elements and instance elements through three id maps.
//
// List order of a room: first the UI layers (kind other than 1), then the
// room layers (kind 1), each class in ascending depth, a new layer after the
// layers already at its depth. Drawing walks the list from last to first.
// In a room layer the elements run: active instances, other elements,
// deactivated instances; in a UI layer they are kept in descending `order`.
#pragma once

#include <cstdint>
#include <vector>

#include "core/HashMap.h"
#include "core/RValue.h"

class CInstance;
class CRoom;
class CScriptObject;
struct CLayer;
struct CLayerElement;

enum LayerElementKind : uint32_t {
    LAYER_ELEMENT_BACKGROUND = 1,
    LAYER_ELEMENT_INSTANCE = 2,
    LAYER_ELEMENT_TILE_BATCH = 3,  // reserved: never created
    LAYER_ELEMENT_SPRITE = 4,
    LAYER_ELEMENT_TILEMAP = 5,
    LAYER_ELEMENT_PARTICLES = 6,
    LAYER_ELEMENT_TILE = 7,
    LAYER_ELEMENT_SEQUENCE = 8,
    LAYER_ELEMENT_TEXT = 9,
};
// Set in an element's type word while it waits for its deferred removal, so
// that every test for a kind fails for it.
constexpr uint32_t LAYER_ELEMENT_PENDING_DESTROY = 0x10000;

// Draw pass of a layer: 1 room layer; anything else is a UI layer.
constexpr int32_t LAYER_KIND_ROOM = 1;
constexpr int32_t LAYER_KIND_UI_VIEW = 2;
constexpr int32_t LAYER_KIND_UI_GUI = 4;

// Tile words: index in bits 0-18, mirror 28, flip 29, rotate 30.
constexpr uint32_t TILE_INDEX_MASK = 0x7FFFF;
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;
constexpr uint32_t TILE_DEFAULT_MASK = 0x7FFFFFFF;

// Element id of an instance element whose removal never destroys an instance.
constexpr int32_t LAYER_INSTANCE_ID_NO_DESTROY = -14;

// An intrusive doubly linked list {first, last, count, free mode}; the links
// live in the records (`next`, `prev`).
template <typename T>
struct LayerList {
    T* first = nullptr;
    T* last = nullptr;
    int32_t count = 0;
    int32_t freeMode = 1;

    void PushFront(T* e) {
        e->prev = nullptr;
        e->next = first;
        if (first) first->prev = e; else last = e;
        first = e;
        ++count;
    }
    void Append(T* e) {
        e->next = nullptr;
        e->prev = last;
        if (last) last->next = e; else first = e;
        last = e;
        ++count;
    }
    // Inserts e after `after` (at the front when after is null).
    void InsertAfter(T* after, T* e) {
        if (!after) return PushFront(e);
        e->prev = after;
        e->next = after->next;
        if (after->next) after->next->prev = e; else last = e;
        after->next = e;
        ++count;
    }
    void InsertBefore(T* before, T* e) {
        if (!before) return Append(e);
        InsertAfter(before->prev, e);
    }
    void Unlink(T* e) {
        if (e->prev) e->prev->next = e->next; else first = e->next;
        if (e->next) e->next->prev = e->prev; else last = e->prev;
        e->next = e->prev = nullptr;
        --count;
    }
};

struct BackgroundInfo {
    uint8_t visible = 0;
    uint8_t extraFlag = 0;
    int32_t sprite = 0;
    uint8_t htiled = 0;
    uint8_t vtiled = 0;
    float xscale = 1;
    float yscale = 1;
    uint8_t stretch = 0;
    int32_t blend = 0;
    float alpha = 0;
    float index = 0;
    float speed = 0;
    int32_t speedType = 0;
};

struct LayerEffectProperty {
    char* name = nullptr;
    int32_t valueKind = 0;   // 1 float, 2 int, 3 bool, 4 sampler (texts)
    int32_t valueCount = 0;
    void* values = nullptr;  // floats, ints, bytes, or owned text pointers
};

struct LayerEffectInfo {
    char* typeName = nullptr;
    std::vector<LayerEffectProperty> properties;
    uint8_t singleLayer = 1;  // 1: only this layer; 0: everything drawn before it
    ~LayerEffectInfo();
};

struct LayerDrawState {
    int32_t viewportX = 0, viewportY = 0, viewportW = 0, viewportH = 0;
    float viewX = 0, viewY = 0, viewW = 0, viewH = 0;
};

class LayerGcProxy;

struct CLayer {
    int32_t id = -1;
    int32_t depth = 0;
    float x = 0, y = 0;
    float hspeed = 0, vspeed = 0;
    uint8_t visible = 1;
    uint8_t busy = 0;
    LayerDrawState drawState;
    uint8_t dynamic = 0;
    int32_t kind = LAYER_KIND_ROOM;
    const char* name = nullptr;  // inside the game data, or owned
    RValue scriptBegin = RValue_MakeReal(-1);
    RValue scriptEnd = RValue_MakeReal(-1);
    uint8_t fxEnabled = 1;
    uint8_t fxEnabledRequested = 1;
    RValue fx = RValue_MakeUndefined();
    LayerEffectInfo* effectInfo = nullptr;
    int32_t shader = -1;
    int32_t effectSystem = -1;
    LayerList<CLayerElement> elements;
    CLayer* next = nullptr;
    CLayer* prev = nullptr;
    LayerGcProxy* gcProxy = nullptr;

    bool IsUI() const { return kind != LAYER_KIND_ROOM; }
};

struct LayerSprite {
    int32_t sprite = -1;
    float framePos = 0, frameSpeed = 1, index = 0, speed = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1, angle = 0;
    uint32_t blend = 0xFFFFFFFFu;
    float alpha = 1, x = 0, y = 0;
    uint8_t tileH = 0, tileV = 0;
    float tileBounds[4] = {0, 0, 0, 0};
};
struct LayerTilemap {
    int32_t tileset = -1;
    int32_t colMask = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float frame = 0;
    uint32_t* cells = nullptr;  // packed inside the game data, or owned unpacked words
    uint32_t mask = TILE_DEFAULT_MASK;
};
struct LayerParticles {
    int32_t system = -1, asset = -1;
    float xscale = 1, yscale = 1, angle = 0;
    int32_t blend = 0xFFFFFF;
    float alpha = 1, x = 0, y = 0;
};
struct LayerTile {
    uint8_t tileVisible = 0;
    int32_t sprite = -1;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float xscale = 1, yscale = 1;
    uint32_t blend = 0xFFFFFFFFu;
    float alpha = 1;
    int32_t left = 0, top = 0;
};
struct LayerSequence {
    int32_t sequence = -1, instanceIndex = -1;
    float speed = 1;
    int32_t speedType = 0;
    float xscale = 1, yscale = 1, angle = 0;
    uint32_t blend = 0xFFFFFFFFu;
    float alpha = 1, x = 0, y = 0, headPos = 0;
    uint64_t overrides = 0;
};
struct LayerText {
    float x = 0, y = 0;
    int32_t font = -1;
    float xscale = 1, yscale = 1, angle = 0;
    int32_t blend = 0xFFFFFF;
    float alpha = 1, xorigin = 0, yorigin = 0;
    int32_t origin = 0;
    const char* text = nullptr;  // inside the game data, or owned
    int32_t align = 0;
    float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    float frameW = -1, frameH = -1;
    uint8_t wrap = 0;
    int32_t wrapMode = 0;
};

struct CLayerElement {
    uint32_t type = 0;  // kind in bits 0-15, LAYER_ELEMENT_PENDING_DESTROY
    int32_t id = -1;
    uint8_t visible = 1;
    uint8_t started = 0;
    int32_t order = 0;
    const char* name = nullptr;  // never owned
    CLayer* layer = nullptr;
    void* uiElement = nullptr;
    float* clipRect = nullptr;  // owned {left, top, right, bottom}
    CLayerElement* next = nullptr;
    CLayerElement* prev = nullptr;

    // Payload of the element's kind.
    BackgroundInfo* background = nullptr;
    int32_t instanceId = -1;
    CInstance* instance = nullptr;
    LayerSprite sprite;
    LayerTilemap tilemap;
    LayerParticles particles;
    LayerTile tile;
    LayerSequence sequence;
    LayerText text;

    uint32_t Kind() const { return type & 0xFFFF; }
};

using LayerIdMap = CHashMap<int32_t, CLayer*, IntKeyTraits>;
using ElementIdMap = CHashMap<int32_t, CLayerElement*, IntKeyTraits>;

// The layer state of one room (CRoom::layers).
struct RoomLayers {
    LayerList<CLayer> layers;
    LayerIdMap layerMap{8};
    ElementIdMap elementMap{8};
    ElementIdMap instanceMap{8};
    CLayerElement* lastFound = nullptr;
};
// The room's layer state, made on first use (null for a null room).
RoomLayers* Room_Layers(CRoom* room);
const RoomLayers* Room_LayersIfAny(const CRoom* room);

// ---- global state ----------------------------------------------------------------------
struct LayerSystemState {
    int32_t layerIdCounter = 0;
    int32_t maxRoomLayerId = 0;
    int32_t elementIdCounter = 0;
    LayerList<CLayer> pendingLayers;  // UI layers waiting for the next room
    uint32_t tilemapGlobalMask = TILE_DEFAULT_MASK;
    bool forcedDrawDepthEnabled = false;
    float forcedDrawDepth = 0;
    bool started = false;
    CInstance* scriptInstance = nullptr;  // runs layer begin/end scripts
    // Room index the layer builtins act on (-1: the current room); kept
    // across room changes.
    int32_t targetRoomIndex = -1;
};
extern LayerSystemState g_LayerSystem;

// Starts the layer system (the pools' first records); later calls do nothing.
void LayerSystem_Init();
// Ends it: every pooled record and every pending layer is freed (program end, tests).
void LayerSystem_Shutdown();
// The next run-time layer id (never one a room of the game data used).
int32_t Layer_NextId();
int32_t LayerElement_NextId();

// ---- pools -----------------------------------------------------------------------------
CLayer* LayerPool_Alloc();
void LayerPool_Free(CLayer* layer);
// Tilemap elements taken from the pool and not given back (in any room):
// the per-frame tile animation has nothing to do while there are none.
int32_t LayerElementPool_LiveTilemaps();
CLayerElement* LayerElementPool_Alloc(uint32_t kind);
// Frees the element's owned parts named by its kind and returns it to its pool.
void LayerElementPool_Free(CLayerElement* element);
// Marks an element of `room` for removal at the next sub-tick (its type word
// then matches no kind; it stays linked and findable until then).
void LayerElement_QueueDestroy(CRoom* room, CLayerElement* element);
// The sub-tick's removals: each queued element leaves its layer, and a
// dynamic layer left empty is destroyed.
void Layers_ApplyElementRemovals();
// Pool sizes (records made so far, records free) for tests and reports.
void LayerPool_Counts(uint32_t kind, int32_t* made, int32_t* free);

// True when a pointer lies inside the loaded game data image.
bool Layers_InGameData(const void* p);

// Unpacks run-length tile cells into `count` words; returns the number of
// bytes consumed. Reads stop at `end` (a cut stream leaves the rest 0); a
// description of another word count prints the size-mismatch line.
uint64_t Tilemap_UnpackCells(const uint8_t* packed, const uint8_t* end, uint32_t* words, int64_t count);

// ---- operations ------------------------------------------------------------------------
CRoom* Room_GetLayerTarget();
CLayer* Room_FindLayer(CRoom* room, int32_t id);
CLayer* Room_FindLayerByDepth(CRoom* room, int32_t depth, bool dynamicOnly);
CLayer* Layer_CreateDynamic(CRoom* room, int32_t depth);
CLayer* Layer_CreateNamed(CRoom* room, int32_t depth, const char* name, int32_t kind);
// Inserts a layer by the insertion rule and enters it in the layer map.
void Room_InsertLayer(CRoom* room, CLayer* layer);
void Room_DestroyLayer(CRoom* room, int32_t id);
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd);
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool start);
int32_t Layer_AddElementAtDepth(int32_t depth, CLayerElement* element);
CLayerElement* Room_FindElement(CRoom* room, int32_t id, CLayer** layerOut);
void Room_RemoveElement(CRoom* room, int32_t id, bool destroyEmptyDynamicLayer, bool destroyInstance);
void Room_RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance,
                                 bool leavePendingSet);
void LayerElement_Start(CRoom* room, CLayer* layer, CLayerElement* element);
void LayerElement_Stop(CRoom* room, CLayerElement* element);
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance, int32_t order);
void Layer_ReinsertInstance(CRoom* room, CInstance* instance);
void Room_RemoveInstanceFromLayer(CRoom* room, CInstance* instance);
void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* instance);

// ---- building and the room lifecycle ---------------------------------------------------
// Builds a room resource's layers from the layer list at `listOffset` of the
// game data image (0: none).
void Room_BuildLayers(CRoom* room, const uint8_t* fileStart, uint32_t listOffset);
// Checks the layer list at `listOffset` of a file before any room is read:
// every layer record with its effect entries and type data, every instance id
// list, asset list and asset record lies inside the file. False after
// refusing the load ("Malformed game data: chunk ROOM, ...").
bool Room_CheckLayerList(const uint8_t* fileStart, uint64_t fileLength, uint32_t listOffset);
void Room_BuildSequenceLayer(CRoom* room, const uint8_t* fileStart, uint32_t listOffset);
void Room_CopyLayers(CRoom* destination, const CRoom* source);
void Room_AdoptPendingLayers(CRoom* room);
void Room_InstantiateElements(CRoom* room);
void Room_ReleaseElements(CRoom* room);
void Room_DetachLayers(CRoom* room);
void Room_ClearLayers(CRoom* room);

// ---- value slots -----------------------------------------------------------------------
void Layer_SetScriptBegin(CLayer* layer, const RValue* value);
void Layer_SetScriptEnd(CLayer* layer, const RValue* value);
void Layer_SetEffect(CLayer* layer, const RValue* value);
bool Layer_HasBeginScript(const CLayer* layer);
bool Layer_HasEndScript(const CLayer* layer);

// A room's layers in a game save, and their rebuilding from a parsed save.
class BufferValueStream;
struct SavedLayer;
void Room_SaveLayers(CRoom* room, BufferValueStream& stream);
void Room_RestoreLayers(CRoom* room, const SavedLayer* layers, int32_t count);

// Installs the room layer calls of the runtime (the layer hook table).
void Layers_Install();
