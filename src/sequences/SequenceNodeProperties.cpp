// The script-visible properties of evaluation nodes: transform and value
// fields, the matrix, colours, what the track type shows, text layout and
// text effects, and the node tree.
#include <cstring>

#include "core/Properties.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "vm/Error.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {

using Getter = RValue (*)(SequenceEvalNode* n, int32_t index);
using Setter = void (*)(SequenceEvalNode* n, const RValue* v, int32_t index);

// The kind tag is checked before the downcast, so a null self or an object of another kind gives
// null. NativeGet then leaves its result undefined and NativeSet stores nothing; neither raises an
// error.
SequenceEvalNode* NodeOf(CInstance* self) {
    auto* o = reinterpret_cast<CScriptObject*>(self);
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE_EVAL_NODE ? static_cast<SequenceEvalNode*>(o) : nullptr;
}

// A value that is already a real is read straight from the union; other kinds go through the
// runtime's conversion.
double Real(const RValue* v) { return RValue_GetKind(v) == VALUE_REAL ? v->real : RValue_ToReal(v); }
// The one must be 64 bits wide: the kinds used below go up to 33, and shifting a 32-bit one that
// far is undefined.
uint64_t Bit(int32_t k) { return uint64_t{1} << k; }

// Builds a new script array from the floats on each call, so a script that changes an element of
// the result does not change the node. When the array can't be created the result is undefined.
RValue ArrayOf(const float* values, int n) {
    ValueArray* a = ValueArray_Create();
    if (!a) return RValue_MakeUndefined();
    for (int i = 0; i < n; ++i) {
        const RValue v = RValue_MakeReal(values[i]);
        a->Push(&v);
    }
    RValue r;
    r.arr = a;
    r.flags = 0;
    r.kind = VALUE_ARRAY;
    return r;
}

// The length must match exactly, neither shorter nor longer. Setters rely on this to read elements
// 0 to n - 1 with no further check.
bool IsArrayOf(const RValue* v, int32_t n) {
    return RValue_GetKind(v) == VALUE_ARRAY && v->arr && v->arr->length == n && v->arr->values;
}

// Recomputes the whole matrix from the position, scale, rotation and origin fields. Whatever
// SetMatrix stored before is overwritten, because a matrix write does not flow back into those
// fields.
void Rebuild(SequenceEvalNode* n) {
    SequenceEvalValues& v = n->values;
    EvalNode_BuildLocalMatrix(v.matrix, v.posX, v.posY, v.scaleX, v.scaleY, v.rotation, v.originX, v.originY);
}

// A node without a track counts as not text, so the text and effect accessors may call this on it.
bool IsText(const SequenceEvalNode* n) { return n->track && n->track->type == SEQ_TRACK_TEXT; }
bool IsType(const SequenceEvalNode* n, int32_t type) { return n->track && n->track->type == type; }

// ---- plain values ----

struct FloatField {
    // A pointer to member, so one getter and setter template can serve many fields of the values
    // struct.
    float SequenceEvalValues::*field;
    int32_t kind;       // marked on write (-1 none)
    uint8_t scriptSet;  // script-set flag on write
    // True for the fields Rebuild reads; without it a write would leave the matrix showing the old
    // transform.
    bool rebuild;
};

// The descriptor is a template argument rather than a parameter, so each instance is a plain
// function that fits Getter and can itself be passed to NativeGet.
template <const FloatField& F>
RValue GetF(SequenceEvalNode* n, int32_t) {
    return RValue_MakeReal(n->values.*F.field);
}
template <const FloatField& F>
void SetF(SequenceEvalNode* n, const RValue* v, int32_t) {
    // The script's double is narrowed to float, so a value such as 0.1 reads back slightly
    // changed.
    n->values.*F.field = static_cast<float>(Real(v));
    // The sign test is needed because shifting by -1 is undefined; the origin fields use -1 and
    // mark no kind.
    if (F.kind >= 0) n->values.set |= Bit(F.kind);
    n->values.scriptSet |= F.scriptSet;
    // Must come after the store above, since Rebuild reads the field back from the node.
    if (F.rebuild) Rebuild(n);
}

