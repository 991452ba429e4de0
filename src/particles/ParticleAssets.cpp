/*
 * Keeps two tables of particle assets, emitters and systems, fills them from the PSEM and PSYS
 * chunks, and turns a system asset into live emitters. A system asset refers to its emitters by
 * table index, so positions must hold: an empty list entry still takes a slot, and freeing empties
 * a slot instead of erasing it. Each PSEM record also makes a particle type, whose index the
 * emitter asset carries. Instantiate copies the emitter settings into a new runtime system, while
 * Particles_BurstAsset emits from them once into a system that already exists.
 */
#include "particles/ParticleAssets.h"

#include <cstring>
#include <memory>

#include "gamedata/GameDataImage.h"
#include "particles/Particles.h"
#include "vm/Error.h"

namespace {

// The table owns its emitters. A null entry is a free slot, which ParticleEmitterAsset_Add may
// fill again.
std::vector<std::unique_ptr<CParticleEmitter>> g_emitterAssets;
// Slots here are not reused: ParticleSystemAsset_Create appends, so a deleted index stays empty
// until ParticleAssets_FreeAll.
std::vector<std::unique_ptr<CParticleSystemAsset>> g_systemAssets;

// The last field PSEM_Load reads is a 4-byte value at offset 232, which ends at 236.
constexpr uint32_t kEmitterEntrySize = 236;
// Only the fixed head of a record. The emitter indices follow it directly, 4 bytes each, and their
// count is the head's last field, at offset 20.
constexpr uint32_t kSystemEntrySize = 24;

float F(uint64_t at) { return GameImage_F32(at); }
int32_t I(uint64_t at) { return GameImage_I32(at); }

}  // namespace

// ---- tables -----------------------------------------------------------------------------------------
CParticleEmitter* ParticleEmitterAsset_Get(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_emitterAssets.size()) return nullptr;
    return g_emitterAssets[static_cast<size_t>(index)].get();
}

// Takes ownership of the emitter and prefers the lowest free slot: with slots 0 and 2 filled, the
// new emitter gets index 1.
int32_t ParticleEmitterAsset_Add(CParticleEmitter* emitter) {
    for (size_t i = 0; i < g_emitterAssets.size(); ++i) {
        if (!g_emitterAssets[i]) {
            g_emitterAssets[i].reset(emitter);
            return static_cast<int32_t>(i);
        }
    }
    g_emitterAssets.emplace_back(emitter);
    return static_cast<int32_t>(g_emitterAssets.size() - 1);
}

// The table keeps its size, so other indices stay valid. The particle type the emitter names is
// not freed here.
void ParticleEmitterAsset_Free(int32_t index) {
    if (index >= 0 && static_cast<size_t>(index) < g_emitterAssets.size())
        g_emitterAssets[static_cast<size_t>(index)].reset();
}

// Empty slots count too, so this bounds the indices and is not the number of live assets.
int32_t ParticleEmitterAsset_TableSize() { return static_cast<int32_t>(g_emitterAssets.size()); }

CParticleSystemAsset* ParticleSystemAsset_Create() {
    auto* a = new CParticleSystemAsset;
    // The size before the append is the slot the asset is about to take. The table owns the asset
    // and the caller only borrows the pointer.
    a->index = static_cast<int32_t>(g_systemAssets.size());
    g_systemAssets.emplace_back(a);
    return a;
}

CParticleSystemAsset* ParticleSystemAsset_Get(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= g_systemAssets.size()) return nullptr;
    return g_systemAssets[static_cast<size_t>(index)].get();
}

int32_t ParticleSystemAsset_TableSize() { return static_cast<int32_t>(g_systemAssets.size()); }

void ParticleSystemAsset_Delete(int32_t index) {
    CParticleSystemAsset* a = ParticleSystemAsset_Get(index);
    if (!a) return;
    // Only what the owned lists name is freed. PSYS_Load fills neither list, so deleting a system
    // read from the game data leaves its emitters and types in place.
    for (int32_t e : a->ownedEmitters) ParticleEmitterAsset_Free(e);
    for (int32_t t : a->ownedTypes) ParticleType_Destroy(t);
    // Done last, because the loops above still read the asset's lists.
    g_systemAssets[static_cast<size_t>(index)].reset();
}

