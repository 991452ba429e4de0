#pragma once
// The engine's open-addressing hash maps.
//
// One algorithm for every keyed table of the runtime: power-of-two capacity,
// slots of {value, key, 31-bit hash} where hash 0 marks an empty slot, linear
// probing with Robin Hood displacement, backward-shift removal (no
// tombstones), growth by doubling before an insert once the count passes 0.6
// of the capacity. The maps differ only in key type, hash function and growth
// rule, which a traits type supplies:
//
//   struct Traits {
//     static uint32_t Hash(const K& key);          // low 31 bits are used
//     static bool Equal(const K& a, const K& b);
//     static constexpr bool kGrowOnLongProbe = ...; // also grow past 0.4 load
//   };                                             // once a probe ran > 16
//
// Maps that grow on long probes carry the long header (delete callback,
// longest probe, second threshold); the others, the member map of every
// script object among them, carry only capacity, count, mask, grow threshold
// and the slots.
//
// A slot matches only when its hash and its key are both equal, so two keys
// that hash alike never share an entry. A key whose hash comes out as 0 is
// stored under a stand-in hash, since 0 means "empty".
//
// Keys and values are stored by plain copy: both must be trivially copyable.
// A map does not own what its keys or values point at; a delete callback,
// when set, sees every entry that is about to be replaced or removed.
//
// Removing during iteration may move a not-yet-visited entry backwards into
// an already visited slot; collect the keys first when that matters.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/Hash.h"

class CScriptObject;
struct RValue;

// Slot storage of the maps, through the memory manager: count x slotSize
// zero-filled bytes, the size computed in 64 bits. Reports "Memory allocation
// failed: ..." and returns null when the size overflows or the memory is not
// there. A failed allocation leaves a map as it was.
void* HashMap_AllocSlots(uint64_t count, uint64_t slotSize);
void HashMap_FreeSlots(void* slots);

template <typename K, typename V, typename Traits>
class CHashMap {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_destructible_v<K>,
                  "hash map keys are stored by plain copy");
    static_assert(std::is_trivially_copyable_v<V> && std::is_trivially_destructible_v<V>,
                  "hash map values are stored by plain copy");

