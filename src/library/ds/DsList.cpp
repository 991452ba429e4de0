// ds_list: a growable sequence of values, and the cascade that destroys the
// containers that marked values of a list or map own.
#include <cstring>
#include <vector>

#include "core/Random.h"
#include "core/Sort.h"
#include "library/ds/DsSupport.h"
#include "library/ds/DsText.h"

namespace {

// Index of `v` inside [values, values + n), or -1: a value taken from the
// container's own storage must be found again after the storage moves.
int64_t OwnIndex(const RValue* values, int64_t n, const RValue* v) {
    // With null storage or a value from elsewhere the answer is -1, and the caller keeps its
    // pointer. With n = 3, a pointer to values[2] gives 2.
    return (values && v >= values && v < values + n) ? v - values : -1;
}

// Marks a clear as under way for the lifetime of the scope.
class ClearingScope {
public:
    explicit ClearingScope(bool& flag) : m_flag(flag), m_saved(flag) { m_flag = true; }
    // Restores the earlier state instead of writing false, so an inner scope on the same container
    // does not end the outer one's clear.
    ~ClearingScope() { m_flag = m_saved; }

private:
    bool& m_flag;
    bool m_saved;
};

}  // namespace

// ---- cascade ---------------------------------------------------------------

namespace {

// Containers taken out of their slots by a cascade and not deleted yet. The
// outermost cascade deletes them one after another, so a chain of nested
// containers of any length is destroyed without nesting the destructors.
struct CascadeVictim {
    // Exactly one of the two pointers is set; the other stays null, and deleting null does
    // nothing.
    DsMap* map;
    DsList* list;
};
std::vector<CascadeVictim> g_cascadeVictims;
// True while the outermost cascade is emptying g_cascadeVictims; calls made in that time only
// queue their container.
bool g_cascading = false;

}  // namespace

// Takes the container named by a marked value out of its slot and queues it. The first call in
// then deletes queued containers until none are left, including those queued by the destructors it
// runs.
void Ds_CascadeMarked(const RValue* marked) {
    const int32_t index = RValue_ToInt32(marked);
    CascadeVictim victim{nullptr, nullptr};
    // The value's number is looked up among the maps or the lists depending on this bit. A value
    // that carries both marks is treated as a map.
    if (marked->kind & DS_MARK_MAP) {
        DsMap* m = g_DsMaps.Get(index);
        if (!m || m->clearing) return;
        g_DsMaps.Release(index);
        victim.map = m;
    } else {
        DsList* l = g_DsLists.Get(index);
        // An empty slot means the list is already gone, as when two values mark the same index. A
        // list that is being cleared is left alone, which ends cycles: if A marks B and B marks A,
        // clearing A deletes B, and B's own clear finds A still clearing and returns.
        if (!l || l->clearing) return;
        // The slot is given up before the delete, so nothing that runs during the destructor can
        // reach the list through its index and queue it twice.
        g_DsLists.Release(index);
        victim.list = l;
    }
    g_cascadeVictims.push_back(victim);
    // Reached from a destructor that the loop below is running: that loop will pick up the entry
    // just pushed.
    if (g_cascading) return;
    struct Draining {
        Draining() { g_cascading = true; }
        ~Draining() { g_cascading = false; }
    } draining;
    while (!g_cascadeVictims.empty()) {
        // Copied and popped before the deletes, because a destructor can push more victims and
        // make the vector move its storage.
        const CascadeVictim next = g_cascadeVictims.back();
        g_cascadeVictims.pop_back();
        delete next.map;
        delete next.list;
    }
}

// ---- DsList ----------------------------------------------------------------

DsList::~DsList() {
    // Must come before the storage is freed, since the cascade reads the marks from the values.
    Clear();
    MEM_FREE(values);
    values = nullptr;
    Ds_DetachProxy(proxy);
}

// Only ever grows: a request at or below the present capacity succeeds at once. On failure
// capacity keeps its old value, so callers can simply give up.
bool DsList::Reserve(int64_t newCapacity) {
    if (newCapacity <= capacity) return true;
    if (!Ds_Realloc(values, newCapacity)) return false;
    capacity = int32_t(newCapacity);
    return true;
}

bool DsList::Add(const RValue* v) {
    if (count >= capacity) {
        // Growing may move the storage and leave v dangling when it points into this list, so its
        // position is noted first and the pointer rebuilt afterwards.
        const int64_t own = OwnIndex(values, count, v);
        // Grows by an eighth, but by at least 16: a full list of 40 goes to 56, a full list of 800
        // to 900.
        const int64_t grow = capacity / 8 > 16 ? capacity / 8 : 16;
        if (!Reserve(int64_t(count) + grow)) return false;
        if (own >= 0) v = &values[own];
    }
    Ds_EnsureProxy(proxy, DS_KIND_LIST, this, v);
    DsOwnerScope owner(proxy);
    RValue_Copy(&values[count], v);
    // Raised only once the slot is filled, so count never covers a slot without its value.
    ++count;
    return true;
}

