// Layer records, element records and their pools; the global layer state;
// the tile cell unpacker.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/DebugOutput.h"
#include "core/MemoryManager.h"
#include "gamedata/GameDataImage.h"
#include "layers/LayerSlots.h"
#include "layers/Layers.h"
#include "runtime/Room.h"

LayerSystemState g_LayerSystem;

namespace {

// One pool: a free list of records given back, the newest batch's records
// that none has reached yet, and the size of the next batch. A batch is
// storage for its records, each built when it is first taken, so that the
// pages of a batch no record has reached stay untouched.
template <typename T>
struct Pool {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    struct Batch {
        T* records;
        int32_t built;
    };
    T* free = nullptr;
    int32_t freeCount = 0;  // given back, and not built yet
    int32_t made = 0;
    int32_t refill = 0;
    T* fresh = nullptr;  // the next record of the newest batch to build
    int32_t unbuilt = 0;
    std::vector<Batch> batches;  // freed at shutdown
};

Pool<CLayer> g_layerPool;
Pool<CLayerElement> g_elementPools[10];  // by kind 1..9
int32_t g_liveTilemaps = 0;

constexpr int32_t kInitialElementPool[10] = {0, 32, 256, 0, 64, 32, 32, 1024, 32, 32};
constexpr int32_t kInitialLayerPool = 32;

void ResetElement(CLayerElement* e, uint32_t kind) {
    *e = CLayerElement();
    e->type = kind;
}

template <typename T>
void Refill(Pool<T>& pool) {
    const int32_t n = std::max(pool.refill, 1);
    pool.fresh = static_cast<T*>(::operator new(sizeof(T) * size_t(n)));
    pool.batches.push_back({pool.fresh, 0});
    pool.unbuilt = n;
    pool.freeCount += n;
    pool.made += n;
    pool.refill = n * 2;
}

// A record given back (last in, first out), else the next one of the
// newest batch, built; null when there is neither.
template <typename T>
T* Take(Pool<T>& pool) {
    T* r = pool.free;
    if (r) {
        pool.free = r->next;
        r->next = nullptr;
    } else if (pool.unbuilt > 0) {
        r = ::new (static_cast<void*>(pool.fresh)) T();
        ++pool.fresh;
        --pool.unbuilt;
        ++pool.batches.back().built;
    } else {
        return nullptr;
    }
    --pool.freeCount;
    return r;
}

template <typename T>
void Release(Pool<T>& pool) {
    for (const typename Pool<T>::Batch& b : pool.batches) {
        for (int32_t i = 0; i < b.built; ++i) b.records[i].~T();
        ::operator delete(b.records);
    }
    pool = Pool<T>();
}

template <typename T>
void Give(Pool<T>& pool, T* r) {
    r->prev = nullptr;
    r->next = pool.free;
    pool.free = r;
    ++pool.freeCount;
}

// Fills an empty pool on its first use: its first batch and then the
// second are `initial` records, each later batch twice the one before.
template <typename T>
void FirstFill(Pool<T>& pool, int32_t initial) {
    pool.refill = std::max(initial, 1);
    Refill(pool);
    pool.refill = std::max(initial, 1);
}

template <typename T>
T* TakeOrRefill(Pool<T>& pool, int32_t initial) {
    if (!pool.free && pool.unbuilt == 0) {
        if (pool.made == 0) FirstFill(pool, initial);
        else Refill(pool);
    }
    return Take(pool);
}

}  // namespace

LayerEffectInfo::~LayerEffectInfo() {
    MemoryManager_Free(typeName);
    for (LayerEffectProperty& p : properties) {
        if (p.valueKind == 4 && p.values) {
            auto** texts = static_cast<char**>(p.values);
            for (int32_t i = 0; i < p.valueCount; ++i) MemoryManager_Free(texts[i]);
        }
        MemoryManager_Free(p.values);
        MemoryManager_Free(p.name);
    }
}

bool Layers_InGameData(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return p && g_GameImage.start && b >= g_GameImage.start && b < g_GameImage.end;
}

// The pools stay empty until a record of their kind is first taken: a game
// with no layer of some kind never makes its records.
void LayerSystem_Init() {
    if (g_LayerSystem.started) return;
    g_LayerSystem.scriptInstance = nullptr;
    g_LayerSystem.tilemapGlobalMask = TILE_DEFAULT_MASK;
    g_LayerSystem.started = true;
}

void LayerSystem_Shutdown() {
    while (CLayer* layer = g_LayerSystem.pendingLayers.first) {
        g_LayerSystem.pendingLayers.Unlink(layer);
        LayerPool_Free(layer);
    }
    Release(g_layerPool);
    for (Pool<CLayerElement>& pool : g_elementPools) Release(pool);
    g_liveTilemaps = 0;
    g_LayerSystem = LayerSystemState();
}

int32_t Layer_NextId() {
    g_LayerSystem.layerIdCounter = std::max(g_LayerSystem.layerIdCounter, g_LayerSystem.maxRoomLayerId) + 1;
    return g_LayerSystem.layerIdCounter;
}

int32_t LayerElement_NextId() { return g_LayerSystem.elementIdCounter++; }

CLayer* LayerPool_Alloc() {
    LayerSystem_Init();
    return TakeOrRefill(g_layerPool, kInitialLayerPool);
}