public:
    struct Element {
        V value;
        K key;
        int32_t hash;  // 31-bit hash of key; 0 = empty slot
    };

    // Called with (the slot's key field, the slot) before an entry is replaced
    // or removed.
    using DeleteCallback = void (*)(K* key, Element* slot);

    static constexpr int32_t kMaxCapacity = int32_t{1} << 30;
    static constexpr int32_t kDefaultCapacity = 8;
    // Insertions that took more steps than this let the map grow early.
    static constexpr int32_t kLongProbe = 16;
    // Stored in place of a computed hash of 0.
    static constexpr uint32_t kZeroHashStandIn = 0x7FFFFFFFu;
    static constexpr bool kLongHeader = Traits::kGrowOnLongProbe;

    // Creates the map with `capacity` slots (rounded up to a power of two,
    // clamped to 1 .. kMaxCapacity).
    // A delete callback is kept by long-header maps only.
    explicit CHashMap(int64_t capacity = kDefaultCapacity, DeleteCallback onDelete = nullptr) {
        if constexpr (kLongHeader) m_long.onDelete = onDelete;
        m_capacity = RoundCapacity(capacity);
        AllocBuckets();
    }

    ~CHashMap() { FreeSlots(); }

    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    CHashMap(CHashMap&& other) noexcept { TakeFrom(other); }
    CHashMap& operator=(CHashMap&& other) noexcept {
        if (this != &other) {
            FreeSlots();
            TakeFrom(other);
        }
        return *this;
    }

    // ---- Lookup -------------------------------------------------------------

    // The slot index of `key`, or -1.
    int32_t FindIndex(const K& key) const { return FindIn(m_slots, m_mask, key); }

    // The stored value of `key`, or null.
    V* Find(const K& key) {
        const int32_t i = FindIndex(key);
        return i < 0 ? nullptr : &m_slots[i].value;
    }
    const V* Find(const K& key) const {
        const int32_t i = FindIndex(key);
        return i < 0 ? nullptr : &m_slots[i].value;
    }

    bool Contains(const K& key) const { return FindIndex(key) >= 0; }

    // ---- Changes ------------------------------------------------------------

    // Inserts `key` -> `value`, or replaces the value (and key) of an entry
    // with an equal key; the count then stays the same. Returns false only
    // when the key could not be stored because memory ran out.
    bool Insert(const K& key, const V& value) {
        if (m_capacity == 0 && !Reallocate(kDefaultCapacity)) return false;
        // Tiny maps also grow when the insert could fill their last slot.
        if ((NeedsGrowth() || m_count >= m_capacity - 1) && m_capacity < kMaxCapacity) {
            Reallocate(m_capacity * 2);
        }
        // At least one slot stays empty so that every probe ends.
        if (m_count >= m_capacity - 1) {
            const int32_t i = FindIndex(key);
            if (i < 0) return false;
            ReplaceAt(i, key, value);
            return true;
        }
        InsertEntry(key, value, HashOf(key), true);
        return true;
    }

    // Inserts like Insert but never grows the map, so that its cost stays
    // that of one probe: false (nothing stored) when the map is 7/8 full,
    // where probes grow long. The collector moves entries this way inside
    // its timed steps and leaves any growth to a later Insert.
    bool InsertWithoutGrowth(const K& key, const V& value) {
        if (m_count >= m_capacity - 1 || int64_t(m_count) * 8 >= int64_t(m_capacity) * 7) return false;
        InsertEntry(key, value, HashOf(key), true);
        return true;
    }

    // Removes the entry of `key` when present (the value is handed to
    // `removedValue` when given). Returns whether an entry was removed.
    bool Remove(const K& key, V* removedValue = nullptr) {
        const int32_t i = FindIndex(key);
        if (i < 0) return false;
        RemoveAt(i, removedValue);
        return true;
    }

    // Removes the entry in slot `index` (an occupied slot).
    void RemoveAt(int32_t index, V* removedValue = nullptr) {
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        const uint32_t i = static_cast<uint32_t>(index);
        CallOnDelete(m_slots[i]);
        if (removedValue) *removedValue = m_slots[i].value;
        ShiftBack(m_slots, mask, i);
        --m_count;
    }

    // After removals: when the capacity is more than four times the count,
    // rebuilds the map at the smallest power of two not below
    // max(8, int(count x 1.6666666)).
    void Shrink() {
        if (static_cast<int64_t>(m_capacity) <= 4 * static_cast<int64_t>(m_count)) return;
        int64_t want = static_cast<int64_t>(static_cast<double>(m_count) * 1.6666666);
        if (want < 8) want = 8;
        const int32_t newCapacity = RoundCapacity(want);
        if (m_capacity >= newCapacity) Reallocate(newCapacity);
    }

    // Removes every entry (the delete callback sees each), keeping the slots.
    void Clear() {
        if (m_count == 0) return;
        for (int32_t i = 0; i < m_capacity; ++i) {
            Element& s = m_slots[i];
            if (s.hash == 0) continue;
            CallOnDelete(s);
            std::memset(static_cast<void*>(&s), 0, sizeof(Element));
        }
        m_count = 0;
        if constexpr (kLongHeader) m_long.longestProbe = 0;
    }

    // New cleared slots for the current capacity: count 0, mask, thresholds
    // and longest probe recomputed. Entries held before are dropped without
    // callbacks. Returns false when the memory is not there (the map is then
    // empty with capacity 0 and allocates again on the next insert).
    bool AllocBuckets() {
        if (m_capacity <= 0) m_capacity = kDefaultCapacity;
        // Allocated before the old slots go, so that a failure report which
        // unwinds leaves the map usable.
        Element* slots = AllocElements(m_capacity);
        FreeSlots();
        if (!slots) {
            SetEmpty();
            return false;
        }
        m_slots = slots;
        m_count = 0;
        SetCapacityFields(m_capacity);
        return true;
    }

    // Sets the capacity (rounded to a power of two) and allocates cleared slots.
    bool AllocBuckets(int64_t capacity) {
        m_capacity = RoundCapacity(capacity);
        return AllocBuckets();
    }

    // Takes `capacity` slots (a power of two up to kMaxCapacity), zero-filled,
    // from the allocator of HashMap_AllocSlots in place of the map's own,
    // which go without callbacks: the map is empty with that capacity. Lets
    // a caller clear a large table a part at a time before it is needed.
    void AdoptZeroedSlots(Element* slots, int32_t capacity) {
        FreeSlots();
        m_slots = slots;
        m_count = 0;
        SetCapacityFields(capacity);
    }

    // Frees the slots; the map is empty with capacity 0 afterwards (an insert
    // allocates again). No callbacks are called.
    void Destroy() {
        FreeSlots();
        SetEmpty();
    }

    void SetDeleteCallback(DeleteCallback onDelete) requires(Traits::kGrowOnLongProbe) { m_long.onDelete = onDelete; }

    // ---- State --------------------------------------------------------------

    int32_t Capacity() const { return m_capacity; }
    int32_t Count() const { return m_count; }
    // Starts fetching the first slots (all of a small map) ahead of a use.
    void PrefetchSlots() const {
        __builtin_prefetch(m_slots);
        __builtin_prefetch(reinterpret_cast<const char*>(m_slots) + 64);
    }
    int32_t Mask() const { return m_mask; }
    int32_t GrowThreshold() const { return m_growThreshold; }
    int32_t SecondThreshold() const {
        if constexpr (kLongHeader) return m_long.secondThreshold;
        return static_cast<int32_t>(static_cast<float>(m_capacity) * 0.4f);
    }
    int32_t LongestProbe() const {
        if constexpr (kLongHeader) return m_long.longestProbe;
        return 0;
    }

    // Raw slots in slot order (Capacity() of them); a slot is occupied when
    // its hash is not 0.
    Element* Slots() { return m_slots; }
    const Element* Slots() const { return m_slots; }
    Element& SlotAt(int32_t index) { return m_slots[index]; }
    const Element& SlotAt(int32_t index) const { return m_slots[index]; }

    // The hash a key is stored under (31 bits, never 0).
    static uint32_t HashOf(const K& key) {
        const uint32_t h = static_cast<uint32_t>(Traits::Hash(key)) & 0x7FFFFFFFu;
        return h != 0 ? h : kZeroHashStandIn;
    }

    // ---- The algorithm on a table of slots (mask + 1 of them) ---------------

    // The slot index of `key` in `slots`, or -1.
    static int32_t FindIn(const Element* slots, int32_t tableMask, const K& key) {
        const uint32_t h = HashOf(key);
        const uint32_t mask = static_cast<uint32_t>(tableMask);
        uint32_t i = h & mask;
        for (uint32_t steps = 0;; ++steps) {
            const Element& s = slots[i];
            if (s.hash == 0) return -1;
            if (static_cast<uint32_t>(s.hash) == h && Traits::Equal(s.key, key)) {
                return static_cast<int32_t>(i);
            }
            if (ProbeDistance(s.hash, i, mask) < steps) return -1;
            i = (i + 1) & mask;
        }
    }

    // Robin Hood placement of `carry` (its hash set) in a table with an
    // empty slot: -1 once it is stored, or, with `mayExist`, the slot of an
    // entry with an equal key, left untouched (met before anything moved).
    // *steps: the slots passed.
    static int32_t Place(Element* slots, int32_t tableMask, Element carry, bool mayExist, int32_t* steps) {
        const uint32_t mask = static_cast<uint32_t>(tableMask);
        uint32_t i = static_cast<uint32_t>(carry.hash) & mask;
        uint32_t dist = 0;
        for (;; ++*steps) {
            Element& s = slots[i];
            if (s.hash == 0) {
                s = carry;
                return -1;
            }
            if (mayExist && s.hash == carry.hash && Traits::Equal(s.key, carry.key)) return static_cast<int32_t>(i);
            const uint32_t residentDist = ProbeDistance(s.hash, i, mask);
            if (residentDist < dist) {
                // The resident is nearer home than the carried entry: it gives way
                // and is carried on. The original key cannot sit further on.
                std::swap(carry, s);
                dist = residentDist;
                mayExist = false;
            }
            i = (i + 1) & mask;
            ++dist;
        }
    }

    // Empties slot `index` by backward shift: every following displaced
    // entry moves one slot closer to its home.
    static void ShiftBack(Element* slots, uint32_t mask, uint32_t index) {
        uint32_t i = index;
        for (;;) {
            const uint32_t next = (i + 1) & mask;
            const Element& n = slots[next];
            if (n.hash == 0 || ProbeDistance(n.hash, next, mask) == 0) break;
            slots[i] = n;
            i = next;
        }
        std::memset(static_cast<void*>(&slots[i]), 0, sizeof(Element));
    }

    static uint32_t ProbeDistance(int32_t hash, uint32_t index, uint32_t mask) {
        return (index - static_cast<uint32_t>(hash)) & mask;
    }

    // ---- Iteration over occupied slots, in slot order -----------------------

    template <typename E>
    class IteratorT {
    public:
        IteratorT(E* at, E* end) : m_at(at), m_end(end) { Skip(); }
        E& operator*() const { return *m_at; }
        E* operator->() const { return m_at; }
        IteratorT& operator++() {
            ++m_at;
            Skip();
            return *this;
        }
        bool operator==(const IteratorT& o) const { return m_at == o.m_at; }
        bool operator!=(const IteratorT& o) const { return m_at != o.m_at; }

    private:
        void Skip() {
            while (m_at != m_end && m_at->hash == 0) ++m_at;
        }
        E* m_at;
        E* m_end;
    };
    using Iterator = IteratorT<Element>;
    using ConstIterator = IteratorT<const Element>;

    Iterator begin() { return Iterator(m_slots, m_slots + m_capacity); }
    Iterator end() { return Iterator(m_slots + m_capacity, m_slots + m_capacity); }
    ConstIterator begin() const { return ConstIterator(m_slots, m_slots + m_capacity); }
    ConstIterator end() const { return ConstIterator(m_slots + m_capacity, m_slots + m_capacity); }

