#include "core/MemberMap.h"

#include <cstring>

namespace {

using Element = CMemberMap::Element;

using Table = CHashMap<int32_t, RValue*, MemberKeyTraits>;

// A new entry into a full table (known not to hold its key).
void InsertNew(Element* slots, int32_t tableMask, int32_t key, RValue* value, int32_t* count) {
    int32_t steps = 0;
    Table::Place(slots, tableMask, Element{value, key, static_cast<int32_t>(Table::HashOf(key))}, false, &steps);
    ++*count;
}

Element* AllocElements(int32_t count) {
    return static_cast<Element*>(HashMap_AllocSlots(static_cast<uint64_t>(count), sizeof(Element)));
}

constexpr int32_t kPackedLimit = 8;  // the largest capacity kept packed
// The most members kept packed: a lookup there walks the members, so a
// third one makes the table full (at the same capacity).
constexpr int32_t kPackedMembers = 2;

}  // namespace

CMemberMap::CMemberMap(int64_t capacity) {
    int32_t shift = 0;
    while (shift < 30 && (int64_t{1} << shift) < capacity) ++shift;
    m_shift = static_cast<uint8_t>(shift);
    if (Capacity() <= kPackedLimit) return;
    m_slots = AllocElements(Capacity());
    if (m_slots) {
        m_packed = false;
    } else {
        // As a table whose slots could not be had: it starts again at the
        // default size.
        m_shift = 3;
    }
}

CMemberMap::~CMemberMap() {
    if (m_slots) HashMap_FreeSlots(m_slots);
}

Element& CMemberMap::EmptySlot() {
    static Element empty{};
    return empty;
}

void CMemberMap::Unpack(Element* table) const {
    std::memset(static_cast<void*>(table), 0, sizeof(Element) * size_t(Capacity()));
    for (int32_t j = 0; j < m_count; ++j) {
        const Element& e = m_slots[j];
        table[e.hash - 1] = Element{e.value, e.key, static_cast<int32_t>(HashOf(e.key))};
    }
}

void CMemberMap::Pack(const Element* table) {
    int32_t j = 0;
    for (int32_t slot = 0; slot < Capacity(); ++slot)
        if (table[slot].hash != 0) m_slots[j++] = Element{table[slot].value, table[slot].key, slot + 1};
    for (int32_t k = j; k < m_packedSlots; ++k) m_slots[k] = Element{};
    m_count = j;
}

// Doubles the capacity, entries moved in slot order as a full table moves
// them; the table is full afterwards. False (nothing changed) when the
// memory is not there.
bool CMemberMap::Grow() {
    const int32_t capacity = Capacity() * 2;
    Element* slots = AllocElements(capacity);
    if (!slots) return false;
    int32_t count = 0;
    for (int32_t i = 0; i < Stored(); ++i) {
        const Element& e = m_slots[i];
        if (e.hash != 0) InsertNew(slots, capacity - 1, e.key, e.value, &count);
    }
    if (m_slots) HashMap_FreeSlots(m_slots);
    m_slots = slots;
    m_count = count;
    m_shift = static_cast<uint8_t>(m_shift + 1);
    m_packed = false;
    m_packedSlots = 0;
    return true;
}

bool CMemberMap::Insert(int32_t key, RValue* value) {
    // Grows when a full table would (also for a key that is there already).
    const int32_t capacity = Capacity();
    if ((m_count > GrowThreshold() || m_count >= capacity - 1) && capacity < kMaxCapacity) Grow();
    if (m_count >= Capacity() - 1) {
        // At least one slot stays empty so that every probe ends.
        RValue** found = Find(key);
        if (!found) return false;
        *found = value;
        return true;
    }
    if (m_packed && m_count == kPackedMembers && !Contains(key)) {
        // Unpacked in place: every member keeps its slot.
        Element* slots = AllocElements(Capacity());
        if (!slots) return false;
        Unpack(slots);
        if (m_slots) HashMap_FreeSlots(m_slots);
        m_slots = slots;
        m_packed = false;
        m_packedSlots = 0;
    }
    if (!m_packed) {
        int32_t steps = 0;
        const int32_t existing =
            Table::Place(m_slots, Mask(), Element{value, key, static_cast<int32_t>(HashOf(key))}, true, &steps);
        if (existing >= 0) {
            m_slots[existing].value = value;
        } else {
            ++m_count;
        }
        return true;
    }
    // A key already there keeps its slot (the probe from its home would
    // meet it before moving anything).
    if (const int32_t j = FindStored(key); j >= 0) {
        m_slots[j].value = value;
        return true;
    }
    if (m_count == m_packedSlots) {
        const int32_t slots = m_packedSlots ? m_packedSlots * 2 : 1;
        Element* grown = AllocElements(slots);
        if (!grown) return false;
        if (m_slots) {
            std::memcpy(static_cast<void*>(grown), m_slots, sizeof(Element) * size_t(m_count));
            HashMap_FreeSlots(m_slots);
        }
        m_slots = grown;
        m_packedSlots = static_cast<uint8_t>(slots);
    }
    Element table[kPackedLimit];
    Unpack(table);
    int32_t count = m_count;
    InsertNew(table, Mask(), key, value, &count);
    Pack(table);
    return true;
}

void CMemberMap::RemoveAt(int32_t index, RValue** removedValue) {
    if (removedValue) *removedValue = SlotAt(index).value;
    if (!m_packed) {
        Table::ShiftBack(m_slots, static_cast<uint32_t>(Mask()), static_cast<uint32_t>(index));
        --m_count;
        return;
    }
    Element table[kPackedLimit];
    Unpack(table);
    Table::ShiftBack(table, static_cast<uint32_t>(Mask()), static_cast<uint32_t>(index));
    Pack(table);
}

bool CMemberMap::Remove(int32_t key, RValue** removedValue) {
    const int32_t i = FindIndex(key);
    if (i < 0) return false;
    RemoveAt(i, removedValue);
    return true;
}

void CMemberMap::Clear() {
    if (m_count == 0) return;
    if (m_slots) std::memset(static_cast<void*>(m_slots), 0, sizeof(Element) * size_t(Stored()));
    m_count = 0;
}
