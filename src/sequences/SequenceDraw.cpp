/*
 * Draws a sequence element by walking the node tree that evaluation left on its instance, side by
 * side with the tracks the nodes came from. SequenceElement_Draw lets the update apply pending
 * overrides, sets the element's transform and hands the root tracks to DrawTracks, which
 * multiplies node matrices into the world matrix and dispatches by track type. Nested sequences
 * and clip masks come back into DrawTracks. Two things must mirror the evaluation: which tracks
 * own a node, since nodes are matched by position, and the evaluation path, since instance and
 * particle bindings are looked up by it.
 */
#include "sequences/SequenceDraw.h"

#include <algorithm>
#include <cmath>

#include "assets/NineSlice.h"
#include "assets/Sprite.h"
#include "core/DebugOutput.h"
#include "gamedata/EventKinds.h"
#include "graphics/Batch.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/RoomRender.h"
#include "layers/Layers.h"
#include "particles/Particles.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "runtime/MainLoop.h"
#include "runtime/SpriteHooks.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceEvaluate.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequenceSprites.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"
#include "text/TextElement.h"

namespace {

constexpr int32_t kAlphaFunc = 11;
// Stencil operations and functions (device numbering).
constexpr uint32_t kOpKeep = 1, kOpIncrement = 7, kOpDecrement = 8;
constexpr uint32_t kFuncEqual = 3, kFuncGreater = 5;

// What one element's draw walks with.
struct DrawContext {
    CLayer* layer;
    CLayerElement* element;
    SequenceInstance* instance;
};

// Nesting of clip-mask tracks within one frame's draws.
int32_t g_clipDepth = 0;

Matrix ToMatrix(const float* m) {
    Matrix r;
    std::copy(m, m + 16, r.m);
    return r;
}

// Queued geometry is flushed first, because it was batched under the old world matrix and would
// otherwise be drawn with the new one.
void SetWorld(const Matrix& m) {
    Graphics_FlushBatch();
    Graphics_SetMatrix(MATRIX_WORLD, m);
}

// The element's blend and alpha through the node's multiply and add.
void NodeColour(const DrawContext& c, const SequenceEvalValues& v, uint32_t* colour, float* alpha) {
    const uint32_t blend = c.element->sequence.blend;
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        // Multiply and add are summed before they scale the blend byte: 200 with multiply 0.5 and
        // add 0.25 gives 150. The clamp keeps the result within one byte, so a bright channel
        // cannot spill into the next one when shifted.
        const float ch = static_cast<float>((blend >> (8 * i)) & 0xFF) * (v.colourMultiply[i] + v.colourAdd[i]);
        const float clamped = std::min(std::max(ch, 0.0f), 255.0f);
        out |= static_cast<uint32_t>(clamped) << (8 * i);
    }
    *colour = out;
    const float a = c.element->sequence.alpha * (v.colourMultiply[3] + v.colourAdd[3]);
    *alpha = std::min(std::max(a, 0.0f), 1.0f);
}

SequenceKeyframeData* FirstData(SequenceKeyframe* k) {
    CScriptObject* d = k ? k->FirstChannelData() : nullptr;
    return d && d->m_objectKind == OBJECT_KIND_KEYFRAME_DATA ? static_cast<SequenceKeyframeData*>(d) : nullptr;
}

// Folds a local head into a sequence of length L: mode 0 clamps, mode 1 wraps, mode 2 runs back
// and forth, other modes leave it alone. `pass` is written only when mode 2 finds the head outside
// 0 to L, so a caller must give it a starting value.
float LoopLimit(float h, float L, int32_t mode, int* pass = nullptr) {
    switch (mode) {
    case 0: return h <= 0 ? 0 : std::min(h, L);
    case 1: return (h < 0 || h >= L) && L > 0 ? std::fmod(std::fmod(h, L) + L, L) : h;
    case 2: {
        if (h >= 0 && h < L) return h;
        h = std::fabs(h);
        const int k = L > 0 ? static_cast<int>(std::trunc(h / L)) : 0;
        if (h >= L && L > 0) h = std::fmod(std::fmod(h, L) + L, L);
        // Odd passes run backwards: 13 with L 10 is pass 1 with remainder 3, so it gives 7, while
        // 23 is pass 2 and gives 3.
        if (k % 2 == 1) h = L - h;
        if (pass) *pass = k;
        return h;
    }
    default: return h;
    }
}

