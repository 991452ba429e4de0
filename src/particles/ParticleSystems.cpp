// The two system tables (dense automatic ids, sorted explicit ids), the
// systems' layer elements, room changes and the emitter slots.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/AsciiCase.h"
#include "core/Random.h"
#include "core/Truncation.h"
#include "layers/Layers.h"
#include "particles/LegacyEffects.h"
#include "particles/Particles.h"
#include "runtime/Room.h"
#include "vm/Error.h"

namespace {

// Keeps particle systems in two tables, a dense one indexed by automatic id and a sorted one for
// explicit ids, and ties each system to a layer element of the current room. Callers pass ids, and
// ParticleSystem_Get turns them into records or null. Creation takes an element made beforehand by
// ParticleSystem_CreateElement; destruction clears the system, unlinks its element and frees the
// record last. At a room change the detach pass must run before the attach pass, which reads the
// layer names it left. Emitters sit in slots of their system, and a slot is reused once its
// emitter has drained.
std::vector<CParticleSystem*> g_dense;
// Explicit ids in ascending order; its capacity follows the growth rule of
// the table (2, then x 3/2; halved when a quarter full).
std::vector<CParticleSystem*> g_sorted;
// A counted capacity, separate from the vector's own: in integer arithmetic it grows 2, 3, 4, 6, 9
// and so on.
int32_t g_sortedCapacity = 2;
// The explicit-id system found last. ParticleSystem_Free must drop it before deleting that record,
// or the next lookup would read freed memory.
CParticleSystem* g_cached = nullptr;
// Ids whose depth changed since the last ParticleSystem_ApplyDepths, each listed once.
std::vector<int32_t> g_pendingDepths;
// The named room layers persistent systems leave at a room end, by system id.
std::unordered_map<int32_t, std::string> g_rememberedLayers;
// Counts emitters with inUse set over all systems; a draining emitter has already been taken off.
int32_t g_emittersInUse = 0;

// Binary search for the first position whose id is not below the given one, or the table size when
// all are smaller. With ids 10, 20 and 30, a search for 20 gives 1 and one for 25 gives 2, which
// is also where 25 would be inserted.
size_t LowerBound(int32_t id) {
    size_t lo = 0, hi = g_sorted.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (g_sorted[mid]->id < id) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

void RemoveElement(int32_t elementId) {
    // The system's own elementId is not touched here, so a caller that keeps the system must
    // overwrite it.
    if (elementId != -1 && g_CurrentRoom) Room_RemoveElement(g_CurrentRoom, elementId, true, false);
}

CLayerElement* NewElement(int32_t systemId) {
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_PARTICLES);
    e->particles.system = systemId;
    return e;
}

// Links an element at a depth of the current room and returns its id; an
// element that could not be linked goes back to the pool.
int32_t LinkAtDepth(CLayerElement* e, float depth) {
    const int32_t id = Layer_AddElementAtDepth(Real_TruncToInt32Low(depth), e);
    if (id == -1) LayerElementPool_Free(e);
    return id;
}

// Links an element into a layer of the current room with a fresh id.
int32_t LinkIntoLayer(CLayer* layer, CLayerElement* e) {
    // The element gets its id before it is linked and started; the caller stores the returned id
    // in the system.
    e->id = LayerElement_NextId();
    Layer_LinkElement(g_CurrentRoom, layer, e, false);
    LayerElement_Start(g_CurrentRoom, layer, e);
    return e->id;
}

void ReleaseEmitter(CParticleEmitter* e) {
    // A draining emitter was already uncounted by ParticleEmitter_Destroy, so counting down for it
    // again would make the total too low.
    if (e && e->inUse) --g_emittersInUse;
    delete e;
}

// Picks a random wait between two bounds given in either order. In unit 1 it adds a whole number
// of frames below the range: bounds 2 and 5 give 2, 3 or 4, so the upper bound is not reached.
double Roll(double mn, double mx, int32_t unit) {
    const double lo = std::min(mn, mx), hi = std::max(mn, mx), range = hi - lo;
    if (range == 0) return lo;
    if (unit == 1) {
        // A range below one frame has no whole frame to add: the minimum.
        const int64_t frames = std::llabs(Real_TruncToInt64(range));
        if (frames == 0) return lo;
        return lo + static_cast<double>(Random_Next() % static_cast<uint64_t>(frames));
    }
    return lo + Random_Real(range);
}

}  // namespace