// Both position fields share kind 14, so writing x alone marks the pair. The two scale fields do
// the same with 15.
constexpr FloatField kPosX{&SequenceEvalValues::posX, 14, 0, true};
constexpr FloatField kPosY{&SequenceEvalValues::posY, 14, 0, true};
constexpr FloatField kRotation{&SequenceEvalValues::rotation, 8, 0, true};
constexpr FloatField kScaleX{&SequenceEvalValues::scaleX, 15, 0, true};
constexpr FloatField kScaleY{&SequenceEvalValues::scaleY, 15, 0, true};
// The origins have no kind bit and are recorded in scriptSet instead, 1 for x and 2 for y. Writing
// both leaves 3 there.
constexpr FloatField kOriginX{&SequenceEvalValues::originX, -1, 1, true};
constexpr FloatField kOriginY{&SequenceEvalValues::originY, -1, 2, true};
constexpr FloatField kGain{&SequenceEvalValues::gain, 5, 0, false};
constexpr FloatField kPitch{&SequenceEvalValues::pitch, 6, 0, false};
// The three falloff fields share kind 7, so a write to one marks them as a group.
constexpr FloatField kFalloffRef{&SequenceEvalValues::falloffRef, 7, 0, false};
constexpr FloatField kFalloffMax{&SequenceEvalValues::falloffMax, 7, 0, false};
constexpr FloatField kFalloffFactor{&SequenceEvalValues::falloffFactor, 7, 0, false};
// The image fields are marked twice, by a kind bit and by a scriptSet flag: 18 and 8 here, 17 and
// 4 for the speed.
constexpr FloatField kImageIndex{&SequenceEvalValues::imageIndex, 18, 8, false};
constexpr FloatField kImageSpeed{&SequenceEvalValues::imageSpeed, 17, 4, false};

// Text layout: text nodes only.
template <const FloatField& F>
RValue GetText(SequenceEvalNode* n, int32_t) {
    // On a node that is not text the answer is -1, whatever the field holds.
    return RValue_MakeReal(IsText(n) ? n->values.*F.field : -1);
}
template <const FloatField& F>
void SetText(SequenceEvalNode* n, const RValue* v, int32_t i) {
    // Writes to other nodes are dropped without an error, and neither the field nor its mark
    // changes.
    if (IsText(n)) SetF<F>(n, v, i);
}
// Width and height of the frame share kind 20, while each spacing below has its own.
constexpr FloatField kFrameX{&SequenceEvalValues::frameSizeX, 20, 0, false};
constexpr FloatField kFrameY{&SequenceEvalValues::frameSizeY, 20, 0, false};
constexpr FloatField kCharSpacing{&SequenceEvalValues::characterSpacing, 21, 0, false};
constexpr FloatField kLineSpacing{&SequenceEvalValues::lineSpacing, 22, 0, false};
constexpr FloatField kParaSpacing{&SequenceEvalValues::paragraphSpacing, 23, 0, false};

// ---- matrix ----

RValue GetMatrix(SequenceEvalNode* n, int32_t index) {
    if (index == ARRAY_INDEX_WHOLE_VALUE) return ArrayOf(n->values.matrix, 16);
    // The unsigned cast turns a negative index into a very large number, so one comparison rejects
    // both ends of the range.
    if (static_cast<uint32_t>(index) > 15) {
        Error_Raise("trying to access index %d from an array with 16 elements", index);
        return RValue_MakeUndefined();
    }
    return RValue_MakeReal(n->values.matrix[index]);
}
void SetMatrix(SequenceEvalNode* n, const RValue* v, int32_t index) {
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        // Checked before the first store, so an array of the wrong length leaves both the matrix
        // and the marks as they were.
        if (!IsArrayOf(v, 16)) {
            Error_Raise("Invalid array passed to matrix property");
            return;
        }
        for (int i = 0; i < 16; ++i) n->values.matrix[i] = static_cast<float>(Real(&v->arr->values[i]));
    } else {
        if (static_cast<uint32_t>(index) > 15) {
            Error_Raise("Trying to access index %d from an array with 16 elements", index);
            return;
        }
        n->values.matrix[index] = static_cast<float>(Real(v));
    }
    // The marks are those of rotation, position and scale, although these fields keep their old
    // values. A later write to one of them, posx for example, runs Rebuild and replaces the matrix
    // stored here.
    n->values.set |= Bit(8) | Bit(14) | Bit(15);
}

// ---- colour multiply / add: stored r, g, b, a; shown [a, r, g, b] ----

