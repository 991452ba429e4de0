// ds_map: a hash map from values to values with a fixed number of buckets,
// each a list of nodes in insertion order (the iteration order of the
// find_first/next/previous/last builtins).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/Hash.h"
#include "library/ds/DsSupport.h"
#include "library/ds/DsText.h"

// Most buckets a map asks for; larger counts take this many.
constexpr int32_t DS_MAP_MAX_BUCKETS = 1 << 24;

uint32_t DsMap_KeyHash(const RValue* key) {
    const uint32_t kind = RValue_GetKind(key);
    switch (kind) {
    case VALUE_STRING: {
        if (!key->str || !key->str->text) return 0xFFFFFFFFu;
        return Crc32_Update(0xFFFFFFFFu, key->str->text, std::strlen(key->str->text));
    }
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(key->bits >> (8 * i));
        return Crc32_Update(0xFFFFFFFFu, bytes, 8);
    }
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    default: {
        const double d = RValue_ToReal(key);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
        return Crc32_Update(0xFFFFFFFFu, bytes, 8);
    }
    }
}

namespace {

bool KeyKindAccepted(uint32_t kind) {
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
    }
}

bool Traced(const RValue* v) { return RValueKind_IsTraced(RValue_GetKind(v)); }

class ClearingScope {
public:
    explicit ClearingScope(bool& flag) : m_flag(flag), m_saved(flag) { m_flag = true; }
    ~ClearingScope() { m_flag = m_saved; }

private:
    bool& m_flag;
    bool m_saved;
};

// A map whose buckets hold more than this many nodes on average is indexed.
constexpr int64_t DS_MAP_INDEX_LOAD = 8;
// The index holds at most 7 nodes in 10 of its slots.
bool IndexTooFull(uint64_t nodes, uint64_t slots) { return nodes * 10 > slots * 7; }