// ---- tables -----------------------------------------------------------------------------------------
CParticleSystem* ParticleSystem_Get(int32_t id) {
    if (id < 0) return nullptr;
    if (id >= PARTICLE_SYSTEM_EXPLICIT_ID_BASE) {
        // Repeated lookups of one explicit id skip the search. Misses are not cached, so an id
        // created later is found.
        if (g_cached && g_cached->id == id) return g_cached;
        const size_t at = LowerBound(id);
        if (at < g_sorted.size() && g_sorted[at]->id == id) return g_cached = g_sorted[at];
        return nullptr;
    }
    // A dense id is its slot number; the slot holds null after its system was destroyed.
    return static_cast<size_t>(id) < g_dense.size() ? g_dense[static_cast<size_t>(id)] : nullptr;
}

int32_t ParticleSystem_Count() {
    int32_t n = static_cast<int32_t>(g_sorted.size());
    for (const CParticleSystem* s : g_dense) n += s != nullptr;
    return n;
}

int32_t ParticleSystem_SortedCapacity() { return g_sortedCapacity; }

int32_t ParticleSystem_DenseSize() { return static_cast<int32_t>(g_dense.size()); }

void ParticleSystem_UpdateAutomatic() {
    // No script runs in an update, so the tables keep their shape; reading
    // them in place keeps the frame free of allocations.
    for (size_t i = 0; i < g_dense.size(); ++i) {
        if (g_dense[i] && g_dense[i]->automaticUpdate) ParticleSystem_Update(static_cast<int32_t>(i));
    }
    for (size_t i = 0; i < g_sorted.size(); ++i) {
        if (g_sorted[i]->automaticUpdate) ParticleSystem_Update(g_sorted[i]->id);
    }
}

// Returns a copy, so callers can destroy systems while they walk the list.
std::vector<int32_t> ParticleSystem_Ids() {
    std::vector<int32_t> ids;
    for (const CParticleSystem* s : g_dense) {
        if (s) ids.push_back(s->id);
    }
    for (const CParticleSystem* s : g_sorted) ids.push_back(s->id);
    return ids;
}

// Takes an element from ParticleSystem_CreateElement and builds the system around it, returning
// the new id or -1. An id of -1 asks for an automatic one. A null element, as that function gives
// for an unknown layer, makes no system.
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerElement* element, int32_t id) {
    if (!element) return -1;
    if (id != -1 && (id < PARTICLE_SYSTEM_EXPLICIT_ID_BASE || ParticleSystem_Get(id))) {
        // Explicit ids live above the automatic range, once each.
        if (element->id == -1) LayerElementPool_Free(element);
        return -1;
    }
    auto* s = new CParticleSystem;
    if (id == -1) {
        // The lowest empty slot wins: with slots 0 and 1 taken and 2 empty, the new id is 2, so
        // ids of destroyed systems come back.
        size_t slot = 0;
        while (slot < g_dense.size() && g_dense[slot]) ++slot;
        if (slot == g_dense.size()) g_dense.push_back(nullptr);
        g_dense[slot] = s;
        s->id = static_cast<int32_t>(slot);
    } else {
        // Tested before the insert, so the third system raises the capacity from 2 to 3.
        if (static_cast<int32_t>(g_sorted.size()) == g_sortedCapacity) {
            g_sortedCapacity = g_sortedCapacity == 0 ? 4 : g_sortedCapacity * 3 / 2;
        }
        // Inserting at the lower bound keeps the ids ascending, which every search in this table
        // relies on.
        g_sorted.insert(g_sorted.begin() + static_cast<std::ptrdiff_t>(LowerBound(id)), s);
        s->id = id;
    }
    s->elementId = -1;
    ParticleSystem_Clear(s->id, false);
    element->particles.system = s->id;
    s->roomBound = !persistent;
    if (element->id == -1) {
        // Nothing holds an element that no room took.
        LayerElementPool_Free(element);
    } else {
        // From here the system refers to its element by id and looks it up in the room when
        // needed.
        s->elementId = element->id;
    }
    if (layerId != -1) {
        // The depth comes from the requested layer even when that layer's room is not the current
        // one and the element was placed elsewhere.
        if (CLayer* layer = Room_FindLayer(Room_GetLayerTarget(), layerId)) s->depth = static_cast<float>(layer->depth);
    }
    return s->id;
}