template <bool Add>
RValue GetColour(SequenceEvalNode* n, int32_t index) {
    const float* c = Add ? n->values.colourAdd : n->values.colourMultiply;
    // Alpha is stored last but shown first: index 0 reads c[3] and index 1 reads c[0], the red.
    const float shown[4] = {c[3], c[0], c[1], c[2]};
    if (index == ARRAY_INDEX_WHOLE_VALUE) return ArrayOf(shown, 4);
    if (static_cast<uint32_t>(index) > 3) {
        Error_Raise("trying to access index %d from an array with 4 elements", index);
        return RValue_MakeUndefined();
    }
    return RValue_MakeReal(shown[index]);
}
template <bool Add>
void SetColour(SequenceEvalNode* n, const RValue* v, int32_t index) {
    float* c = Add ? n->values.colourAdd : n->values.colourMultiply;
    // The same reordering as in GetColour, held as pointers so that a write by shown index lands
    // in the right stored slot. Both tables must change together.
    float* order[4] = {&c[3], &c[0], &c[1], &c[2]};
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        // A whole-value write takes either an array of four components or one packed number; an
        // array of another length is refused before anything is stored.
        if (RValue_GetKind(v) == VALUE_ARRAY) {
            if (!IsArrayOf(v, 4)) {
                Error_Raise(Add ? "Invalid array passed to colorAdd property"
                                : "Invalid array passed to colorMultiply property");
                return;
            }
            for (int i = 0; i < 4; ++i) *order[i] = static_cast<float>(Real(&v->arr->values[i]));
        } else {
            // The packed number has alpha in its top byte, then red, green and blue. For
            // 0x40FF0000 the shifts 24, 16, 8 and 0 give 64/255, or about 0.251, for alpha, 1.0
            // for red and 0 for the rest.
            const auto w = static_cast<uint32_t>(RValue_ToInt32(v));
            for (int i = 0; i < 4; ++i) *order[i] = static_cast<float>((w >> (24 - 8 * i)) & 0xFF) / 255.0f;
        }
    } else {
        if (static_cast<uint32_t>(index) > 3) {
            Error_Raise("Trying to access index %d from an array with 4 elements", index);
            return;
        }
        *order[index] = static_cast<float>(Real(v));
    }
    // Reached only after a successful store, because the error paths return earlier. Writing one
    // element marks the whole colour.
    n->values.set |= Bit(Add ? 9 : 10);
}

// ---- what the track shows ----

RValue GetSprite(SequenceEvalNode* n, int32_t) { return RValue_MakeReal(IsType(n, 1) ? n->values.spriteIndex : -1); }
// The emitter and the sound belong to the same track type, so on such a track both can be read.
RValue GetEmitter(SequenceEvalNode* n, int32_t) { return RValue_MakeReal(IsType(n, 2) ? n->values.emitter : -1); }
RValue GetSound(SequenceEvalNode* n, int32_t) { return RValue_MakeReal(IsType(n, 2) ? n->values.sound : -1); }
RValue GetInstanceId(SequenceEvalNode* n, int32_t) {
    // The result is an instance reference in either case; a track of another type gives one
    // holding -4 rather than the plain -1 of its neighbours.
    return RValue_MakeRef(REFTAG_INSTANCE, IsType(n, 14) ? n->values.instanceId : -4);
}
RValue GetParticles(SequenceEvalNode* n, int32_t) {
    return RValue_MakeReal(IsType(n, 18) ? n->values.particleSystem : -1);
}
// Gives the index of the nested sequence, while GetNested gives the object itself for the same
// track type.
RValue GetSequenceId(SequenceEvalNode* n, int32_t) {
    return RValue_MakeReal(IsType(n, 7) ? n->values.nestedIndex : -1);
}
RValue GetNested(SequenceEvalNode* n, int32_t) {
    // The null test matters: Sequence_ObjectValue would turn a null into undefined, whereas this
    // property answers -1.
    if (IsType(n, 7) && n->values.nested) return Sequence_ObjectValue(n->values.nested);
    return RValue_MakeReal(-1);
}

// ---- text effects ----