// Case matters, unnamed assets are passed over, and among duplicate names the lowest index wins.
// The name must not be null, as it is compared with a std::string.
int32_t ParticleSystemAsset_Find(const char* name) {
    for (const auto& a : g_systemAssets) {
        if (a && a->hasName && a->name == name) return a->index;
    }
    return -1;
}

void ParticleAssets_FreeAll() {
    g_emitterAssets.clear();
    g_systemAssets.clear();
}

// ---- chunks -----------------------------------------------------------------------------------------
bool PSEM_Load(uint8_t* body, uint32_t length, uint8_t*) {
    // Entries are appended in list order, so emitter indices match list positions when the table
    // starts empty. A failing entry ends the load and leaves the earlier ones in the table.
    const GameChunk chunk = GameChunk_Of("PSEM", body, length);
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.InChunk(chunk.body, 8, "particle emitter header")) return false;
    if (!r.OffsetList(chunk.body + 4, &n, &array, "particle emitter list")) return false;
    if (!r.CheckEntries(array, n, kEmitterEntrySize, "particle emitter", false)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = 0;
        if (!r.ListEntry(array, i, kEmitterEntrySize, &at, "particle emitter")) return false;
        // A zero offset marks an empty entry. The null slot keeps the indices of later emitters in
        // step with the list.
        if (at == 0) {
            g_emitterAssets.emplace_back();
            continue;
        }
        const char* name = nullptr;
        if (!r.StringAt(at, &name, "particle emitter name")) return false;
        const uint64_t e = at;
        // One record describes both objects: offsets 72 to 232 fill the type, and the fields
        // before them fill the emitter that refers to it by index.
        const int32_t typeIndex = ParticleType_Create();
        CParticleType* t = ParticleType_Get(typeIndex);
        t->sprite = I(e + 72);
        t->shape = I(e + 76);
        // The record holds the frame as a float, and casting an out-of-range float to int is
        // undefined in C++, so it is clamped first. 2147483520 is the largest float below 2^31. A
        // NaN falls through both comparisons and becomes -2147483648.
        t->frame = static_cast<int32_t>(std::max(-2147483648.0f, std::min(F(e + 80), 2147483520.0f)));
        t->animate = I(e + 84) != 0;
        t->stretch = I(e + 88) != 0;
        t->random = I(e + 92) != 0;
        // The three-colour mode, the same one that part_type_color3 sets.
        t->color_mode = 2;
        for (int c = 0; c < 3; ++c) {
            // The top byte is the alpha, scaled to 0..1: 0x80FFFFFF gives 128 / 255, about 0.5.
            // The colour keeps the whole word, top byte included.
            const uint32_t word = GameImage_U32(e + 96 + 4 * static_cast<uint64_t>(c));
            t->color[c] = static_cast<int32_t>(word);
            (&t->alpha1)[c] = static_cast<float>(word >> 24) / 255.0f;
        }
        t->additive = I(e + 108) != 0;
        // Lifetimes are floats in the record as well and get the same clamp; the cast then drops
        // the fraction, so 2.9 becomes 2.
        t->life_min = static_cast<int32_t>(std::max(-2147483648.0f, std::min(F(e + 112), 2147483520.0f)));
        t->life_max = static_cast<int32_t>(std::max(-2147483648.0f, std::min(F(e + 116), 2147483520.0f)));
        t->xscale = F(e + 120);
        t->yscale = F(e + 124);
        t->size_xmin = F(e + 128), t->size_xmax = F(e + 132), t->size_ymin = F(e + 136), t->size_ymax = F(e + 140);
        t->size_xincr = F(e + 144), t->size_yincr = F(e + 148);
        t->size_xwiggle = F(e + 152), t->size_ywiggle = F(e + 156);
        t->speed_min = F(e + 160), t->speed_max = F(e + 164), t->speed_incr = F(e + 168);
        t->speed_wiggle = F(e + 172);
        t->grav_amount = F(e + 176), t->grav_dir = F(e + 180);
        t->dir_min = F(e + 184), t->dir_max = F(e + 188), t->dir_incr = F(e + 192), t->dir_wiggle = F(e + 196);
        t->ang_min = F(e + 200), t->ang_max = F(e + 204), t->ang_incr = F(e + 208), t->ang_wiggle = F(e + 212);
        t->ang_relative = I(e + 216) != 0;
        t->death_type = I(e + 220), t->death_number = I(e + 224);
        t->step_type = I(e + 228), t->step_number = I(e + 232);

        auto* em = new CParticleEmitter;
        if (name) em->name = name;
        em->enabled = I(e + 4) != 0;
        em->mode = I(e + 8);
        em->number = F(e + 12);
        em->relative = I(e + 16) != 0;
        em->delay_min = F(e + 20), em->delay_max = F(e + 24), em->delay_unit = I(e + 28);
        em->interval_min = F(e + 32), em->interval_max = F(e + 36), em->interval_unit = I(e + 40);
        em->distribution = I(e + 44);
        em->shape = I(e + 48);
        // The record gives the region as centre and size, the emitter keeps edges: centre 10 and
        // width 4 become 8 and 12.
        const float cx = F(e + 52), cy = F(e + 56), w = F(e + 60), h = F(e + 64);
        em->xmin = cx - w * 0.5f, em->xmax = cx + w * 0.5f;
        em->ymin = cy - h * 0.5f, em->ymax = cy + h * 0.5f;
        em->parttype = typeIndex;
        g_emitterAssets.emplace_back(em);
    }
    return true;
}