private:
    static int32_t RoundCapacity(int64_t capacity) {
        if (capacity >= kMaxCapacity) return kMaxCapacity;
        int32_t c = 1;
        while (c < capacity) c <<= 1;
        return c;
    }

    static Element* AllocElements(int32_t capacity) {
        return static_cast<Element*>(HashMap_AllocSlots(static_cast<uint64_t>(capacity), sizeof(Element)));
    }

    void CallOnDelete(Element& slot) {
        if constexpr (kLongHeader) {
            if (m_long.onDelete) m_long.onDelete(&slot.key, &slot);
        }
    }

    bool NeedsGrowth() const {
        if (m_count > m_growThreshold) return true;
        if constexpr (Traits::kGrowOnLongProbe) {
            return m_long.longestProbe > kLongProbe && m_count > m_long.secondThreshold;
        }
        return false;
    }

    void SetCapacityFields(int32_t capacity) {
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_growThreshold = static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
        if constexpr (kLongHeader) {
            m_long.secondThreshold = static_cast<int32_t>(static_cast<float>(capacity) * 0.4f);
            m_long.longestProbe = 0;
        }
    }

    // Moves every entry into new slots of `capacity`; on allocation failure
    // the map keeps its old slots and returns false.
    bool Reallocate(int32_t capacity) {
        Element* slots = AllocElements(capacity);
        if (!slots) return false;
        Element* old = m_slots;
        const int32_t oldCapacity = m_capacity;
        m_slots = slots;
        m_count = 0;
        SetCapacityFields(capacity);
        for (int32_t i = 0; i < oldCapacity; ++i) {
            const Element& e = old[i];
            if (e.hash != 0) InsertEntry(e.key, e.value, static_cast<uint32_t>(e.hash), false);
        }
        if (old != EmptySlot()) HashMap_FreeSlots(old);
        return true;
    }

    void ReplaceAt(int32_t i, const K& key, const V& value) {
        Element& s = m_slots[i];
        CallOnDelete(s);
        s.value = value;
        s.key = key;
    }

    // Robin Hood insertion of an entry with hash h. With `mayExist`, an entry
    // of an equal key is replaced. The caller guarantees an empty slot.
    void InsertEntry(const K& key, const V& value, uint32_t h, bool mayExist) {
        int32_t steps = 0;
        const int32_t existing = Place(m_slots, m_mask, Element{value, key, static_cast<int32_t>(h)}, mayExist, &steps);
        if (existing >= 0) {
            ReplaceAt(existing, key, value);
        } else {
            ++m_count;
        }
        if constexpr (kLongHeader) {
            if (steps > m_long.longestProbe) m_long.longestProbe = steps;
        }
    }

    // A single always-empty slot that stands in for the slots of a map with
    // capacity 0, so that lookups need no extra test.
    static Element* EmptySlot() {
        static Element empty{};
        return &empty;
    }

    void SetEmpty() {
        m_slots = EmptySlot();
        m_capacity = 0;
        m_count = 0;
        m_mask = 0;
        m_growThreshold = 0;
        if constexpr (kLongHeader) {
            m_long.secondThreshold = 0;
            m_long.longestProbe = 0;
        }
    }

    void FreeSlots() {
        if (m_slots && m_slots != EmptySlot()) HashMap_FreeSlots(m_slots);
        m_slots = nullptr;
    }

    void TakeFrom(CHashMap& other) {
        m_capacity = other.m_capacity;
        m_count = other.m_count;
        m_mask = other.m_mask;
        m_growThreshold = other.m_growThreshold;
        m_slots = other.m_slots;
        m_long = other.m_long;
        other.SetEmpty();
    }

    int32_t m_capacity = 0;
    int32_t m_count = 0;
    int32_t m_mask = 0;
    int32_t m_growThreshold = 0;
    Element* m_slots = nullptr;
    // The long header's fields; nothing at all in a short-header map.
    struct LongFields {
        DeleteCallback onDelete = nullptr;
        int32_t longestProbe = 0;
        int32_t secondThreshold = 0;
    };
    struct NoFields {};
    [[no_unique_address]] std::conditional_t<kLongHeader, LongFields, NoFields> m_long;
};