// Makes the element that ParticleSystem_Create takes over. Without a layer, or with a layer of a
// room other than the current one, it goes to depth 0 of the current room; with no current room it
// is returned unlinked. An unknown layer gives null.
CLayerElement* ParticleSystem_CreateElement(int32_t layerId) {
    if (layerId == -1) {
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_PARTICLES);
        if (g_CurrentRoom) Layer_AddElementAtDepth(0, e);
        return e;
    }
    CRoom* room = Room_GetLayerTarget();
    CLayer* layer = Room_FindLayer(room, layerId);
    if (!layer) return nullptr;
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_PARTICLES);
    if (room == g_CurrentRoom) {
        if (Layer_AddElement(room, layer, e, true) == -1) {
            LayerElementPool_Free(e);
            return nullptr;
        }
    } else if (g_CurrentRoom) {
        Layer_AddElementAtDepth(0, e);
    }
    return e;
}

// Resets a system in place, so its address, id, element and room binding survive while its
// emitters and settings go. With placeAtDepthZero it also moves the system to depth 0 of the
// current room.
void ParticleSystem_Clear(int32_t id, bool placeAtDepthZero) {
    CParticleSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    ParticleSystem_ClearParticles(id);
    // The emitters must be released before the record is overwritten, since the overwrite drops
    // the pointers to them.
    ParticleSystem_FreeEmitters(id);
    const int32_t keepId = s->id, keepElement = s->elementId;
    const bool keepRoomBound = s->roomBound;
    *s = CParticleSystem{};
    s->id = keepId;
    s->elementId = keepElement;
    s->roomBound = keepRoomBound;
    if (!placeAtDepthZero || !g_CurrentRoom) return;
    CLayer* layer = nullptr;
    CLayerElement* e = Room_FindElement(g_CurrentRoom, s->elementId, &layer);
    // An element already on a layer of depth 0 stays there, so its layer and place are kept.
    if (e && layer && layer->depth == 0) return;
    RemoveElement(s->elementId);
    s->elementId = LinkAtDepth(NewElement(s->id), 0);
}

// Deletes the record only. The emitters are held by plain pointers, so they must have been
// released first, as ParticleSystem_Destroy does through ParticleSystem_Clear.
void ParticleSystem_Free(int32_t id) {
    if (id < 0) return;
    if (id >= PARTICLE_SYSTEM_EXPLICIT_ID_BASE) {
        if (g_cached && g_cached->id == id) g_cached = nullptr;
        const size_t at = LowerBound(id);
        if (at >= g_sorted.size() || g_sorted[at]->id != id) return;
        delete g_sorted[at];
        g_sorted.erase(g_sorted.begin() + static_cast<std::ptrdiff_t>(at));
        const auto count = static_cast<int32_t>(g_sorted.size());
        // Uses the count after the removal. At capacity 9 the limit is 9 / 4 = 2, so falling to
        // two systems sets it to 4; an emptied table keeps its capacity.
        if (count > 0 && count <= g_sortedCapacity / 4) g_sortedCapacity /= 2;
        return;
    }
    if (static_cast<size_t>(id) < g_dense.size()) {
        delete g_dense[static_cast<size_t>(id)];
        g_dense[static_cast<size_t>(id)] = nullptr;
    }
}

void ParticleSystem_Destroy(int32_t id) {
    CParticleSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    ParticleSystem_Clear(id, false);
    // ParticleSystem_Clear keeps elementId, so it can still be read here; after
    // ParticleSystem_Free the pointer is dead.
    RemoveElement(s->elementId);
    ParticleSystem_Free(id);
}

void ParticleSystem_DestroyAll() {
    for (int32_t id : ParticleSystem_Ids()) ParticleSystem_Destroy(id);
    g_sorted.clear();
    g_sortedCapacity = 2;
    // The swap also gives back the storage, and automatic ids start again at 0.
    std::vector<CParticleSystem*>().swap(g_dense);
    g_cached = nullptr;
    g_pendingDepths.clear();
    g_rememberedLayers.clear();
    LegacyEffects_ForgetSystems();
}

