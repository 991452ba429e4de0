// ds_priority: unordered pairs of a value and a priority; the smallest and
// largest priority are found by scanning.
#include <cstring>

#include "library/ds/DsSupport.h"
#include "library/ds/DsText.h"

// Keeps each value and its priority at the same index of two parallel arrays, and exposes them to
// scripts as the ds_priority_* functions. Adding appends at count; the select methods return an
// index or -1, which callers test before handing it to TakeAt or reading the arrays. Entries from
// 0 to count - 1 are live, and both arrays hold at least capacity slots. Methods that store values
// first settle the proxy, then open a DsOwnerScope on it, then copy. Clear resets everything, and
// the destructor, Copy and Read rely on it.
DsPriority::~DsPriority() { Clear(); }

bool DsPriority::Add(const RValue* v, const RValue* priority) {
    if (count >= capacity) {
        // Grows by a fixed step: with count and capacity both 16, n is 32. The sum is 64-bit so it
        // cannot wrap.
        const int64_t n = int64_t(count) + 16;
        RValue* nv = values;
        RValue* np = priorities;
        if (!Ds_Realloc(nv, n)) return false;
        // Stored at once because the old block may be gone after a successful realloc. If the
        // second realloc then fails, capacity keeps its old value, which both arrays still
        // satisfy.
        values = nv;
        if (!Ds_Realloc(np, n)) return false;
        priorities = np;
        capacity = int32_t(n);
    }
    Ds_EnsureProxy(proxy, DS_KIND_PRIORITY, this, v);
    Ds_EnsureProxy(proxy, DS_KIND_PRIORITY, this, priority);
    DsOwnerScope owner(proxy);
    RValue_Copy(&values[count], v);
    RValue_Copy(&priorities[count], priority);
    ++count;
    return true;
}

// Returns the first match within g_DsPrecision. Add does not reject duplicates, so changing or
// deleting by value affects just the earliest matching slot.
int32_t DsPriority::FindValue(const RValue* v) const {
    for (int32_t i = 0; i < count; ++i)
        if (RValue_Compare(&values[i], v, g_DsPrecision) == 0) return i;
    return -1;
}

// An absent value is ignored rather than added. The pair keeps its index, since no order depends
// on priority.
void DsPriority::ChangePriority(const RValue* v, const RValue* priority) {
    const int32_t i = FindValue(v);
    if (i < 0) return;
    Ds_EnsureProxy(proxy, DS_KIND_PRIORITY, this, v);
    Ds_EnsureProxy(proxy, DS_KIND_PRIORITY, this, priority);
    DsOwnerScope owner(proxy);
    RValue_Copy(&priorities[i], priority);
}

// Removes pair i in constant time by moving the last pair into its place, so indices held across
// this call go stale. The caller must pass an index from 0 to count - 1. With a result, the value
// is moved out without a copy; with null, it is freed. Taking index 1 of A, B, C, D leaves A, D,
// C.
void DsPriority::TakeAt(int32_t i, RValue* result) {
    if (result) {
        RValue_Free(result);
        *result = values[i];
    } else {
        RValue_Free(&values[i]);
    }
    RValue_Free(&priorities[i]);
    const int32_t last = count - 1;
    values[i] = values[last];
    priorities[i] = priorities[last];
    // The last pair's contents now belong to slot i, so the old slots are overwritten without a
    // free; otherwise Clear, which walks the whole capacity, would free them twice.
    values[last] = RValue_MakeReal(0);
    priorities[last] = RValue_MakeReal(0);
    --count;
}

void DsPriority::DeleteValue(const RValue* v) {
    const int32_t i = FindValue(v);
    if (i >= 0) TakeAt(i, nullptr);
}

