/*
 * Turns a playing sequence into a tree of evaluated nodes and keeps its instances, particle
 * systems and sounds in step. Sequences_FrameUpdate updates the room's elements;
 * Sequence_UpdateElement advances the head, builds the root matrix and calls
 * SequenceInstance_EvaluateTracks, which samples parameters, merges in the parent's values and
 * recurses into children and nested sequences. The evaluation path records the tracks, keyframes,
 * data and sequences being visited. It is both the key for bindings and the guard against a
 * sequence nested in itself, so evaluating, binding and drawing must push the same things in the
 * same order.
 */
#include "sequences/SequenceEvaluate.h"

#include <cmath>
#include <cstring>

#include "assets/Sprite.h"
#include "collision/Trees.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "layers/Layers.h"
#include "particles/ParticleAssets.h"
#include "particles/Particles.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/Room.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceAudio.h"
#include "sequences/SequenceEvents.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequenceSprites.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "text/TextDraw.h"
#include "vm/Error.h"
#include "vm/Values.h"

namespace {

constexpr float kDegToRad = 0.017453292f;

// Relies on the real to string types being consecutive in the enumeration. Parameter tracks write
// into the node of the track above them and get no node of their own, which the drawing walk
// assumes as well.
bool IsParameterTrackType(int32_t type) {
    return (type >= SEQ_TRACK_REAL && type <= SEQ_TRACK_STRING) || type == SEQ_TRACK_AUDIO_EFFECT;
}

// Kinds any parameter track type may drive (bool and string tracks still
// cannot evaluate: they are skipped).
bool AcceptsAnyType(int32_t kind) {
    switch (kind) {
    case SEQ_PARAM_ROTATION:
    case SEQ_PARAM_BLEND_ADD:
    case SEQ_PARAM_BLEND_MULTIPLY:
    case SEQ_PARAM_POSITION:
    case SEQ_PARAM_SCALE:
    case SEQ_PARAM_ORIGIN: return true;
    default: return false;
    }
}

// Bool and string tracks are refused before the kind is looked at, so they cannot drive even the
// kinds AcceptsAnyType lists. The other kinds listed need one particular track type, and the audio
// kinds up to 45 need an audio-effect track.
bool Accepts(int32_t kind, int32_t type) {
    if (type == SEQ_TRACK_BOOL || type == SEQ_TRACK_STRING) return false;
    if (AcceptsAnyType(kind)) return true;
    switch (kind) {
    case SEQ_PARAM_GAIN:
    case SEQ_PARAM_PITCH:
    case SEQ_PARAM_FALLOFF:
    case SEQ_PARAM_IMAGE_SPEED:
    case SEQ_PARAM_IMAGE_INDEX:
    case SEQ_PARAM_FRAME_SIZE:
    case SEQ_PARAM_CHARACTER_SPACING:
    case SEQ_PARAM_LINE_SPACING:
    case SEQ_PARAM_PARAGRAPH_SPACING:
    case SEQ_PARAM_TEXT_THICKNESS:
    case SEQ_PARAM_TEXT_GLOW_START:
    case SEQ_PARAM_TEXT_GLOW_END:
    case SEQ_PARAM_TEXT_OUTLINE_DIST:
    case SEQ_PARAM_TEXT_SHADOW_SOFTNESS:
    case SEQ_PARAM_TEXT_SHADOW_OFFSET: return type == SEQ_TRACK_REAL;
    case SEQ_PARAM_TEXT_CORE_COLOUR:
    case SEQ_PARAM_TEXT_GLOW_COLOUR:
    case SEQ_PARAM_TEXT_OUTLINE_COLOUR:
    case SEQ_PARAM_TEXT_SHADOW_COLOUR: return type == SEQ_TRACK_COLOUR;
    default: return kind >= SEQ_PARAM_AUDIO_BUS && kind <= 45 && type == SEQ_TRACK_AUDIO_EFFECT;
    }
}

// Kinds outside 0 to 63 give an empty mask, which keeps the shift defined; such a kind can neither
// be claimed nor recorded as set.
uint64_t Bit(int32_t k) { return k >= 0 && k < 64 ? uint64_t{1} << k : 0; }

// `p` is the end of the parameter track's linked chain, resolved once per
// track by the caller; a real or audio-effect track samples its channel
// directly (its keyframes were checked once too).
void Sample(SequenceTrack* p, int32_t c, float head, float L, float* field) {
    if (!p) return;
    // Sampling works on a copy, so a failed sample leaves the field at its previous value.
    float v = *field;
    const bool ok = p->type == SEQ_TRACK_REAL || p->type == SEQ_TRACK_AUDIO_EFFECT
                        ? SeqParam_SampleChannel(p, c, head, L, &v)
                        : SeqParam_EvaluateValue(p, c, head, L, &v);
    if (ok) *field = v;
}

void SampleColour(SequenceTrack* p, float head, float L, uint32_t* word) {
    if (!p) return;
    uint32_t w = *word;
    if (SeqParam_EvaluateValue(p, 0, head, L, &w)) *word = w;
}

// The lowest byte becomes rgba[0] and the top byte the alpha: 0x80FF0000 gives 0, 0, 1 and about
// 0.502.
void ColourFromWord(uint32_t w, float* rgba) {
    for (int i = 0; i < 4; ++i) rgba[i] = static_cast<float>((w >> (8 * i)) & 0xFF) / 255.0f;
}

// Samples one parameter kind at the head into `v`. `owner` is the track being evaluated and `p`
// the track that holds the keyframes, or null when there is nothing to sample. With a null `p`
// most fields keep their values, but the blends go back to neutral and the image flags are still
// set.
void EvaluateKind(SequenceTrack* owner, SequenceTrack* p, int32_t kind, float head, float L, SequenceEvalValues* v) {
    SequenceTextEffects& fx = v->effects;
    switch (kind) {
    case SEQ_PARAM_GAIN: Sample(p, 0, head, L, &v->gain); break;
    case SEQ_PARAM_PITCH: Sample(p, 0, head, L, &v->pitch); break;
    case SEQ_PARAM_FALLOFF:
        Sample(p, 0, head, L, &v->falloffRef);
        Sample(p, 1, head, L, &v->falloffMax);
        Sample(p, 2, head, L, &v->falloffFactor);
        break;
    case SEQ_PARAM_ROTATION: Sample(p, 0, head, L, &v->rotation); break;
    case SEQ_PARAM_BLEND_ADD: {
        uint32_t w = 0;
        SampleColour(p, head, L, &w);
        ColourFromWord(w, v->colourAdd);
        break;
    }
    case SEQ_PARAM_BLEND_MULTIPLY: {
        uint32_t w = 0xFFFFFFFFu;
        SampleColour(p, head, L, &w);
        ColourFromWord(w, v->colourMultiply);
        break;
    }
    case SEQ_PARAM_POSITION:
        Sample(p, 0, head, L, &v->posX);
        Sample(p, 1, head, L, &v->posY);
        break;
    case SEQ_PARAM_SCALE:
        Sample(p, 0, head, L, &v->scaleX);
        Sample(p, 1, head, L, &v->scaleY);
        break;
    case SEQ_PARAM_ORIGIN:
        Sample(p, 0, head, L, &v->originX);
        Sample(p, 1, head, L, &v->originY);
        break;
    case SEQ_PARAM_IMAGE_SPEED: {
        Sample(p, 0, head, L, &v->imageSpeed);
        v->scriptSet |= 4;
        // -1 means that no position could be derived; QueueSpriteEvents then uses elapsed time
        // instead.
        v->imagePosFromSpeed = -1;
        if (owner->type == SEQ_TRACK_GRAPHIC || owner->type == SEQ_TRACK_INSTANCE) {
            SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(owner);
            const int32_t k = store ? store->FindIndexAt(head, L) : -1;
            float area = 0;
            // The frames played so far are the area under the speed curve since the keyframe
            // began, so a changing speed does not make the position jump: a constant 0.5 from
            // frame 10 to head 18 gives 4.
            if (p && k >= 0 && SeqParam_IntegrateChannel(p, store->keyframes[size_t(k)]->frame, head, &area))
                v->imagePosFromSpeed = area;
        }
        break;
    }
    case SEQ_PARAM_IMAGE_INDEX:
        Sample(p, 0, head, L, &v->imageIndex);
        // Marks the index as explicitly driven, which stops DrawGraphic from timing the frame and
        // QueueSpriteEvents from queueing events.
        v->scriptSet |= 8;
        break;
    case SEQ_PARAM_FRAME_SIZE:
        Sample(p, 0, head, L, &v->frameSizeX);
        Sample(p, 1, head, L, &v->frameSizeY);
        break;
    case SEQ_PARAM_CHARACTER_SPACING: Sample(p, 0, head, L, &v->characterSpacing); break;
    case SEQ_PARAM_LINE_SPACING: Sample(p, 0, head, L, &v->lineSpacing); break;
    case SEQ_PARAM_PARAGRAPH_SPACING: Sample(p, 0, head, L, &v->paragraphSpacing); break;
    case SEQ_PARAM_TEXT_THICKNESS: Sample(p, 0, head, L, &fx.thickness); break;
    case SEQ_PARAM_TEXT_GLOW_START: Sample(p, 0, head, L, &fx.glowStart); break;
    case SEQ_PARAM_TEXT_GLOW_END: Sample(p, 0, head, L, &fx.glowEnd); break;
    case SEQ_PARAM_TEXT_OUTLINE_DIST: Sample(p, 0, head, L, &fx.outlineDist); break;
    case SEQ_PARAM_TEXT_SHADOW_SOFTNESS: Sample(p, 0, head, L, &fx.shadowSoftness); break;
    case SEQ_PARAM_TEXT_SHADOW_OFFSET:
        Sample(p, 0, head, L, &fx.shadowOffsetX);
        Sample(p, 1, head, L, &fx.shadowOffsetY);
        break;
    case SEQ_PARAM_TEXT_CORE_COLOUR:
        SampleColour(p, head, L, &fx.coreColour);
        fx.coreAlpha = static_cast<float>(fx.coreColour >> 24) / 255.0f;
        break;
    case SEQ_PARAM_TEXT_GLOW_COLOUR:
        SampleColour(p, head, L, &fx.glowColour);
        fx.glowAlpha = static_cast<float>(fx.glowColour >> 24) / 255.0f;
        break;
    case SEQ_PARAM_TEXT_OUTLINE_COLOUR:
        SampleColour(p, head, L, &fx.outlineColour);
        fx.outlineAlpha = static_cast<float>(fx.outlineColour >> 24) / 255.0f;
        break;
    case SEQ_PARAM_TEXT_SHADOW_COLOUR:
        SampleColour(p, head, L, &fx.shadowColour);
        fx.shadowAlpha = static_cast<float>(fx.shadowColour >> 24) / 255.0f;
        break;
    default: SequenceAudio_EvaluateEffectKind(owner, p, kind, head, L); break;
    }
}

CScriptObject* g_nodePrototype = nullptr;

}  // namespace