struct EffectFloat {
    float SequenceTextEffects::*field;
    // Has no "none" value as in FloatField: SetEffect shifts by it without a test, so it must lie
    // between 0 and 63.
    int32_t kind;
};
template <const EffectFloat& F>
RValue GetEffect(SequenceEvalNode* n, int32_t) {
    // Without an effects block the answer is 0, not the -1 of the layout fields.
    return RValue_MakeReal(IsText(n) && n->values.hasEffects ? n->values.effects.*F.field : 0);
}
template <const EffectFloat& F>
void SetEffect(SequenceEvalNode* n, const RValue* v, int32_t) {
    if (!IsText(n)) return;
    // The first write to any effect switches the block on. From then on the other effect getters
    // report what the struct holds instead of 0.
    n->values.hasEffects = true;
    n->values.effects.*F.field = static_cast<float>(Real(v));
    n->values.set |= Bit(F.kind);
}
constexpr EffectFloat kThickness{&SequenceTextEffects::thickness, 24};
constexpr EffectFloat kGlowStart{&SequenceTextEffects::glowStart, 26};
constexpr EffectFloat kGlowEnd{&SequenceTextEffects::glowEnd, 27};
constexpr EffectFloat kOutlineDist{&SequenceTextEffects::outlineDist, 29};
constexpr EffectFloat kShadowSoftness{&SequenceTextEffects::shadowSoftness, 31};
// Both offsets share kind 32, which is past the low 32 bits of the mask.
constexpr EffectFloat kShadowX{&SequenceTextEffects::shadowOffsetX, 32};
constexpr EffectFloat kShadowY{&SequenceTextEffects::shadowOffsetY, 32};

template <bool SequenceTextEffects::*Flag>
RValue GetFlag(SequenceEvalNode* n, int32_t) {
    // False unless the node is text, has an effects block and the flag itself is set.
    return RValue_MakeBool(IsText(n) && n->values.hasEffects && n->values.effects.*Flag);
}
template <bool SequenceTextEffects::*Flag>
void SetFlag(SequenceEvalNode* n, const RValue* v, int32_t) {
    if (!IsText(n)) return;
    // Switches the block on even when the flag is being set to false. Unlike SetEffect, no kind
    // bit is marked here.
    n->values.hasEffects = true;
    n->values.effects.*Flag = RValue_ToBool(v);
}

// A colour kept as a packed word and a separate float alpha. The word has red in its low byte,
// then green, then blue, the reverse of the order in a packed number from a script.
struct EffectColour {
    uint32_t SequenceTextEffects::*word;
    float SequenceTextEffects::*alpha;
    int32_t kind;
};
template <const EffectColour& C>
RValue GetEffectColour(SequenceEvalNode* n, int32_t index) {
    float shown[4] = {0, 0, 0, 0};
    if (IsText(n) && n->values.hasEffects) {
        const SequenceTextEffects& fx = n->values.effects;
        shown[0] = fx.*C.alpha;
        // Shown slots 1 to 3 come from the low byte upward: a word of 0x000080FF gives red 1.0,
        // green about 0.502 and blue 0.
        for (int i = 0; i < 3; ++i) shown[i + 1] = static_cast<float>(((fx.*C.word) >> (8 * i)) & 0xFF) / 255.0f;
    } else if (index != ARRAY_INDEX_WHOLE_VALUE) {
        // With no block to read, a single element is 0 for whatever index was asked, and no range
        // error is raised. A whole read goes on and returns four zeros.
        return RValue_MakeReal(0);
    }
    if (index == ARRAY_INDEX_WHOLE_VALUE) return ArrayOf(shown, 4);
    if (static_cast<uint32_t>(index) > 3) {
        Error_Raise("trying to access index %d from an array with 4 elements", index);
        return RValue_MakeUndefined();
    }
    return RValue_MakeReal(shown[index]);
}
template <const EffectColour& C>
void SetEffectColour(SequenceEvalNode* n, const RValue* v, int32_t index) {
    if (!IsText(n)) return;
    n->values.hasEffects = true;
    SequenceTextEffects& fx = n->values.effects;
    // Truncates and keeps the low byte, with no clamping: 0.5 gives 127, 1.0 gives 255, and 2.0
    // gives 510, whose low byte is 254.
    const auto byte = [](double f) { return static_cast<uint32_t>(static_cast<int64_t>(f * 255)) & 0xFF; };
    if (index == ARRAY_INDEX_WHOLE_VALUE) {
        if (RValue_GetKind(v) == VALUE_ARRAY) {
            if (!IsArrayOf(v, 4)) {
                Error_Raise("Invalid array passed to colour property");
                return;
            }
            // Alpha is stored as given, so it keeps its full float precision, while the three
            // colours are cut to a byte each.
            fx.*C.alpha = static_cast<float>(Real(&v->arr->values[0]));
            fx.*C.word = byte(Real(&v->arr->values[1])) | (byte(Real(&v->arr->values[2])) << 8) |
                         (byte(Real(&v->arr->values[3])) << 16);
        } else {
            const auto w = static_cast<uint32_t>(RValue_ToInt32(v));
            fx.*C.alpha = static_cast<float>(w >> 24) / 255.0f;
            // Swaps red and blue on the way in. For 0x40FF8000 the alpha is 64/255 and the word
            // becomes 0x000080FF.
            fx.*C.word = ((w >> 16) & 0xFF) | (((w >> 8) & 0xFF) << 8) | ((w & 0xFF) << 16);
        }
    } else {
        if (static_cast<uint32_t>(index) > 3) {
            Error_Raise("Trying to access index %d from an array with 4 elements", index);
            return;
        }
        if (index == 0) fx.*C.alpha = static_cast<float>(Real(v));
        else {
            // Index 1 is shift 0, 2 is 8 and 3 is 16. The byte is cleared before the new one is
            // put in, so the other two colours survive. Index 0 had to be taken out first, as it
            // would give a negative shift.
            const int shift = 8 * (index - 1);
            fx.*C.word = (fx.*C.word & ~(0xFFu << shift)) | (byte(Real(v)) << shift);
        }
    }
    n->values.set |= Bit(C.kind);
}
constexpr EffectColour kCore{&SequenceTextEffects::coreColour, &SequenceTextEffects::coreAlpha, 25};
constexpr EffectColour kGlow{&SequenceTextEffects::glowColour, &SequenceTextEffects::glowAlpha, 28};
constexpr EffectColour kOutline{&SequenceTextEffects::outlineColour, &SequenceTextEffects::outlineAlpha, 30};
constexpr EffectColour kShadow{&SequenceTextEffects::shadowColour, &SequenceTextEffects::shadowAlpha, 33};

