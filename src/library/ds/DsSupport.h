// Helpers shared by the ds builtins.
#pragma once

#include <type_traits>

#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsText.h"
#include "vm/ValueStream.h"
#include "vm/Error.h"
#include "vm/Values.h"
#include "vm/Function.h"

// The builtin signature's parameter list.
#define DS_BUILTIN_ARGS RValue &result, CInstance *self, CInstance *other, int argc, RValue *args

// *dst becomes a copy of src with the container marks cleared (the form in
// which stored values are handed back to scripts).
inline void Ds_CopyUnmarked(RValue* dst, const RValue* src) {
    RValue_Copy(dst, src);
    dst->kind &= RVALUE_KIND_MASK;
}

// Empties a live slot and deletes its container (whose destructor cascades
// to the containers its marked values name); false when the slot is empty
// or outside the table.
template <typename T>
bool Ds_DestroySlot(DsTable<T>& table, int64_t index) {
    T* c = table.Get(index);
    if (!c) return false;
    table.Release(index);
    delete c;
    return true;
}

// The handle of a new container placed in its table, or the handle -1
// (the container deleted) when no slot is left.
template <typename T>
RValue Ds_AdoptHandle(DsTable<T>& table, uint32_t tag, T* item) {
    return RValue_MakeRef(tag, table.Adopt(item));
}

// The slot index of a handle argument that only has to lie inside the table
// (the slot may be empty), or -1 after the invalid reference error.
template <typename T>
int32_t Ds_RangeArg(const DsTable<T>& table, const RValue* args, uint32_t tag, const char* kindName) {
    const int32_t index = ZBGetRef(args, 0, tag, false);
    if (index < 0 || index >= table.count) {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), 1,
                    kindName, index, table.count);
        return -1;
    }
    return index;
}

// The container behind a handle argument, or null after the handle error.
template <typename T>
T* Ds_Arg(const DsTable<T>& table, const RValue* args, int argIndex, uint32_t tag, int32_t* outIndex = nullptr) {
    const int32_t index = table.Check(args, argIndex, tag);
    if (outIndex) *outIndex = index;
    return index < 0 ? nullptr : table.entries[index];
}

// Legacy flag of the read builtins: a third argument that reads above 0.
inline bool Ds_LegacyArg(int argc, const RValue* args) { return argc >= 3 && ZBGetInt32(args, 2) > 0; }

// New storage for n values, n counted in 64 bits; false (nothing changed)
// when n is refused or memory runs out. New slots read as the number 0.
inline bool Ds_Realloc(RValue*& values, int64_t n) {
    if (n < 0 || n > DS_MAX_ELEMENTS) {
        Error_Raise("Data structure size %lld is too large", static_cast<long long>(n));
        return false;
    }
    if (n == 0) {
        MEM_FREE(values);
        values = nullptr;
        return true;
    }
    void* p = MEM_REALLOC(values, uint64_t(n) * sizeof(RValue));
    if (!p) return false;
    values = static_cast<RValue*>(p);
    return true;
}

// The builtins every container kind has in one form (clear, copy, size,
// empty), over the handles of one table. Locked: the builtin holds the ds
// lock, for containers that asynchronous events fill from other threads.
template <typename T, DsTable<T>& Table, uint32_t Tag, bool Locked>
struct DsCommonBuiltins {
    struct NoLock {};
    using Lock = std::conditional_t<Locked, DsLockGuard, NoLock>;

    // Destroys a live container; any other handle gets the handle error.
    static void Destroy(DS_BUILTIN_ARGS) {
        if (argc < 1) return;
        [[maybe_unused]] Lock lock;
        Ds_DestroySlot(Table, Table.Check(args, 0, Tag));
    }
    static void Clear(DS_BUILTIN_ARGS) {
        if (argc < 1) return;
        [[maybe_unused]] Lock lock;
        if (T* c = Ds_Arg(Table, args, 0, Tag)) c->Clear();
    }
    static void Copy(DS_BUILTIN_ARGS) {
        if (argc < 2) return;
        [[maybe_unused]] Lock lock;
        T* d = Ds_Arg(Table, args, 0, Tag);
        if (!d) return;
        T* s = Ds_Arg(Table, args, 1, Tag);
        if (!s) return;
        d->Copy(*s);
    }
    static void Size(DS_BUILTIN_ARGS) {
        if (argc < 1) return;
        [[maybe_unused]] Lock lock;
        if (T* c = Ds_Arg(Table, args, 0, Tag)) result = RValue_MakeReal(c->Size());
    }
    static void Empty(DS_BUILTIN_ARGS) {
        if (argc < 1) return;
        [[maybe_unused]] Lock lock;
        if (T* c = Ds_Arg(Table, args, 0, Tag)) result = RValue_MakeReal(c->Size() == 0 ? 1 : 0);
    }
    // The container's text form.
    static void Write(DS_BUILTIN_ARGS) {
        if (argc < 1) return;
        [[maybe_unused]] Lock lock;
        T* c = Ds_Arg(Table, args, 0, Tag);
        if (!c) return;
        MemoryValueStream s;
        c->Write(s);
        DsText_SetResult(&result, s);
    }
    // Replaces the contents from a text form; a third argument above 0 reads
    // the legacy form.
    static void Read(DS_BUILTIN_ARGS) {
        if (argc < 2) return;
        [[maybe_unused]] Lock lock;
        T* c = Ds_Arg(Table, args, 0, Tag);
        if (!c) return;
        const bool legacy = Ds_LegacyArg(argc, args);
        c->Read(ZBGetString(args, 1), legacy);
    }
};


// Releases every value of a range and leaves the number 0 there.
inline void Ds_ReleaseRange(RValue* values, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
        RValue_Free(&values[i]);
        values[i] = RValue_MakeReal(0);
    }
}
