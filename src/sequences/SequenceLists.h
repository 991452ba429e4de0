// List properties of the sequence classes: reads of object lists (the whole
// list as an array, or one entry) and writes of keyframe lists.
#pragma once

#include <cstdint>
#include <vector>

#include "core/RValue.h"
#include "sequences/SequenceObject.h"
#include "vm/Error.h"
#include "vm/Values.h"

class SequenceKeyframeStore;

// The objects as a new array of references; the result is left as it was
// when no array can be made.
template <typename T>
void Sequence_ObjectsToArray(RValue* result, const std::vector<T*>& items) {
    ValueArray* a = ValueArray_Create();
    if (!a || !ValueArray_Reserve(a, static_cast<int64_t>(items.size()))) return;
    for (T* item : items) {
        const RValue v = Sequence_ObjectValue(item);
        a->Push(&v);
    }
    result->arr = a;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

// A list property read: the whole list, or entry `index`. `outOfRange` is
// the class's message for a bad index, with the index and the count.
template <typename T>
RValue* Sequence_ReadObjectList(RValue* result, const std::vector<T*>& items, int32_t index, const char* outOfRange) {
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        Sequence_ObjectsToArray(result, items);
        return result;
    }
    const auto count = static_cast<int32_t>(items.size());
    if (index < 0 || index >= count) {
        Sequence_RaiseListIndex(outOfRange, index, count);
        return result;
    }
    *result = Sequence_ObjectValue(items[static_cast<size_t>(index)]);
    return result;
}

// The texts of a keyframe-list property (each names the property; the
// index message has one %d).
struct KeyframeListMessages {
    const char* notKeyframe;
    const char* badIndex;
    const char* badElement;
};

// Writes a keyframe-list property: entry `index` (overwrite, or append right
// after the last) or, for the whole value, the list from an array, kept in
// the order given. Nothing changes when a value is refused.
void SequenceKeyframeStore_WriteList(SequenceKeyframeStore* store, const RValue* value, int32_t index,
                                     const KeyframeListMessages& messages);