bool PSYS_Load(uint8_t* body, uint32_t length, uint8_t*) {
    const GameChunk chunk = GameChunk_Of("PSYS", body, length);
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.InChunk(chunk.body, 8, "particle system header")) return false;
    if (!r.OffsetList(chunk.body + 4, &n, &array, "particle system list")) return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = 0;
        if (!r.ListEntry(array, i, kSystemEntrySize, &at, "particle system")) return false;
        if (at == 0) {
            // Both this and ParticleSystemAsset_Create append one slot, so the index stays equal
            // to the list position.
            g_systemAssets.emplace_back();
            continue;
        }
        const char* name = nullptr;
        if (!r.StringAt(at, &name, "particle system name")) return false;
        const int32_t k = I(uint64_t{at} + 20);
        // Refused before the count is widened to unsigned, where a negative value would turn into
        // a huge length.
        if (k < 0) return r.Fail(uint64_t{at} + 20, "particle system %u has a negative emitter count %d", i, k);
        // The index list must lie inside the image before space is reserved for it and it is read:
        // a count of 3 needs 12 bytes after the head.
        if (!r.InImage(uint64_t{at} + kSystemEntrySize, uint64_t(k) * 4, "particle system emitter list")) return false;
        CParticleSystemAsset* a = ParticleSystemAsset_Create();
        // hasName keeps a nameless asset apart from one with an empty name, and
        // ParticleSystemAsset_Find relies on it.
        if (name) a->name = name, a->hasName = true;
        a->xorigin = I(uint64_t{at} + 4);
        a->yorigin = I(uint64_t{at} + 8);
        a->newToOld = I(uint64_t{at} + 12);
        a->global_space = I(uint64_t{at} + 16) != 0;
        a->emitters.reserve(static_cast<size_t>(k));
        // Indices are stored as read. One that names no emitter is passed over when the asset is
        // instantiated or burst.
        for (int32_t j = 0; j < k; ++j) a->emitters.push_back(I(uint64_t{at} + kSystemEntrySize + 4 * uint64_t(j)));
    }
    return true;
}

