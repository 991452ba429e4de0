/*
 * Gives scripts their view of keyframe channel data and ties each supported track type to a script
 * class. A table holds a type's class name, member list and prototype slot; the constructor finds
 * its row there and installs the members, so a single C++ type serves all the script classes.
 * Script reads and writes then reach the accessors, which check the index argument, recover the
 * object from self and touch it after a write. Marking resolves stored indices through the
 * sequence and curve tables and follows an embedded curve directly. Resetting drops the prototypes
 * but keeps the table.
 */
#include "sequences/KeyframeData.h"

#include <vector>

#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "sequences/AnimCurves.h"
#include "sequences/SequenceProperties.h"
#include "sequences/Sequences.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Values.h"

namespace {

// Self arrives as a CInstance, so the object kind is tested before the cast. A null self or an
// object of another kind gives null, and the accessors then leave everything as it is.
SequenceKeyframeData* DataOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_KEYFRAME_DATA ? static_cast<SequenceKeyframeData*>(o) : nullptr;
}

// The field is a template argument, so each property gets a plain function that fits a
// NativeClassRecord. A getter takes its property index from args[0]. The result is undefined
// before the checks, and a refused index or a foreign self leaves it so.
template <int32_t SequenceKeyframeData::*Field>
RValue* GetInt(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) *result = RValue_MakeReal(d->*Field);
    return result;
}
// A setter finds the new value in args[0] and the property index in args[1], one place later than
// a getter. The result stays as the caller passed it.
template <int32_t SequenceKeyframeData::*Field>
RValue* SetInt(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) {
        d->*Field = RValue_ToInt32(args[0]);
        // The old value is not compared, so writing the same number again also counts as a change.
        d->Touch();
    }
    return result;
}

RValue* GetValue(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) *result = RValue_MakeReal(d->value);
    return result;
}

RValue* GetFlag(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) *result = RValue_MakeBool(d->flag);
    return result;
}
RValue* SetFlag(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) {
        d->flag = RValue_ToBool(args[0]);
        d->Touch();
    }
    return result;
}

RValue* GetText(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) RValue_SetString(result, d->text.c_str());
    return result;
}
RValue* SetText(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) {
        d->text = ZBGetString(args[0], 0);
        // Set together with the text, so data that a script gave text, even of length zero, can be
        // told from data that got none.
        d->hasText = true;
        d->Touch();
    }
    return result;
}

// Nested-sequence data names an existing sequence (a struct or an index).
RValue* SetSequence(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    SequenceKeyframeData* d = DataOf(self);
    if (!d) return result;
    const RValue* v = args[0];
    // A sequence struct gives its own index and a non-object value is converted to one. Any other
    // object leaves -1, which then goes through the same table test as a number.
    int32_t index = -1;
    if (RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->m_objectKind == OBJECT_KIND_SEQUENCE)
        index = static_cast<Sequence*>(v->obj)->index;
    else if (RValue_GetKind(v) != VALUE_OBJECT) index = RValue_ToInt32(v);
    // The test comes before the write: on an error the data keeps its former index and is not
    // touched.
    if (!g_SequenceTable.At(index)) {
        Error_Raise("Invalid sequence passed to sequence property of keyframe channel");
        return result;
    }
    d->index = index;
    d->Touch();
    return result;
}

