// Sequence instances: one playing copy of a sequence on a layer element,
// with its play head and everything playback made for it (bound instances,
// sounds and emitters, particle systems), kept in maps keyed by the
// evaluation path at which each binding was made. The global instance table
// gives every instance its id. Main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/HashMap.h"
#include "sequences/SequenceObject.h"

class Sequence;
class SequenceEvalNode;
class CInstance;
class CRoom;
struct CLayer;
struct CLayerElement;

// ---- path-keyed maps --------------------------------------------------------------------------

// A view of an evaluation path: the live stack for lookups, an owned copy
// inside a map.
struct SeqPathKey {
    CScriptObject* const* items = nullptr;
    uint32_t count = 0;
};
struct SeqPathKeyTraits {
    static uint32_t Hash(const SeqPathKey& k) { return SeqEvalPath_HashOf(k.items, k.count); }
    static bool Equal(const SeqPathKey& a, const SeqPathKey& b) {
        return a.count == b.count && (a.count == 0 || std::memcmp(a.items, b.items, a.count * sizeof(void*)) == 0);
    }
    static constexpr bool kGrowOnLongProbe = false;
};

// Path -> V. Lookups read the current evaluation path in place (no copy);
// an insert stores a copy of it. Keys are compared item by item.
template <typename V>
class SeqPathMap {
public:
    using Map = CHashMap<SeqPathKey, V, SeqPathKeyTraits>;
    SeqPathMap() = default;
    ~SeqPathMap() { Clear(); }
    SeqPathMap(const SeqPathMap&) = delete;
    SeqPathMap& operator=(const SeqPathMap&) = delete;

    V* FindCurrent() { return m_map.Find(SeqEvalPath_CurrentKey()); }
    // Replaces any entry of the current path.
    V* InsertCurrent(const V& value) {
        const SeqPathKey live = SeqEvalPath_CurrentKey();
        RemoveKey(live);
        auto* copy = new CScriptObject*[live.count ? live.count : 1];
        if (live.count) std::memcpy(copy, live.items, live.count * sizeof(void*));
        const SeqPathKey owned{copy, live.count};
        if (!m_map.Insert(owned, value)) {
            delete[] copy;
            return nullptr;
        }
        return m_map.Find(owned);
    }
    void RemoveCurrent() { RemoveKey(SeqEvalPath_CurrentKey()); }
    template <typename F>
    void ForEach(F&& f) {
        for (int32_t i = 0; i < m_map.Capacity(); ++i) {
            auto& s = m_map.SlotAt(i);
            if (s.hash != 0) f(s.value);
        }
    }
    void Clear() {
        for (int32_t i = 0; m_map.Slots() && i < m_map.Capacity(); ++i) {
            auto& s = m_map.SlotAt(i);
            if (s.hash != 0) delete[] s.key.items;
        }
        m_map.Clear();
    }
    int32_t Count() const { return m_map.Count(); }

    static SeqPathKey SeqEvalPath_CurrentKey() {
        return SeqPathKey{SeqEvalPath_Data(), static_cast<uint32_t>(SeqEvalPath_Depth())};
    }

private:
    void RemoveKey(const SeqPathKey& key) {
        const int32_t i = m_map.FindIndex(key);
        if (i < 0) return;
        CScriptObject* const* owned = m_map.SlotAt(i).key.items;
        m_map.RemoveAt(i);
        delete[] owned;
    }
    Map m_map{8};
};

// ---- bindings ---------------------------------------------------------------------------------

struct SoundBinding {
    int32_t sound = -1;
    int32_t direction = 1;
    int32_t emitter = -1;
};
struct InstanceBinding {
    CScriptObject* data = nullptr;
    int32_t objectIndex = -1;
    int32_t instanceId = -1;
    bool createdBySequence = false;
};
struct ParticleBinding {
    CScriptObject* data = nullptr;
    int32_t system = -1;
};

// ---- the instance -----------------------------------------------------------------------------

class SequenceInstance : public SequenceBaseObject {
public:
    // A new registered instance (table slot = id), pinned in the root set;
    // null when no slot can be had.
    static SequenceInstance* Create();
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    Sequence* GetSequence() const;

    // Binds or replaces the instances instance tracks use (object -3 or an
    // object index, replacement object index or instance id > 9999).
    void OverrideObject(CScriptObject* firstTrack, int32_t objectIndex, int32_t replacement, int32_t layerId);
    void Pause();
    void Resume();
    void ReleaseInstances();
    void DestroyCreatedInstances();
    void StopSounds();
    void StopSoundsAndClearBuses();
    void DestroyParticleSystems();
    void FreeSounds();
    // Empties the instance's table slot and unpins it.
    void Unregister();

    int32_t id = -1;
    SequenceEvalNode* activeTracks = nullptr;
    int32_t sequence = -1;
    float headPosition = 0;
    float previousHead = 0;
    float headDirection = 1;
    float speedScale = 1;
    float volume = 1;
    bool paused = false;
    bool finished = false;
    bool started = false;
    bool wrapped = false;
    int32_t elementID = -1;
    SeqPathMap<SoundBinding> sounds;
    SeqPathMap<InstanceBinding> boundInstances;
    SeqPathMap<ParticleBinding> particleSystems;

private:
    SequenceInstance();
};

struct SequenceInstanceTable {
    int32_t count = 0;
    std::vector<SequenceInstance*> items;
    int32_t Length() const { return static_cast<int32_t>(items.size()); }
    SequenceInstance* At(int64_t i) const { return i >= 0 && i < Length() ? items[static_cast<size_t>(i)] : nullptr; }
};
extern SequenceInstanceTable g_SequenceInstances;

// Unpins every instance and empties the table (game end).
void SequenceInstance_FreeAll();
void SequenceInstance_ResetClasses();

// ---- the layer element's life -------------------------------------------------------------------

// A sequence element starts: its instance is made (head, speed from the
// element), listed in the room and its event_create runs.
void SequenceElement_Start(CRoom* room, CLayer* layer, CLayerElement* element);
// A sequence element goes (removed or its room ends): event_clean_up, the
// instances it made, its sounds and particle systems go, and its slot empties.
void SequenceElement_Stop(CRoom* room, CLayerElement* element);

// Applies the loop mode to a head: clamp (stop at the ends), loop or
// ping-pong. A length of 0 or less puts a looping head at 0.
void Sequence_WrapHeadPosition(const Sequence* sequence, float* head, float* direction, bool* finished, bool* wrapped);