// A position equal to count appends; anything beyond that is refused. The value is copied up front
// because, unlike in Add, the shift can put a different value at the address v points to.
bool DsList::Insert(int32_t position, const RValue* v) {
    if (position < 0 || position > count) return false;
    RValue copy;
    RValue_InitCopy(&copy, v);  // v may lie in the part that moves
    if (count >= capacity && !Reserve(int64_t(count) + 16)) {
        RValue_Free(&copy);
        return false;
    }
    // Opens the gap by moving raw bytes, without touching references. With count 5 and position 2,
    // three values move up by one.
    std::memmove(&values[position + 1], &values[position], size_t(count - position) * sizeof(RValue));
    // The slot still holds the bits of the value that just moved up. They are overwritten so that
    // the copy below does not release a value now owned by the next slot.
    values[position] = RValue_MakeUnset();
    ++count;
    Ds_EnsureProxy(proxy, DS_KIND_LIST, this, &copy);
    {
        DsOwnerScope owner(proxy);
        RValue_Copy(&values[position], &copy);
    }
    RValue_Free(&copy);
    return true;
}

// Writing past the end lengthens the list: with count 3, position 10 makes the count 11. If
// previous is given, it receives what the slot held before the write.
bool DsList::Set(int32_t position, const RValue* v, RValue* previous) {
    if (position < 0) {
        Error_Raise("DS_LIST index is negative (%d)\n", position);
        return false;
    }
    // Worked out in 64 bits, so that adding 1 to the largest int32 position does not wrap.
    const int64_t newCount = position >= count ? int64_t(position) + 1 : count;
    if (newCount >= capacity) {
        const int64_t own = OwnIndex(values, count, v);
        if (!Reserve(newCount + 16)) return false;
        if (own >= 0) v = &values[own];
    }
    count = int32_t(newCount);
    // Has to happen before the slot is overwritten, and before the owner scope opens, as this copy
    // goes to the caller and not into the list.
    if (previous) RValue_Copy(previous, &values[position]);
    Ds_EnsureProxy(proxy, DS_KIND_LIST, this, v);
    DsOwnerScope owner(proxy);
    RValue_Copy(&values[position], v);
    return true;
}

void DsList::Replace(int32_t position, const RValue* v) {
    if (position < 0 || position >= count) {
        Error_Raise("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", position);
        return;
    }
    Ds_EnsureProxy(proxy, DS_KIND_LIST, this, v);
    DsOwnerScope owner(proxy);
    RValue_Copy(&values[position], v);
}

// A position outside the list is ignored. This method does not call Ds_CascadeMarked, so it does
// not itself destroy a container that the deleted value marks.
void DsList::Delete(int32_t position) {
    if (position < 0 || position >= count) return;
    RValue_Free(&values[position]);
    std::memmove(&values[position], &values[position + 1], size_t(count - position - 1) * sizeof(RValue));
    // After the move the last slot duplicates the value now one place lower. Resetting it leaves
    // that value with a single owner.
    values[count - 1] = RValue_MakeReal(0);
    --count;
}

// Linear search for the first value equal within g_DsPrecision; with duplicates the lowest
// position wins.
int32_t DsList::FindIndex(const RValue* v) const {
    for (int32_t i = 0; i < count; ++i)
        if (RValue_Compare(&values[i], v, g_DsPrecision) == 0) return i;
    return -1;
}

void DsList::Clear() {
    DsLockGuard lock;
    // Set before the first cascade, because Ds_CascadeMarked tests this flag to avoid destroying a
    // list that is in the middle of its own clear.
    ClearingScope clearing(this->clearing);
    for (int32_t i = 0; i < count; ++i) {
        RValue* v = &values[i];
        // Runs while the mark bits are still in place; the next line strips them so that the value
        // is freed under its plain kind.
        if (v->kind & DS_MARKS) Ds_CascadeMarked(v);
        v->kind &= 0x0000FFFFu;
        RValue_Free(v);
        *v = RValue_MakeUndefined();
    }
    // The storage and capacity are kept for reuse, and the whole capacity is zeroed, not only the
    // part that was in use.
    if (values) std::memset(values, 0, size_t(capacity) * sizeof(RValue));
    count = 0;
    Ds_DetachProxy(proxy);
}