// Text alignment: low byte horizontal, the next byte vertical.
RValue* GetAlignV(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    // For alignment 0x0201 (513) the shift gives 2, while GetAlignH masks out 1.
    if (SequenceKeyframeData* d = DataOf(self)) *result = RValue_MakeReal(d->alignment >> 8);
    return result;
}
RValue* SetAlignV(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) {
        // The value is cut to one byte: 257 is stored as 1 and -1 as 255.
        const uint32_t v = static_cast<uint32_t>(RValue_ToInt32(args[0])) & 0xFFu;
        // Keeps the horizontal byte and rebuilds the rest from v: writing 1 over 0x0201 gives
        // 0x0101.
        d->alignment = static_cast<int32_t>((static_cast<uint32_t>(d->alignment) & 0xFFu) | (v << 8));
        d->Touch();
    }
    return result;
}
RValue* GetAlignH(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 0))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) *result = RValue_MakeReal(d->alignment & 0xFF);
    return result;
}
RValue* SetAlignH(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    if (Sequence_RefuseIndex(Sequence_PropertyIndex(args, 1))) return result;
    if (SequenceKeyframeData* d = DataOf(self)) {
        const uint32_t v = static_cast<uint32_t>(RValue_ToInt32(args[0])) & 0xFFu;
        // Clears just the low byte, so the vertical part survives: writing 2 over 0x0201 gives
        // 0x0202. Without the mask on v, a value of 256 or more would spill into the vertical
        // byte.
        d->alignment = static_cast<int32_t>((static_cast<uint32_t>(d->alignment) & ~0xFFu) | v);
        d->Touch();
    }
    return result;
}

using D = SequenceKeyframeData;
constexpr NativeClassRecord kChannel = {"channel", GetInt<&D::channel>, SetInt<&D::channel>};
// Several types keep their one number in the same index field; the name passed here is what
// scripts see it as, so spriteIndex and objectIndex are the same storage in different classes.
constexpr NativeClassRecord kIndexAs(const char* name) { return {name, GetInt<&D::index>, SetInt<&D::index>}; }

// One row per track type. The member vector supplies the pointer and count for the class set-up,
// and the prototype slot is shared by the data of that type.
struct DataClass {
    int32_t type;
    const char* className;
    const char* prototypeName;
    std::vector<NativeClassRecord> members;
    CScriptObject* prototype = nullptr;
};

std::vector<DataClass>& Classes() {
    // Built on the first call and not resized afterwards, so the row addresses that ClassOf hands
    // out, and the prototype slots inside them, stay valid.
    static std::vector<DataClass> classes = {
        {16, "SequenceKeyframeData", "SequenceKeyframeDataPrototype", {kChannel}},
        {1, "SequenceGraphicKeyframeData", "SequenceGraphicKeyframeDataPrototype", {kChannel, kIndexAs("spriteIndex")}},
        {2,
         "SequenceAudioKeyframeData",
         "SequenceAudioKeyframeDataPrototype",
         {kChannel,
          kIndexAs("soundIndex"),
          {"emitterIndex", GetInt<&D::emitterIndex>, SetInt<&D::emitterIndex>},
          {"playbackMode", GetInt<&D::playbackMode>, SetInt<&D::playbackMode>}}},
        {3,
         "SequenceRealKeyframeData",
         "SequenceRealKeyframeDataPrototype",
         {kChannel,
          {"value", GetValue, SequenceProperties_SetValue},
          {"curve", SequenceProperties_GetCurve, SequenceProperties_SetCurve}}},
        {4,
         "SequenceColourKeyframeData",
         "SequenceColourKeyframeDataPrototype",
         {kChannel,
          {"color", SequenceProperties_GetColour, SequenceProperties_SetColour},
          {"colour", SequenceProperties_GetColour, SequenceProperties_SetColour},
          {"curve", SequenceProperties_GetCurve, SequenceProperties_SetCurve}}},
        {5, "SequenceBoolKeyframeData", "SequenceBoolKeyframeDataPrototype", {kChannel, {"value", GetFlag, SetFlag}}},
        {6,
         "SequenceStringKeyframeData",
         "SequenceStringKeyframeDataPrototype",
         {kChannel, {"value", GetText, SetText}}},
        {7,
         "SequenceSequenceKeyframeData",
         "SequenceSequenceKeyframeDataPrototype",
         {kChannel, {"sequence", SequenceProperties_GetNestedSequence, SetSequence}}},
        {13,
         "SequenceSpriteFramesKeyframeData",
         "SequenceSpriteFramesKeyframeDataPrototype",
         {kChannel, kIndexAs("imageIndex")}},
        {14,
         "SequenceInstanceKeyframeData",
         "SequenceInstanceKeyframeDataPrototype",
         {kChannel, kIndexAs("objectIndex")}},
        {15,
         "SequenceMessageEventKeyframeData",
         "SequenceMessageEventKeyframeDataPrototype",
         {kChannel, {"events", SequenceProperties_GetEvents, SequenceProperties_SetEvents}}},
        {17,
         "SequenceTextKeyframeData",
         "SequenceTextKeyframeDataPrototype",
         {kChannel,
          {"text", GetText, SetText},
          {"wrap", GetFlag, SetFlag},
          {"wrapMode", GetInt<&D::wrapMode>, SetInt<&D::wrapMode>},
          {"alignmentV", GetAlignV, SetAlignV},
          {"alignmentH", GetAlignH, SetAlignH},
          {"origin", GetInt<&D::origin>, SetInt<&D::origin>},
          {"fontIndex", GetInt<&D::index>, SetInt<&D::index>}}},
        {18,
         "SequenceParticleKeyframeData",
         "SequenceParticleKeyframeDataPrototype",
         {kChannel, kIndexAs("particleSystemIndex")}},
        {19,
         "SequenceAudioEffectKeyframeData",
         "SequenceAudioEffectKeyframeDataPrototype",
         {kChannel,
          {"value", GetValue, SequenceProperties_SetValue},
          {"curve", SequenceProperties_GetCurve, SequenceProperties_SetCurve}}},
    };
    return classes;
}