// ---- matrices ---------------------------------------------------------------------------------

void Matrix_Identity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1;
}

// Row-vector order: `a` applies first, then `b`. The product is built in a local array, so `out`
// may be the same memory as either operand.
void Matrix_Multiply(float* out, const float* a, const float* b) {
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    std::memcpy(out, r, sizeof r);
}

void EvalNode_BuildLocalMatrix(float* m, float px, float py, float sx, float sy, float rotation, float ox, float oy) {
    const float a = rotation * kDegToRad;
    const float c = std::cos(a), s = std::sin(a);
    // x' = ((x - ox) sx) c + ((y - oy) sy) s + px; y' = -((x - ox) sx) s + ((y - oy) sy) c + py
    Matrix_Identity(m);
    m[0] = sx * c;
    m[1] = -sx * s;
    m[4] = sy * s;
    m[5] = sy * c;
    // Puts the pivot on the position: with origin 10, scale 2, no rotation and position 100, the
    // offset is 80, so a local x of 10 lands at 20 + 80 = 100.
    m[12] = -ox * m[0] - oy * m[4] + px;
    m[13] = -ox * m[1] - oy * m[5] + py;
}

// ---- nodes ------------------------------------------------------------------------------------

SequenceEvalNode::SequenceEvalNode() : SequenceBaseObject(OBJECT_KIND_SEQUENCE_EVAL_NODE) {
    SequenceEvalNode_InitProperties(this, &g_nodePrototype);
}

SequenceEvalNode* SequenceEvalNode::Create() { return new SequenceEvalNode(); }

bool SequenceEvalNode::Mark(uint32_t* bitmap, int32_t bitCount) {
    // Parent and child links form cycles, so the references are followed only when the base call
    // returns true.
    if (!CScriptObject::Mark(bitmap, bitCount)) return false;
    if (track) GC_Remember(track, false);
    if (next) GC_Remember(next, false);
    if (parent) GC_Remember(parent, false);
    if (firstChild) GC_Remember(firstChild, false);
    if (values.nested) GC_Remember(reinterpret_cast<CScriptObject*>(values.nested), false);
    return true;
}