void DrawTracks(const DrawContext& c, SequenceEvalNode* nodes, float head, float prevHead, float dir,
                const SeqTrackList& tracks, Sequence* S);

void DrawAtOrigin(const DrawContext& c, SequenceEvalNode* nodes, float head, float prevHead, float dir, Sequence* S,
                  bool noOrigin) {
    const Matrix saved = g_Matrices[MATRIX_WORLD];
    const bool shift = !noOrigin && (S->xorigin != 0 || S->yorigin != 0);
    // The left matrix applies first, so the origin is taken off before the element's transform.
    // Nested sequences pass noOrigin because NestedStep has already put their origin into the
    // node's matrix.
    if (shift) SetWorld(Matrix_Multiply(Matrix_Build(-S->xorigin, -S->yorigin, 0, 0, 0, 0, 1, 1, 1), saved));
    DrawTracks(c, nodes, head, prevHead, dir, SeqTrackList(S->tracks), S);
    if (shift) SetWorld(saved);
}

void DrawGraphic(const DrawContext& c, SequenceTrack* t, SequenceEvalNode* node, float head, Sequence* S) {
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    const int32_t k = store ? store->FindIndexAt(head, S->length) : -1;
    if (k < 0) return;
    SequenceKeyframe* K = store->keyframes[size_t(k)];
    SequenceKeyframeData* d = FirstData(K);
    CSprite* sprite = d ? Sprite_Get(d->index) : nullptr;
    if (!sprite) return;
    const SequenceEvalValues& v = node->values;
    const int32_t frames = sprite->m_numFrames;
    float index = 0;
    CScriptObject* embedded = sprite->m_hasSequence ? sprite->m_sequence : nullptr;
    Sequence* q =
        embedded && embedded->m_objectKind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(embedded) : nullptr;
    if (frames >= 2) {
        float h = std::min(std::max(head, K->frame), K->frame + K->length) - K->frame;
        float factor = sprite->m_playbackSpeed;
        if (q) {
            factor = S->playbackSpeed != 0 ? q->playbackSpeed / S->playbackSpeed : 1.0f;
            if (q->playbackSpeedType != 0) factor *= static_cast<float>(GameSpeed_Get());
        } else if (sprite->m_playbackSpeedType == 0 && S->playbackSpeed != 0) {
            // A sprite speed of 15 in a sequence of speed 60 gives a factor of 0.25, so 8 head
            // units reach frame 2.
            factor /= S->playbackSpeed;
        }
        h *= factor;
        if ((v.scriptSet & 4) && v.imageSpeed >= 0) h = v.imageSpeed * factor;
        if (v.scriptSet & 8) {
            index = std::min(std::max(v.imageIndex, 0.0f), static_cast<float>(frames - 1));
        } else if (q) {
            SequenceTrack* track = Sequence_SpriteFramesTrack(q);
            index = track ? SequenceSpriteFrames_GetFrameAt(track, LoopLimit(h, q->length, q->loopMode)) : 0.0f;
        } else {
            const auto e = static_cast<int64_t>(std::trunc(h));
            if (e < 0) {
                // Negative positions are folded upward so playback wraps backwards: -1 with 4
                // frames gives 3, and -4 gives 0.
                const int64_t r = (-e) % frames;
                index = r == 0 ? 0.0f : static_cast<float>(frames - r);
            } else {
                index = static_cast<float>(e % frames);
            }
        }
    }
    uint32_t colour;
    float alpha;
    NodeColour(c, v, &colour, &alpha);
    const float lx = c.layer ? c.layer->x : 0, ly = c.layer ? c.layer->y : 0;
    // GraphicStep made the sprite's origin the node's pivot, which the node matrix subtracts.
    // Drawing at that same local point therefore lands on the node's position.
    const float ox = static_cast<float>(sprite->m_xOrigin), oy = static_cast<float>(sprite->m_yOrigin);
    const bool nine = sprite->m_nineSlice && sprite->m_nineSlice->m_enabled;
    const float sx = std::sqrt(v.matrix[0] * v.matrix[0] + v.matrix[1] * v.matrix[1]);
    const float sy = std::sqrt(v.matrix[4] * v.matrix[4] + v.matrix[5] * v.matrix[5]);
    if (nine && (std::fabs(sx - 1) > 0.001f || std::fabs(sy - 1) > 0.001f) && sx > 0 && sy > 0) {
        // The slices stretch: the scale leaves the world and goes to the draw.
        const Matrix saved = g_Matrices[MATRIX_WORLD];
        Matrix w = saved;
        for (int col = 0; col < 4; ++col) {
            // The world here is the node matrix times its parents', so dividing these rows removes
            // just the node's scale and leaves that of its parents. The test above keeps the
            // divisors above 0.
            w.at(0, col) /= sx;
            w.at(1, col) /= sy;
        }
        SetWorld(w);
        sprite->Draw(index, ox * sx + lx, oy * sy + ly, sx, sy, 0, colour, alpha);
        SetWorld(saved);
        return;
    }
    sprite->Draw(index, ox + lx, oy + ly, 1, 1, 0, colour, alpha);
}

