// The container classes behind the ds builtins. Other subsystems that hand
// lists and maps to scripts use DsList and DsMap directly, under DsLock.
#pragma once

#include <cstdint>

#include "library/ds/Ds.h"
#include "vm/ValueStream.h"

// Containers are allocated from the engine allocator (zero-filled); a failed
// allocation reports itself and yields null.
struct DsAllocated {
    static void* operator new(size_t size) noexcept { return MEM_ALLOC(size); }
    static void operator delete(void* p) noexcept { MEM_FREE(p); }
};

// ---- list ------------------------------------------------------------------

class DsList : public DsAllocated {
public:
    // Number of values held.
    int32_t Size() const { return count; }
    DsList() = default;
    ~DsList();
    DsList(const DsList&) = delete;
    DsList& operator=(const DsList&) = delete;

    // Appends a copy; false (list unchanged) when it cannot grow.
    bool Add(const RValue* v);
    bool Insert(int32_t position, const RValue* v);
    // Writes a copy at the position, extending the list (gap filled with 0).
    // A negative position raises "DS_LIST index is negative (%d)\n".
    bool Set(int32_t position, const RValue* v, RValue* previous);
    void Replace(int32_t position, const RValue* v);
    void Delete(int32_t position);
    int32_t FindIndex(const RValue* v) const;
    // Cascade for marked values, release of every value, proxy detached.
    void Clear();
    void Copy(const DsList& source);
    void Sort(bool ascending);
    void Shuffle();
    void Write(MemoryValueStream& s) const;
    bool Read(const char* text, bool legacy);
    void Mark() const;

    int32_t count = 0;
    int32_t capacity = 0;
    RValue* values = nullptr;
    DsGcProxy* proxy = nullptr;
    bool clearing = false;  // a clear of this list is under way (cascade)

private:
    bool Reserve(int64_t newCapacity);
};

// Index of a free list slot (under the lock).
int32_t DsList_AllocSlot();
// A new empty list in a free slot; its index, or -1 when memory runs out.
int32_t DsList_Create();

// ---- map -------------------------------------------------------------------

struct DsMapNode {
    int32_t hash;  // the key's hash when inserted
    // Position in its bucket, or a later one it held before removals ahead
    // of it moved it down (-1: a free slot of the index).
    int32_t slot;
    RValue key;
    RValue value;
};

// The nodes of one bucket in insertion order, with their hashes side by side
// so that a lookup scans one contiguous array.
struct DsMapBucket {
    uint32_t* hashes;
    DsMapNode** nodes;
    int32_t count;
    int32_t capacity;
};

class DsMap : public DsAllocated {
public:
    // Number of values held.
    int32_t Size() const { return count; }
    // 256 buckets, or `buckets` (below 1 takes 256).
    explicit DsMap(int32_t buckets = 256);
    ~DsMap();
    DsMap(const DsMap&) = delete;
    DsMap& operator=(const DsMap&) = delete;

    DsMapNode* Find(const RValue* key) const;
    DsMapNode* FindWithHash(const RValue* key, uint32_t hash) const;
    // Adds copies when the key is absent.
    bool Add(const RValue* key, const RValue* value);
    bool AddRealOrString(const char* key, double real, const char* text);
    // Replaces or adds; a refused key kind raises "Illegal key type for ds_map".
    void Set(const RValue* key, const RValue* value, RValue* previous);
    // True when the key was present (value replaced), false when added.
    bool Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    DsMapNode* First() const;
    DsMapNode* Last() const;
    // Next node in iteration order. First, Last and Next bring the slots of
    // the nodes they read up to date: callers hold DsLock, as for changes.
    DsMapNode* Next(const DsMapNode* node) const;
    DsMapNode* FindNext(const RValue* key) const;
    DsMapNode* FindPrevious(const RValue* key) const;
    void Clear();
    // Frees every entry without the cascade; proxy kept.
    void ClearEntries();
    void Copy(const DsMap& source);
    void Write(MemoryValueStream& s) const;
    bool Read(const char* text);
    void Mark() const;

    DsMapBucket* buckets = nullptr;
    int32_t mask = 0;
    int32_t count = 0;
    DsGcProxy* proxy = nullptr;
    bool clearing = false;
    // Distinct for every map the process makes: tells a map from a later one
    // that took the same slot and the same address after it was destroyed.
    const uint64_t serial;

private:
    // Once the buckets hold many nodes each, the nodes themselves move into
    // an open-addressing table by hash (the index), so that a lookup reads
    // the node it finds where it finds it; the buckets keep pointing at them
    // in iteration order. Index nodes move when the index grows or a removal
    // closes a gap: the pointers a caller holds last until the next insert
    // or delete, as with freed nodes.
    DsMapNode* index = nullptr;
    uint32_t indexMask = 0;
    uint32_t indexUsed = 0;