// Moves the system to a layer by replacing its element. A layer of the current room also hands its
// depth to the system; otherwise the new element is linked at the depth the system already has.
void ParticleSystem_SetLayer(int32_t id, int32_t layerId) {
    CParticleSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    RemoveElement(s->elementId);
    s->elementId = -1;
    CLayerElement* e = NewElement(id);
    CRoom* room = Room_GetLayerTarget();
    CLayer* layer = Room_FindLayer(room, layerId);
    if (layer && room == g_CurrentRoom) {
        s->elementId = LinkIntoLayer(layer, e);
        s->depth = static_cast<float>(layer->depth);
        return;
    }
    s->elementId = LinkAtDepth(e, s->depth);
}

// Stores the depth at once but leaves the relinking to ParticleSystem_ApplyDepths. Setting 10 and
// then 20 before that queues the id once, and the system is linked at 20.
void ParticleSystem_SetDepth(int32_t id, float depth) {
    CParticleSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    s->depth = depth;
    if (std::find(g_pendingDepths.begin(), g_pendingDepths.end(), id) == g_pendingDepths.end()) {
        g_pendingDepths.push_back(id);
    }
}

void ParticleSystem_ApplyDepths() {
    for (int32_t id : g_pendingDepths) {
        CParticleSystem* s = ParticleSystem_Get(id);
        // A system may have been destroyed after its depth was queued.
        if (!s) continue;
        RemoveElement(s->elementId);
        s->elementId = LinkAtDepth(NewElement(id), s->depth);
    }
    g_pendingDepths.clear();
}

void ParticleSystem_ClearParticles(int32_t id) {
    CParticleSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    for (CParticleEmitter* e : s->emitters) {
        if (!e) continue;
        // Swapping with an empty vector frees the storage; count must drop to 0 with it, because
        // slots below count are taken as live.
        std::vector<CParticle>().swap(e->particles);
        e->count = 0;
    }
}

void ParticleSystem_FreeEmitters(int32_t id) {
    CParticleSystem* s = ParticleSystem_Get(id);
    if (!s) return;
    for (CParticleEmitter* e : s->emitters) ReleaseEmitter(e);
    s->emitters.clear();
}

// Prepares the systems for leaving the current room: room-bound ones are destroyed, persistent
// ones lose their element and keep everything else. The layer names noted here are for the next
// ParticleSystem_AttachAllToRoom.
void ParticleSystem_DetachAllFromRoom() {
    const std::vector<int32_t> ids = ParticleSystem_Ids();
    g_rememberedLayers.clear();
    for (size_t j = 0; j < ids.size(); ++j) {
        CParticleSystem* s = ParticleSystem_Get(ids[j]);
        if (!s) continue;
        CLayer* layer = nullptr;
        CLayerElement* e = g_CurrentRoom ? Room_FindElement(g_CurrentRoom, s->elementId, &layer) : nullptr;
        if (s->roomBound) {
            if (e && layer && !layer->dynamic) {
                // The room's own layer keeps its element, without a system.
                e->particles.system = -1;
                // Clearing the id stops ParticleSystem_Destroy from removing the element that the
                // layer is to keep.
                s->elementId = -1;
            }
            ParticleSystem_Destroy(ids[j]);
            continue;
        }
        RemoveElement(s->elementId);
        s->elementId = -1;
        // A dynamic or unnamed layer is not noted, so such a system comes back by its depth alone.
        if (e && layer && !layer->dynamic && layer->name) g_rememberedLayers[ids[j]] = layer->name;
    }
}