RValue SequenceEvalNode_ListValue(SequenceEvalNode* first) {
    ValueArray* a = ValueArray_Create();
    if (!a) return RValue_MakeUndefined();
    for (SequenceEvalNode* n = first; n; n = n->next) {
        const RValue v = Sequence_ObjectValue(n);
        a->Push(&v);
    }
    RValue r;
    r.arr = a;
    r.flags = 0;
    r.kind = VALUE_ARRAY;
    return r;
}

void SequenceEvalNode_ResetClasses() {
    Struct_ReleasePrototypes(&g_nodePrototype, 1);
    g_nodePrototype = nullptr;
}

// ---- parameters ---------------------------------------------------------------------------------

void SequenceEvalNode_EvaluateParameters(SequenceTrack* track, float head, float L, SequenceEvalValues* v,
                                         uint32_t mask) {
    // The steps after this add sprite, text or nested origins on top, so the pivot has to start
    // from 0 or it would grow with each evaluation.
    v->originX = v->originY = 0;
    v->set = 0;
    v->scriptSet = 0;
    // `keep` limits which one-shot claims survive. Origin is left out because its fields were just
    // reset, so it has to be sampled again on each evaluation; the 32-bit mask also drops kinds
    // from 32 up.
    const uint64_t keep = uint64_t{mask} & ~Bit(SEQ_PARAM_ORIGIN);
    uint64_t claims = v->claims & keep;
    for (SequenceTrack* p : track->children) {
        if (!p || !IsParameterTrackType(p->type) || p->disabled) continue;
        const int32_t k = p->subType;
        const uint64_t b = Bit(k);
        // A one-shot track applies once. Its first evaluation claims the kind and samples it; on
        // the next one the claim skips the track and the field keeps its value. An ordinary track
        // of the same kind drops the claim, because it goes on driving the field at each
        // evaluation.
        if (!p->oneShot) claims &= ~b;
        else if (claims & b) continue;
        else if (!(v->set & b)) claims |= b;
        if (!Accepts(k, p->type)) continue;
        // An ordinary track earlier in the list has already written this kind and wins over the
        // one-shot.
        if (p->oneShot && (v->set & b)) continue;
        // The keyframes come from the end of the linked chain (a chain that
        // never ends counts as no link); a disabled or empty end reports
        // nothing, so the fields keep their values.
        SequenceTrack* src = SeqParam_LinkedEnd(p);
        if (!src->disabled && SeqParam_HasKeyframes(src)) EvaluateKind(track, src, k, head, L, v);
        else EvaluateKind(track, nullptr, k, head, L, v);
        // Audio kinds drive buses and effects, not the node.
        if (k < SEQ_PARAM_AUDIO_BUS) v->set |= b;
    }
    // Claims added in the loop pass through `keep` too, so a one-shot origin is not remembered.
    v->claims = claims & keep;
}

// ---- per-type steps -------------------------------------------------------------------------------

