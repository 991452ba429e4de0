// Save and load of global variables, and the value stream form of a value.
#include <cstring>
#include <string>
#include <vector>

#include "core/GCBarrier.h"
#include "core/HashMap.h"
#include "core/ScriptObject.h"
#include "vm/Error.h"
#include "vm/GlobalSave.h"
#include "vm/VMServices.h"
#include "vm/ValueStream.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Nested arrays deeper than this are not written (a cycle would never end).
constexpr int kMaxNesting = 512;

// Writes the kind word, then what that kind needs; an array is its kind, its length and each
// element in the same form. Deserialise must read the same layout, so the two change together.
bool Serialise(const RValue* v, ValueStream& s, int depth) {
    const uint32_t kind = RValue_GetKind(v);
    if (!s.WriteInt32(static_cast<int32_t>(kind))) return false;
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: return s.WriteDouble(v->real);
    case VALUE_STRING: return s.WriteString(RValue_GetStringText(v));
    case VALUE_ARRAY: {
        const ValueArray* a = v->arr;
        // A null array and one at the depth limit are both written with length 0, which keeps the
        // stream readable for the values after it.
        if (!a || depth >= kMaxNesting) {
            if (a) Error_Raise("Save game: arrays nested deeper than %d levels (or a cycle) are not saved", kMaxNesting);
            return s.WriteInt32(0);
        }
        if (!s.WriteInt32(a->length)) return false;
        for (int32_t i = 0; i < a->length; ++i) {
            if (!Serialise(&a->values[i], s, depth + 1)) return false;
        }
        return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: return s.WriteUInt64(v->bits);
    case VALUE_INT32: return s.WriteInt32(v->v32);
    // Kinds without a payload here, structs among them, leave just their kind word.
    default: return true;
    }
}

// v must hold a valid value on entry, since it is freed first. After a failure it may hold a
// partly filled array, which the caller still has to free.
bool Deserialise(RValue* v, ValueStream& s, int depth, uint32_t* readKind = nullptr) {
    RValue_Free(v);
    *v = RValue_MakeUndefined();
    int32_t kind = 0;
    if (!s.ReadInt32(&kind)) return false;
    // The writer stores the bare kind: flag bits or a kind the value model
    // does not have mean the stream is damaged.
    const uint32_t k = static_cast<uint32_t>(kind);
    // Checked before the kind is reported or used, so a damaged word never becomes the kind of a
    // live value.
    if (k > VALUE_REF && k != VALUE_UNSET) return false;
    if (readKind) *readKind = k;
    switch (k) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        double d = 0;
        if (!s.ReadDouble(&d)) return false;
        v->real = d;
        v->kind = k;
        return true;
    }
    case VALUE_STRING: {
        std::string text;
        if (!s.ReadString(&text)) return false;
        RValue_InitString(v, text.c_str());
        v->flags = 0;
        return true;
    }
    case VALUE_ARRAY: {
        int32_t length = 0;
        if (!s.ReadInt32(&length)) return false;
        // Every element takes at least its 4-byte kind word.
        if (length < 0 || uint64_t(length) * 4 > s.Remaining() || depth >= kMaxNesting) return false;
        ValueArray* a = ValueArray_Create();
        if (!a) return false;
        // The array is attached to v before its elements are read, so a failure halfway leaves it
        // with v and the caller's free releases it.
        v->arr = a;
        v->kind = VALUE_ARRAY;
        if (length > 0 && !ValueArray_Reserve(a, length)) return false;
        for (int32_t i = 0; i < length; ++i) {
            RValue element = RValue_MakeUndefined();
            bool ok = Deserialise(&element, s, depth + 1);
            if (ok) ok = a->Push(&element);
            // Freed on success and failure alike: a nested array that broke off halfway is given
            // back here too.
            RValue_Free(&element);
            if (!ok) return false;
        }
        return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: {
        uint64_t bits = 0;
        if (!s.ReadUInt64(&bits)) return false;
        v->bits = bits;
        v->kind = k;
        return true;
    }
    case VALUE_INT32: {
        int32_t i = 0;
        if (!s.ReadInt32(&i)) return false;
        // The whole 64-bit payload is cleared first, so nothing but the 32 bits read remains in
        // it.
        v->bits = 0;
        v->v32 = i;
        v->kind = k;
        return true;
    }
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        // Only the kind word was stored: there is no object to give back.
        v->kind = VALUE_UNDEFINED;
        return true;
    default:
        // Kinds such as undefined, null and unset have no payload, so the payload is zeroed.
        v->bits = 0;
        v->kind = k;
        return true;
    }
}

// Values read by a load, released unless handed over.
struct LoadedValue {
    int32_t id = 0;
    uint32_t savedKind = VALUE_UNDEFINED;  // kind as saved (objects read back as undefined)
    RValue value = RValue_MakeUndefined();
};

// The destructor frees the values on each way out of Variable_Global_Load, including the early
// returns for a damaged save.
class LoadedValues {
public:
    ~LoadedValues() {
        for (LoadedValue& e : entries) RValue_Free(&e.value);
    }
    std::vector<LoadedValue> entries;
};

// A missing global struct or member map counts as 0.
int32_t MemberCount(const CScriptObject* global) {
    return (global && global->m_members) ? global->m_members->Count() : 0;
}

}  // namespace