// ---- structure ----

RValue GetTrack(SequenceEvalNode* n, int32_t) {
    // A missing track shows as -1, not as the undefined that a null object would give; GetParent
    // does the same.
    return n->track ? Sequence_ObjectValue(n->track) : RValue_MakeReal(-1);
}
RValue GetParent(SequenceEvalNode* n, int32_t) {
    return n->parent ? Sequence_ObjectValue(n->parent) : RValue_MakeReal(-1);
}
RValue GetChildren(SequenceEvalNode* n, int32_t index) {
    // The whole list goes through a helper shared with other code, while a single index walks the
    // sibling links here.
    if (index == ARRAY_INDEX_WHOLE_VALUE) return SequenceEvalNode_ListValue(n->firstChild);
    int32_t count = 0;
    for (SequenceEvalNode* c = n->firstChild; c; c = c->next) ++count;
    // This check keeps the walk below from running off the end of the list, so c is never null
    // when it is returned.
    if (index < 0 || index >= count) {
        Error_Raise("trying to access index %d from an array with %d elements", index, count);
        return RValue_MakeUndefined();
    }
    SequenceEvalNode* c = n->firstChild;
    for (int32_t i = 0; i < index; ++i) c = c->next;
    return Sequence_ObjectValue(c);
}

// Native accessors around the node-level functions.
template <Getter G, bool Indexed>
RValue* NativeGet(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    *result = RValue_MakeUndefined();
    // A getter is called with the index as its first argument; a setter has the value there and
    // the index second.
    const int32_t index = Sequence_PropertyIndex(args, 0);
    // A scalar property refuses an index before the node is looked at, so the error is raised for
    // any self.
    if (!Indexed && Sequence_RefuseIndex(index)) return result;
    if (SequenceEvalNode* n = NodeOf(self)) *result = G(n, index);
    return result;
}
template <Setter S, bool Indexed>
RValue* NativeSet(CInstance* self, CInstance*, RValue* result, int, RValue** args) {
    const int32_t index = Sequence_PropertyIndex(args, 1);
    if (!Indexed && Sequence_RefuseIndex(index)) return result;
    // The setter has no return value to pass on; an object that is not a node is ignored.
    if (SequenceEvalNode* n = NodeOf(self)) S(n, args[0], index);
    return result;
}

// The macros build a name, getter and setter row from one descriptor, so the two sides can't end
// up on different fields.
#define PLAIN(name, f) \
    { name, NativeGet<GetF<f>, false>, NativeSet<SetF<f>, false> }
#define TEXT(name, f) \
    { name, NativeGet<GetText<f>, false>, NativeSet<SetText<f>, false> }