namespace {

// Arguments shared by the per-type steps of one call to SequenceInstance_EvaluateTracks. `element`
// may be null, and `sequence` is the one whose tracks are being walked, which inside a nested
// sequence differs from the instance's own.
struct StepContext {
    CLayerElement* element;
    Sequence* sequence;
    SequenceInstance* instance;
    float head, previousHead, direction;
};

SequenceKeyframeData* DataUnderHead(SequenceTrack* t, float head, float L, int32_t* indexOut = nullptr) {
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    const int32_t k = store ? store->FindIndexAt(head, L) : -1;
    if (indexOut) *indexOut = k;
    if (k < 0) return nullptr;
    auto* d = store->keyframes[size_t(k)]->FirstChannelData();
    return d && d->m_objectKind == OBJECT_KIND_KEYFRAME_DATA ? static_cast<SequenceKeyframeData*>(d) : nullptr;
}

// The second fmod lifts negative remainders: -3 with a length of 10 gives 7. A length of 0 or less
// returns the input.
float WrapFloat(float x, float L) { return L > 0 ? std::fmod(std::fmod(x, L) + L, L) : x; }

// Origin shifts that the graphic, nested and text steps add right after a
// parameter evaluation.
void AddOrigin(SequenceEvalValues* v, float x, float y) {
    // Call this only after a fresh evaluation, which resets the pivot; repeated calls would add
    // the shift again. The values 1 and 2 in scriptSet block the x and y shifts separately.
    if (!(v->scriptSet & 1)) v->originX += x;
    if (!(v->scriptSet & 2)) v->originY += y;
}

// Message events of a sprite whose frames are a sequence, crossed while a
// graphic track shows it.
void QueueSpriteEvents(SequenceTrack* t, CSprite* sprite, SequenceEvalValues* v, const StepContext& c) {
    CScriptObject* o = sprite->m_hasSequence ? sprite->m_sequence : nullptr;
    if (!o || o->m_objectKind != OBJECT_KIND_SEQUENCE || (v->scriptSet & 8)) return;
    auto* q = static_cast<Sequence*>(o);
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    const int32_t k = store ? store->FindIndexAt(c.head, q->length) : -1;
    if (k < 0 || sprite->m_numFrames < 2) return;
    const SequenceKeyframe* K = store->keyframes[size_t(k)];
    const float span = store->KeyframeLength(k, q->length);
    const float elapsed = std::min(std::max(c.head, K->frame), K->frame + span) - K->frame;
    // The ratio of the sprite's sequence to itself (see the instance step for
    // the played sequence's).
    const double r = q->playbackSpeedType == 0 ? 1.0 : GameSpeed_Get();
    float position = static_cast<float>(elapsed * r);
    // The integrated position replaces elapsed time when a parameter drives the speed, so events
    // follow a changing speed.
    if ((v->scriptSet & 4) && v->imagePosFromSpeed >= 0) position = static_cast<float>(v->imagePosFromSpeed * r);
    const float L = q->length;
    switch (q->loopMode) {
    case 0: position = std::min(std::max(position, 0.0f), L); break;
    case 1:
        if (position < 0 || position >= L) position = WrapFloat(position, L);
        break;
    case 2:
        if (position < 0) position = -position;
        if (position >= L && L > 0) {
            const auto n = static_cast<int64_t>(position / L);
            position = WrapFloat(position, L);
            if (n % 2 == 1) position = L - position;
        }
        break;
    default: break;
    }
    if (Sequence_SpriteFramesTrack(q))
        Sprite_QueueMessageEvents(q, c.instance->id, g_FrameTiming.fps, q->playbackSpeed, c.direction, c.previousHead,
                                  position);
}

void GraphicStep(SequenceTrack* t, SequenceEvalValues* v, const StepContext& c, bool evaluated) {
    v->spriteIndex = -1;
    SequenceKeyframeData* d = DataUnderHead(t, c.head, c.sequence->length);
    CSprite* sprite = d ? Sprite_Get(d->index) : nullptr;
    if (!sprite) return;
    v->spriteIndex = d->index;
    // The shift applies only when the parameters were just evaluated, but events are checked on
    // each update, since the step also runs when the head has not moved.
    if (evaluated) AddOrigin(v, static_cast<float>(sprite->m_xOrigin), static_cast<float>(sprite->m_yOrigin));
    QueueSpriteEvents(t, sprite, v, c);
}

void TextStep(SequenceTrack* t, SequenceEvalValues* v, const StepContext& c, bool evaluated) {
    SequenceKeyframeData* d = DataUnderHead(t, c.head, c.sequence->length);
    if (d && d->origin != 0 && evaluated) {
        float w = v->frameSizeX, h = v->frameSizeY;
        if (!d->flag)
            Text_MeasureWithFont(d->text.c_str(), d->index, v->characterSpacing, v->lineSpacing, v->paragraphSpacing,
                                 &w, &h);
        // The origin numbers a 3 by 3 grid row by row: 5 is column 2, row 1, so with a box of 200
        // by 40 the pivot moves by 200 and 20.
        AddOrigin(v, static_cast<float>(d->origin % 3) * w * 0.5f, static_cast<float>(d->origin / 3) * h * 0.5f);
    }
    SequenceTextEffects& fx = v->effects;
    fx.enabled = false;
    // Bits 24 to 33. Without one of them set the effects stay disabled and the rest is skipped.
    const uint64_t textBits = ((uint64_t{1} << 34) - 1) & ~((uint64_t{1} << 24) - 1);
    if (!(v->set & textBits)) return;
    v->hasEffects = true;
    const auto has = [&](int32_t k) { return (v->set & Bit(k)) != 0; };
    // An effect is switched on when its parameter is driven and its value departs from neutral,
    // such as a nonzero thickness or a core colour other than opaque white. The literals must
    // agree with the kinds under which EvaluateKind fills the same fields.
    if ((has(24) && fx.thickness != 0) || (has(25) && ((fx.coreColour & 0xFFFFFF) != 0xFFFFFF || fx.coreAlpha != 1)))
        fx.enabled = true;
    fx.glowEnabled = (has(26) && fx.glowStart != 0) || (has(27) && fx.glowEnd != 0);
    fx.outlineEnabled = has(29) && fx.outlineDist != 0;
    fx.dropShadowEnabled =
        (has(31) && fx.shadowSoftness != 0) || (has(32) && (fx.shadowOffsetX != 0 || fx.shadowOffsetY != 0));
    if (fx.glowEnabled || fx.outlineEnabled || fx.dropShadowEnabled) fx.enabled = true;
}

// Applies a nested sequence's loop mode to a local head.
float LocalLoop(const Sequence* n, float h, float* dir) {
    // Does for evaluation what LoopLimit does for drawing; in modes 0 to 2 a length of 0 or less
    // gives 0. `dir` changes only when back-and-forth play passes the end.
    const float L = n->length;
    switch (n->loopMode) {
    case 0: return !(h > 0) || !(L > 0) ? 0 : std::min(h, L);
    case 1: return (h < 0 || h >= L) && L > 0 ? WrapFloat(h, L) : (L > 0 ? h : 0);
    case 2: {
        if (!(L > 0)) return 0;
        if (h < 0) h = -h;
        if (h >= L) {
            const double turns = std::floor(static_cast<double>(h) / L);
            h = WrapFloat(h, L);
            if (std::fmod(turns, 2.0) == 1.0) {
                *dir = -1;
                // 13 in a length of 10 is one turn with remainder 3, so the head sits at 7 and
                // moves backwards.
                h = L - h;
            } else {
                *dir = 1;
            }
        }
        return h;
    }
    default: return h;
    }
}

void NestedStep(SequenceTrack* t, SequenceEvalNode* node, const StepContext& c, int pass, float* world, bool evaluated,
                bool force) {
    // Runs twice per track. Pass 0 comes before the node's matrix is built and only adds the
    // nested origin to the pivot; pass 1 comes once the world matrix includes this node, and
    // evaluates the nested tracks into the node's children. With the passes swapped, the nested
    // tracks would get a matrix without that origin.
    SequenceEvalValues* v = &node->values;
    v->nested = nullptr;
    v->nestedIndex = -1;
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    Sequence* S = c.sequence;
    if (!store || !S) return;
    float speed = S->playbackSpeed, dir = c.direction;
    if (speed < 0) {
        speed = -speed;
        dir = -dir;
    }
    int32_t firsts[2], lasts[2];
    if (!store->QueryRange(S->loopMode, speed, S->length, c.previousHead, c.head, dir, firsts, lasts, false, false))
        return;
    const float hInt = std::trunc(c.head);
    // The query reports up to two runs of keyframe indexes, and a run may count downwards; a
    // negative first index marks an unused run.
    for (int run = 0; run < 2; ++run) {
        if (firsts[run] < 0) continue;
        const int32_t step = lasts[run] >= firsts[run] ? 1 : -1;
        for (int32_t i = firsts[run];; i += step) {
            SequenceKeyframe* K = store->keyframes[size_t(i)];
            auto* D = K ? static_cast<SequenceKeyframeData*>(K->FirstChannelData()) : nullptr;
            Sequence* N = D && D->m_objectKind == OBJECT_KIND_KEYFRAME_DATA ? g_SequenceTable.At(D->index) : nullptr;
            // A sequence already being evaluated further out is not entered
            // again (it would nest without end).
            if (N && !SeqEvalPath_Contains(N)) {
                SeqEvalPathScope k(K), d(D), n(N);
                float span = K->length;
                if (K->stretch)
                    span = i + 1 < store->GetCount() ? store->keyframes[size_t(i) + 1]->frame - K->frame
                                                     : S->length - K->frame;
                // A run can hold several keyframes, while just those under the truncated head are
                // evaluated: frame 10 with span 5 covers heads from 10 up to but not including 15.
                if (K->frame <= hInt && hInt < K->frame + span) {
                    if (pass == 0) {
                        if (evaluated) AddOrigin(v, N->xorigin, N->yorigin);
                    } else {
                        v->nestedIndex = N->index;
                        v->nested = N;
                        GC_WriteBarrier(node, N);
                        float u = 1;
                        if (S->playbackSpeed != 0)
                            u = S->playbackSpeedType == 1 ? N->playbackSpeed : N->playbackSpeed / S->playbackSpeed;
                        const auto clampTo = [&](float x) { return std::min(std::max(x, K->frame), K->frame + span); };
                        // Local time is elapsed outer time scaled by the speed ratio: a keyframe
                        // at 10, a head of 30 and a speed of 30 inside 60 give (30 - 10) * 0.5 =
                        // 10.
                        float localHead = (clampTo(c.head) - K->frame) * u;
                        const float localPrev = (clampTo(c.previousHead) - K->frame) * u;
                        float ldir = c.head < c.previousHead ? -1.0f : 1.0f;
                        localHead = LocalLoop(N, localHead, &ldir);
                        SequenceInstance_EvaluateTracks(c.element, N, c.instance, &node->firstChild, node, world, t,
                                                        SeqTrackList(N->tracks), localHead, localPrev, ldir, force);
                    }
                }
            }
            if (i == lasts[run]) break;
        }
    }
}

void InstanceStep(SequenceTrack* t, SequenceEvalValues* v, const StepContext& c, const float* W) {
    v->instanceId = -4;
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    if (!store) return;
    // Reads the world transform back into instance fields. The first row is (sx cos, -sx sin), so
    // the negated arctangent gives the rotation, and the row lengths are the scales without their
    // signs.
    float angle = -std::atan2(W[1], W[0]) * 57.295776f;
    float xs = std::sqrt(W[0] * W[0] + W[1] * W[1]);
    float ys = std::sqrt(W[4] * W[4] + W[5] * W[5]);
    const float px = W[12], py = W[13];
    // A negative determinant means one axis is mirrored. If the recovered angle matches the node's
    // rotation, the flip belongs to y; otherwise it goes to x and the angle is turned by half a
    // circle.
    if (W[0] * W[5] - W[4] * W[1] < 0) {
        if (std::fabs(angle - v->rotation) <= 0.0001f) ys = -ys;
        else {
            xs = -xs;
            angle -= 180;
        }
    }
    const float L = c.sequence->length;
    const int32_t a = store->FindIndexAt(c.head, L);
    const uint64_t changed = c.element ? c.element->sequence.overrides : 0;
    const CLayer* layer = c.element ? c.element->layer : nullptr;
    const uint32_t blend = c.element ? c.element->sequence.blend : 0xFFFFFFFFu;
    const float elementAlpha = c.element ? c.element->sequence.alpha : 1.0f;
    // A property is written to the instance when a parameter drives it or the element changed it;
    // otherwise the instance keeps the value it has.
    const auto drives = [&](int32_t k) { return (v->set & Bit(k)) || (changed & Bit(k)); };
    for (size_t i = 0; i < store->keyframes.size(); ++i) {
        SequenceKeyframe* K = store->keyframes[i];
        if (!K) continue;
        // The bindings were made under the keyframe and its data: look them
        // up under the same path.
        SeqEvalPathScope k(K);
        for (int32_t s = 0; s < K->channels.Capacity(); ++s) {
            const auto& slot = K->channels.SlotAt(s);
            if (slot.hash == 0 || !slot.value) continue;
            SeqEvalPathScope d(slot.value);
            InstanceBinding* B = c.instance->boundInstances.FindCurrent();
            CInstance* X = B && B->instanceId >= 0 ? Instance_Find(B->instanceId) : nullptr;
            if (!X || X->IsDestroyed()) continue;
            X->flags |= INSTFLAG_IN_SEQUENCE | INSTFLAG_SEQUENCE_TRACK;
            X->sequence_instance = c.instance;
            GC_WriteBarrier(X, c.instance);
            // Instances of keyframes not under the head stay bound but hidden, so they can
            // reappear when the head returns.
            if (static_cast<int32_t>(i) != a) {
                X->flags &= ~INSTFLAG_VISIBLE;
                continue;
            }
            v->instanceId = X->id;
            X->flags |= INSTFLAG_VISIBLE;
            if ((X->flags & INSTFLAG_UI_LAYER) || drives(SEQ_PARAM_POSITION) ||
                (layer && (layer->x != 0 || layer->y != 0))) {
                if (X->x != px || X->y != py) {
                    X->x = px;
                    X->y = py;
                    X->flags |= INSTFLAG_BBOX_DIRTY;
                    Collision_MarkTreeDirty(X);
                }
            }
            if (drives(SEQ_PARAM_ROTATION) && X->image_angle != angle) {
                if (std::isnan(angle)) Error_Raise("Attempting to set image angle to NaN");
                X->SetImageAngle(angle);
            }
            if (drives(SEQ_PARAM_SCALE)) {
                if (X->image_xscale != xs) X->SetImageXScale(xs);
                if (X->image_yscale != ys) X->SetImageYScale(ys);
            }
            const bool white = (blend & 0xFFFFFF) == 0xFFFFFF;
            if ((v->set & Bit(SEQ_PARAM_BLEND_MULTIPLY)) || !white || elementAlpha != 1) {
                float rgb[3] = {v->colourMultiply[0], v->colourMultiply[1], v->colourMultiply[2]};
                if (!white)
                    for (int ch = 0; ch < 3; ++ch) rgb[ch] *= static_cast<float>((blend >> (8 * ch)) & 0xFF) / 255.0f;
                const auto byte = [](float f) { return static_cast<uint32_t>(static_cast<int32_t>(f * 255)) & 0xFF; };
                X->image_blend = (byte(rgb[2]) << 16) | (byte(rgb[1]) << 8) | byte(rgb[0]);
                X->image_alpha = elementAlpha * v->colourMultiply[3];
                X->UpdatePlainDrawFlag();
            }
            if (v->set & Bit(SEQ_PARAM_IMAGE_SPEED)) X->image_speed = v->imageSpeed;
            if (v->set & Bit(SEQ_PARAM_IMAGE_INDEX)) X->image_index = v->imageIndex;
        }
    }
}

void ParticleStep(SequenceTrack* t, SequenceEvalValues* v, const StepContext& c, const float* W) {
    v->particleSystem = -1;
    SequenceKeyframeData* D = DataUnderHead(t, c.head, c.sequence->length);
    // The track is on the path already: the binding's key is the path the
    // renderer looks it up under.
    ParticleBinding* B = c.instance->particleSystems.FindCurrent();
    // The bound system belongs to one keyframe's data. When the head moves to other data, or to
    // none, the system is destroyed before a new one can replace it.
    if (B && B->system != -1 && B->data != D) {
        ParticleSystem_Destroy(B->system);
        B->system = -1;
    }
    if (!D || D->index == -1) return;
    if (!B) B = c.instance->particleSystems.InsertCurrent(ParticleBinding{});
    if (!B) return;
    // Tried again on the next update if the asset was missing, because the system then stays at
    // -1.
    if (B->system == -1) {
        const CParticleSystemAsset* asset = ParticleSystemAsset_Get(D->index);
        B->system = asset ? asset->Instantiate(-1, false, nullptr, -1) : -1;
        if (CParticleSystem* ps = ParticleSystem_Get(B->system)) {
            ps->automaticUpdate = false;
            ps->automaticDraw = false;
            // The track's world transform places the system: the update's
            // draw preparation would put it back at the room's origin, and
            // a global-space system would emit there.
            ps->ownerMatrix = true;
        }
        B->data = D;
        GC_WriteBarrier(c.instance, D);
    }
    CParticleSystem* ps = ParticleSystem_Get(B->system);
    if (!ps) return;
    v->particleSystem = B->system;
    std::memcpy(ps->matrix, W, sizeof ps->matrix);
    // After a wrap each emitter rolls a new delay, and enabled ones in mode 1 whose delay is
    // already over burst at once, since looping back to the same keyframe does not create a new
    // system.
    if (c.instance->wrapped) {
        for (size_t i = 0; i < ps->emitters.size(); ++i) {
            CParticleEmitter* e = ps->emitters[i];
            if (!e) continue;
            ParticleEmitter_RollDelay(e);
            if (e->inUse && e->enabled && e->mode == 1 && e->delayLeft <= 0)
                ParticleEmitter_Burst(B->system, static_cast<int32_t>(i), e->parttype, e->number);
        }
    }
    // Automatic updating was switched off when the system was made, so the sequence steps it here,
    // after the matrix is in place.
    ParticleSystem_Update(B->system);
}

}  // namespace

