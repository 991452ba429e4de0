/*
 * Dates changes to sequence objects with one global counter and keeps the stack of objects being
 * evaluated. Creating or touching an object gives it the current count and moves the counter on,
 * so a caller that kept an older stamp can see that something changed. Refresh runs Evaluate again
 * only after the counter has moved. The stack can be copied and hashed, and small helpers convert
 * objects and property indexes for scripts.
 */
#include "sequences/SequenceObject.h"

#include <algorithm>

#include "vm/Error.h"
#include "vm/Values.h"

int64_t g_SequenceChangeCounter = 1;

namespace {
std::vector<CScriptObject*> g_evalPath;
}  // namespace

SequenceBaseObject::SequenceBaseObject(int32_t objectKind) {
    TakeGCSlot();
    m_objectKind = objectKind;
    // Both stamps end up below the advanced counter, so the first Refresh runs Evaluate.
    m_changeStamp = m_evalStamp = g_SequenceChangeCounter++;
}

void SequenceBaseObject::Free(bool keepMap) { FreeMembersAndDelete(keepMap, nullptr); }

void SequenceBaseObject::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

void SequenceBaseObject::Evaluate(int64_t) {}

bool SequenceBaseObject::Refresh(int64_t stamp) {
    if (m_evalStamp < g_SequenceChangeCounter) {
        Evaluate(stamp);
        // Read again after Evaluate, so counter steps made during it do not cause a second run.
        m_evalStamp = g_SequenceChangeCounter;
    }
    return stamp < m_changeStamp;
}

// With the counter at 5 the stamp becomes 5 and the counter 6; Refresh(4) then reports a change,
// and Refresh(5) does not unless Evaluate raises the stamp.
void SequenceBaseObject::Touch() { m_changeStamp = g_SequenceChangeCounter++; }

// ---- the evaluation path ------------------------------------------------------------------

void SeqEvalPath_Push(CScriptObject* obj) { g_evalPath.push_back(obj); }

void SeqEvalPath_Pop() {
    if (!g_evalPath.empty()) g_evalPath.pop_back();
}

int32_t SeqEvalPath_Depth() { return static_cast<int32_t>(g_evalPath.size()); }

bool SeqEvalPath_Contains(const CScriptObject* obj) {
    return std::find(g_evalPath.begin(), g_evalPath.end(), obj) != g_evalPath.end();
}

SeqEvalPath SeqEvalPath_Copy() { return SeqEvalPath{g_evalPath}; }

CScriptObject* const* SeqEvalPath_Data() { return g_evalPath.data(); }

uint32_t SeqEvalPath_HashOf(CScriptObject* const* items, size_t count) {
    uint32_t h = 0;
    for (size_t k = 0; k < count; ++k) {
        // Stays within 0 to 31, which keeps both shifts valid; item 0 gets 7.
        const uint32_t s = static_cast<uint32_t>((k + 7) % 32);
        const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(items[k]));
        // The pair of shifts is 31 - s and s: one bit of v drops out.
        h ^= (v << (31 - s)) | (v >> s);
    }
    return h;
}

uint32_t SeqEvalPath::Hash() const { return SeqEvalPath_HashOf(items.data(), items.size()); }

// ---- property helpers ----------------------------------------------------------------------

RValue Sequence_ObjectValue(CScriptObject* obj) {
    if (!obj) return RValue_MakeUndefined();
    RValue v;
    v.obj = obj;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

int32_t Sequence_PropertyIndex(RValue** args, int position) {
    const RValue* v = args[position];
    switch (RValue_GetKind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<int32_t>(v->v64);
    default: return static_cast<int32_t>(RValue_ToReal(v));
    }
}

bool Sequence_RefuseIndex(int32_t index) {
    if (index == ARRAY_INDEX_WHOLE_VALUE) return false;
    Error_Raise("trying to index a property which is not an array");
    return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void Sequence_RaiseListIndex(const char* format, int32_t index, int32_t count) { Error_Raise(format, index, count); }
#pragma GCC diagnostic pop