bool RValue_Serialise(const RValue* value, ValueStream& stream) { return Serialise(value, stream, 0); }

bool RValue_Deserialise(RValue* value, ValueStream& stream) { return Deserialise(value, stream, 0); }

// The order is check word, flag count, flags, member count, then an id and a value per member.
// Variable_Global_Load reads exactly this order, and the first failed write stops the rest.
bool Variable_Global_Save(ValueStream& stream) {
    CScriptObject* global = g_VMGameDataHooks.globalStruct();
    if (!global) return false;
    bool ok = stream.WriteInt32(g_VMGameDataHooks.variableCheckWord());
    const ByteArray& flags = Variable_GlobalDefined();
    ok = ok && stream.WriteInt32(flags.length);
    // Each flag becomes a 32-bit 0 or 1, which is why the load reckons 4 bytes per flag.
    for (int32_t i = 0; ok && i < flags.length; ++i) ok = stream.WriteInt32(flags.data[i] ? 1 : 0);
    ok = ok && stream.WriteInt32(MemberCount(global));
    if (ok && global->m_members) {
        for (const auto& slot : *global->m_members) {
            if (!ok) break;
            // An unset global named like a function is saved as its function
            // object, as a read would give it.
            RValue function = RValue_MakeUnset();
            const RValue* value = slot.value;
            if (RValue_GetKind(value) == VALUE_UNSET && Variable_FunctionObject(slot.key, &function)) value = &function;
            ok = stream.WriteInt32(slot.key) && RValue_Serialise(value, stream);
        }
    }
    return ok;
}

// Works in two passes: the whole stream is read into local storage, and only then are the flags
// and members of the running game touched.
bool Variable_Global_Load(ValueStream& stream, bool fullRestore) {
    int32_t checkWord = 0;
    if (!stream.ReadInt32(&checkWord) || checkWord != g_VMGameDataHooks.variableCheckWord()) {
        Error_Raise("Save game format has changed");
        return false;
    }
    // Read everything first: a save that is cut short or whose counts cannot
    // be right changes nothing.
    int32_t flagCount = 0;
    // The product is taken in 64 bits: a count of 1073741824 gives 4294967296 bytes and is
    // refused, while in 32 bits it would wrap to 0 and pass.
    bool ok = stream.ReadInt32(&flagCount) && flagCount >= 0 && uint64_t(flagCount) * 4 <= stream.Remaining();
    std::vector<uint8_t> flags;
    if (ok) flags.resize(static_cast<size_t>(flagCount));
    for (int32_t i = 0; ok && i < flagCount; ++i) {
        int32_t f = 0;
        ok = stream.ReadInt32(&f);
        flags[size_t(i)] = f != 0;
    }
    int32_t memberCount = 0;
    // Each member takes at least its id and its kind word.
    ok = ok && stream.ReadInt32(&memberCount) && memberCount >= 0 &&
         uint64_t(memberCount) * 8 <= stream.Remaining();
    LoadedValues loaded;
    // Sized only after the check against the bytes left, so a damaged count cannot ask for a huge
    // allocation. 100 members need at least 800 bytes.
    if (ok) loaded.entries.resize(size_t(memberCount));
    for (int32_t i = 0; ok && i < memberCount; ++i) {
        LoadedValue& e = loaded.entries[size_t(i)];
        ok = stream.ReadInt32(&e.id) && Deserialise(&e.value, stream, 0, &e.savedKind);
    }
    if (!ok) {
        Error_Raise("Save game format has changed");
        return false;
    }

    ByteArray& defined = Variable_GlobalDefined();
    if (!defined.Resize(flagCount)) return false;
    // Skipped for zero flags, when the pointers may be null.
    if (flagCount > 0) std::memcpy(defined.data, flags.data(), flags.size());

    CScriptObject* global = g_VMGameDataHooks.globalStruct();
    // A different member count, say 12 saved against 10 now, is reported but does not itself end
    // the restore.
    if (memberCount != MemberCount(global)) Error_Raise("Save game format has changed");
    // The defined flags have been restored by now, even when there are no members to fill.
    if (!global || global->m_sizeHint == 0) return true;

    // Makes the global struct the owner of the values copied below.
    GCOwnerScope owner(global);
    for (LoadedValue& e : loaded.entries) {
        const uint32_t kind = e.savedKind;
        // Goes by the saved kind, because a struct has been read back as undefined; without this
        // skip it would overwrite the live struct with undefined.
        if (!fullRestore && (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR)) continue;
        RValue* slot = global->GetOrCreateMember(e.id);
        if (!slot) continue;
        if (RValue_IsAccessor(slot)) {
            // A global with an accessor takes the value through its setter, so the accessor itself
            // stays in the slot.
            Property_Set(slot->obj, &e.value, reinterpret_cast<CInstance*>(global), ARRAY_INDEX_WHOLE_VALUE);
            continue;
        }
        // The copy may bring the flags of the loaded value, so the slot's own are kept and put
        // back; a slot that was unset gets the defaults.
        const uint32_t keep = RValue_GetKind(slot) == VALUE_UNSET ? RVALUE_FLAGS_DEFAULT : slot->flags;
        RValue_Copy(slot, &e.value);
        slot->flags = keep;
    }
    return true;
}