void SequenceParticles_DestroySystem(int32_t system) { ParticleSystem_Destroy(system); }

// ---- the node tree ---------------------------------------------------------------------------------

SequenceTrack* SeqTrackList::At(size_t i) const {
    // The list wraps either track pointers or general script objects; the second form is checked
    // by kind and gives null for anything else. There is no range check, so the index must stay
    // below count.
    if (tracks) return tracks[i];
    CScriptObject* o = objects[i];
    return o && o->m_objectKind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<SequenceTrack*>(o) : nullptr;
}

// Evaluates sibling tracks into a linked list of nodes starting at `*slot`, creating nodes as
// needed and reusing them by position. `W` comes in as the parent's world matrix; it is changed in
// place for each track and put back afterwards. Per track the order is parameters, origin steps,
// local matrix, parent merge, world matrix, type step, children, and the later stages read what
// the earlier ones wrote.
void SequenceInstance_EvaluateTracks(CLayerElement* element, Sequence* S, SequenceInstance* I, SequenceEvalNode** slot,
                                     CScriptObject* parentObject, float* W, SequenceTrack* parentTrack,
                                     const SeqTrackList& tracks, float head, float previousHead, float direction,
                                     bool force) {
    const StepContext c{element, S, I, head, previousHead, direction};
    SequenceEvalNode* parentNode = parentObject && parentObject->m_objectKind == OBJECT_KIND_SEQUENCE_EVAL_NODE
                                       ? static_cast<SequenceEvalNode*>(parentObject)
                                       : nullptr;
    // The object that holds *slot: the parent first, then the last node.
    CScriptObject* slotOwner = parentObject;
    for (size_t ti = 0; ti < tracks.count; ++ti) {
        SequenceTrack* T = tracks.At(ti);
        // DrawTracks gives no node to these same tracks; the two must agree or nodes pair with the
        // wrong tracks.
        if (!T || IsParameterTrackType(T->type) || T->disabled) continue;
        SeqEvalPathScope scope(T);
        SequenceEvalNode* N = *slot;
        if (!N) {
            N = SequenceEvalNode::Create();
            N->parent = parentNode;
            if (parentNode) GC_WriteBarrier(N, parentNode);
            GC_WriteBarrier(slotOwner, N);
            *slot = N;
        }
        if (N->track != T) {
            N->track = T;
            GC_WriteBarrier(N, T);
        }
        SequenceEvalValues& V = N->values;
        bool evaluated = false;
        // An unchanged head reuses the node's values unless the caller forces an evaluation. The
        // negated test also evaluates when either head is NaN.
        if (force || !(V.lastHead == head)) {
            // A child's one-shot claim survives for kinds the parent does not drive or has claimed
            // itself; when the parent drives one afresh, the child samples it again.
            const uint64_t mask = parentNode ? (~parentNode->values.set | parentNode->values.claims) : ~uint64_t{0};
            SequenceEvalNode_EvaluateParameters(T, head, S->length, &V, static_cast<uint32_t>(mask));
            V.lastHead = head;
            evaluated = true;
        }
        switch (T->type) {
        case SEQ_TRACK_GRAPHIC: GraphicStep(T, &V, c, evaluated); break;
        case SEQ_TRACK_SEQUENCE: NestedStep(T, N, c, 0, W, evaluated, evaluated); break;
        case SEQ_TRACK_TEXT: TextStep(T, &V, c, evaluated); break;
        default: break;
        }
        if (evaluated) {
            EvalNode_BuildLocalMatrix(V.matrix, V.posX, V.posY, V.scaleX, V.scaleY, V.rotation, V.originX, V.originY);
            if (parentNode) {
                const SequenceEvalValues& P = parentNode->values;
                if (!(parentTrack && (parentTrack->traits & 1))) {
                    // The parent's matrix subtracts its pivot, so adding the pivot here puts the
                    // child's zero point on the parent's position: with a parent pivot of 16 the
                    // child moves by 16 and the two cancel. A parent track whose traits have the
                    // value 1 set skips this.
                    V.matrix[12] += P.originX;
                    V.matrix[13] += P.originY;
                }
                // Kinds that only the parent drives are copied, the rest combined. Copying matters
                // because the child's field still holds the last result: a parent gain of 0.5
                // multiplied in again would give 0.5, then 0.25.
                const uint64_t unionSet = P.set | V.set, parentOnly = P.set & ~V.set;
                V.set = unionSet;
                const auto group = [&](int32_t k, auto copy, auto combine) {
                    if (!(unionSet & Bit(k))) return;
                    if (parentOnly & Bit(k)) copy();
                    else combine();
                };
                group(
                    SEQ_PARAM_BLEND_MULTIPLY,
                    [&] { std::memcpy(V.colourMultiply, P.colourMultiply, sizeof V.colourMultiply); },
                    [&] {
                        for (int i = 0; i < 4; ++i) V.colourMultiply[i] *= P.colourMultiply[i];
                    });
                group(
                    SEQ_PARAM_BLEND_ADD, [&] { std::memcpy(V.colourAdd, P.colourAdd, sizeof V.colourAdd); },
                    [&] {
                        for (int i = 0; i < 4; ++i) V.colourAdd[i] += P.colourAdd[i];
                    });
                group(
                    SEQ_PARAM_GAIN, [&] { V.gain = P.gain; }, [&] { V.gain *= P.gain; });
                group(
                    SEQ_PARAM_PITCH, [&] { V.pitch = P.pitch; }, [&] { V.pitch *= P.pitch; });
                group(
                    SEQ_PARAM_FALLOFF,
                    [&] {
                        V.falloffRef = P.falloffRef;
                        V.falloffMax = P.falloffMax;
                        V.falloffFactor = P.falloffFactor;
                    },
                    [&] {
                        V.falloffRef *= P.falloffRef;
                        V.falloffMax *= P.falloffMax;
                        V.falloffFactor *= P.falloffFactor;
                    });
                group(
                    SEQ_PARAM_IMAGE_SPEED, [&] { V.imageSpeed = P.imageSpeed; }, [&] { V.imageSpeed *= P.imageSpeed; });
                group(
                    SEQ_PARAM_IMAGE_INDEX, [&] { V.imageIndex = P.imageIndex; }, [&] { V.imageIndex += P.imageIndex; });
            }
        }
        float saved[16];
        std::memcpy(saved, W, sizeof saved);
        // Local first, then parent. The type steps below and the children need this node's world
        // matrix in `W`.
        Matrix_Multiply(W, V.matrix, saved);
        switch (T->type) {
        case SEQ_TRACK_AUDIO: SequenceAudio_TrackStep(T, N, I, S, head, previousHead, direction, W); break;
        case SEQ_TRACK_SEQUENCE: NestedStep(T, N, c, 1, W, evaluated, evaluated); break;
        case SEQ_TRACK_INSTANCE: InstanceStep(T, &V, c, W); break;
        case SEQ_TRACK_PARTICLE: ParticleStep(T, &V, c, W); break;
        default: break;
        }
        // Children are forced when this node was evaluated, since their merged values depend on
        // it.
        if (!T->children.empty())
            SequenceInstance_EvaluateTracks(element, S, I, &N->firstChild, N, W, T, SeqTrackList(T->children), head,
                                            previousHead, direction, evaluated);
        std::memcpy(W, saved, sizeof saved);
        slot = &N->next;
        slotOwner = N;
    }
}

