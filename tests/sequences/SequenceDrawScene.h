// Sequence elements to draw in the drawing tests: a white 8 x 8 sprite
// (origin at its centre) shown by a graphic track that moves, turns, scales
// and tints it, and a clip mask whose mask part shows the sprite 16 x 16 and
// whose subject part shows it 32 x 32 in red. The sequence objects live in
// the script state the fixture sets up; the sprite goes into the sprite
// table.
#pragma once

#include <cmath>
#include <vector>

#include "assets/Sprite.h"
#include "layers/Layers.h"
#include "runtime/Room.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceInstance.h"
#include "sequences/SequenceTracks.h"
#include "sequences/Sequences.h"

namespace seqdraw {

constexpr uint32_t kClear = 0xFF402010u;  // opaque, every channel distinct

// The sprite table entry of a white opaque 8 x 8 sprite, origin (4, 4).
inline int32_t AddWhiteSprite() {
    auto* s = new CSprite;
    std::vector<uint32_t> px(64, 0xFFFFFFFFu);
    if (!s->LoadFromPixels(px.data(), 8, 8, 1, 1, false, false, 4, 4, true)) return -1;
    g_Sprites.push_back(s);
    return static_cast<int32_t>(g_Sprites.size()) - 1;
}

inline SequenceTrack* Param(const char* name, int32_t type, std::vector<float> values) {
    SequenceTrack* t = SequenceTrack::Create(type);
    t->SetName(name);
    std::vector<std::pair<int32_t, CScriptObject*>> channels;
    for (size_t c = 0; c < values.size(); ++c) {
        SequenceKeyframeData* d = SequenceKeyframeData::Create(type);
        d->channel = static_cast<int32_t>(c);
        d->value = values[c];
        channels.push_back({d->channel, d});
    }
    t->store->AddKeyframe(0, 30, false, channels);
    return t;
}

inline SequenceTrack* ColourParam(const char* name, uint32_t colour) {
    SequenceTrack* t = SequenceTrack::Create(SEQ_TRACK_COLOUR);
    t->SetName(name);
    SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_COLOUR);
    d->channel = 0;
    d->colour = colour;
    t->store->AddKeyframe(0, 30, false, {{0, d}});
    return t;
}

// A graphic track showing `sprite` at a position, angle, scale and tint
// (a colour word: alpha in the top byte, then blue, green, red).
inline SequenceTrack* Graphic(int32_t sprite, float x, float y, float angle, float sx, float sy, uint32_t tint) {
    SequenceTrack* g = SequenceTrack::Create(SEQ_TRACK_GRAPHIC);
    SequenceKeyframeData* d = SequenceKeyframeData::Create(SEQ_TRACK_GRAPHIC);
    d->channel = 0;
    d->index = sprite;
    g->store->AddKeyframe(0, 30, false, {{0, d}});
    SequenceTrack_AddChild(g, Param("position", SEQ_TRACK_REAL, {x, y}), true);
    if (angle != 0) SequenceTrack_AddChild(g, Param("rotation", SEQ_TRACK_REAL, {angle}), true);
    if (sx != 1 || sy != 1) SequenceTrack_AddChild(g, Param("scale", SEQ_TRACK_REAL, {sx, sy}), true);
    if (tint != 0xFFFFFFFFu) SequenceTrack_AddChild(g, ColourParam("image_blend", tint), true);
    return g;
}

inline Sequence* NewSequence() {
    Sequence* s = Sequence_CreateInTable();
    s->length = 30;
    s->playbackSpeed = 1;
    s->playbackSpeedType = 1;
    return s;
}

// The transformed sprite: element at (4, 2); track at (24, 20), 30 degrees,
// scale 2 x 1.5, tint 0xFF40C0FF (red 0xFF, green 0xC0, blue 0x40).
struct MovedSprite {
    static constexpr float kElementX = 4, kElementY = 2;
    static constexpr float kX = 24, kY = 20, kAngle = 30, kSx = 2, kSy = 1.5f;
    static constexpr uint32_t kTint = 0xFF40C0FFu;
    static Sequence* Build(int32_t sprite) {
        Sequence* s = NewSequence();
        Sequence_AddTrack(s, Graphic(sprite, kX, kY, kAngle, kSx, kSy, kTint), true);
        return s;
    }
    // Whether a window point lies inside the drawn sprite (its local square
    // [-4, 4] after scale, turn and move, the element's offset added).
    static bool Inside(float px, float py) {
        const float x = px - kElementX - kX, y = py - kElementY - kY;
        const float a = kAngle * 3.14159265f / 180.0f;
        // Inverse of (u, v) -> (u cos a + v sin a, -u sin a + v cos a).
        const float u = x * std::cos(a) - y * std::sin(a);
        const float v = x * std::sin(a) + y * std::cos(a);
        return std::fabs(u / kSx) < 4 && std::fabs(v / kSy) < 4;
    }
    // Distance in pixels to the sprite's outline is below ~1.5.
    static bool NearEdge(float px, float py) {
        for (float dx : {-1.5f, 0.0f, 1.5f})
            for (float dy : {-1.5f, 0.0f, 1.5f})
                if (Inside(px + dx, py + dy) != Inside(px, py)) return true;
        return false;
    }
};

// A clip mask: the mask shows the sprite 16 x 16 centred at (20, 20); the
// subject shows it 32 x 32 in red centred at (32, 28). Red shows only where
// both cover: x 16..28, y 12..28.
struct ClipMask {
    static Sequence* Build(int32_t sprite) {
        Sequence* s = NewSequence();
        SequenceTrack* clip = SequenceTrack::Create(SEQ_TRACK_CLIPMASK);
        SequenceTrack* mask = SequenceTrack::Create(SEQ_TRACK_CLIPMASK_MASK);
        SequenceTrack* subject = SequenceTrack::Create(SEQ_TRACK_CLIPMASK_SUBJECT);
        SequenceTrack_AddChild(mask, Graphic(sprite, 20, 20, 0, 2, 2, 0xFFFFFFFFu), true);
        SequenceTrack_AddChild(subject, Graphic(sprite, 32, 28, 0, 4, 4, 0xFF0000FFu), true);
        SequenceTrack_AddChild(clip, mask, true);
        SequenceTrack_AddChild(clip, subject, true);
        Sequence_AddTrack(s, clip, true);
        return s;
    }
    static bool Red(int32_t x, int32_t y) { return x >= 16 && x < 28 && y >= 12 && y < 28; }
    static bool NearEdge(int32_t x, int32_t y) {
        for (int32_t e : {16, 28})
            if (std::abs(x - e) <= 1 && y >= 11 && y <= 28) return true;
        for (int32_t e : {12, 28})
            if (std::abs(y - e) <= 1 && x >= 15 && x <= 28) return true;
        return false;
    }
};

// A started sequence element playing `s` on a layer of `room`.
inline CLayerElement* StartElement(CRoom* room, CLayer* layer, Sequence* s, float x = 0, float y = 0) {
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SEQUENCE);
    e->sequence.sequence = s->index;
    e->sequence.x = x;
    e->sequence.y = y;
    Layer_AddElement(room, layer, e, true);
    return e;
}

}  // namespace seqdraw