// The strict comparison keeps the lowest index on a tie: priorities 5, 2, 2 give 1. Because TakeAt
// reorders pairs, that is not necessarily the oldest entry.
int32_t DsPriority::SelectMin() const {
    if (count == 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
        if (RValue_Compare(&priorities[i], &priorities[best], g_DsPrecision) < 0) best = i;
    return best;
}

int32_t DsPriority::SelectMax() const {
    if (count == 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
        if (RValue_Compare(&priorities[i], &priorities[best], g_DsPrecision) > 0) best = i;
    return best;
}

void DsPriority::Clear() {
    // Runs to capacity, not count, so spare slots are released too.
    for (int32_t i = 0; i < capacity; ++i) {
        RValue_Free(&values[i]);
        RValue_Free(&priorities[i]);
    }
    MEM_FREE(values);
    MEM_FREE(priorities);
    values = nullptr;
    priorities = nullptr;
    count = 0;
    capacity = 0;
    Ds_DetachProxy(proxy);
}

void DsPriority::Copy(const DsPriority& source) {
    // Copying onto itself must stop here, as Clear would destroy the source.
    if (&source == this) return;
    Clear();
    if (source.capacity == 0) return;
    RValue* nv = nullptr;
    RValue* np = nullptr;
    if (!Ds_Realloc(nv, source.capacity)) return;
    // Nothing is attached to the object until both blocks exist, so a failed allocation leaves it
    // empty.
    if (!Ds_Realloc(np, source.capacity)) {
        MEM_FREE(nv);
        return;
    }
    values = nv;
    priorities = np;
    capacity = source.capacity;
    std::memset(values, 0, size_t(capacity) * sizeof(RValue));
    std::memset(priorities, 0, size_t(capacity) * sizeof(RValue));
    Ds_EnsureProxyWhen(proxy, DS_KIND_PRIORITY, this, source.proxy != nullptr);
    DsOwnerScope owner(proxy);
    for (int32_t i = 0; i < capacity; ++i) {
        RValue_Copy(&values[i], &source.values[i]);
        RValue_Copy(&priorities[i], &source.priorities[i]);
    }
    count = source.count;
}

// Layout is header, count, all priorities, then all values. Two pairs give 503, 2, p0, p1, v0, v1;
// Read depends on this order.
void DsPriority::Write(MemoryValueStream& s) const {
    s.WriteInt32(503);
    s.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) DsText_WriteValue(s, &priorities[i]);
    for (int32_t i = 0; i < count; ++i) DsText_WriteValue(s, &values[i]);
}

bool DsPriority::Read(const char* text, bool legacy) {
    MemoryValueStream s;
    DsText_FromHex(text, s);
    int32_t header = 0;
    if (!s.ReadInt32(&header)) return false;
    const int encoding = DsText_Encoding(header, 500, legacy);
    if (encoding < 0) return false;
    int32_t n = 0;
    s.ReadInt32(&n);
    DsValueBatch read;
    // Everything is parsed into a temporary batch before Clear, so rejected text leaves the
    // current contents intact. The 64-bit product keeps doubling n from overflowing.
    if (n < 0 || !read.Read(s, encoding, int64_t(n) * 2)) return false;
    Clear();
    if (n == 0) return true;
    RValue* nv = nullptr;
    RValue* np = nullptr;
    if (!Ds_Realloc(nv, n)) return false;
    if (!Ds_Realloc(np, n)) {
        MEM_FREE(nv);
        return false;
    }
    values = nv;
    priorities = np;
    capacity = n;
    Ds_EnsureProxyWhen(proxy, DS_KIND_PRIORITY, this, read.AnyTraced());
    DsOwnerScope owner(proxy);
    for (int32_t i = 0; i < n; ++i) {
        RValue_Assign(&priorities[i], &read.Values()[size_t(i)]);
        // Values follow the n priorities in the batch: with n = 3, pair 1 takes its priority from
        // entry 1 and its value from entry 4.
        RValue_Assign(&values[i], &read.Values()[size_t(n + i)]);
    }
    count = n;
    return true;
}

// Priorities are marked as well, since they are full RValues and can hold references like the
// values.
void DsPriority::Mark() const {
    for (int32_t i = 0; i < count; ++i) Ds_MarkValue(&values[i]);
    for (int32_t i = 0; i < count; ++i) Ds_MarkValue(&priorities[i]);
}

// ---- builtins --------------------------------------------------------------

namespace {

DsPriority* PriorityArg(const RValue* args, int i) { return Ds_Arg(g_DsPriorities, args, i, REFTAG_DS_PRIORITY); }

using PriorityBuiltins = DsCommonBuiltins<DsPriority, g_DsPriorities, REFTAG_DS_PRIORITY, false>;

void F_PriorityCreate(DS_BUILTIN_ARGS) {
    result = Ds_AdoptHandle(g_DsPriorities, REFTAG_DS_PRIORITY, new DsPriority());
}

void F_PriorityAdd(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    if (DsPriority* p = PriorityArg(args, 0)) p->Add(&args[1], &args[2]);
}

void F_PriorityChange(DS_BUILTIN_ARGS) {
    if (argc < 3) return;
    if (DsPriority* p = PriorityArg(args, 0)) p->ChangePriority(&args[1], &args[2]);
}

void F_PriorityFindPriority(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsPriority* p = PriorityArg(args, 0);
    if (!p) return;
    const int32_t i = p->FindValue(&args[1]);
    // When the value is not found, result is left as the caller set it.
    if (i >= 0) RValue_Copy(&result, &p->priorities[i]);
}

void F_PriorityDeleteValue(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    if (DsPriority* p = PriorityArg(args, 0)) p->DeleteValue(&args[1]);
}

void DeleteBest(RValue& result, int argc, RValue* args, bool max) {
    if (argc < 1) return;
    DsPriority* p = PriorityArg(args, 0);
    if (!p) return;
    RValue_Free(&result);
    // An empty queue therefore returns 0, whereas FindBest leaves result untouched in that case.
    result = RValue_MakeReal(0);
    const int32_t i = max ? p->SelectMax() : p->SelectMin();
    if (i >= 0) p->TakeAt(i, &result);
}

void FindBest(RValue& result, int argc, RValue* args, bool max) {
    if (argc < 1) return;
    DsPriority* p = PriorityArg(args, 0);
    if (!p) return;
    const int32_t i = max ? p->SelectMax() : p->SelectMin();
    if (i >= 0) RValue_Copy(&result, &p->values[i]);
}

void F_PriorityDeleteMin(DS_BUILTIN_ARGS) { DeleteBest(result, argc, args, false); }
void F_PriorityFindMin(DS_BUILTIN_ARGS) { FindBest(result, argc, args, false); }
void F_PriorityDeleteMax(DS_BUILTIN_ARGS) { DeleteBest(result, argc, args, true); }
void F_PriorityFindMax(DS_BUILTIN_ARGS) { FindBest(result, argc, args, true); }

void F_PriorityRead(DS_BUILTIN_ARGS) {
    if (argc < 2) return;
    DsPriority* p = PriorityArg(args, 0);
    if (!p) return;
    // The legacy flag is honoured only when exactly three arguments arrive; otherwise it is false.
    const bool legacy = argc == 3 && ZBGetBool(args, 2);
    p->Read(ZBGetString(args, 1), legacy);
}

}  // namespace

void Ds_RegisterPriorityBuiltins() {
    Function_Add("ds_priority_create", F_PriorityCreate, 0);
    Function_Add("ds_priority_destroy", PriorityBuiltins::Destroy, 1);
    Function_Add("ds_priority_clear", PriorityBuiltins::Clear, 1);
    Function_Add("ds_priority_copy", PriorityBuiltins::Copy, 2);
    Function_Add("ds_priority_size", PriorityBuiltins::Size, 1);
    Function_Add("ds_priority_empty", PriorityBuiltins::Empty, 1);
    Function_Add("ds_priority_add", F_PriorityAdd, 3);
    Function_Add("ds_priority_change_priority", F_PriorityChange, 3);
    Function_Add("ds_priority_find_priority", F_PriorityFindPriority, 2);
    Function_Add("ds_priority_delete_value", F_PriorityDeleteValue, 2);
    Function_Add("ds_priority_delete_min", F_PriorityDeleteMin, 1);
    Function_Add("ds_priority_find_min", F_PriorityFindMin, 1);
    Function_Add("ds_priority_delete_max", F_PriorityDeleteMax, 1);
    Function_Add("ds_priority_find_max", F_PriorityFindMax, 1);
    Function_Add("ds_priority_write", PriorityBuiltins::Write, 1);
    Function_Add("ds_priority_read", F_PriorityRead, 2);
}