// ---- binding instances ------------------------------------------------------------------------------

namespace {

// Walks the tracks, nested sequences included, and binds instances to the keyframe data of
// instance tracks. `o` is the object to replace, with -3 matching any; `r` is the replacement and
// `L` the layer. With `o` and `r` at -1 nothing is replaced and missing bindings are created.
// Keyframes are visited wherever the head is, so instances exist before it reaches them.
void OverrideList(SequenceInstance* I, const SeqTrackList& tracks, int32_t o, int32_t r, int32_t L) {
    for (size_t ti = 0; ti < tracks.count; ++ti) {
        SequenceTrack* T = tracks.At(ti);
        if (!T) continue;
        SeqEvalPathScope scope(T);
        if (T->type == SEQ_TRACK_INSTANCE && T->store) {
            for (SequenceKeyframe* K : T->store->keyframes) {
                if (!K) continue;
                SeqEvalPathScope ks(K);
                for (int32_t s = 0; s < K->channels.Capacity(); ++s) {
                    const auto& slot = K->channels.SlotAt(s);
                    if (slot.hash == 0 || !slot.value || slot.value->m_objectKind != OBJECT_KIND_KEYFRAME_DATA)
                        continue;
                    auto* D = static_cast<SequenceKeyframeData*>(slot.value);
                    if (D->index == -1) continue;
                    SeqEvalPathScope ds(D);
                    InstanceBinding* B = I->boundInstances.FindCurrent();
                    const auto create = [&](int32_t object) -> int32_t {
                        CInstance* made = L != -1 ? Instance_CreateLayer(object, 0, 0, L, I, nullptr)
                                                  : Instance_CreateDepth(object, 0, 0, 0, I, nullptr);
                        if (!made) return -1;
                        GC_WriteBarrier(I, made);
                        return made->id;
                    };
                    if (o == -3 || o == D->index) {
                        // An instance the sequence created is destroyed with its binding; one
                        // supplied from outside is only unbound.
                        if (B && B->createdBySequence && B->instanceId >= 0)
                            if (CInstance* old = Instance_Find(B->instanceId); old && !old->IsDestroyed())
                                Instance_Destroy(old);
                        I->boundInstances.RemoveCurrent();
                        InstanceBinding nb{D, -1, -1, false};
                        // Numbers above 9999 are instance ids and bind at once. Smaller ones are
                        // object indexes, left without an instance until a later walk fills in
                        // this binding.
                        if (r > 9999) nb.instanceId = r;
                        else {
                            nb.objectIndex = r;
                            nb.createdBySequence = true;
                        }
                        I->boundInstances.InsertCurrent(nb);
                        GC_WriteBarrier(I, D);
                    } else if (B && B->objectIndex != -1 && B->instanceId == -1) {
                        const int32_t object = B->objectIndex;
                        const int32_t id = create(object);
                        // The create events may have run scripts: look again.
                        if (InstanceBinding* again = I->boundInstances.FindCurrent()) again->instanceId = id;
                    } else if (!B) {
                        const int32_t id = create(D->index);
                        I->boundInstances.InsertCurrent(InstanceBinding{D, -1, id, true});
                        GC_WriteBarrier(I, D);
                    }
                }
            }
        } else if (T->type == SEQ_TRACK_SEQUENCE && T->store) {
            for (SequenceKeyframe* K : T->store->keyframes) {
                if (!K) continue;
                for (int32_t s = 0; s < K->channels.Capacity(); ++s) {
                    const auto& slot = K->channels.SlotAt(s);
                    if (slot.hash == 0 || !slot.value || slot.value->m_objectKind != OBJECT_KIND_KEYFRAME_DATA)
                        continue;
                    auto* D = static_cast<SequenceKeyframeData*>(slot.value);
                    Sequence* N = g_SequenceTable.At(D->index);
                    if (!N || SeqEvalPath_Contains(N)) continue;
                    SeqEvalPathScope ks(K), ds(D), ns(N);
                    OverrideList(I, SeqTrackList(N->tracks), o, r, L);
                }
            }
        }
        if (!T->children.empty()) OverrideList(I, SeqTrackList(T->children), o, r, L);
    }
}

}  // namespace