    DsMapNode* Insert(uint32_t hash, const RValue* key, const RValue* value);
    void Unlink(DsMapNode* node);
    DsMapNode* IndexPlace(uint32_t hash);
    void IndexRemove(DsMapNode* node);
    bool IndexGrow(int64_t entries);
    void IndexDrop();
    void ReleaseNode(DsMapNode* node);
    bool ReadColonForm(const char* text);
};

uint32_t DsMap_KeyHash(const RValue* key);
int32_t DsMap_AllocSlot();

// ---- stack -----------------------------------------------------------------

class DsStack : public DsAllocated {
public:
    // Number of values held.
    int32_t Size() const { return count; }
    ~DsStack();
    bool Push(const RValue* v);
    void Clear();
    void Copy(const DsStack& source);
    void Write(MemoryValueStream& s) const;
    bool Read(const char* text, bool legacy);
    void Mark() const;

    int32_t count = 0;
    int32_t capacity = 0;
    RValue* values = nullptr;
    DsGcProxy* proxy = nullptr;
};

// ---- queue -----------------------------------------------------------------

class DsQueue : public DsAllocated {
public:
    // Number of values held.
    int32_t Size() const { return count - head; }
    ~DsQueue();
    bool Enqueue(const RValue* v);
    // The slot at the head (the caller moves the value out), or null.
    RValue* Dequeue();
    void Clear();
    void Copy(const DsQueue& source);
    void Write(MemoryValueStream& s) const;
    bool Read(const char* text, bool legacy);
    void Mark() const;

    int32_t count = 0;
    int32_t head = 0;
    int32_t capacity = 0;
    RValue* values = nullptr;
    DsGcProxy* proxy = nullptr;
};

// ---- priority --------------------------------------------------------------

class DsPriority : public DsAllocated {
public:
    // Number of values held.
    int32_t Size() const { return count; }
    ~DsPriority();
    bool Add(const RValue* v, const RValue* priority);
    void ChangePriority(const RValue* v, const RValue* priority);
    void DeleteValue(const RValue* v);
    // Index of the pair with the smallest (largest) priority, -1 when empty.
    int32_t SelectMin() const;
    int32_t SelectMax() const;
    void TakeAt(int32_t index, RValue* result);
    int32_t FindValue(const RValue* v) const;
    void Clear();
    void Copy(const DsPriority& source);
    void Write(MemoryValueStream& s) const;
    bool Read(const char* text, bool legacy);
    void Mark() const;

    int32_t count = 0;
    int32_t capacity = 0;  // of both arrays
    RValue* values = nullptr;
    RValue* priorities = nullptr;
    DsGcProxy* proxy = nullptr;
};

// ---- grid ------------------------------------------------------------------

class DsGrid : public DsAllocated {
public:
    ~DsGrid();
    // False (grid unchanged) when width x height is too large.
    bool SetSize(int32_t w, int32_t h);
    bool Resize(int32_t w, int32_t h);
    bool Inside(int64_t x, int64_t y) const { return cells && x >= 0 && y >= 0 && x < width && y < height; }
    RValue* Cell(int32_t x, int32_t y) const { return &cells[int64_t(x) + int64_t(y) * width]; }
    // Stores a copy; coordinates outside the grid are ignored.
    void SetCell(int32_t x, int32_t y, const RValue* v);
    void Copy(const DsGrid& source);
    void Fill(const RValue* v);
    void Shuffle();
    void SortByColumn(int32_t column, int direction);
    void Write(MemoryValueStream& s) const;
    bool Read(const char* text, bool legacy);
    void Mark() const;
    void ReleaseCells();

    RValue* cells = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    DsGcProxy* proxy = nullptr;
};

// Cell arithmetic of the grid builtins: 1 set, 2 add, 3 multiply.
void DsGrid_CombineValue(int op, RValue* cell, const RValue* value);
// Checked bodies of ds_grid_set and ds_grid_get (false: release mode, whose
// bodies skip the warnings but still ignore coordinates outside the grid).
extern bool g_DsGridDebugChecks;
void DsGrid_SetReleaseMode(bool release);

// ---- registrars of the families (in Ds_RegisterBuiltins order) -------------
void Ds_RegisterStackBuiltins();
void Ds_RegisterQueueBuiltins();
void Ds_RegisterListBuiltins();
void Ds_RegisterMapBuiltins();
void Ds_RegisterPriorityBuiltins();
void Ds_RegisterGridBuiltins();

// The cascade step for a marked value held by a list or map being cleared:
// the container it names leaves its slot at once and is deleted by the
// outermost cascade step (nested containers are never deleted recursively).
void Ds_CascadeMarked(const RValue* marked);

// The shared 32-bit generator of the shuffles.

