#pragma once
// The member table of a script object: variable id -> the member's value
// slot.
//
// It behaves exactly as an open-addressing map of HashMap.h with member
// keys would (created with 8 slots, Robin Hood probing, growth by doubling
// past 0.6 load): members come out of it in that table's slot order, which
// is what scripts see as the order of a struct's members. Only the storage
// differs while the table has 8 slots and at most two members: the occupied
// slots are kept packed, in slot order, in a block sized to them, each
// carrying its slot number (plus 1) where a full table keeps the hash. The
// changes of such a table are made on a full 8-slot copy on the stack, by
// the same algorithm, and packed again. With a third member the table is
// held whole, every member in its slot.
//
// Slot indices (FindIndex, SlotAt, RemoveAt) are the full table's, so a
// walk over 0 .. Capacity()-1 or over begin() .. end() visits the members
// in slot order either way. A slot's hash field is only to be tested
// against 0.

#include <cstdint>

#include "core/HashMap.h"

class CMemberMap {
    // The full table it stands for, whose algorithm it runs.
    using Table = CHashMap<int32_t, RValue*, MemberKeyTraits>;

public:
    // {value, key, hash}: a full table's 31-bit hash, a packed slot's number
    // + 1; 0 = empty.
    using Element = Table::Element;

    static constexpr int32_t kDefaultCapacity = 8;
    static constexpr int32_t kMaxCapacity = int32_t{1} << 30;

    // A table of `capacity` slots (rounded up to a power of two, clamped to
    // 1 .. kMaxCapacity); one of 8 slots or fewer takes no storage yet.
    explicit CMemberMap(int64_t capacity = kDefaultCapacity);
    ~CMemberMap();
    CMemberMap(const CMemberMap&) = delete;
    CMemberMap& operator=(const CMemberMap&) = delete;

    // The slot index of `key`, or -1.
    int32_t FindIndex(int32_t key) const {
        if (m_packed) {
            const int32_t j = FindStored(key);
            return j < 0 ? -1 : m_slots[j].hash - 1;
        }
        return Table::FindIn(m_slots, Mask(), key);
    }
    RValue** Find(int32_t key) {
        const int32_t j = m_packed ? FindStored(key) : Table::FindIn(m_slots, Mask(), key);
        return j < 0 ? nullptr : &m_slots[j].value;
    }
    RValue* const* Find(int32_t key) const {
        const int32_t j = m_packed ? FindStored(key) : Table::FindIn(m_slots, Mask(), key);
        return j < 0 ? nullptr : &m_slots[j].value;
    }
    bool Contains(int32_t key) const { return FindIndex(key) >= 0; }

    // Inserts `key` -> `value`, or replaces the value of the entry with that
    // key. False only when the key could not be stored because memory ran
    // out.
    bool Insert(int32_t key, RValue* value);
    // Removes the entry of `key` when present (its value handed to
    // `removedValue` when given). Returns whether an entry was removed.
    bool Remove(int32_t key, RValue** removedValue = nullptr);
    // Removes the entry in slot `index` (an occupied slot).
    void RemoveAt(int32_t index, RValue** removedValue = nullptr);
    // Removes every entry, keeping the capacity and the storage.
    void Clear();

    int32_t Capacity() const { return int32_t{1} << m_shift; }
    int32_t Count() const { return m_count; }
    int32_t Mask() const { return Capacity() - 1; }
    int32_t GrowThreshold() const { return static_cast<int32_t>(static_cast<float>(Capacity()) * 0.6f); }
    void PrefetchSlots() const {
        __builtin_prefetch(m_slots);
        __builtin_prefetch(reinterpret_cast<const char*>(m_slots) + 64);
    }

    // Slot `index` (below Capacity()); an empty slot where no member is.
    Element& SlotAt(int32_t index) {
        if (!m_packed) return m_slots[index];
        const int32_t j = StoredAt(index);
        return j < 0 ? EmptySlot() : m_slots[j];
    }
    const Element& SlotAt(int32_t index) const { return const_cast<CMemberMap*>(this)->SlotAt(index); }

    // Iteration over occupied slots, in slot order.
    using Iterator = Table::IteratorT<Element>;
    using ConstIterator = Table::IteratorT<const Element>;
    Iterator begin() { return Iterator(m_slots, m_slots + Stored()); }
    Iterator end() { return Iterator(m_slots + Stored(), m_slots + Stored()); }
    ConstIterator begin() const { return ConstIterator(m_slots, m_slots + Stored()); }
    ConstIterator end() const { return ConstIterator(m_slots + Stored(), m_slots + Stored()); }

    // The hash a key is stored under in a full table (31 bits, never 0).
    static uint32_t HashOf(int32_t key) { return Table::HashOf(key); }

private:
    static Element& EmptySlot();
    // Where a packed table stores `key` / slot `index`, or -1.
    int32_t FindStored(int32_t key) const {
        for (int32_t j = 0; j < m_count; ++j)
            if (m_slots[j].key == key) return j;
        return -1;
    }
    int32_t StoredAt(int32_t index) const {
        for (int32_t j = 0; j < m_count; ++j)
            if (m_slots[j].hash == index + 1) return j;
        return -1;
    }
    bool Grow();
    void Unpack(Element* table) const;
    void Pack(const Element* table);

    int32_t Stored() const { return m_packed ? m_packedSlots : int32_t{1} << m_shift; }

    // Full table: Capacity() slots. Packed: m_packedSlots slots, the first
    // m_count of them occupied.
    Element* m_slots = nullptr;
    int32_t m_count = 0;
    uint8_t m_shift = 3;  // the capacity's power of two
    uint8_t m_packedSlots = 0;
    bool m_packed = true;
};

using MemberMap = CMemberMap;
static_assert(sizeof(MemberMap) == 16, "member map header: slots, count, capacity, packed storage");