void DsList::Copy(const DsList& source) {
    // Without this test, releasing the old values below would destroy the source.
    if (&source == this) return;
    Ds_ReleaseRange(values, 0, count);
    count = 0;
    // Takes the source's capacity, which may be smaller than the present one. If that fails the
    // list stays empty, with its old capacity.
    if (!Ds_Realloc(values, source.capacity)) {
        if (values) std::memset(values, 0, size_t(capacity) * sizeof(RValue));
        return;
    }
    capacity = source.capacity;
    if (values) std::memset(values, 0, size_t(capacity) * sizeof(RValue));
    Ds_EnsureProxyWhen(proxy, DS_KIND_LIST, this, source.proxy != nullptr);
    DsOwnerScope owner(proxy);
    for (int32_t i = 0; i < source.count; ++i) RValue_Copy(&values[i], &source.values[i]);
    count = source.count;
}

void DsList::Sort(bool ascending) {
    const int direction = ascending ? 1 : -1;
    const double epsilon = g_DsPrecision;
    // Values move as they are: no copies, no reference changes.
    Sort_InPlace(values, count, [direction, epsilon](const RValue& a, const RValue& b) {
        // True when a belongs before b. For a descending sort a comparison of 1 becomes -1, so the
        // larger value goes first; equal values give false both ways, as a strict ordering needs.
        return RValue_Compare(&a, &b, epsilon) * direction < 0;
    });
}

void DsList::Shuffle() {
    const int64_t n = count;
    if (n * 8 < 1) return;
    // Swaps random pairs, eight per value: 10 values take 80 swaps and 160 random numbers. An
    // empty list draws none.
    for (int64_t k = 0; k < n * 8; ++k) {
        const uint32_t i = Random_Next() % uint32_t(n);
        const uint32_t j = Random_Next() % uint32_t(n);
        std::swap(values[i], values[j]);
    }
}

void DsList::Write(MemoryValueStream& s) const {
    // Header, count, then values: Read takes them back in this same order.
    s.WriteInt32(303);
    s.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) DsText_WriteValue(s, &values[i]);
}

bool DsList::Read(const char* text, bool legacy) {
    MemoryValueStream s;
    DsText_FromHex(text, s);
    int32_t header = 0;
    if (!s.ReadInt32(&header)) return false;
    const int encoding = DsText_Encoding(header, 300, legacy);
    if (encoding < 0) return false;
    int32_t n = 0;
    s.ReadInt32(&n);
    DsValueBatch batch;
    // Everything is decoded into the batch before the list is touched, so text that fails to
    // decode leaves the old contents in place. A failed allocation after Clear leaves the list
    // empty.
    if (!batch.Read(s, encoding, n)) return false;
    Clear();
    if (!Ds_Realloc(values, n)) return false;
    capacity = n;
    if (values) std::memset(values, 0, size_t(n) * sizeof(RValue));
    std::vector<RValue>& read = batch.Values();
    Ds_EnsureProxyWhen(proxy, DS_KIND_LIST, this, batch.AnyTraced());
    DsOwnerScope owner(proxy);
    for (int32_t i = 0; i < n; ++i) RValue_Copy(&values[i], &read[size_t(i)]);
    count = n;
    return true;
}

void DsList::Mark() const {
    for (int32_t i = 0; i < count; ++i) Ds_MarkValue(&values[i]);
}

int32_t DsList_AllocSlot() {
    DsLockGuard lock;
    return g_DsLists.AllocSlot();
}

int32_t DsList_Create() {
    DsLockGuard lock;
    return g_DsLists.Adopt(new DsList());
}

// ---- builtins --------------------------------------------------------------

