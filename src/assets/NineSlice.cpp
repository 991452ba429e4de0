// The nine-slice object: creation, its six properties and its release; the
// sprite's holder that keeps it alive.
#include "assets/NineSlice.h"

#include <algorithm>

#include "assets/Sprite.h"
#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "vm/Error.h"
#include "vm/Values.h"

namespace {

// Must equal the length of CNineSlice::m_tileModes, which the loops and copies below run over.
constexpr int32_t kModes = 5;

// Shared by the nine-slices: NineSlice_Create passes its address on, and NineSlice_ReleaseClass
// clears it.
CScriptObject* g_prototype = nullptr;

// Checks the kind before the downcast, because a script can run these accessors on some other
// object. Null makes the callers return without touching anything.
CNineSlice* SelfOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_NINESLICE ? static_cast<CNineSlice*>(o) : nullptr;
}

// A 64-bit index is cut to its low 32 bits; kinds other than the two integers go through the
// general conversion.
int32_t IndexOf(const RValue* v) {
    switch (RValue_GetKind(v)) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return int32_t(v->v64);
    default: return RValue_ToInt32(v);
    }
}

// A border or the switch read or written with an index.
bool Indexed(RValue** args, int position) {
    // Getters carry the index in args[0]; setters carry the value there and the index in args[1].
    // True means the error was raised and the caller must stop.
    if (IndexOf(args[position]) == ARRAY_INDEX_WHOLE_VALUE) return false;
    Error_Raise("trying to index a property which is not an array");
    return true;
}

// Accepts 0 to 4; for anything else it raises the error and returns false, so callers must not
// touch m_tileModes.
bool ModeIndexInRange(int32_t index) {
    if (index >= 0 && index < kModes) return true;
    Error_Raise("trying to access index %d from an array with %d elements", index, kModes);
    return false;
}

// One getter body for the four borders, with the field picked at compile time by the member
// pointer. The result is undefined unless the object and the index pass.
template <int32_t CNineSlice::*Field>
RValue* GetBorder(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    CNineSlice* ns = SelfOf(self);
    if (!ns || Indexed(args, 0)) return result;
    *result = RValue_MakeReal(double(ns->*Field));
    return result;
}

// Writes the border and sets dirty, since geometry built with the old width no longer fits. The
// result is left as the caller passed it.
template <int32_t CNineSlice::*Field>
RValue* SetBorder(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    CNineSlice* ns = SelfOf(self);
    if (!ns || Indexed(args, 1)) return result;
    ns->*Field = RValue_ToInt32(args[0]);
    ns->dirty = true;
    return result;
}

// The switch reads as a real, 1.0 or 0.0, not as a boolean value.
RValue* GetEnabled(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    CNineSlice* ns = SelfOf(self);
    if (!ns || Indexed(args, 0)) return result;
    *result = RValue_MakeReal(ns->m_enabled ? 1.0 : 0.0);
    return result;
}

RValue* SetEnabled(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    CNineSlice* ns = SelfOf(self);
    if (!ns || Indexed(args, 1)) return result;
    ns->m_enabled = RValue_ToBool(args[0]);  // drawing reads it; the geometry stays
    return result;
}

// With an index it returns that one mode as a real; without one it returns all five as an array.
// An index out of range leaves the result undefined.
RValue* GetTileMode(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    CNineSlice* ns = SelfOf(self);
    if (!ns) return result;
    const int32_t index = IndexOf(args[0]);
    if (index != ARRAY_INDEX_WHOLE_VALUE) {
        if (ModeIndexInRange(index)) *result = RValue_MakeReal(double(ns->m_tileModes[index]));
        return result;
    }
    // A new array each time: changing it never touches the nine-slice.
    ValueArray* a = ValueArray_Create();
    if (!a) return result;
    for (int32_t m : ns->m_tileModes) {
        const RValue v = RValue_MakeReal(double(m));
        a->Push(&v);
    }
    // The payload and the kind are set by hand here, which turns the undefined result into an
    // array value.
    result->arr = a;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
    return result;
}