void LayerPool_Free(CLayer* layer) {
    if (!layer) return;
    if (layer->name && !Layers_InGameData(layer->name)) MemoryManager_Free(const_cast<char*>(layer->name));
    delete layer->effectInfo;
    LayerSlots_Release(layer);
    while (CLayerElement* e = layer->elements.first) {
        layer->elements.Unlink(e);
        LayerElementPool_Free(e);
    }
    *layer = CLayer();
    Give(g_layerPool, layer);
}

CLayerElement* LayerElementPool_Alloc(uint32_t kind) {
    if (kind < 1 || kind > 9 || kind == LAYER_ELEMENT_TILE_BATCH) return nullptr;
    LayerSystem_Init();
    CLayerElement* e = TakeOrRefill(g_elementPools[kind], kInitialElementPool[kind]);
    ResetElement(e, kind);
    if (kind == LAYER_ELEMENT_TILEMAP) ++g_liveTilemaps;
    return e;
}

int32_t LayerElementPool_LiveTilemaps() { return g_liveTilemaps; }

namespace {
// Elements waiting for their removal at the next sub-tick, with their room.
std::vector<std::pair<CRoom*, CLayerElement*>> g_pendingDestroys;
}  // namespace

void LayerElement_QueueDestroy(CRoom* room, CLayerElement* element) {
    if (!room || !element || (element->type & LAYER_ELEMENT_PENDING_DESTROY)) return;
    element->type |= LAYER_ELEMENT_PENDING_DESTROY;
    g_pendingDestroys.emplace_back(room, element);
}

void Layers_ApplyElementRemovals() {
    // Taken out first: a removal frees its element, which leaves the set.
    std::vector<std::pair<CRoom*, CLayerElement*>> pending;
    pending.swap(g_pendingDestroys);
    for (size_t i = 0; i < pending.size(); ++i) {
        auto [room, e] = pending[i];
        if (!e) continue;
        CLayer* layer = nullptr;
        if (Room_FindElement(room, e->id, &layer) != e) {
            e->type &= ~LAYER_ELEMENT_PENDING_DESTROY;
            continue;
        }
        // Later entries for the same record would see it freed.
        for (size_t j = i + 1; j < pending.size(); ++j)
            if (pending[j].second == e) pending[j].second = nullptr;
        Room_RemoveElementFromLayer(room, layer, e, false, true);
        if (layer && layer->dynamic && layer->elements.count == 0) Room_DestroyLayer(room, layer->id);
    }
}

void LayerElementPool_Free(CLayerElement* e) {
    if (!e) return;
    std::erase_if(g_pendingDestroys, [e](const auto& entry) { return entry.second == e; });
    const uint32_t kind = e->Kind();
    if (kind == LAYER_ELEMENT_TILEMAP && g_liveTilemaps > 0) --g_liveTilemaps;
    delete e->background;
    if (kind == LAYER_ELEMENT_TILEMAP && e->tilemap.cells && !Layers_InGameData(e->tilemap.cells))
        MemoryManager_Free(e->tilemap.cells);
    if (kind == LAYER_ELEMENT_TEXT && e->text.text && !Layers_InGameData(e->text.text))
        MemoryManager_Free(const_cast<char*>(e->text.text));
    MemoryManager_Free(e->clipRect);
    if (kind < 1 || kind > 9) {
        // Its kind word was overwritten: it cannot go back to its pool, and
        // stays out of use until shutdown releases its batch.
        *e = CLayerElement();
        return;
    }
    ResetElement(e, kind);
    Give(g_elementPools[kind], e);
}

void LayerPool_Counts(uint32_t kind, int32_t* made, int32_t* freeCount) {
    if (kind == 0) {
        *made = g_layerPool.made;
        *freeCount = g_layerPool.freeCount;
    } else if (kind <= 9) {
        *made = g_elementPools[kind].made;
        *freeCount = g_elementPools[kind].freeCount;
    }
}

uint64_t Tilemap_UnpackCells(const uint8_t* packed, const uint8_t* end, uint32_t* words, int64_t count) {
    const uint8_t* p = packed;
    int64_t remaining = count;
    int64_t written = 0;
    int64_t described = 0;
    auto fits = [&](int64_t n) { return p && end && end >= p && int64_t(end - p) >= n; };
    while (remaining > 0 && fits(1)) {
        const uint8_t c = *p;
        const int64_t n = c & 0x7F;
        if (c & 0x80) {
            if (!fits(5)) break;
            uint32_t v;
            std::memcpy(&v, p + 1, 4);
            p += 5;
            const int64_t k = std::min(n + 1, count - written);
            std::fill_n(words + written, k, v);
            written += k;
            described += n + 1;
            remaining -= n + 1;
        } else {
            if (!fits(1 + 4 * n)) break;
            const int64_t k = std::min(n, count - written);
            if (k > 0) std::memcpy(words + written, p + 1, size_t(k) * 4);
            written += k;
            p += 1 + 4 * n;
            described += n;
            remaining -= n;
        }
    }
    if (described != count)
        g_DebugOutputChannel.Printf("size mismatch got %d expected %d - sz=%d\n", int32_t(described), int32_t(count),
                                    int32_t(remaining));
    return uint64_t(p - packed);
}

RoomLayers* Room_Layers(CRoom* room) {
    if (!room) return nullptr;
    if (!room->layers) room->layers = new RoomLayers();
    return static_cast<RoomLayers*>(room->layers);
}

const RoomLayers* Room_LayersIfAny(const CRoom* room) {
    return room ? static_cast<const RoomLayers*>(room->layers) : nullptr;
}