namespace {

DsList* ListArg(const RValue* args, int argIndex, int32_t* index = nullptr) {
    return Ds_Arg(g_DsLists, args, argIndex, REFTAG_DS_LIST, index);
}

using ListBuiltins = DsCommonBuiltins<DsList, g_DsLists, REFTAG_DS_LIST, true>;

void F_ListCreate(DS_BUILTIN_ARGS) {
    const int32_t index = DsList_Create();
    result = RValue_MakeRef(REFTAG_DS_LIST, index);
}

void F_ListDestroy(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsLockGuard lock;
    // An empty slot is passed over silently.
    const int32_t index = Ds_RangeArg(g_DsLists, args, REFTAG_DS_LIST, "ds_list");
    if (index >= 0) Ds_DestroySlot(g_DsLists, index);
}

void F_ListAdd(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    // Takes any number of values. If one cannot be added, those before it stay in the list.
    for (int i = 1; i < argc; ++i)
        if (!l->Add(&args[i])) return;
}

void F_ListInsert(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    l->Insert(ZBGetInt32(args, 1), &args[2]);
}

void F_ListReplace(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    l->Replace(ZBGetInt32(args, 1), &args[2]);
}

void F_ListDelete(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    l->Delete(ZBGetInt32(args, 1));
}

void F_ListFindIndex(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    result = RValue_MakeReal(l->FindIndex(&args[1]));
}

// The stored value at the argument's position, or null outside the list.
RValue* PositionArg(DsList* l, const RValue* args) {
    const int32_t p = ZBGetInt32(args, 1);
    return (p >= 0 && p < l->count) ? &l->values[p] : nullptr;
}

void F_ListFindValue(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    // Outside the list the result is left as it was. The mark is dropped from the copy, so
    // ownership stays with the stored value.
    if (RValue* v = PositionArg(l, args)) Ds_CopyUnmarked(&result, v);
}

void IsMarked(RValue& result, int argc, RValue* args, uint32_t mark) {
    if (argc < 2) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    if (RValue* v = PositionArg(l, args)) result = RValue_MakeBool((v->kind & mark) != 0);
}

void F_ListIsMap(DS_BUILTIN_ARGS) { IsMarked(result, argc, args, DS_MARK_MAP); }
void F_ListIsList(DS_BUILTIN_ARGS) { IsMarked(result, argc, args, DS_MARK_LIST); }

void MarkAs(RValue& result, int argc, RValue* args, uint32_t mark) {
    if (argc < 2) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    RValue* v = PositionArg(l, args);
    if (!v) {
        result = RValue_MakeReal(-1);
        return;
    }
    // Changes the stored value itself, which is what makes a later Clear destroy the container.
    // Marks already present are kept.
    v->kind |= mark;
    Ds_CopyUnmarked(&result, v);
}

void F_ListMarkAsList(DS_BUILTIN_ARGS) { MarkAs(result, argc, args, DS_MARK_LIST); }
void F_ListMarkAsMap(DS_BUILTIN_ARGS) { MarkAs(result, argc, args, DS_MARK_MAP); }

void F_ListSort(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    l->Sort(ZBGetBool(args, 1));
}

void F_ListShuffle(DS_BUILTIN_ARGS) {
    if (argc < 1) return;
    if (DsList* l = ListArg(args, 0)) l->Shuffle();
}

void F_ListSet(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    int32_t index = -1;
    DsList* l = ListArg(args, 0, &index);
    if (!l) return;
    const int32_t p = ZBGetInt32(args, 1);
    // Caught here so that a negative position gives a warning naming the list, and not the error
    // Set raises.
    if (p < 0) {
        Error_Warn("LIST %d index is negative (%d)\n", index, p);
        return;
    }
    l->Set(p, &args[2], nullptr);
}

void F_ListSetPost(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    // Returns the value the slot held before the write, by passing result as previous.
    l->Set(ZBGetInt32(args, 1), &args[2], &result);
}

void F_ListSetPre(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    DsList* l = ListArg(args, 0);
    if (!l) return;
    // Returns the newly written value, and only when the write succeeded.
    if (l->Set(ZBGetInt32(args, 1), &args[2], nullptr)) RValue_Copy(&result, &args[2]);
}

}  // namespace

void Ds_RegisterListBuiltins() {
    Function_Add("ds_list_create", F_ListCreate, 0);
    Function_Add("ds_list_destroy", F_ListDestroy, 1);
    Function_Add("ds_list_clear", ListBuiltins::Clear, 1);
    Function_Add("ds_list_copy", ListBuiltins::Copy, 2);
    Function_Add("ds_list_size", ListBuiltins::Size, 1);
    Function_Add("ds_list_empty", ListBuiltins::Empty, 1);
    // Registered with -1 because F_ListAdd reads however many values argc reports.
    Function_Add("ds_list_add", F_ListAdd, -1);
    Function_Add("ds_list_insert", F_ListInsert, 3);
    Function_Add("ds_list_replace", F_ListReplace, 3);
    Function_Add("ds_list_delete", F_ListDelete, 2);
    Function_Add("ds_list_find_index", F_ListFindIndex, 2);
    Function_Add("ds_list_find_value", F_ListFindValue, 2);
    Function_Add("ds_list_is_map", F_ListIsMap, 2);
    Function_Add("ds_list_is_list", F_ListIsList, 2);
    Function_Add("ds_list_mark_as_list", F_ListMarkAsList, 2);
    Function_Add("ds_list_mark_as_map", F_ListMarkAsMap, 2);
    Function_Add("ds_list_sort", F_ListSort, 2);
    Function_Add("ds_list_shuffle", F_ListShuffle, 1);
    Function_Add("ds_list_write", ListBuiltins::Write, 1);
    Function_Add("ds_list_read", ListBuiltins::Read, 2);
    Function_Add("ds_list_set", F_ListSet, 3);
    Function_Add("ds_list_set_post", F_ListSetPost, 3);
    Function_Add("ds_list_set_pre", F_ListSetPre, 3);
}