// Takes either one mode with an index or a whole array. The array form checks each mode, while the
// indexed form stores the number as it comes.
RValue* SetTileMode(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    CNineSlice* ns = SelfOf(self);
    if (!ns) return result;
    const int32_t index = IndexOf(args[1]);
    if (index != ARRAY_INDEX_WHOLE_VALUE) {
        if (!ModeIndexInRange(index)) return result;
        ns->m_tileModes[index] = RValue_ToInt32(args[0]);  // drawn like "once" when unknown
        ns->dirty = true;
        return result;
    }
    const RValue* v = args[0];
    // A value that is not an array is ignored without an error, and the modes stay as they were.
    if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) return result;
    const ValueArray* a = v->arr;
    // An empty array passes this test and is reported as too small by the next one.
    if (a->length > 0 && !a->values) {
        Error_Raise("Invalid array passed to tilemode property");
        return result;
    }
    // Longer arrays are accepted; elements past the fifth are ignored.
    if (a->length < kModes) {
        Error_Raise("Array passed to tilemode property is too small - should have %d elements", kModes);
        return result;
    }
    // Modes are gathered in a local array first, so the nine-slice changes in one go after all
    // five are read. {0, 7, 2, 3, 4} is stored as {0, 0, 2, 3, 4}, with a message for the 7.
    int32_t modes[kModes];
    for (int32_t i = 0; i < kModes; ++i) {
        modes[i] = RValue_ToInt32(&a->values[i]);
        if (modes[i] < NINESLICE_STRETCH || modes[i] > NINESLICE_HIDDEN) {
            g_DebugOutputChannel.Printf(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", modes[i]);
            modes[i] = NINESLICE_STRETCH;
        }
    }
    std::copy(modes, modes + kModes, ns->m_tileModes);
    ns->dirty = true;
    return result;
}

// Each row gives the script name, the getter and the setter. NineSlice_Create passes the table
// with its size, so a new property needs only a row here.
const NativeClassRecord kMembers[] = {
    {"left", GetBorder<&CNineSlice::m_left>, SetBorder<&CNineSlice::m_left>},
    {"top", GetBorder<&CNineSlice::m_top>, SetBorder<&CNineSlice::m_top>},
    {"right", GetBorder<&CNineSlice::m_right>, SetBorder<&CNineSlice::m_right>},
    {"bottom", GetBorder<&CNineSlice::m_bottom>, SetBorder<&CNineSlice::m_bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

}  // namespace

// ---- the nine-slice ---------------------------------------------------------------------------

CNineSlice* NineSlice_Create() {
    auto* ns = new CNineSlice();
    if (!ns) return nullptr;
    ns->TakeGCSlot();
    // SelfOf compares this kind; without it every property accessor would treat the object as
    // foreign and do nothing.
    ns->m_objectKind = OBJECT_KIND_NINESLICE;
    CScriptObject_InitNativeClass(ns, &g_prototype, "NineSlice", "NineSlicePrototype", kMembers,
                                  int32_t(std::size(kMembers)));
    return ns;
}

void NineSlice_ReleaseClass() {
    Struct_ReleasePrototypes(&g_prototype, 1);
    // A stale pointer here would be handed to the next NineSlice_Create as if the class still
    // existed.
    g_prototype = nullptr;
}

// The target keeps its own cached vertices, but dirty marks them as outdated.
void CNineSlice::CopySettings(const CNineSlice& other) {
    m_left = other.m_left, m_top = other.m_top, m_right = other.m_right, m_bottom = other.m_bottom;
    m_enabled = other.m_enabled;
    std::copy(other.m_tileModes, other.m_tileModes + kModes, m_tileModes);
    dirty = true;
}

// Weak references are detached first, while the object is still whole; nothing may use it after
// the second call.
void CNineSlice::Free(bool keepMap) {
    DetachWeakRefs();
    FreeMembersAndDelete(keepMap, nullptr);
}

// Hands the collector's list to the helper that Free calls with null.
void CNineSlice::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }

// ---- the holder -------------------------------------------------------------------------------

CSpriteGCHolder* CSpriteGCHolder::Create(CSprite* sprite) {
    auto* h = new CSpriteGCHolder();
    if (!h) return nullptr;
    h->TakeGCSlot();
    h->m_objectKind = OBJECT_KIND_DS_PROXY;  // collected once nothing pins it
    h->m_className = "SpriteGCHolder";
    // A plain back pointer: it does not own the sprite, so the sprite has to clear it before going
    // away.
    h->m_sprite = sprite;
    return h;
}

// When the base class returns false, the nine-slice is not passed on. Both pointers are tested
// because the sprite may have let go of the holder or have no nine-slice at the time.
bool CSpriteGCHolder::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    if (m_sprite && m_sprite->m_nineSlice) GC_Remember(m_sprite->m_nineSlice, false);
    return true;
}

void CSpriteGCHolder::Free(bool keepMap) { FreeMembersAndDelete(keepMap, nullptr); }

void CSpriteGCHolder::FreeDeferred(bool keepMap, GCDeferredRelease* list) { FreeMembersAndDelete(keepMap, list); }