#define EFFECT(name, f) \
    { name, NativeGet<GetEffect<f>, false>, NativeSet<SetEffect<f>, false> }
// Passes true for Indexed, since these accessors handle an element index themselves.
#define EFFECT_COLOUR(name, f) \
    { name, NativeGet<GetEffectColour<f>, true>, NativeSet<SetEffectColour<f>, true> }
#define FLAG(name, f) \
    { name, NativeGet<GetFlag<f>, false>, NativeSet<SetFlag<f>, false> }
// The row has no setter, which the null in the third place says.
#define READ(name, g) \
    { name, NativeGet<g, false>, nullptr }

// The British and American spellings name the same functions and so the same storage. A new
// property needs a descriptor or accessor above and a row here.
const NativeClassRecord kNodeMembers[] = {
    PLAIN("posx", kPosX),
    PLAIN("posy", kPosY),
    PLAIN("rotation", kRotation),
    PLAIN("scalex", kScaleX),
    PLAIN("scaley", kScaleY),
    PLAIN("xorigin", kOriginX),
    PLAIN("yorigin", kOriginY),
    PLAIN("gain", kGain),
    PLAIN("pitch", kPitch),
    PLAIN("falloffRef", kFalloffRef),
    PLAIN("falloffMax", kFalloffMax),
    PLAIN("falloffFactor", kFalloffFactor),
    PLAIN("imageindex", kImageIndex),
    PLAIN("imagespeed", kImageSpeed),
    {"matrix", NativeGet<GetMatrix, true>, NativeSet<SetMatrix, true>},
    {"colormultiply", NativeGet<GetColour<false>, true>, NativeSet<SetColour<false>, true>},
    {"colourmultiply", NativeGet<GetColour<false>, true>, NativeSet<SetColour<false>, true>},
    {"coloradd", NativeGet<GetColour<true>, true>, NativeSet<SetColour<true>, true>},
    {"colouradd", NativeGet<GetColour<true>, true>, NativeSet<SetColour<true>, true>},
    READ("spriteIndex", GetSprite),
    READ("emitterIndex", GetEmitter),
    READ("soundIndex", GetSound),
    READ("instanceID", GetInstanceId),
    READ("particleSystemID", GetParticles),
    READ("sequenceID", GetSequenceId),
    READ("sequence", GetNested),
    TEXT("frameSizeX", kFrameX),
    TEXT("frameSizeY", kFrameY),
    TEXT("characterSpacing", kCharSpacing),
    TEXT("lineSpacing", kLineSpacing),
    TEXT("paragraphSpacing", kParaSpacing),
    EFFECT("thickness", kThickness),
    EFFECT_COLOUR("coreColor", kCore),
    EFFECT_COLOUR("coreColour", kCore),
    EFFECT("glowStart", kGlowStart),
    EFFECT("glowEnd", kGlowEnd),
    EFFECT_COLOUR("glowColor", kGlow),
    EFFECT_COLOUR("glowColour", kGlow),
    EFFECT("outlineDist", kOutlineDist),
    EFFECT_COLOUR("outlineColor", kOutline),
    EFFECT_COLOUR("outlineColour", kOutline),
    EFFECT("shadowSoftness", kShadowSoftness),
    EFFECT("shadowOffsetX", kShadowX),
    EFFECT("shadowOffsetY", kShadowY),
    EFFECT_COLOUR("shadowColor", kShadow),
    EFFECT_COLOUR("shadowColour", kShadow),
    FLAG("effectsEnabled", &SequenceTextEffects::enabled),
    FLAG("glowEnabled", &SequenceTextEffects::glowEnabled),
    FLAG("outlineEnabled", &SequenceTextEffects::outlineEnabled),
    FLAG("dropShadowEnabled", &SequenceTextEffects::dropShadowEnabled),
    READ("track", GetTrack),
    READ("parent", GetParent),
    {"activeTracks", NativeGet<GetChildren, true>, nullptr},
};

}  // namespace

// The row count is taken from the table itself, so adding a row needs no change here.
void SequenceEvalNode_InitProperties(SequenceEvalNode* node, CScriptObject** prototypeCache) {
    CScriptObject_InitNativeClass(node, prototypeCache, "SequenceEvalNode", "SequenceEvalNodePrototype", kNodeMembers,
                                  static_cast<int32_t>(std::size(kNodeMembers)));
}