void DrawNested(const DrawContext& c, SequenceTrack* t, SequenceEvalNode* node, float head, float prevHead,
                Sequence* S) {
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    const int32_t k = store ? store->FindIndexAt(head, S->length) : -1;
    if (k < 0) return;
    SequenceKeyframe* K = store->keyframes[size_t(k)];
    SequenceKeyframeData* d = FirstData(K);
    Sequence* N = d ? g_SequenceTable.At(d->index) : nullptr;
    if (!N || SeqEvalPath_Contains(N)) return;
    // Keyframe, data and sequence go on the path in the same order as in NestedStep; bindings
    // inside the nested sequence would not be found under another order.
    SeqEvalPathScope ks(K), ds(d), ns(N);
    float span = K->length;
    if (K->stretch)
        span = k + 1 < store->GetCount() ? store->keyframes[size_t(k) + 1]->frame - K->frame : S->length - K->frame;
    const float hi = std::trunc(head);
    // The truncated head is tested against a half-open span: with frame 10 and span 5, a head of
    // 14.9 still shows the sequence and 15 does not.
    if (!(K->frame <= hi && hi < K->frame + span)) return;
    float speed = 1;
    if (S->playbackSpeed != 0) {
        speed = N->playbackSpeed;
        if (S->playbackSpeedType == 0) speed /= S->playbackSpeed;
    }
    const auto clampTo = [&](float x) { return std::min(std::max(x, K->frame), K->frame + span - 1) - K->frame; };
    float local = clampTo(head) * speed;
    const float localPrev = clampTo(prevHead) * speed;
    float dir = head < prevHead ? -1.0f : 1.0f;
    int pass = -1;
    const float limited = LoopLimit(local, N->length, N->loopMode, &pass);
    // Back-and-forth playback takes its direction from the pass: odd passes run in reverse. A head
    // that was not folded keeps the direction worked out from the two outer heads.
    if (N->loopMode == 2 && limited != local) dir = pass % 2 == 1 ? -1.0f : 1.0f;
    DrawAtOrigin(c, node->firstChild, limited, localPrev, dir, N, true);
}

void StencilStates(uint32_t colourMask, uint32_t depthWrite, uint32_t alphaTest, uint32_t alphaRef,
                   uint32_t alphaFunc) {
    g_RenderStateManager.SetRenderState(RS_COLORWRITEENABLE, colourMask);
    g_RenderStateManager.SetRenderState(RS_ZWRITEENABLE, depthWrite);
    g_RenderStateManager.SetRenderState(RS_ALPHATESTENABLE, alphaTest);
    g_RenderStateManager.SetRenderState(RS_ALPHAREF, alphaRef);
    g_RenderStateManager.SetRenderState(kAlphaFunc, alphaFunc);
}