// Gives each system without an element a new one in the current room. It tries the remembered
// layer name first, creates that layer when the room has none, and otherwise links at the system's
// depth.
void ParticleSystem_AttachAllToRoom() {
    const std::vector<int32_t> ids = ParticleSystem_Ids();
    for (size_t i = 0; i < ids.size(); ++i) {
        CParticleSystem* s = ParticleSystem_Get(ids[i]);
        // A system that already has an element is left where it is.
        if (!s || s->elementId != -1 || !g_CurrentRoom) continue;
        CLayerElement* e = NewElement(s->id);
        const auto remembered = g_rememberedLayers.find(ids[i]);
        if (remembered != g_rememberedLayers.end() && !remembered->second.empty()) {
            const char* name = remembered->second.c_str();
            CLayer* layer = nullptr;
            for (CLayer* l = Room_Layers(g_CurrentRoom)->layers.first; l && !layer; l = l->next) {
                if (l->name && Ascii_EqualNoCase(l->name, name)) layer = l;
            }
            if (!layer) layer = Layer_CreateNamed(g_CurrentRoom, Real_TruncToInt32Low(s->depth), name, LAYER_KIND_ROOM);
            if (layer) s->elementId = LinkIntoLayer(layer, e);
        }
        // Reached with -1 when no name was remembered or no layer could be made; the element is
        // still unlinked then and can be used here.
        if (s->elementId == -1) s->elementId = LinkAtDepth(e, s->depth);
    }
    g_rememberedLayers.clear();
}

// ---- emitters ---------------------------------------------------------------------------------------
int32_t ParticleEmitter_InUseCount() { return g_emittersInUse; }

// A draining emitter counts as gone here, although its slot and particles still exist.
CParticleEmitter* ParticleEmitter_GetInUse(int32_t systemId, int32_t index) {
    CParticleSystem* s = ParticleSystem_Get(systemId);
    if (!s || index < 0 || static_cast<size_t>(index) >= s->emitters.size()) return nullptr;
    CParticleEmitter* e = s->emitters[static_cast<size_t>(index)];
    return e && e->inUse ? e : nullptr;
}

namespace {
// Puts the settings back to their defaults but keeps the particles, count and inUse. The array is
// swapped out and back, so live particles are not copied.
void ResetEmitter(CParticleEmitter* e) {
    std::vector<CParticle> keep;
    keep.swap(e->particles);
    const int32_t count = e->count;
    const bool inUse = e->inUse;
    *e = CParticleEmitter{};
    e->particles.swap(keep);
    e->count = count;
    e->inUse = inUse;
}
}  // namespace

// Reuses the first slot that is neither in use nor draining, or adds one. Skipping draining slots
// keeps a new emitter from taking over the particles of a destroyed one.
int32_t ParticleEmitter_Create(int32_t systemId) {
    CParticleSystem* s = ParticleSystem_Get(systemId);
    if (!s) return -1;
    size_t slot = 0;
    while (slot < s->emitters.size() && (s->emitters[slot]->inUse || s->emitters[slot]->draining)) ++slot;
    if (slot == s->emitters.size()) s->emitters.push_back(new CParticleEmitter);
    CParticleEmitter* e = s->emitters[slot];
    e->inUse = true;
    ResetEmitter(e);
    ++g_emittersInUse;
    return static_cast<int32_t>(slot);
}

void ParticleEmitter_Reset(int32_t systemId, int32_t index) {
    if (CParticleEmitter* e = ParticleEmitter_GetInUse(systemId, index)) ResetEmitter(e);
}

// The slot and its live particles remain so that they can play out. ParticleSystem_Update clears
// draining when none are left, and the slot can then be reused.
void ParticleEmitter_Destroy(int32_t systemId, int32_t index) {
    CParticleEmitter* e = ParticleEmitter_GetInUse(systemId, index);
    if (!e) return;
    e->name.clear();
    e->inUse = false;
    e->draining = true;
    --g_emittersInUse;
}

void ParticleEmitter_Stream(int32_t systemId, int32_t index, int32_t type, float number) {
    CParticleSystem* s = ParticleSystem_Get(systemId);
    if (!s) {
        Debug_Printf("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    if (index < 0 || static_cast<size_t>(index) >= s->emitters.size()) {
        Debug_Printf("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    CParticleEmitter* e = s->emitters[static_cast<size_t>(index)];
    // These two values are what ParticleSystem_Update passes to the burst when a delay or an
    // interval runs out.
    e->parttype = type;
    e->number = number;
}

double ParticleEmitter_RollDelay(CParticleEmitter* e) {
    return e->delayLeft = Roll(e->delay_min, e->delay_max, e->delay_unit);
}

double ParticleEmitter_RollInterval(CParticleEmitter* e) {
    return e->intervalLeft = Roll(e->interval_min, e->interval_max, e->interval_unit);
}
