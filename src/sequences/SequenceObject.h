// The base of every script-visible sequence and curve object: change and
// evaluation stamps from one global change counter, and the evaluation-path
// stack (the sequences and tracks an evaluation is inside) with its
// snapshots, which key the per-path maps of sequence instances.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ScriptObject.h"

// The global change counter. 64-bit: stamps never wrap within a run.
extern int64_t g_SequenceChangeCounter;

class SequenceBaseObject : public CScriptObject {
public:
    // Takes a GC slot, sets the object kind and both stamps (the counter
    // moves one past them).
    explicit SequenceBaseObject(int32_t objectKind);
    ~SequenceBaseObject() override = default;

    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, GCDeferredRelease* list) override;

    // Folds the stamps of the object's children into its own; nothing by
    // default.
    virtual void Evaluate(int64_t stamp);
    // Runs Evaluate once per counter step, then tells whether the object
    // changed after `stamp`.
    bool Refresh(int64_t stamp);
    // Marks the object changed now and advances the counter.
    void Touch();

    int64_t m_changeStamp = 0;
    int64_t m_evalStamp = 0;
};

// ---- the evaluation path ------------------------------------------------------------------

void SeqEvalPath_Push(CScriptObject* obj);
// Removes the top entry; nothing on an empty stack.
void SeqEvalPath_Pop();
int32_t SeqEvalPath_Depth();
// True when the object is on the stack (a nested sequence already being
// evaluated).
bool SeqEvalPath_Contains(const CScriptObject* obj);
// The stack's items, outermost first (SeqEvalPath_Depth of them); valid
// until the next push or pop.
CScriptObject* const* SeqEvalPath_Data();
// The path hash of a run of items (see SeqEvalPath::Hash).
uint32_t SeqEvalPath_HashOf(CScriptObject* const* items, size_t count);

// A snapshot of the stack, innermost last.
struct SeqEvalPath {
    std::vector<CScriptObject*> items;

    bool operator==(const SeqEvalPath& other) const { return items == other.items; }
    // The path hash: each item's low 32 bits rotated by a position-dependent
    // amount and folded in with XOR; 0 for the empty path.
    uint32_t Hash() const;
};
SeqEvalPath SeqEvalPath_Copy();

// Pushes on construction and pops on every exit, a script error unwinding
// through it included.
class SeqEvalPathScope {
public:
    explicit SeqEvalPathScope(CScriptObject* obj) { SeqEvalPath_Push(obj); }
    ~SeqEvalPathScope() { SeqEvalPath_Pop(); }
    SeqEvalPathScope(const SeqEvalPathScope&) = delete;
    SeqEvalPathScope& operator=(const SeqEvalPathScope&) = delete;
};

// ---- property helpers shared by the sequence classes ---------------------------------------

// A struct value holding an object (undefined for null).
RValue Sequence_ObjectValue(CScriptObject* obj);
// Raises the scalar-property message and returns true when a getter or
// setter was given an array index.
bool Sequence_RefuseIndex(int32_t index);
// The array index a property accessor was called with: argument `position`
// of its argument list.
int32_t Sequence_PropertyIndex(RValue** args, int position);
// Raises a list message of the sequence classes: `format` is one of their
// constant texts, with the index and, when it has a second %d, the count.
void Sequence_RaiseListIndex(const char* format, int32_t index, int32_t count);