// The state the outermost clip mask saved (the top of the GPU state stack).
uint32_t PreviousState(int32_t index) {
    const int32_t depth = g_RenderStateManager.StackDepth();
    if (depth <= 0) {
        g_OutputChannel.Printf("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
        return 0;
    }
    return g_RenderStateManager.StackedRenderState(depth - 1, index);
}

void DrawClipMask(const DrawContext& c, SequenceTrack* t, SequenceEvalNode* node, float head, float prevHead, float dir,
                  Sequence* S) {
    // The mask and subject parts and their nodes, in child order.
    SequenceTrack *mask = nullptr, *subject = nullptr;
    SequenceEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    // The cursor advances for the same children that get a node in the evaluation; a skipped type
    // missing here would pair a part with its neighbour's node.
    SequenceEvalNode* cursor = node->firstChild;
    for (SequenceTrack* child : t->children) {
        if (!child || child->type == SEQ_TRACK_REAL || child->type == SEQ_TRACK_COLOUR ||
            child->type == SEQ_TRACK_BOOL || child->type == SEQ_TRACK_STRING || child->type == SEQ_TRACK_AUDIO_EFFECT ||
            child->disabled)
            continue;
        if (child->type == SEQ_TRACK_CLIPMASK_MASK && !mask) mask = child, maskNode = cursor;
        if (child->type == SEQ_TRACK_CLIPMASK_SUBJECT && !subject) subject = child, subjectNode = cursor;
        cursor = cursor ? cursor->next : nullptr;
    }
    const auto drawPart = [&](SequenceTrack* part, SequenceEvalNode* partNode) {
        if (!part || !partNode) return;
        SeqEvalPathScope scope(part);
        DrawTracks(c, partNode->firstChild, head, prevHead, dir, SeqTrackList(part->children), S);
    };
    const int32_t n = g_clipDepth;
    RenderStateManager& rs = g_RenderStateManager;
    if (n == 0) rs.PushState();
    // The mask raises the stencil where it covers.
    Graphics_FlushBatch();
    // The mask writes no colour or depth, and the alpha test drops pixels with alpha 0, so just
    // the mask's visible shape reaches the stencil.
    StencilStates(0, 0, 1, 0, kFuncGreater);
    rs.SetRenderState(RS_STENCILENABLE, 1);
    rs.SetRenderState(RS_STENCILFUNC, kFuncEqual);
    rs.SetRenderState(RS_STENCILREF, static_cast<uint32_t>(n));
    // Pixels equal to n become n + 1: at the outermost level a covered pixel goes from 0 to 1.
    // Overlapping graphics in the mask raise a pixel once, since after that it no longer equals n.
    rs.SetRenderState(RS_STENCILPASS, kOpIncrement);
    g_clipDepth = n + 1;
    drawPart(mask, maskNode);
    Graphics_FlushBatch();
    g_clipDepth = n;
    if (n == 0)
        StencilStates(PreviousState(RS_COLORWRITEENABLE), PreviousState(RS_ZWRITEENABLE),
                      PreviousState(RS_ALPHATESTENABLE), PreviousState(RS_ALPHAREF), PreviousState(kAlphaFunc));
    // The subject shows where the mask raised it.
    rs.SetRenderState(RS_STENCILREF, static_cast<uint32_t>(n + 1));
    // The subject draws where the stencil equals n + 1 and leaves the values as they are, so the
    // mask can be undone afterwards.
    rs.SetRenderState(RS_STENCILPASS, kOpKeep);
    drawPart(subject, subjectNode);
    Graphics_FlushBatch();
    // The mask again, lowering exactly what it raised.
    rs.SetRenderState(RS_STENCILPASS, kOpDecrement);
    StencilStates(0, 0, 1, 0, kFuncGreater);
    g_clipDepth = n + 1;
    // Drawing the mask a second time also runs the draw events of instances inside it a second
    // time.
    drawPart(mask, maskNode);
    Graphics_FlushBatch();
    g_clipDepth = n;
    if (n == 0) rs.PopState(false);
}

void DrawInstances(const DrawContext& c, SequenceTrack* t, float head, Sequence* S) {
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    const int32_t k = store ? store->FindIndexAt(head, S->length) : -1;
    if (k < 0) return;
    SequenceKeyframe* K = store->keyframes[size_t(k)];
    const Matrix saved = g_Matrices[MATRIX_WORLD];
    // InstanceStep places bound instances in room coordinates, so they draw under an identity
    // world instead of the track's.
    SetWorld(Matrix_Identity());
    // Bindings are keyed by keyframe and data as well as by track; these scopes repeat the path
    // under which OverrideList made them.
    SeqEvalPathScope ks(K);
    for (int32_t s = 0; s < K->channels.Capacity(); ++s) {
        const auto& slot = K->channels.SlotAt(s);
        if (slot.hash == 0 || !slot.value) continue;
        SeqEvalPathScope ds(slot.value);
        InstanceBinding* b = c.instance->boundInstances.FindCurrent();
        CInstance* inst = b && b->instanceId >= 0 ? Instance_Find(b->instanceId) : nullptr;
        if (!inst) continue;
        const uint32_t f = inst->flags;
        // Skips an instance that is not marked for drawing by a sequence, is hidden, destroyed or
        // deactivated; InstanceStep clears the visible flag on instances of other keyframes.
        if (!(f & INSTFLAG_DRAWN_BY_SEQUENCE) || !(f & INSTFLAG_VISIBLE) ||
            (f & (INSTFLAG_DESTROYED | INSTFLAG_DEACTIVATED)))
            continue;
        if (Event_TypeHas(inst->object_index, EV_DRAW, 0)) Instance_PerformEvent(inst, inst, EV_DRAW, 0);
        else g_SpriteHooks.drawInstance(inst);
    }
    SetWorld(saved);
}

void DrawParticles(const DrawContext& c, SequenceEvalNode* node) {
    ParticleBinding* b = c.instance->particleSystems.FindCurrent();
    if (!b || b->system == -1) return;
    uint32_t colour;
    float alpha;
    NodeColour(c, node->values, &colour, &alpha);
    ParticleSystem_Draw(b->system, static_cast<int32_t>(colour), alpha);
}

void DrawText(const DrawContext& c, SequenceTrack* t, SequenceEvalNode* node, float head, Sequence* S) {
    SequenceKeyframeStore* store = SequenceTrack_GetEffectiveKeyframeStore(t);
    const int32_t k = store ? store->FindIndexAt(head, S->length) : -1;
    SequenceKeyframeData* d = k >= 0 ? FirstData(store->keyframes[size_t(k)]) : nullptr;
    if (!d || !d->hasText) return;
    const SequenceEvalValues& v = node->values;
    const auto has = [&](int32_t kind) { return (v.set & (uint64_t{1} << kind)) != 0; };
    uint32_t colour;
    float alpha;
    NodeColour(c, v, &colour, &alpha);
    Text_DrawBox(d->text.c_str(), d->index, colour, alpha, has(SEQ_PARAM_FRAME_SIZE) ? v.frameSizeX : -1,
                 has(SEQ_PARAM_FRAME_SIZE) ? v.frameSizeY : -1, d->alignment, d->flag, d->wrapMode,
                 has(SEQ_PARAM_CHARACTER_SPACING) ? v.characterSpacing : 0,
                 has(SEQ_PARAM_LINE_SPACING) ? v.lineSpacing : 0,
                 has(SEQ_PARAM_PARAGRAPH_SPACING) ? v.paragraphSpacing : 0, nullptr);
}

bool IsParameter(int32_t type) {
    return (type >= SEQ_TRACK_REAL && type <= SEQ_TRACK_STRING) || type == SEQ_TRACK_AUDIO_EFFECT;
}

// Draws sibling tracks in list order, with `nodes` as the first sibling's node. Node and track are
// matched by position: parameter and disabled tracks have no node and leave the cursor alone,
// while a hidden track has one and moves it. A new branch must keep to this or later tracks draw
// with the wrong node.
void DrawTracks(const DrawContext& c, SequenceEvalNode* nodes, float head, float prevHead, float dir,
                const SeqTrackList& tracks, Sequence* S) {
    const Matrix remembered = g_Matrices[MATRIX_WORLD];
    SequenceEvalNode* node = nodes;
    for (size_t i = 0; i < tracks.count; ++i) {
        SequenceTrack* t = tracks.At(i);
        if (!t || IsParameter(t->type) || t->disabled) continue;
        if (t->hidden) {
            node = node ? node->next : nullptr;
            continue;
        }
        SeqEvalPathScope scope(t);
        if (node && t->type != SEQ_TRACK_CLIPMASK_MASK && t->type != SEQ_TRACK_CLIPMASK_SUBJECT) {
            // Built from the remembered matrix rather than the current one, so siblings do not
            // inherit each other's transform.
            SetWorld(Matrix_Multiply(ToMatrix(node->values.matrix), remembered));
            switch (t->type) {
            case SEQ_TRACK_GRAPHIC: DrawGraphic(c, t, node, head, S); break;
            case SEQ_TRACK_SEQUENCE: DrawNested(c, t, node, head, prevHead, S); break;
            case SEQ_TRACK_CLIPMASK: DrawClipMask(c, t, node, head, prevHead, dir, S); break;
            case SEQ_TRACK_INSTANCE: DrawInstances(c, t, head, S); break;
            case SEQ_TRACK_TEXT: DrawText(c, t, node, head, S); break;
            case SEQ_TRACK_PARTICLE: DrawParticles(c, node); break;
            default: break;
            }
            if (!t->children.empty() && t->type != SEQ_TRACK_CLIPMASK)
                DrawTracks(c, node->firstChild, head, prevHead, dir, SeqTrackList(t->children), S);
            SetWorld(remembered);
        }
        node = node ? node->next : nullptr;
    }
}

}  // namespace