// Slot of a hash in an index of mask + 1 entries (the buckets use the low
// bits, so the index mixes them all first).
uint32_t IndexSlot(uint32_t hash, uint32_t mask) {
    return uint32_t((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// Where a node sits in its bucket (-1: not there). Its slot is where it was
// put or last found: removals before it move it down without touching it,
// so the search runs back from there.
int32_t PositionIn(const DsMapBucket& b, const DsMapNode* n) {
    int32_t i = std::min(n->slot, b.count - 1);
    while (i >= 0 && b.nodes[i] != n) --i;
    return i;
}

// The node at a position of a bucket, its slot brought up to date.
DsMapNode* NodeAt(const DsMapBucket& b, int32_t i) {
    b.nodes[i]->slot = i;
    return b.nodes[i];
}

void MarkFree(DsMapNode* n) {
    std::memset(static_cast<void*>(n), 0, sizeof *n);
    n->slot = -1;
}

// Maps are made on the main thread and on the threads of asynchronous work.
std::atomic<uint64_t> g_nextMapSerial{1};

}  // namespace

DsMap::DsMap(int32_t bucketCount) : serial(g_nextMapSerial.fetch_add(1, std::memory_order_relaxed)) {
    if (bucketCount < 1) bucketCount = 256;
    if (bucketCount > DS_MAP_MAX_BUCKETS) bucketCount = DS_MAP_MAX_BUCKETS;
    buckets = static_cast<DsMapBucket*>(MEM_ALLOC(uint64_t(bucketCount) * sizeof(DsMapBucket)));
    mask = bucketCount - 1;
}

DsMap::~DsMap() {
    Clear();
    ClearEntries();
    for (int64_t b = 0; buckets && b <= mask; ++b) {
        MEM_FREE(buckets[b].hashes);
        MEM_FREE(buckets[b].nodes);
    }
    MEM_FREE(buckets);
    buckets = nullptr;
    IndexDrop();
    Ds_DetachProxy(proxy);
}

void DsMap::IndexDrop() {
    MEM_FREE(index);
    index = nullptr;
    indexMask = 0;
    indexUsed = 0;
}

// Frees what a node holds, and the node itself when it is not in the index.
void DsMap::ReleaseNode(DsMapNode* n) {
    RValue_Free(&n->key);
    RValue_Free(&n->value);
    if (!index) MEM_FREE(n);
}

// The free slot a node of this hash goes to (one is always left).
DsMapNode* DsMap::IndexPlace(uint32_t hash) {
    uint32_t i = IndexSlot(hash, indexMask);
    while (index[i].slot >= 0) i = (i + 1) & indexMask;
    return &index[i];
}

// Takes a node out of the index after its bucket let go of it.
void DsMap::IndexRemove(DsMapNode* n) {
    // Backward-shift deletion: later members of the run move up into the gap
    // when their home slot allows it, so no run is ever broken; the bucket
    // entry of a moved node follows it.
    uint32_t gap = uint32_t(n - index);
    for (uint32_t j = (gap + 1) & indexMask; index[j].slot >= 0; j = (j + 1) & indexMask) {
        const uint32_t home = IndexSlot(uint32_t(index[j].hash), indexMask);
        if (((j - home) & indexMask) >= ((j - gap) & indexMask)) {
            DsMapNode& moved = index[gap];
            moved = index[j];
            DsMapBucket& own = buckets[uint32_t(moved.hash) & uint32_t(mask)];
            moved.slot = PositionIn(own, &index[j]);
            own.nodes[moved.slot] = &moved;
            gap = j;
        }
    }
    MarkFree(&index[gap]);
    --indexUsed;
}

// Builds or enlarges the index for `entries` nodes and moves every node into
// it, in bucket order. False (nothing changed) when the memory is not there.
bool DsMap::IndexGrow(int64_t entries) {
    uint64_t size = index ? uint64_t(indexMask) + 1 : 1024;
    while (IndexTooFull(uint64_t(entries), size) || size < uint64_t(entries) + 2) size *= 2;
    if (size > (uint64_t(1) << 31)) return false;
    auto* fresh = static_cast<DsMapNode*>(MEM_ALLOC(size * sizeof(DsMapNode)));
    if (!fresh) return false;
    for (uint64_t i = 0; i < size; ++i) fresh[i].slot = -1;
    DsMapNode* old = index;
    const bool separate = old == nullptr;
    index = fresh;
    indexMask = uint32_t(size - 1);
    indexUsed = 0;
    for (int64_t b = 0; b <= mask; ++b) {
        DsMapBucket& bucket = buckets[b];
        for (int32_t k = 0; k < bucket.count; ++k) {
            DsMapNode* from = bucket.nodes[k];
            DsMapNode* to = IndexPlace(bucket.hashes[k]);
            *to = *from;
            to->slot = k;
            bucket.nodes[k] = to;
            ++indexUsed;
            if (separate) MEM_FREE(from);
        }
    }
    MEM_FREE(old);
    return true;
}

DsMapNode* DsMap::FindWithHash(const RValue* key, uint32_t hash) const {
    if (!buckets) return nullptr;
    if (index) {
        // Nodes of one hash sit in their run in the order they were added (a
        // node goes to the first free slot past its home, a removal keeps the
        // order of what it moves up, a rebuild adds in bucket order): the
        // first that compares equal is the one the bucket scan answers when
        // a changed precision makes several compare equal.
        for (uint32_t i = IndexSlot(hash, indexMask); index[i].slot >= 0; i = (i + 1) & indexMask) {
            DsMapNode* n = &index[i];
            if (uint32_t(n->hash) == hash && RValue_Compare(&n->key, key, g_DsPrecision) == 0) return n;
        }
        return nullptr;
    }
    const DsMapBucket& b = buckets[hash & uint32_t(mask)];
    for (int32_t i = 0; i < b.count; ++i)
        if (b.hashes[i] == hash && RValue_Compare(&b.nodes[i]->key, key, g_DsPrecision) == 0) return b.nodes[i];
    return nullptr;
}

DsMapNode* DsMap::Find(const RValue* key) const { return FindWithHash(key, DsMap_KeyHash(key)); }

DsMapNode* DsMap::Insert(uint32_t hash, const RValue* key, const RValue* value) {
    if (!buckets) return nullptr;
    DsMapBucket& b = buckets[hash & uint32_t(mask)];
    if (b.count == b.capacity) {
        const int64_t cap = b.capacity < 4 ? 4 : int64_t(b.capacity) * 2;
        if (cap > 0x7FFFFFFF) return nullptr;
        void* h = MEM_REALLOC(b.hashes, uint64_t(cap) * sizeof(uint32_t));
        if (!h) return nullptr;
        b.hashes = static_cast<uint32_t*>(h);
        void* nodes = MEM_REALLOC(b.nodes, uint64_t(cap) * sizeof(DsMapNode*));
        if (!nodes) return nullptr;
        b.nodes = static_cast<DsMapNode**>(nodes);
        b.capacity = int32_t(cap);
    }
    // An index that cannot grow takes nodes while a free slot remains.
    if (index && IndexTooFull(uint64_t(indexUsed) + 1, uint64_t(indexMask) + 1) && !IndexGrow(int64_t(count) + 1) &&
        indexUsed + 1 > indexMask)
        return nullptr;
    auto* n = index ? IndexPlace(hash) : static_cast<DsMapNode*>(MEM_ALLOC(sizeof(DsMapNode)));
    if (!n) return nullptr;
    RValue_Assign(&n->key, key);
    RValue_Assign(&n->value, value);
    n->hash = int32_t(hash);
    n->slot = b.count;
    b.hashes[b.count] = hash;
    b.nodes[b.count] = n;
    ++b.count;
    ++count;
    if (index) {
        ++indexUsed;
    } else if (int64_t(count) > (int64_t(mask) + 1) * DS_MAP_INDEX_LOAD && IndexGrow(count)) {
        n = b.nodes[b.count - 1];
    }
    return n;
}

// Takes a node out of its bucket and the index; what it holds stays.
void DsMap::Unlink(DsMapNode* n) {
    DsMapBucket& b = buckets[uint32_t(n->hash) & uint32_t(mask)];
    const int32_t at = PositionIn(b, n);
    if (at < 0) return;
    const size_t after = size_t(b.count - at - 1);
    std::memmove(b.hashes + at, b.hashes + at + 1, after * sizeof(uint32_t));
    std::memmove(b.nodes + at, b.nodes + at + 1, after * sizeof(DsMapNode*));
    --b.count;
    --count;
    if (index) IndexRemove(n);
}

bool DsMap::Add(const RValue* key, const RValue* value) {
    const uint32_t hash = DsMap_KeyHash(key);
    if (FindWithHash(key, hash)) return false;
    const bool traced = Traced(key) || Traced(value);
    Ds_EnsureProxyWhen(proxy, DS_KIND_MAP, this, traced);
    DsOwnerScope owner(proxy);
    return Insert(hash, key, value) != nullptr;
}

bool DsMap::AddRealOrString(const char* key, double real, const char* text) {
    RValue k;
    RValue_InitString(&k, key);
    k.flags = 0;
    RValue v;
    if (text) {
        RValue_InitString(&v, text);
        v.flags = 0;
    } else {
        v = RValue_MakeReal(real);
    }
    const bool added = Add(&k, &v);
    RValue_Free(&k);
    RValue_Free(&v);
    return added;
}

void DsMap::Set(const RValue* key, const RValue* value, RValue* previous) {
    if (!KeyKindAccepted(RValue_GetKind(key))) {
        Error_Raise("Illegal key type for ds_map");
        return;
    }
    const uint32_t hash = DsMap_KeyHash(key);
    Ds_EnsureProxyWhen(proxy, DS_KIND_MAP, this, Traced(key) || Traced(value));
    DsOwnerScope owner(proxy);
    if (DsMapNode* n = FindWithHash(key, hash)) {
        if (previous) RValue_Copy(previous, &n->value);
        RValue_Copy(&n->key, key);
        RValue_Copy(&n->value, value);
        return;
    }
    if (previous) RValue_Copy(previous, value);
    Insert(hash, key, value);
}

bool DsMap::Replace(const RValue* key, const RValue* value) {
    const uint32_t hash = DsMap_KeyHash(key);
    DsMapNode* n = FindWithHash(key, hash);
    if (!n) {
        Add(key, value);
        return false;
    }
    Ds_EnsureProxyWhen(proxy, DS_KIND_MAP, this, Traced(value));
    DsOwnerScope owner(proxy);
    RValue_Copy(&n->value, value);
    return true;
}

void DsMap::Delete(const RValue* key) {
    DsMapNode* n = Find(key);
    if (!n) return;
    if (!index) {
        Unlink(n);
        ReleaseNode(n);
        return;
    }
    // Another node may move into an index slot that is let go of: what the
    // node holds is freed from a copy.
    DsMapNode taken = *n;
    Unlink(n);
    RValue_Free(&taken.key);
    RValue_Free(&taken.value);
}

DsMapNode* DsMap::First() const {
    if (!buckets) return nullptr;
    for (int64_t b = 0; b <= mask; ++b)
        if (buckets[b].count) return NodeAt(buckets[b], 0);
    return nullptr;
}

DsMapNode* DsMap::Last() const {
    if (!buckets) return nullptr;
    for (int64_t b = mask; b >= 0; --b)
        if (buckets[b].count) return NodeAt(buckets[b], buckets[b].count - 1);
    return nullptr;
}

DsMapNode* DsMap::Next(const DsMapNode* node) const {
    const int64_t own = int64_t(uint32_t(node->hash) & uint32_t(mask));
    const int32_t at = PositionIn(buckets[own], node);
    if (at >= 0) NodeAt(buckets[own], at);
    if (at + 1 < buckets[own].count) return NodeAt(buckets[own], at + 1);
    for (int64_t b = own + 1; b <= mask; ++b)
        if (buckets[b].count) return NodeAt(buckets[b], 0);
    return nullptr;
}

DsMapNode* DsMap::FindNext(const RValue* key) const {
    // The first node in iteration order with the key's hash that compares
    // equal is the first such node of the key's bucket.
    const DsMapNode* n = Find(key);
    return n ? Next(n) : nullptr;
}

DsMapNode* DsMap::FindPrevious(const RValue* key) const {
    DsMapNode* previous = nullptr;
    for (DsMapNode* n = First(); n; n = Next(n)) {
        if (RValue_Compare(key, &n->key, g_DsPrecision) == 0) return previous;
        previous = n;
    }
    return nullptr;
}

void DsMap::Clear() {
    DsLockGuard lock;
    ClearingScope scope(clearing);
    for (DsMapNode* n = First(); n; n = Next(n)) {
        if (n->value.kind & DS_MARKS) Ds_CascadeMarked(&n->value);
        n->value.kind &= RVALUE_KIND_MASK;
        RValue_Free(&n->key);
        RValue_Free(&n->value);
        n->key = RValue_MakeUndefined();
        n->value = RValue_MakeUndefined();
    }
    ClearEntries();
    Ds_DetachProxy(proxy);
}

void DsMap::ClearEntries() {
    if (!buckets) return;
    for (int64_t b = mask; b >= 0; --b) {
        DsMapBucket& bucket = buckets[b];
        for (int32_t i = bucket.count - 1; i >= 0; --i) ReleaseNode(bucket.nodes[i]);
        bucket.count = 0;
    }
    count = 0;
    IndexDrop();
}

void DsMap::Copy(const DsMap& source) {
    if (&source == this) {
        // A map copied onto itself ends empty (its entries are freed before
        // the copy starts); nothing freed is read.
        ClearEntries();
        return;
    }
    ClearEntries();
    Ds_EnsureProxyWhen(proxy, DS_KIND_MAP, this, source.proxy != nullptr);
    DsOwnerScope owner(proxy);
    for (DsMapNode* n = source.First(); n; n = source.Next(n)) Insert(uint32_t(n->hash), &n->key, &n->value);
}

void DsMap::Write(MemoryValueStream& s) const {
    s.WriteInt32(403);
    s.WriteInt32(count);
    for (DsMapNode* n = First(); n; n = Next(n)) {
        DsText_WriteValue(s, &n->key);
        DsText_WriteValue(s, &n->value);
    }
}

namespace {

int UpperHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsFieldEnd(char c) { return c == 0 || c == ':' || c == ','; }

// One field of the colon form at *p: hex pairs of text bytes, or up to 16
// hex digits of a double (most significant byte first). Stops at ':', ','
// or the terminating zero, never past it. False for a field that is not
// made of hex digit pairs.
bool ReadColonField(const char*& p, bool isText, RValue* out) {
    std::string bytes;
    while (!IsFieldEnd(*p)) {
        const int hi = UpperHex(p[0]);
        const int lo = IsFieldEnd(p[1]) ? -1 : UpperHex(p[1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        p += 2;
    }
    if (isText) {
        // A text stops at its first zero byte, as every engine text does.
        RValue_InitString(out, bytes.c_str());
        out->flags = 0;
        return true;
    }
    if (bytes.size() > 8) return false;
    uint64_t bits = 0;
    for (size_t i = 0; i < bytes.size(); ++i) bits |= uint64_t(uint8_t(bytes[i])) << (8 * (7 - i));
    double d;
    std::memcpy(&d, &bits, sizeof d);
    *out = RValue_MakeReal(d);
    return true;
}

}  // namespace

bool DsMap::ReadColonForm(const char* text) {
    DsValueBatch pairs;
    std::vector<RValue>& read = pairs.Values();
    const char* p = text;
    while (*p) {
        const int f = *p - '0';
        if (f < 0 || f > 3 || p[1] == 0) return false;
        p += 2;
        RValue key = RValue_MakeUndefined();
        if (!ReadColonField(p, (f & 1) != 0, &key)) return false;
        read.push_back(key);
        if (*p == 0) return false;  // a key without its value
        ++p;
        RValue value = RValue_MakeUndefined();
        if (!ReadColonField(p, (f & 2) != 0, &value)) return false;
        read.push_back(value);
        if (*p == 0) break;
        ++p;
    }
    Clear();
    DsOwnerScope owner(proxy);
    for (size_t i = 0; i + 1 < read.size(); i += 2) Insert(DsMap_KeyHash(&read[i]), &read[i], &read[i + 1]);
    return true;
}

bool DsMap::Read(const char* text) {
    if (!text || !text[0] || !text[1]) return false;
    if (text[1] == ':') return ReadColonForm(text);
    MemoryValueStream s;
    DsText_FromHex(text, s);
    int32_t header = 0;
    if (!s.ReadInt32(&header)) return false;
    const int encoding = DsText_Encoding(header, 400, false);
    if (encoding < 0) return false;
    int32_t n = 0;
    s.ReadInt32(&n);
    DsValueBatch batch;
    if (n < 0 || uint64_t(n) > uint64_t(DS_MAX_ELEMENTS) || !batch.Read(s, encoding, int64_t(n) * 2)) return false;
    Clear();
    std::vector<RValue>& read = batch.Values();
    for (size_t i = 0; i + 1 < read.size(); i += 2) Add(&read[i], &read[i + 1]);
    return true;
}

void DsMap::Mark() const {
    // Straight through the buckets: the collector reads, and writes nothing.
    for (int64_t b = 0; buckets && b <= mask; ++b)
        for (int32_t k = 0; k < buckets[b].count; ++k) {
            Ds_MarkValue(&buckets[b].nodes[k]->key);
            Ds_MarkValue(&buckets[b].nodes[k]->value);
        }
}

int32_t DsMap_AllocSlot() {
    DsLockGuard lock;
    return g_DsMaps.AllocSlot();
}

// ---- builtins --------------------------------------------------------------

namespace {

DsMap* MapArg(const RValue* args, int argIndex, int32_t* index = nullptr) {
    return Ds_Arg(g_DsMaps, args, argIndex, REFTAG_DS_MAP, index);
}

using MapBuiltins = DsCommonBuiltins<DsMap, g_DsMaps, REFTAG_DS_MAP, true>;

void F_MapCreate(DS_BUILTIN_ARGS) {
    DsLockGuard lock;
    const int32_t buckets = argc == 1 ? ZBGetInt32(args, 0) : 256;
    result = RValue_MakeRef(REFTAG_DS_MAP, -1);
    DsMap* m = new DsMap(buckets);
    if (!m->buckets) {
        delete m;
        return;
    }
    result = Ds_AdoptHandle(g_DsMaps, REFTAG_DS_MAP, m);
}

void F_MapDestroy(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsLockGuard lock;
    const int32_t index = Ds_RangeArg(g_DsMaps, args, REFTAG_DS_MAP, "ds_map");
    if (index >= 0 && !Ds_DestroySlot(g_DsMaps, index))
        Error_Warn("ds_map_destroy::Attempting to destroy a dsmap that is already null at index %d\n", index);
}

void F_MapAdd(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    result = RValue_MakeReal(m->Add(&args[1], &args[2]) ? 1 : 0);
}

void F_MapSet(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsLockGuard lock;
    if (DsMap* m = MapArg(args, 0)) m->Set(&args[1], &args[2], nullptr);
}

void F_MapSetPre(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    RValue_Copy(&result, &args[2]);
    m->Set(&args[1], &args[2], nullptr);
}

void F_MapSetPost(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsLockGuard lock;
    if (DsMap* m = MapArg(args, 0)) m->Set(&args[1], &args[2], &result);
}

// The value argument with the mark of an owned container (bits 28-31 of its
// kind word replaced).
RValue MarkedCopy(const RValue* v, uint32_t mark) {
    RValue copy;
    RValue_InitCopy(&copy, v);
    copy.kind = (copy.kind & 0x0FFFFFFFu) | mark;
    return copy;
}

void F_MapAddList(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    if (g_DsLists.Check(args, 2, REFTAG_DS_LIST) < 0) return;
    RValue v = MarkedCopy(&args[2], DS_MARK_LIST);
    result = RValue_MakeReal(m->Add(&args[1], &v) ? 1 : 0);
    RValue_Free(&v);
}

void F_MapAddMap(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    if (g_DsMaps.Check(args, 2, REFTAG_DS_MAP) < 0) return;
    RValue v = MarkedCopy(&args[2], DS_MARK_MAP);
    result = RValue_MakeReal(m->Add(&args[1], &v) ? 1 : 0);
    RValue_Free(&v);
}

void F_MapReplace(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    result = RValue_MakeReal(m->Replace(&args[1], &args[2]) ? 1 : 0);
}

void F_MapReplaceList(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    result = RValue_MakeReal(0);
    if (!g_DsLists.Get(ZBGetInt32(args, 2))) {
        Error_Raise("Invalid list index for value");
        return;
    }
    RValue v = MarkedCopy(&args[2], DS_MARK_LIST);
    result = RValue_MakeReal(m->Replace(&args[1], &v) ? 1 : 0);
    RValue_Free(&v);
}

void F_MapReplaceMap(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsLockGuard lock;
    int32_t own = -1;
    DsMap* m = MapArg(args, 0, &own);
    if (!m) return;
    result = RValue_MakeReal(0);
    const int32_t index = ZBGetInt32(args, 2);
    if (index == own) {
        Error_Raise("Unable to use same map for replace");
        return;
    }
    if (!g_DsMaps.Get(index)) {
        Error_Raise("Invalid map index for value");
        return;
    }
    RValue v = MarkedCopy(&args[2], DS_MARK_MAP);
    result = RValue_MakeReal(m->Replace(&args[1], &v) ? 1 : 0);
    RValue_Free(&v);
}

void F_MapDelete(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsLockGuard lock;
    if (DsMap* m = MapArg(args, 0)) m->Delete(&args[1]);
}

void F_MapExists(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsLockGuard lock;
    if (DsMap* m = MapArg(args, 0)) result = RValue_MakeReal(m->Find(&args[1]) ? 1 : 0);
}

void ToArray(RValue& result, int argc, RValue* args, bool keys) {
    if (argc < 1) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    RValue out = RValue_MakeUndefined();
    if (argc >= 2) {
        if (RValue_GetKind(&args[1]) != VALUE_ARRAY || !args[1].arr) {
            Error_Raise("expected array got %s\n", RValue_KindName(&args[1]));
            return;
        }
        RValue_Assign(&out, &args[1]);
    } else {
        ValueArray* a = ValueArray_Create();
        if (!a) return;
        out.arr = a;
        out.kind = VALUE_ARRAY;
    }
    ValueArray* a = ValueArray_PrepareWrite(&out, nullptr);
    if (a) {
        const int64_t total = int64_t(a->length) + m->count;
        if (total <= VALUEARRAY_MAX_LENGTH && ValueArray_Reserve(a, total)) {
            for (DsMapNode* n = m->First(); n; n = m->Next(n))
                if (!a->Push(keys ? &n->key : &n->value)) break;
        }
    }
    RValue_Copy(&result, &out);
    RValue_Free(&out);
}

void F_MapKeysToArray(DS_BUILTIN_ARGS) { ToArray(result, argc, args, true); }
void F_MapValuesToArray(DS_BUILTIN_ARGS) { ToArray(result, argc, args, false); }

void F_MapFindValue(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    if (DsMapNode* n = m->Find(&args[1])) Ds_CopyUnmarked(&result, &n->value);
}

void IsMarked(RValue& result, int argc, RValue* args, uint32_t mark) {
    if (argc < 2) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    if (DsMapNode* n = m->Find(&args[1])) result = RValue_MakeBool((n->value.kind & mark) != 0);
}

void F_MapIsMap(DS_BUILTIN_ARGS) { IsMarked(result, argc, args, DS_MARK_MAP); }
void F_MapIsList(DS_BUILTIN_ARGS) { IsMarked(result, argc, args, DS_MARK_LIST); }

void KeyResult(RValue& result, const DsMapNode* n) {
    if (n) Ds_CopyUnmarked(&result, &n->key);
}

void F_MapFindPrevious(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsLockGuard lock;
    if (DsMap* m = MapArg(args, 0)) KeyResult(result, m->FindPrevious(&args[1]));
}

void F_MapFindNext(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsLockGuard lock;
    if (DsMap* m = MapArg(args, 0)) KeyResult(result, m->FindNext(&args[1]));
}

void F_MapFindFirst(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsLockGuard lock;
    if (DsMap* m = MapArg(args, 0)) KeyResult(result, m->First());
}

void F_MapFindLast(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsLockGuard lock;
    if (DsMap* m = MapArg(args, 0)) KeyResult(result, m->Last());
}

void F_MapRead(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsLockGuard lock;
    DsMap* m = MapArg(args, 0);
    if (!m) return;
    const char* text = ZBGetString(args, 1);
    if (argc >= 3) ZBGetInt32(args, 2);
    m->Read(text);
}

}  // namespace

void Ds_RegisterMapBuiltins() {
    Function_Add("ds_map_create", F_MapCreate, 0);
    Function_Add("ds_map_destroy", F_MapDestroy, 1);
    Function_Add("ds_map_clear", MapBuiltins::Clear, 1);
    Function_Add("ds_map_copy", MapBuiltins::Copy, 2);
    Function_Add("ds_map_size", MapBuiltins::Size, 1);
    Function_Add("ds_map_empty", MapBuiltins::Empty, 1);
    Function_Add("ds_map_add", F_MapAdd, 3);
    Function_Add("ds_map_set", F_MapSet, 3);
    Function_Add("ds_map_set_pre", F_MapSetPre, 3);
    Function_Add("ds_map_set_post", F_MapSetPost, 3);
    Function_Add("ds_map_add_list", F_MapAddList, 3);
    Function_Add("ds_map_add_map", F_MapAddMap, 3);
    Function_Add("ds_map_replace", F_MapReplace, 3);
    Function_Add("ds_map_replace_list", F_MapReplaceList, 3);
    Function_Add("ds_map_replace_map", F_MapReplaceMap, 3);
    Function_Add("ds_map_delete", F_MapDelete, 2);
    Function_Add("ds_map_exists", F_MapExists, 2);
    Function_Add("ds_map_keys_to_array", F_MapKeysToArray, -1);
    Function_Add("ds_map_values_to_array", F_MapValuesToArray, -1);
    Function_Add("ds_map_find_value", F_MapFindValue, 2);
    Function_Add("ds_map_is_map", F_MapIsMap, 2);
    Function_Add("ds_map_is_list", F_MapIsList, 2);
    Function_Add("ds_map_find_previous", F_MapFindPrevious, 2);
    Function_Add("ds_map_find_next", F_MapFindNext, 2);
    Function_Add("ds_map_find_first", F_MapFindFirst, 1);
    Function_Add("ds_map_find_last", F_MapFindLast, 1);
    Function_Add("ds_map_write", MapBuiltins::Write, 1);
    Function_Add("ds_map_read", F_MapRead, 2);
}
