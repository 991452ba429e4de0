#include "sequences/Sequences.h"

#include <algorithm>

#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "vm/ArgReaders.h"
#include "vm/Values.h"

SequenceTable g_SequenceTable;

namespace {

CScriptObject* g_sequencePrototype = nullptr;

Sequence* SequenceOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
}

int32_t IndexOf(RValue** args, int position) {
    const RValue* v = args[position];
    switch (RValue_GetKind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<int32_t>(v->v64);
    default: return static_cast<int32_t>(RValue_ToReal(v));
    }
}

RValue* GetName(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(IndexOf(args, 0))) return result;
    if (Sequence* s = SequenceOf(self)) RValue_SetString(result, s->name.c_str());
    return result;
}

RValue* SetName(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(IndexOf(args, 1))) return result;
    if (Sequence* s = SequenceOf(self)) {
        s->name = ZBGetString(args[0], 0);
        s->Touch();
    }
    return result;
}

const NativeClassRecord kSequenceMembers[] = {
    {"name", GetName, SetName},
};

}  // namespace

Sequence::Sequence() : SequenceBaseObject(OBJECT_KIND_SEQUENCE) {
    CScriptObject_InitNativeClass(this, &g_sequencePrototype, "Sequence", "SequencePrototype", kSequenceMembers,
                                  static_cast<int32_t>(std::size(kSequenceMembers)));
}

Sequence* Sequence::Create() { return new Sequence(); }

bool Sequence::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    for (CScriptObject* t : tracks)
        if (t) GC_Remember(t, false);
    return true;
}

void Sequence::LeaveTable() {
    for (Sequence*& slot : g_SequenceTable.items) {
        if (slot != this) continue;
        slot = nullptr;
        --g_SequenceTable.count;
        if (GC_CurrentRootSet()) GC_RemoveRoot(this);
        return;
    }
}

void Sequence::Free(bool keepMap) {
    LeaveTable();
    SequenceBaseObject::Free(keepMap);
}

void Sequence::FreeDeferred(bool keepMap, GCDeferredRelease* list) {
    LeaveTable();
    SequenceBaseObject::FreeDeferred(keepMap, list);
}

void Sequence::DetachWeakRefs() {
    LeaveTable();
    CScriptObject::DetachWeakRefs();
}

Sequence* Sequence_CreateInTable() {
    Sequence* s = Sequence::Create();
    if (!s) return nullptr;
    SequenceTable& t = g_SequenceTable;
    if (t.count >= t.Capacity()) {
        const int64_t grown = t.Capacity() == 0 ? 1 : int64_t{t.Capacity()} * 2;
        if (grown <= INT32_MAX) t.items.resize(static_cast<size_t>(grown), nullptr);
    }
    for (size_t i = 0; i < t.items.size(); ++i) {
        if (t.items[i]) continue;
        s->index = static_cast<int32_t>(i);
        t.items[i] = s;
        ++t.count;
        GC_AddRoot(s);
        return s;
    }
    return nullptr;
}

bool Sequence_InTable(const Sequence* sequence) {
    return sequence && std::find(g_SequenceTable.items.begin(), g_SequenceTable.items.end(), sequence) !=
                           g_SequenceTable.items.end();
}

Sequence* Sequence_FindByName(const char* name) {
    for (Sequence* s : g_SequenceTable.items)
        if (s && s->name == name) return s;
    return nullptr;
}

std::vector<int32_t> Sequence_CollectObjectIndices(const Sequence*) {
    // No track class carries objects yet.
    return {};
}

void Sequence_FreeAll() {
    if (GC_CurrentRootSet())
        for (Sequence* s : g_SequenceTable.items)
            if (s) GC_RemoveRoot(s);
    g_SequenceTable.items.clear();
    g_SequenceTable.items.shrink_to_fit();
    g_SequenceTable.count = 0;
}

void Sequence_ResetClasses() {
    Struct_ReleasePrototypes(&g_sequencePrototype, 1);
    g_sequencePrototype = nullptr;
}