// ---- instantiation and bursts -----------------------------------------------------------------------
int32_t CParticleSystemAsset::Instantiate(int32_t layerId, bool persistent, CLayerElement* element, int32_t id) const {
    // A given element takes precedence and the layer id becomes -1. Otherwise an element is made
    // on the layer, and if that fails the method ends before any system exists.
    if (element) {
        layerId = -1;
    } else {
        element = ParticleSystem_CreateElement(layerId);
        if (!element) return -1;
    }
    const int32_t systemId = ParticleSystem_Create(layerId, persistent, element, id);
    CParticleSystem* s = ParticleSystem_Get(systemId);
    if (!s) return -1;
    s->asset = index;
    s->xorigin = static_cast<float>(xorigin);
    s->yorigin = static_cast<float>(yorigin);
    // The asset stores the order the other way round: newToOld 0 means oldtonew is true.
    s->oldtonew = newToOld == 0;
    s->global_space = global_space;
    // Runtime emitters are made in the reverse of editor order: asset emitters 4, 7, 9 are created
    // as 9, 7, 4. Particles_BurstAsset pairs them in the same order.
    for (auto it = emitters.rbegin(); it != emitters.rend(); ++it) {
        const CParticleEmitter* from = ParticleEmitterAsset_Get(*it);
        if (!from) continue;
        const int32_t ei = ParticleEmitter_Create(systemId);
        CParticleEmitter* e = s->emitters[static_cast<size_t>(ei)];
        e->name = from->name;
        e->enabled = from->enabled;
        e->mode = from->mode;
        e->number = from->number;
        e->relative = from->relative;
        e->shape = from->shape;
        e->distribution = from->distribution;
        e->xmin = from->xmin, e->xmax = from->xmax, e->ymin = from->ymin, e->ymax = from->ymax;
        e->parttype = from->parttype;
        e->delay_unit = from->delay_unit;
        e->delay_min = static_cast<float>(from->delay_min);
        e->delay_max = static_cast<float>(from->delay_max);
        // The delay's unit and bounds are in place before the roll, and the roll comes before
        // delayLeft is tested below.
        ParticleEmitter_RollDelay(e);
        e->interval_unit = from->interval_unit;
        e->interval_min = static_cast<float>(from->interval_min);
        e->interval_max = static_cast<float>(from->interval_max);
        ParticleEmitter_RollInterval(e);
        if (!e->enabled) continue;
        // Mode 0 streams and any other mode bursts. A burst with a delay still to run is not made
        // here.
        if (e->mode == 0) ParticleEmitter_Stream(systemId, ei, e->parttype, e->number);
        else if (!(e->delayLeft > 0)) ParticleEmitter_Burst(systemId, ei, e->parttype, e->number);
    }
    return systemId;
}

void Particles_BurstAsset(int32_t systemId, float x, float y, int32_t assetIndex) {
    CParticleSystem* s = ParticleSystem_Get(systemId);
    if (!s) {
        Debug_Printf("part_particles_burst :: particle system does not exist!\n");
        return;
    }
    const CParticleSystemAsset* a = ParticleSystemAsset_Get(assetIndex);
    if (!a) {
        Debug_Printf("part_particles_burst :: particle system asset does not exist!\n");
        return;
    }
    const size_t n = a->emitters.size();
    // The system's own emitters serve as targets, enabled ones first, and new ones are created
    // until there is one per asset emitter. An asset of three and a system with one enabled
    // emitter means two are created.
    std::vector<int32_t> targets;
    for (size_t i = 0; i < s->emitters.size() && targets.size() < n; ++i) {
        if (s->emitters[i]->enabled) targets.push_back(static_cast<int32_t>(i));
    }
    while (targets.size() < n) targets.push_back(ParticleEmitter_Create(systemId));
    // With n = 3, target 0 takes asset emitter 2, which is the order Instantiate creates them in.
    for (size_t l = 0; l < n; ++l) {
        const CParticleEmitter* from = ParticleEmitterAsset_Get(a->emitters[n - 1 - l]);
        // A skipped emitter still uses up its target, so the pairing of the others does not shift.
        if (!from || !from->enabled) continue;
        CParticleEmitter* to = s->emitters[static_cast<size_t>(targets[l])];
        // The region goes in as origin and size, moved by the point: edges -5 and 5 at x = 100
        // become origin 95 and width 10.
        s->BurstRegion(to, from->xmin + x, from->ymin + y, from->xmax - from->xmin, from->ymax - from->ymin,
                       from->shape, from->distribution, from->parttype, from->number);
    }
}