// ---- Key traits of the engine's maps ---------------------------------------

// Variable ids of script-object members: (id + 1), unique for 0..0x7FFFFFFE.
struct MemberKeyTraits {
    static uint32_t Hash(int32_t id) { return static_cast<uint32_t>(id) + 1u; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
    static constexpr bool kGrowOnLongProbe = false;
};

// Object pointers: ((p >> 6) x 7 + 1) on the pointer as a signed 64-bit
// number (wrapping).
struct PtrKeyTraits {
    template <typename T>
    static uint32_t Hash(T* p) {
        const int64_t v = static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)) >> 6;
        return static_cast<uint32_t>(static_cast<uint64_t>(v) * 7u + 1u);
    }
    template <typename T>
    static bool Equal(T* a, T* b) {
        return a == b;
    }
    static constexpr bool kGrowOnLongProbe = true;
};

// 32-bit integer keys: (k x 0x1E3779B1 + 1) in 32-bit arithmetic.
struct IntKeyTraits {
    static uint32_t Hash(int32_t k) { return static_cast<uint32_t>(k) * 0x1E3779B1u + 1u; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
    static constexpr bool kGrowOnLongProbe = true;
};

// NUL-terminated UTF-8 text keys: MurmurHash3 (x86, 32-bit, seed 0); texts
// are compared byte by byte once the hashes match. The map stores the text
// pointer only: the text must outlive its entry.
struct StringKeyTraits {
    static uint32_t Hash(const char* text) { return Hash_Murmur3(text); }
    static bool Equal(const char* a, const char* b) {
        if (a == b) return true;
        if (!a || !b) return false;
        return std::strcmp(a, b) == 0;
    }
    static constexpr bool kGrowOnLongProbe = true;
};

// ---- The engine's maps -----------------------------------------------------

// Object pointer -> object pointer (the root set, clone bookkeeping).
using PtrHashMap = CHashMap<CScriptObject*, CScriptObject*, PtrKeyTraits>;

// Remembered set of a collector generation: key and value are the same object.
using GCRememberedSet = CHashMap<CScriptObject*, CScriptObject*, PtrKeyTraits>;

// 32-bit key -> object (the method cache).
using IntHashMap = CHashMap<int32_t, CScriptObject*, IntKeyTraits>;

// Text -> V (name tables: builtin and user variable names, asset names).
template <typename V>
using CStringHashMap = CHashMap<const char*, V, StringKeyTraits>;

// Member table of a script object (variable id -> the member's value slot):
// the table of member keys above, stored packed while small.
#include "core/MemberMap.h"