void SequenceElement_Draw(CLayerElement* element) {
    if (!element) return;
    // With drawOnly set, the update returns early unless overrides are pending, and it does not
    // advance the head.
    Sequence_UpdateElement(element->id, element, true);
    SequenceInstance* si = g_SequenceInstances.At(element->sequence.instanceIndex);
    Sequence* S = si ? si->GetSequence() : nullptr;
    if (!si || !si->activeTracks || !S) return;
    const LayerSequence& ls = element->sequence;
    const Matrix saved = g_Matrices[MATRIX_WORLD];
    const bool moved = ls.x != 0 || ls.y != 0 || ls.angle != 0 || ls.xscale != 1 || ls.yscale != 1;
    if (moved) {
        const float a = ls.angle * 0.017453292f;
        Matrix m = Matrix_Identity();
        // Scale first, then rotation, then position, with the same signs as
        // EvalNode_BuildLocalMatrix: at 90 degrees and scale 1 the point (1, 0) goes to (0, -1).
        m.at(0, 0) = std::cos(a) * ls.xscale;
        m.at(0, 1) = -std::sin(a) * ls.xscale;
        m.at(1, 0) = std::sin(a) * ls.yscale;
        m.at(1, 1) = std::cos(a) * ls.yscale;
        m.at(3, 0) = ls.x;
        m.at(3, 1) = ls.y;
        SetWorld(Matrix_Multiply(m, saved));
    }
    const DrawContext c{element->layer, element, si};
    {
        // The root sequence starts the path here as it does in Sequence_UpdateElement, and its
        // origin is taken off because no node matrix contains it.
        SeqEvalPathScope scope(S);
        DrawAtOrigin(c, si->activeTracks, si->headPosition, si->previousHead, si->headDirection, S, false);
    }
    if (moved) SetWorld(saved);
}

void SequenceDraw_InstallHooks() { g_RoomElementHooks.sequence = SequenceElement_Draw; }