// Gives null for a type without a row, such as 8 to 12. SupportedType asks this same table, so
// adding a row is what makes a type creatable.
DataClass* ClassOf(int32_t type) {
    for (DataClass& c : Classes())
        if (c.type == type) return &c;
    return nullptr;
}

}  // namespace

bool SequenceKeyframeData::SupportedType(int32_t trackType) { return ClassOf(trackType) != nullptr; }

SequenceKeyframeData::SequenceKeyframeData(int32_t type)
    : SequenceBaseObject(OBJECT_KIND_KEYFRAME_DATA), trackType(type) {
    if (type == 13) index = 0;  // sprite frames start at image 0
    // The row is used without a null test: Create has already confirmed the type, and the private
    // constructor keeps outside callers from skipping that.
    DataClass* c = ClassOf(type);
    CScriptObject_InitNativeClass(this, &c->prototype, c->className, c->prototypeName, c->members.data(),
                                  static_cast<int32_t>(c->members.size()));
    // Moments name their event by an own member.
    if (type == 16) SetMemberReal("event", -1);
}

SequenceKeyframeData* SequenceKeyframeData::Create(int32_t trackType) {
    return SupportedType(trackType) ? new SequenceKeyframeData(trackType) : nullptr;
}

bool SequenceKeyframeData::Mark(uint32_t* bitmap, int32_t bitCount) {
    // When the base returns false, the references below are not followed.
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    if (trackType == 7) {
        // The data holds an index and no pointer, so the sequence is looked up at mark time; an
        // index without an entry is passed over.
        if (Sequence* s = g_SequenceTable.At(index)) GC_Remember(s, false);
    } else if (trackType == 3 || trackType == 4 || trackType == 19) {
        // At checks the range, so an unset curveIndex of -1 gives null and nothing is remembered
        // here.
        if (AnimationCurve* c = g_AnimCurveTable.At(curveIndex)) GC_Remember(c, false);
        // No table leads to this curve, so the data itself has to report it to the collector.
        if (embeddedCurve) GC_Remember(embeddedCurve, false);
    }
    return true;
}

void KeyframeData_ResetClasses() {
    for (DataClass& c : Classes()) {
        Struct_ReleasePrototypes(&c.prototype, 1);
        // Cleared after the release so that data created later is not handed the released object.
        c.prototype = nullptr;
    }
}