void SequenceInstance::OverrideObject(CScriptObject* firstTrack, int32_t o, int32_t r, int32_t L) {
    (void)firstTrack;
    // The caller has to put the sequence on the evaluation path first, as Sequence_UpdateElement
    // does; otherwise the bindings get keys that later lookups cannot match.
    Sequence* S = GetSequence();
    if (!S) return;
    OverrideList(this, SeqTrackList(S->tracks), o, r, L);
}

// ---- the element update --------------------------------------------------------------------------

void Sequence_UpdateElement(int32_t elementId, CLayerElement* E, bool drawOnly) {
    if (!E) return;
    SequenceInstance* I = g_SequenceInstances.At(E->sequence.instanceIndex);
    if (!I) return;
    // A draw-only call does work only when overrides are pending. An ordinary one also runs for an
    // unfinished sequence that is playing or has not started, so a paused sequence still gets its
    // instances and a first evaluation.
    if (!(E->sequence.overrides != 0 || (!drawOnly && !I->finished && (!I->paused || !I->started)))) return;
    const double fps = GameSpeed_Get();
    I->wrapped = false;
    Sequence* S = I->GetSequence();
    if (!I->started) {
        if (S) {
            SeqEvalPathScope scope(S);
            I->OverrideObject(nullptr, -1, -1, E->layer ? E->layer->id : -1);
            SequenceAudio_CreateEmitters(I, S);
        }
        I->started = true;
    }
    if (!S) return;
    SeqEvalPathScope scope(S);
    // Taken before the head moves; the steps below use the pair of heads to find what was crossed.
    I->previousHead = I->headPosition;
    const bool wasFinished = I->finished;
    if (!drawOnly && !I->paused && !I->finished) {
        // A nonzero speed type counts head units per game frame. Type 0 counts them per second, so
        // 30 at 60 frames per second advances 0.5, and a frame rate of 0 leaves the head still.
        const double v = S->playbackSpeedType != 0 ? S->playbackSpeed : (fps != 0 ? S->playbackSpeed / fps : 0);
        I->headPosition += static_cast<float>(I->speedScale * I->headDirection * v);
    }
    bool finishedNow = false, wrappedNow = false;
    Sequence_WrapHeadPosition(S, &I->headPosition, &I->headDirection, &finishedNow, &wrappedNow);
    I->wrapped = wrappedNow;
    float W[16];
    Matrix_Identity(W);
    const LayerSequence& ls = E->sequence;
    const float lx = E->layer ? E->layer->x : 0, ly = E->layer ? E->layer->y : 0;
    if (S->xorigin != 0 || S->yorigin != 0 || ls.x != 0 || ls.y != 0 || ls.angle != 0 || lx != 0 || ly != 0 ||
        ls.xscale != 1 || ls.yscale != 1) {
        // -origin, scale, rotate, +position: the node matrix with no pivot
        // shift of its own.
        EvalNode_BuildLocalMatrix(W, lx + ls.x, ly + ls.y, ls.xscale, ls.yscale, ls.angle, S->xorigin, S->yorigin);
    }
    SequenceInstance_EvaluateTracks(E, S, I, &I->activeTracks, I, W, nullptr, SeqTrackList(S->tracks), I->headPosition,
                                    I->previousHead, I->headDirection, false);
    if (!drawOnly && !I->paused && !wasFinished) {
        Sequence_QueueMessageEvents(I, S, elementId, fps);
        Sequence_QueueMoments(I, S, fps);
    }
    // Released after evaluation and queueing, so the final frame is still evaluated with its
    // instances bound.
    if (finishedNow) {
        I->ReleaseInstances();
        I->StopSoundsAndClearBuses();
    }
    I->finished = finishedNow;
    // Cleared last, because InstanceStep reads the bits during the evaluation.
    E->sequence.overrides = 0;
}

void Sequences_FrameUpdate() {
    // Events are collected while the elements update and sent once the walk is over, so their
    // handlers see the finished update. Clearing first drops whatever an earlier frame left in the
    // queues.
    Sequence_ClearEventQueues();
    CRoom* room = g_CurrentRoom;
    if (room) {
        // The list may change while handlers run: walk a copy.
        const std::vector<int32_t> ids = room->sequenceElementIds;
        for (int32_t id : ids) {
            CLayerElement* e = Room_FindElement(room, id, nullptr);
            if (e && e->Kind() == LAYER_ELEMENT_SEQUENCE) Sequence_UpdateElement(id, e, false);
        }
    }
    Sequence_BroadcastMessageEvents();
    Sequence_RunMomentEvents();
}

int32_t SequenceInstance_ElementId(SequenceInstance* si) {
    CRoom* room = g_CurrentRoom;
    if (!room || !si) {
        if (si) si->elementID = -1;
        return -1;
    }
    // The cached id holds only while that element is still a sequence showing this instance;
    // otherwise it is dropped and the room's layers are searched.
    if (si->elementID != -1) {
        CLayerElement* e = Room_FindElement(room, si->elementID, nullptr);
        if (e && e->Kind() == LAYER_ELEMENT_SEQUENCE && e->sequence.instanceIndex == si->id) return si->elementID;
    }
    si->elementID = -1;
    if (!room->layers) return -1;
    for (CLayer* l = Room_Layers(room)->layers.first; l; l = l->next)
        for (CLayerElement* e = l->elements.first; e; e = e->next)
            if (e->Kind() == LAYER_ELEMENT_SEQUENCE && e->sequence.instanceIndex == si->id)
                return si->elementID = e->id;
    return -1;
}
