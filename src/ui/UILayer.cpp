/*
 * Keeps the UI layers: trees of flex nodes whose holders own sprite, sequence, text and instance
 * elements, mirrored as room elements in a layer of the current room. UILayers_AttachAll builds
 * the trees once from the layer records, then creates a room layer for each, attaches the elements
 * and lays them out. A layout installs measure callbacks on leaf nodes, computes the tree and then
 * walks it to place each element in its node's rectangle. Attaching comes before layout, since
 * text and instances are measured through their live room objects. Elements refer to room elements
 * by id, with -1 for unattached, and those ids must be reset when the room layer is destroyed.
 */
#include "ui/UILayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MemoryManager.h"
#include "core/RootSet.h"
#include "gamedata/EventKinds.h"
#include "layers/LayerTextBuiltins.h"
#include "layers/Layers.h"
#include "runtime/CameraHooks.h"
#include "runtime/Events.h"
#include "runtime/Game.h"
#include "runtime/GraphicsHooks.h"
#include "runtime/Instance.h"
#include "runtime/PhysicsHooks.h"
#include "runtime/Room.h"
#include "runtime/RuntimeLog.h"
#include "runtime/SequenceHooks.h"
#include "runtime/SpriteHooks.h"
#include "runtime/UIHooks.h"
#include "ui/Flexpanel.h"
#include "ui/FlexpanelBuiltins.h"
#include "ui/UIElementStruct.h"
#include "vm/Error.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

// Owns the layers. The position in the list plus one is the depth a layer is attached at.
std::vector<std::unique_ptr<UILayer>> g_layers;

// The largest finite float and not infinity, so ordinary minimum and comparison steps work on it.
// Products that overflow from it become infinite and are dropped by the measure callback.
constexpr float kUnbounded = 3.4028235e38f;

// The top byte is the alpha: 0x80 gives 128 / 255, about 0.502.
float Alpha(uint32_t colour) { return float(colour >> 24) / 255.0f; }

// The stretch-to-fit size of an element of natural size (w, h) in a node of
// size (W0, H0).
flex::Size StretchToFit(const UIFlexProps& f, float w, float h, float W0, float H0) {
    // A height of 0 gives a ratio of 0, which turns the aspect step off and avoids dividing by it.
    const float r = h != 0 ? w / h : 0;
    float W = f.stretchWidth ? W0 : w, H = f.stretchHeight ? H0 : h;
    if (f.keepAspect && r != 0) {
        // With both sides stretched, the side that would overflow gives way. A 100 x 50 element
        // (ratio 2) in a 300 x 100 node starts as 300 x 100; 300 is more than 100 * 2, so it
        // becomes 200 x 100. With only the width stretched it would be 300 x 150.
        if (f.stretchHeight) {
            if (!f.stretchWidth || W > H * r) W = H * r;
            else H = W / r;
        } else if (f.stretchWidth) {
            H = W / r;
        }
    }
    return {W, H};
}

// The natural size fitted to the node's style under keep aspect. A natural
// height of 0 has no aspect: the size is kept.
flex::Size FitAspect(const flex::Node* node, float aw, float ah, const UIFlexProps& f, flex::Size s) {
    if (!f.keepAspect || !(f.stretchWidth || f.stretchHeight) || s.height == 0 || !node) return s;
    const flex::Style& st = node->GetStyle();
    const bool wAuto = st.dimensions[0].unit == flex::Unit::Auto;
    const bool hAuto = st.dimensions[1].unit == flex::Unit::Auto;
    // An automatic side is limited by both the natural and the offered size; a fixed side takes
    // the offered size.
    const float W = wAuto ? std::min(s.width, aw) : aw;
    const float H = hAuto ? std::min(s.height, ah) : ah;
    const float r = s.width / s.height;
    if (wAuto && hAuto) {
        // The element is wider than the space, so the height follows the limited width. 200 x 100
        // offered 100 x 100 returns 200 x 50; the width is cut to 100 later if the measure mode is
        // AtMost.
        if (H != 0 && r > W / H) return {s.width, std::fabs(W / r)};
        return {std::fabs(r * H), s.height};
    }
    // The automatic width follows the offered height. With an unbounded height and a ratio above 1
    // the product overflows to infinity, and the callback then ignores that width.
    if (wAuto) return {std::fabs(r * ah), std::fabs(W / r)};
    return {s.width, std::fabs(aw / r)};
}

// The box of a w x h rectangle scaled and turned by -angle about its scaled
// origin, as a size.
flex::Size RotatedSize(float w, float h, float xo, float yo, float angle) {
    const float rad = -angle * 3.14159265358979f / 180.0f;
    const float c = std::cos(rad), s = std::sin(rad);
    float minX = kUnbounded, minY = kUnbounded, maxX = -kUnbounded, maxY = -kUnbounded;
    // Corners are pixel positions, so the far one is w - 1, and 1 is added back at the end. A 10 x
    // 4 box stays 10 x 4 at angle 0 and becomes 4 x 10 at 90. The origin shifts all four corners
    // alike and cancels out of the size.
    const float xs[2] = {0 - xo, w - 1 - xo}, ys[2] = {0 - yo, h - 1 - yo};
    for (float x : xs)
        for (float y : ys) {
            const float rx = x * c - y * s, ry = x * s + y * c;
            minX = std::min(minX, rx), maxX = std::max(maxX, rx);
            minY = std::min(minY, ry), maxY = std::max(maxY, ry);
        }
    return {maxX - minX + 1, maxY - minY + 1};
}

// The array is allocated on first use and then reused by later passes, in the order left, top,
// right, bottom.
void SetClip(CLayerElement* e, const UIRect& c) {
    if (!e->clipRect) e->clipRect = static_cast<float*>(MEM_ALLOC(sizeof(float) * 4));
    e->clipRect[0] = c.left, e->clipRect[1] = c.top, e->clipRect[2] = c.right, e->clipRect[3] = c.bottom;
}

// Links a new room element of a UI element into a layer of the current room.
int32_t LinkNew(CLayer* layer, CLayerElement* e) {
    CRoom* room = g_CurrentRoom;
    // Without a room or layer the element goes back to the pool, so the caller must not touch e
    // after this call. The -1 leaves the UI element unattached.
    if (!room || !layer) {
        LayerElementPool_Free(e);
        return -1;
    }
    e->id = LayerElement_NextId();
    Layer_LinkElement(room, layer, e, false);
    return e->id;
}

// An attached element moves to another layer when asked to.
bool Relink(CLayerElement* e, CLayer* layer) {
    if (!e) return false;
    CRoom* room = g_CurrentRoom;
    // An element already in the wanted layer keeps its place. Otherwise it leaves the old layer's
    // list before it enters the new one, as it must not be in two lists.
    if (e->layer != layer && room && layer) {
        CLayer* from = e->layer;
        if (from) from->elements.Unlink(e);
        Layer_LinkElement(room, layer, e, false);
    }
    return true;
}

// A sprite drawn by the layer itself. The record keeps the wanted offset and scale; each placement
// derives the drawn ones from it, so repeated layouts do not add up.
class SpriteElement : public UIElement {
public:
    using UIElement::UIElement;
    void Attach(CLayer* layer, bool) override {
        // An already attached element is only moved between layers; its room state is kept.
        if (Reattach(layer)) return;
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SPRITE);
        LayerSprite& s = e->sprite;
        s.sprite = data.asset;
        s.index = s.framePos = data.imageIndex;
        s.speed = s.frameSpeed = data.imageSpeed;
        s.speedType = data.speedType;
        s.xscale = data.xScale, s.yscale = data.yScale;
        // The fit is computed along the axes, so a stretched sprite is drawn unturned.
        s.angle = data.flex.stretchWidth || data.flex.stretchHeight ? 0 : data.angle;
        // The low 24 bits are the blend colour; the top byte goes to the alpha.
        s.blend = data.colour & 0xFFFFFF;
        s.alpha = Alpha(data.colour);
        s.x = data.x, s.y = data.y;
        s.tileH = data.flex.tileHorizontally, s.tileV = data.flex.tileVertically;
        Link(layer, e);
        // Still negative after Link means that there was no room or layer to link into.
        if (roomElementId < 0) Runtime_LogDebug("Attempting to add a sprite element with an index of -1\n");
    }
    flex::Size Measure(float aw, float ah) override {
        float w = 0, h = 0, xo = 0, yo = 0;
        flex::Size s{0, 0};
        if (g_SpriteHooks.size(data.asset, &w, &h, &xo, &yo)) {
            // A mirrored sprite has a negative scale but takes up the same room.
            const float sx = std::fabs(data.xScale), sy = std::fabs(data.yScale);
            s = RotatedSize(w * sx, h * sy, xo * sx, yo * sy, data.angle);
        }
        return s;
    }
    void Place(const UIRect& n, const UIRect& c, bool f) override {
        CLayerElement* e = Find();
        if (!e) return;
        LayerSprite& s = e->sprite;
        UI_AnchorPosition(n, data.x, data.y, data.flex.anchor, &s.x, &s.y);
        // The node's right and bottom edges are inclusive, hence the + 1.
        const float W0 = n.right - n.left + 1, H0 = n.bottom - n.top + 1;
        float sw = 0, sh = 0, xo = 0, yo = 0;
        if ((data.flex.stretchWidth || data.flex.stretchHeight) && g_SpriteHooks.size(s.sprite, &sw, &sh, &xo, &yo) &&
            sw > 0 && sh > 0) {
            // The scaled size goes in and the result is divided by the raw size, so an unstretched
            // side keeps its scale unless the aspect changes it. A 32 wide sprite at scale 2 in a
            // 128 wide node goes from 64 to 128, which is scale 4.
            const flex::Size fit = StretchToFit(data.flex, sw * data.xScale, sh * data.yScale, W0, H0);
            s.xscale = fit.width / sw;
            s.yscale = fit.height / sh;
        }
        // Left, top, width and height, unlike the clip rectangle, which holds four edges.
        s.tileBounds[0] = n.left, s.tileBounds[1] = n.top, s.tileBounds[2] = W0, s.tileBounds[3] = H0;
        const bool tiles = data.flex.tileHorizontally || data.flex.tileVertically;
        if (f) {
            UIRect r = c;
            // Under a clipping panel a tiled axis is cut to the overlap of the clip and the node,
            // so the tiles stay inside both.
            if (data.flex.tileHorizontally) r.left = std::max(c.left, n.left), r.right = std::min(c.right, n.right);
            if (data.flex.tileVertically) r.top = std::max(c.top, n.top), r.bottom = std::min(c.bottom, n.bottom);
            SetClip(e, r);
        } else if (tiles) {
            // Without a clipping panel a tiled axis ends at the node's edges; the other axis keeps
            // the rectangle passed down from the layer.
            UIRect r = c;
            if (data.flex.tileHorizontally) r.left = n.left, r.right = n.right;
            if (data.flex.tileVertically) r.top = n.top, r.bottom = n.bottom;
            SetClip(e, r);
        }
    }
};

// A sequence played in the layer. It is started as soon as it is linked, and is measured by the
// size stored with the asset.
class SequenceElement : public UIElement {
public:
    using UIElement::UIElement;
    void Attach(CLayer* layer, bool) override {
        if (Reattach(layer)) return;
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_SEQUENCE);
        LayerSequence& s = e->sequence;
        s.sequence = data.asset;
        s.headPos = data.imageIndex;
        s.speedType = data.speedType;
        s.xscale = data.xScale, s.yscale = data.yScale;
        s.angle = data.flex.stretchWidth || data.flex.stretchHeight ? 0 : data.angle;
        s.blend = data.colour & 0xFFFFFF;
        s.alpha = Alpha(data.colour);
        s.x = data.x, s.y = data.y;
        s.speed = data.imageSpeed;
        Link(layer, e);
        // Looked up again and not taken from e, because Link frees e when there is no room or
        // layer.
        if (CLayerElement* linked = Find()) LayerElement_Start(g_CurrentRoom, linked->layer, linked);
    }
    // The size stored with the sequence, unscaled.
    flex::Size Measure(float, float) override {
        float w = 0, h = 0;
        if (!g_SequenceHooks.size(data.asset, &w, &h)) return {0, 0};
        return {w, h};
    }
    void Place(const UIRect& n, const UIRect& c, bool f) override {
        CLayerElement* e = Find();
        if (!e) return;
        LayerSequence& s = e->sequence;
        UI_AnchorPosition(n, data.x, data.y, data.flex.anchor, &s.x, &s.y);
        float sw = 0, sh = 0;
        if ((data.flex.stretchWidth || data.flex.stretchHeight) && g_SequenceHooks.size(data.asset, &sw, &sh) &&
            sw > 0 && sh > 0) {
            // The unscaled size goes in, so once a side is stretched the record's scale no longer
            // counts: an unstretched side gets scale 1 unless the aspect changes it.
            const flex::Size fit = StretchToFit(data.flex, sw, sh, n.right - n.left + 1, n.bottom - n.top + 1);
            s.xscale = fit.width / sw;
            s.yscale = fit.height / sh;
        }
        if (f) SetClip(e, c);
    }
};

// A text whose size depends on the width it is wrapped at. It is measured through its room
// element, so before attaching it takes up no room.
class TextElement : public UIElement {
public:
    using UIElement::UIElement;
    void Attach(CLayer* layer, bool) override {
        if (Reattach(layer)) return;
        CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TEXT);
        LayerText& t = e->text;
        t.x = data.x, t.y = data.y;
        t.font = data.asset;
        t.xscale = data.xScale, t.yscale = data.yScale;
        t.angle = data.angle;
        t.blend = static_cast<int32_t>(data.colour & 0xFFFFFF);
        t.alpha = Alpha(data.colour);
        t.xorigin = data.originX, t.yorigin = data.originY;
        t.origin = data.textOrigin;
        // The room element gets its own copy of the text and does not depend on the record's
        // string.
        t.text = String_Duplicate(data.text.c_str());
        t.align = data.alignment;
        t.charSpacing = data.charSpacing, t.lineSpacing = data.lineSpacing;
        t.paragraphSpacing = data.paragraphSpacing;
        t.frameW = data.frameWidth, t.frameH = data.frameHeight;
        t.wrap = data.wrap ? 1 : 0;
        t.wrapMode = data.wrapMode ? 1 : 0;
        Link(layer, e);
    }
    // The laid-out size of the text, scaled: wrapped at the available width
    // (unscaled) when stretching its width, else at its frame width. An
    // unbounded width wraps at the largest integer width.
    flex::Size MeasureText(float available) const {
        const CLayerElement* e = Find();
        if (!e) return {0, 0};
        float box = data.frameWidth;
        // The available width is in scaled units and the text is laid out unscaled: 300 available
        // at scale 2 wraps at 150.
        if (data.flex.stretchWidth) box = data.xScale != 0 ? available / data.xScale : available;
        // Converting an out-of-range float to an integer is undefined, so the bounds are tested
        // first. The negated comparison also sends NaN to the largest width; widths too far below
        // zero become 0.
        const int32_t width = !(box < 2147483647.0f) ? 2147483647 : box > -2147483647.0f ? int32_t(box) : 0;
        float w = 0, h = 0;
        g_LayerTextHooks.measure(e, width, data.wrap, &w, &h);
        return {w * data.xScale, h * data.yScale};
    }
    flex::Size Measure(float aw, float) override { return MeasureText(aw); }
    void Place(const UIRect& n, const UIRect& c, bool f) override {
        CLayerElement* e = Find();
        if (!e) return;
        const float W0 = n.right - n.left + 1, H0 = n.bottom - n.top + 1;
        const UIFlexProps& fp = data.flex;
        // Only a stretched text that does not wrap is measured: the others
        // keep their own scale.
        if (data.wrap || !(fp.stretchWidth || fp.stretchHeight)) {
            // Written on each pass, since a script or an earlier pass may have left another scale
            // on the room element.
            e->text.xscale = data.xScale, e->text.yscale = data.yScale;
        } else if (const flex::Size s = MeasureText(W0); s.width > 0 && s.height > 0) {
            const flex::Size fit = StretchToFit(fp, s.width, s.height, W0, H0);
            // The measured size already contains the record's scale, so it is divided out again. A
            // text 50 wide at scale 2 measures 100; in a 200 wide node the scale becomes 200 * 2 /
            // 100 = 4.
            if (fp.stretchWidth || fp.keepAspect) e->text.xscale = fit.width * data.xScale / s.width;
            if (fp.stretchHeight || fp.keepAspect) e->text.yscale = fit.height * data.yScale / s.height;
        }
        UI_AnchorPosition(n, data.x, data.y, data.flex.anchor, &e->text.x, &e->text.y);
        // The frame is in unscaled units, so this must follow the scale step: a 300 wide node at
        // scale 2 gives a frame of 150. A scale of 0 falls back to the record's frame.
        e->text.frameW = data.flex.stretchWidth && e->text.xscale != 0 ? W0 / e->text.xscale : data.frameWidth;
        e->text.frameH = data.flex.stretchHeight && e->text.yscale != 0 ? H0 / e->text.yscale : data.frameHeight;
        if (f) SetClip(e, c);
    }
};

// An object instance in the layer. Unlike the other kinds its room element is made by
// Layer_AddInstance, so Link is not used and the id is picked up afterwards.
class InstanceElement : public UIElement {
public:
    using UIElement::UIElement;
    // The id of the live instance. data.instanceId is the id asked for, which is negative when any
    // will do.
    int32_t instanceId = -1;
    int32_t RuntimeInstanceId() const override { return instanceId; }

    void Attach(CLayer* layer, bool createEvents) override {
        // On a second attach the existing instance moves to the layer; no new one is made and no
        // events run again.
        if (Reattach(layer)) return;
        CRoom* room = g_CurrentRoom;
        if (!room || !layer) return;
        const int32_t id = data.instanceId >= 0 ? data.instanceId : ++g_LastInstanceId;
        auto* inst = new CInstance(data.x, data.y, id, data.asset, true);
        // The code-table entries the layer's data names (none when out of range).
        const auto code = [](int32_t slot) {
            return slot >= 0 && slot < Code_TableCount() ? Code_GetEntry(slot) : nullptr;
        };
        inst->creation_code = code(data.creationCode);
        inst->pre_creation_code = code(data.preCreationCode);
        inst->SetImageXScale(data.xScale);
        inst->SetImageYScale(data.yScale);
        inst->image_speed = data.imageSpeed;
        inst->image_index = data.imageIndex;
        inst->image_blend = data.colour & 0xFFFFFF;
        inst->image_alpha = Alpha(data.colour);
        inst->SetImageAngle(data.flex.stretchWidth || data.flex.stretchHeight ? 0 : data.angle);
        g_PhysicsHooks.createBody(inst, room);
        Layer_AddInstance(room, layer, inst, data.order);
        RoomLayers* rl = Room_Layers(room);
        // The room element was created by the call above. Its id is what Find, Place and the
        // destructor work with.
        if (CLayerElement** found = rl->instanceMap.Find(inst->id)) {
            roomElementId = (*found)->id;
            (*found)->uiElement = this;
        }
        instanceId = inst->id;
        Room_AddInstance(inst);
        if (createEvents) {
            // As the room's creation pass: Pre-Create, the pre-creation
            // code, (the variables), Create, the creation code.
            Instance_PerformEvent(inst, inst, EV_PRECREATE, 0);
            Instance_RunCreationCode(inst, true);
            Instance_ApplyVarStruct(inst, variables);
            inst->flags |= INSTFLAG_CREATED;
            Instance_PerformEvent(inst, inst, EV_CREATE, 0);
            Instance_RunCreationCode(inst, false);
        } else {
            // Without the events the variables are still applied, but no creation code runs.
            Instance_ApplyVarStruct(inst, variables);
        }
    }
    flex::Size Measure(float, float) override {
        // Measured by the sprite the instance has now, which its events or a script may have
        // changed. An instance without a usable sprite takes up no room.
        CInstance* inst = Instance_Find(instanceId);
        float w = 0, h = 0, xo = 0, yo = 0;
        if (!inst || !g_SpriteHooks.size(inst->sprite_index, &w, &h, &xo, &yo)) return {0, 0};
        const float sx = std::fabs(data.xScale), sy = std::fabs(data.yScale);
        return RotatedSize(w * sx, h * sy, xo * sx, yo * sy, data.angle);
    }
    void Place(const UIRect& n, const UIRect& c, bool f) override {
        CLayerElement* e = Find();
        CInstance* inst = Instance_Find(instanceId);
        if (!e || !inst) return;
        float w = 0, h = 0, xo = 0, yo = 0;
        float x = data.x, y = data.y;
        const float W0 = n.right - n.left + 1, H0 = n.bottom - n.top + 1;
        if (g_SpriteHooks.size(inst->sprite_index, &w, &h, &xo, &yo) && w > 0 && h > 0) {
            // Measured without the record's scale, so the quotients below are the final image
            // scales.
            const flex::Size natural = RotatedSize(w, h, xo, yo, data.angle);
            w = natural.width, h = natural.height;
            const UIFlexProps& fp = data.flex;
            if (fp.stretchWidth && fp.stretchHeight) {
                const flex::Size fit = StretchToFit(fp, w, h, W0, H0);
                inst->SetImageXScale(fit.width / w);
                inst->SetImageYScale(fit.height / h);
                // Centres what the kept aspect leaves free: a 200 wide fit in a 300 wide node
                // moves x by +50. The anchor is added to this offset later.
                if (fp.keepAspect) x -= (fit.width - W0) * 0.5f, y -= (fit.height - H0) * 0.5f;
            } else if (fp.stretchWidth) {
                // A 50 x 40 sprite in a 100 x 100 node gets scale 2. With the aspect kept it is 80
                // high, and y moves by +10 to centre it.
                inst->SetImageXScale(W0 / w);
                if (fp.keepAspect) {
                    inst->SetImageYScale(W0 / w);
                    y -= (h * (W0 / w) - H0) * 0.5f;
                }
            } else if (fp.stretchHeight) {
                inst->SetImageYScale(H0 / h);
                if (fp.keepAspect) {
                    inst->SetImageXScale(H0 / h);
                    x -= (w * (H0 / h) - W0) * 0.5f;
                }
            }
        }
        float px = 0, py = 0;
        // Anchored after the scaling, since the centring above changes the offset that goes in.
        UI_AnchorPosition(n, x, y, data.flex.anchor, &px, &py);
        inst->SetPosition(px, py);
        if (f) SetClip(e, c);
    }
};

// Null for a kind outside the four cases. Build tests for it; BuildFromElementArray relies on
// UIElementStruct_Read having accepted only these kinds.
std::unique_ptr<UIElement> MakeElement(const UIElementRecord& r) {
    switch (r.kind) {
    case UIElementKind::Instance: return std::make_unique<InstanceElement>(r);
    case UIElementKind::Sequence: return std::make_unique<SequenceElement>(r);
    case UIElementKind::Sprite: return std::make_unique<SpriteElement>(r);
    case UIElementKind::Text: return std::make_unique<TextElement>(r);
    }
    return nullptr;
}

// ---- style ---------------------------------------------------------------------------

using LengthSetter = void (flex::Node::*)(flex::Length);

// Unit 1 is points, 2 percent and 3 automatic. Any other unit leaves the node's own default, as
// does 3 where the property has no automatic value.
void ApplyLength(flex::Node* n, const UILength& l, LengthSetter set, bool autoAllowed) {
    switch (l.unit) {
    case 1: (n->*set)(flex::Length::Points(l.value)); break;
    case 2: (n->*set)(flex::Length::Percent(l.value)); break;
    case 3:
        if (autoAllowed) (n->*set)(flex::Length::Auto());
        break;
    default: break;
    }
}

void ApplyEdge(flex::Node* n, flex::Edge edge, const UILength& l, void (flex::Node::*set)(flex::Edge, flex::Length),
               bool autoAllowed) {
    switch (l.unit) {
    case 1: (n->*set)(edge, flex::Length::Points(l.value)); break;
    case 2: (n->*set)(edge, flex::Length::Percent(l.value)); break;
    case 3:
        if (autoAllowed) (n->*set)(edge, flex::Length::Auto());
        break;
    default: break;
    }
}

// The reader has checked every enumerated value against the kit's ranges.
void ApplyStyle(flex::Node* n, const UIStyleBlock& s) {
    n->SetAlignItems(static_cast<flex::Align>(s.alignItems));
    n->SetFlexDirection(static_cast<flex::FlexDirection>(s.flexDirection));
    n->SetFlexWrap(static_cast<flex::Wrap>(s.flexWrap));
    n->SetAlignContent(static_cast<flex::Align>(s.alignContent));
    n->SetGap(flex::Gutter::Row, s.rowGap);
    n->SetGap(flex::Gutter::Column, s.columnGap);
    const flex::Edge edges[4] = {flex::Edge::Left, flex::Edge::Right, flex::Edge::Top, flex::Edge::Bottom};
    // Padding is stored left, right, top, bottom, in step with the edges array. It cannot be
    // automatic.
    for (int e = 0; e < 4; ++e) ApplyEdge(n, edges[e], s.padding[e], &flex::Node::SetPadding, false);
    n->SetJustifyContent(static_cast<flex::Justify>(s.justifyContent));
    n->SetDirection(static_cast<flex::Direction>(s.direction));
}

// The layout of p.lengths is fixed: 0 and 1 are the size, 2 and 3 the minimum, 4 and 5 the
// maximum, 6 to 9 the position edges and 10 to 13 the margin edges. Size and margin may be
// automatic.
void ApplyPanel(flex::Node* n, const UIPanelProps& p) {
    ApplyLength(n, p.lengths[0], &flex::Node::SetWidth, true);
    ApplyLength(n, p.lengths[1], &flex::Node::SetHeight, true);
    ApplyLength(n, p.lengths[2], &flex::Node::SetMinWidth, false);
    ApplyLength(n, p.lengths[3], &flex::Node::SetMinHeight, false);
    ApplyLength(n, p.lengths[4], &flex::Node::SetMaxWidth, false);
    ApplyLength(n, p.lengths[5], &flex::Node::SetMaxHeight, false);
    const flex::Edge edges[4] = {flex::Edge::Left, flex::Edge::Right, flex::Edge::Top, flex::Edge::Bottom};
    for (int e = 0; e < 4; ++e) ApplyEdge(n, edges[e], p.lengths[6 + e], &flex::Node::SetPosition, false);
    n->SetPositionType(static_cast<flex::PositionType>(p.positionType));
    n->SetAlignSelf(static_cast<flex::Align>(p.alignSelf));
    for (int e = 0; e < 4; ++e) ApplyEdge(n, edges[e], p.lengths[10 + e], &flex::Node::SetMargin, true);
    n->SetFlexGrow(p.flexGrow);
    n->SetFlexShrink(p.flexShrink);
}

}  // namespace

// ---- elements --------------------------------------------------------------------------

UIElement::~UIElement() {
    // Detach resets the id when the whole room layer goes, so this removal is for an element that
    // goes on its own.
    if (roomElementId >= 0 && g_CurrentRoom) Room_RemoveElement(g_CurrentRoom, roomElementId, false, true);
    // Gives back the root that came with the variables struct.
    if (variables) GC_RemoveRoot(variables);
}

// Writes the record and not the room element, so the struct holds the wanted offset and scale, not
// the values a layout computed from them.
bool UIElement::ToStruct(RValue* out) const {
    UIElementState state;
    state.roomElementId = roomElementId;
    state.instanceId = RuntimeInstanceId();
    state.variables = variables;
    state.preCreationCode = data.preCreationCode;
    return UIElementStruct_Write(data, state, out);
}

// True means that the element was attached before and the caller must not create a second room
// element.
bool UIElement::Reattach(CLayer* layer) {
    if (roomElementId < 0) return false;
    CLayerElement* e = Find();
    // Linked by the order the element has now (a moved subtree's may have changed).
    if (e) e->order = data.order;
    Relink(e, layer);
    return true;
}

void UIElement::Link(CLayer* layer, CLayerElement* e) {
    // The room element points into data.name, so that string must not change while the element is
    // attached.
    e->name = data.hasName ? data.name.c_str() : nullptr;
    e->order = data.order;
    e->uiElement = this;
    // Linking may free e, so nothing may use e after this line.
    roomElementId = LinkNew(layer, e);
}

CLayerElement* UIElement::Find() const {
    // Looked up by id on each use, so no pointer is kept to a room element that the room may have
    // removed.
    if (roomElementId < 0 || !g_CurrentRoom) return nullptr;
    return Room_FindElement(g_CurrentRoom, roomElementId, nullptr);
}

void UI_AnchorPosition(const UIRect& n, float dx, float dy, int32_t a, float* x, float* y) {
    *x = dx, *y = dy;
    // An anchor outside 0 to 8 leaves the plain offset, not relative to the node.
    if (a < 0 || a > 8) return;
    // Anchors run row by row. Anchor 5 is column 2, row 1: the right edge, halfway down. In a node
    // from 0 to 99 that is x = 99 and y = 50, plus the offset.
    const int col = a % 3, row = a / 3;
    *x += col == 0 ? n.left : col == 1 ? (n.right - n.left + 1) * 0.5f + n.left : n.right;
    *y += row == 0 ? n.top : row == 1 ? (n.bottom - n.top + 1) * 0.5f + n.top : n.bottom;
}

// ---- holders ---------------------------------------------------------------------------

PanelNode::~PanelNode() = default;

template <typename Fn>
void PanelNode::ForEachChildPanel(Fn fn) const {
    // A child node without a holder is skipped together with what lies below it.
    if (!node) return;
    for (size_t i = 0; i < node->ChildCount(); ++i) {
        const FlexpanelNode* rec = FlexpanelNode_Of(node->Child(i));
        if (rec && rec->holder) fn(rec->holder);
    }
}

void PanelNode::Build(PanelNode* parent, const UINodeRecord& record) {
    node = Flexpanel_CreateNode();
    // The node finds its panel through this link, so it is set before any child panel is built.
    FlexpanelNode_Of(node)->holder = this;
    // Appended at the end, so child nodes keep the order of the records.
    if (parent && parent->node) parent->node->InsertChild(node, parent->node->ChildCount());
    for (const UIChildRecord& c : record.children) {
        if (c.panel) {
            // The panel belongs to its node: freed with it.
            new UIPanel(this, *c.panel);
        } else if (auto e = MakeElement(c.element)) {
            elements.push_back(std::move(e));
        }
    }
}

void PanelNode::BuildFromElementArray(const RValue* array) {
    if (!array || RValue_GetKind(array) != VALUE_ARRAY || !array->arr) return;
    // The array and its length are read anew on each turn, because script code run by a conversion
    // may shrink or drop it.
    for (int32_t i = 0; array->arr && i < array->arr->length; ++i) {
        // A copy: reading may run script code (a conversion) that changes the array.
        struct Copy {
            RValue v = RValue_MakeUndefined();
            ~Copy() { RValue_Free(&v); }
        } s;
        RValue_InitCopy(&s.v, &array->arr->values[i]);
        UIElementRecord record;
        CScriptObject* vars = nullptr;
        std::string unknown;
        if (UIElementStruct_Read(&s.v, &record, &vars, &unknown)) {
            std::unique_ptr<UIElement> e = MakeElement(record);
            // The element takes over the root of the variables struct and removes it in its
            // destructor.
            e->variables = vars;
            elements.push_back(std::move(e));
        }
        // Raised after the element is in the list, so the element stays even if the error throws.
        if (!unknown.empty()) Error_Raise("Unknown property '%s' in flexpanel element data", unknown.c_str());
    }
}

void PanelNode::AttachElements(CLayer* layer, bool createEvents) {
    // Child panels come before the panel's own elements, so nested instances run their creation
    // events first.
    ForEachChildPanel([&](PanelNode* p) { p->AttachElements(layer, createEvents); });
    for (auto& e : elements) e->Attach(layer, createEvents);
    // Elements may be attached as visible, so a panel with display None hides its whole subtree
    // afterwards.
    if (node && node->GetStyle().display == flex::Display::None) SetElementsVisible(false);
}

void PanelNode::SetElementsVisible(bool visible) {
    // Display None wins over the requested state and is passed down, so showing a parent does not
    // show a hidden panel's contents.
    const bool v = node && node->GetStyle().display == flex::Display::None ? false : visible;
    ForEachChildPanel([&](PanelNode* p) { p->SetElementsVisible(v); });
    if (!g_CurrentRoom) return;
    for (auto& e : elements) {
        if (e->roomElementId < 0) continue;
        if (CLayerElement* r = Room_FindElement(g_CurrentRoom, e->roomElementId, nullptr)) r->visible = v ? 1 : 0;
    }
}

void PanelNode::Place(const UIRect& o, const UIRect& c, bool f) {
    if (!node) return;
    UIRect n;
    // A node's position is relative to its parent, so the parent's placed corner is added. A node
    // at 10 in a parent placed at 100 starts at 110; with a width of 50 its inclusive right edge
    // is 159.
    n.left = o.left + node->Left();
    n.top = o.top + node->Top();
    n.right = n.left + node->Width() - 1;
    n.bottom = n.top + node->Height() - 1;
    UIRect c2 = c;
    bool f2 = f;
    // The clip is cut to this node and handed down, so nested clipping panels can only narrow it.
    // It applies to the panel's own elements as well.
    if (clip) {
        c2.left = std::max(n.left, c.left), c2.top = std::max(n.top, c.top);
        c2.right = std::min(n.right, c.right), c2.bottom = std::min(n.bottom, c.bottom);
        f2 = true;
    }
    ForEachChildPanel([&](PanelNode* p) { p->Place(n, c2, f2); });
    for (auto& e : elements) e->Place(n, c2, f2);
}

void PanelNode::InstallMeasure() {
    if (!node) return;
    ForEachChildPanel([](PanelNode* p) { p->InstallMeasure(); });
    // Only a leaf is sized by its elements; a node with children gets its size from them. This is
    // redone for each layout, since children may have been added or removed.
    if (node->ChildCount() == 0) {
        node->SetMeasureFunc(PanelNode_MeasureCallback);
        // The elements can change without the node's knowledge, so it is marked to be measured
        // again.
        node->MarkDirty();
    } else {
        node->SetMeasureFunc(nullptr);
    }
}

flex::Size PanelNode_MeasureCallback(flex::Node* node, float w, flex::MeasureMode mw, float h, flex::MeasureMode mh) {
    const FlexpanelNode* rec = FlexpanelNode_Of(node);
    if (rec) {
        const RValue* method = Flexpanel_MeasureMethod(rec->index);
        // A script's measure method comes first. Its result replaces the offered size and the
        // elements are then measured against it, under the same modes.
        if (method && RValue_GetKind(method) != VALUE_UNDEFINED) {
            const flex::Size s = Flexpanel_Measure(node, w, mw, h, mh);
            w = s.width, h = s.height;
        }
    }
    const float aw = mw == flex::MeasureMode::Undefined ? kUnbounded : w;
    const float ah = mh == flex::MeasureMode::Undefined ? kUnbounded : h;
    float ew = 0, eh = 0;
    if (rec && rec->holder) {
        for (auto& e : rec->holder->elements) {
            // The node needs the widest and the tallest of its elements; the two maxima may come
            // from different ones.
            flex::Size s = e->Measure(aw, ah);
            // Wrapped text keeps the size its wrapping gives.
            if (!(e->data.kind == UIElementKind::Text && e->data.wrap)) s = FitAspect(node, aw, ah, e->data.flex, s);
            // Infinite or NaN sizes, as an unbounded offer can produce, are left out and do not
            // spoil the maximum.
            if (std::isfinite(s.width)) ew = std::max(ew, s.width);
            if (std::isfinite(s.height)) eh = std::max(eh, s.height);
        }
    }
    // With 100 offered and 140 needed, Exactly and AtMost both give 100 and an undefined mode
    // gives 140. With 60 needed, AtMost gives 60.
    const auto pick = [](flex::MeasureMode m, float offered, float own) {
        return m == flex::MeasureMode::Exactly  ? offered
               : m == flex::MeasureMode::AtMost ? std::min(offered, own)
                                                : own;
    };
    return {pick(mw, w, ew), pick(mh, h, eh)};
}

UIPanel::UIPanel(PanelNode* parent, const UINodeRecord& record) {
    // Creates the node, so it must come before the style calls.
    Build(parent, record);
    ApplyStyle(node, record.style);
    if (record.hasName) FlexpanelNode_Of(node)->SetName(record.name.c_str());
    clip = record.panel.clip;
    ApplyPanel(node, record.panel);
}

UIPanel::UIPanel(flex::Node* n, bool clipContent) {
    // Takes on a node that already exists, with its style and children; nothing is built or
    // inserted.
    node = n;
    clip = clipContent;
}

UIPanel* UIPanel_CreateFromStruct(flex::Node* node, const RValue* elements, bool clip) {
    FlexpanelNode* rec = FlexpanelNode_Of(node);
    if (!rec) return nullptr;
    auto* panel = new UIPanel(node, clip);
    // The panel is tied to its node before the elements are read, as reading them may run script
    // code. The node now decides how long the panel lives.
    rec->holder = panel;
    panel->BuildFromElementArray(elements);
    return panel;
}

// Ends the panel together with its node, so it must have been created with new and must not be
// used after this call.
void UIPanel::NodeDeleted() {
    node = nullptr;
    delete this;
}

// ---- layers ------------------------------------------------------------------------------

UILayer::UILayer(const UILayerRecord& record)
    : name(record.name), style(record.root.style), displaySpace(record.displaySpace), visible(record.visible) {
    // The layer itself holds the root node, so child panels are built into it before the root's
    // style and name are set.
    Build(nullptr, record.root);
    ApplyStyle(node, style);
    FlexpanelNode_Of(node)->SetName(name.c_str());
}

UILayer::~UILayer() {
    // Runs first, so the elements have no room ids left and their destructors do not remove
    // anything from the room.
    Detach();
    elements.clear();
    if (!node) return;
    // The layer is freed by its list and not by its node, so the link is cut before the node is
    // deleted.
    FlexpanelNode_Of(node)->holder = nullptr;
    // The panels below go with their nodes.
    Flexpanel_DeleteNode(node, true);
    node = nullptr;
}

CLayer* UILayer::RoomLayer() const {
    return roomLayerId >= 0 && g_CurrentRoom ? Room_FindLayer(g_CurrentRoom, roomLayerId) : nullptr;
}

void UILayer::Attach(int32_t depth) {
    // Display space 1 draws with the GUI and 2 with the views. Layout compares this kind with the
    // pass it is called for.
    const int32_t kind = displaySpace == 1 ? LAYER_KIND_UI_GUI : displaySpace == 2 ? LAYER_KIND_UI_VIEW : 1;
    CLayer* layer = Layer_CreateNamed(g_CurrentRoom, depth, name.c_str(), kind);
    if (!layer) return;
    // Set before the elements are attached, because their creation events may look the layer up or
    // move one of its elements.
    roomLayerId = layer->id;
    layer->visible = visible ? 1 : 0;
    // With their Pre-Create and Create events: the room's own creation
    // events do not reach the instances of UI layers.
    AttachElements(layer, true);
}

void UILayer::Detach() {
    if (roomLayerId < 0) return;
    // The elements go with the room layer.
    for (auto& e : elements) e->roomElementId = -1;
    ForEachChildPanel([](PanelNode* p) {
        // Walks the panels below with an explicit stack, so every depth is reached without
        // recursion.
        std::vector<PanelNode*> stack{p};
        while (!stack.empty()) {
            PanelNode* h = stack.back();
            stack.pop_back();
            for (auto& e : h->elements) e->roomElementId = -1;
            h->ForEachChildPanel([&](PanelNode* c) { stack.push_back(c); });
        }
    });
    // Skipped when the room is already gone; the id is cleared in both cases.
    if (g_CurrentRoom) Room_DestroyLayer(g_CurrentRoom, roomLayerId);
    roomLayerId = -1;
}

void UILayer::Layout(const UIRect& r, int32_t mode) {
    // A measure method that moves a layer's element runs inside a pass: the
    // tree is not laid out again under it.
    if (!node || Flexpanel_LayoutRunning()) return;
    // An attached layer is laid out only in the pass of its own kind. A hidden one is laid out
    // once, so its elements have positions, and then skipped until it is visible.
    if (roomLayerId >= 0) {
        CLayer* layer = RoomLayer();
        if (!layer) return;
        if ((!layer->visible && laidOutOnce) || layer->kind != mode) return;
    }
    if (const CLayer* layer = RoomLayer()) xOffset = layer->x, yOffset = layer->y;
    // Kept after the checks, so the script move and scale hooks repeat the last layout that was
    // accepted.
    lastRect = r;
    lastMode = mode;
    InstallMeasure();
    {
        // Lives for the calculation only, so the pass is over before Place starts to move
        // instances.
        const FlexpanelLayoutPass pass(nullptr);
        // Width is right minus left without + 1: the layer's rectangle has exclusive far edges, so
        // 0 to 640 is 640 wide, while placed node rectangles are inclusive.
        node->CalculateLayout(r.right - r.left, r.bottom - r.top, static_cast<flex::Direction>(style.direction));
    }
    // Placed with the offsets display_set_gui_maximise was given, then the layer's.
    float gx = 0, gy = 0;
    g_GraphicsHooks.guiOffset(&gx, &gy);
    UIRect p = r;
    p.left += gx + xOffset, p.right += gx + xOffset;
    p.top += gy + yOffset, p.bottom += gy + yOffset;
    // The shifted rectangle is both the origin and the starting clip; false means that no panel
    // has asked for clipping yet.
    Place(p, p, false);
    laidOutOnce = true;
}

const std::vector<std::unique_ptr<UILayer>>& UILayers() { return g_layers; }

UIRect UILayer_GetLayoutSize() {
    const CRoom* room = g_CurrentRoom;
    if (!room) return UIRect{0, 0, 0, 0};
    // Each later source replaces the earlier one: room, view port, view surface, camera. A 1366 x
    // 768 room with a 1280 x 720 port and a 640 x 360 camera gives 640 x 360.
    float w = float(room->width), h = float(room->height);
    if (room->viewsEnabled) {
        for (const RoomView& v : room->views) {
            if (!v.visible) continue;
            w = float(v.portWidth), h = float(v.portHeight);
            float sw = 0, sh = 0;
            if (v.surfaceId != -1 && g_GraphicsHooks.surfaceSize(v.surfaceId, &sw, &sh)) w = sw, h = sh;
            float cw = 0, ch = 0;
            if (g_CameraHooks.viewSize(v.cameraId, &cw, &ch)) w = cw, h = ch;
            // The first visible view decides; later ones are not looked at.
            break;
        }
    }
    return UIRect{0, 0, w, h};
}

// Finds the rectangle that fits the layer's display space. Layers in other spaces are not laid out
// here.
void UILayer_Relayout(UILayer* layer) {
    if (!layer) return;
    if (layer->displaySpace == 1) {
        float r[4];
        g_GraphicsHooks.guiRect(r);
        layer->Layout(UIRect{r[0], r[1], r[2], r[3]}, LAYER_KIND_UI_GUI);
    } else if (layer->displaySpace == 2) {
        layer->Layout(UILayer_GetLayoutSize(), LAYER_KIND_UI_VIEW);
    }
}

void UILayers_AttachAll() {
    // The trees are built once and reused for later rooms, so changes a script made to them carry
    // over. They are built even when there is no current room.
    if (g_layers.empty()) {
        for (const UILayerRecord& r : UILayerChunk_Layers()) g_layers.push_back(std::make_unique<UILayer>(r));
    }
    if (!g_CurrentRoom) return;
    for (size_t i = 0; i < g_layers.size(); ++i) {
        UILayer& l = *g_layers[i];
        // Attached before the layout, because measuring needs the room elements. The first layer
        // gets depth 1.
        l.Attach(static_cast<int32_t>(i + 1));
        UILayer_Relayout(&l);
    }
}

void UILayers_LayoutPass(float left, float top, float right, float bottom, int32_t mode) {
    // Offered to each layer; Layout turns away those whose kind does not match the mode.
    for (auto& l : g_layers) l->Layout(UIRect{left, top, right, bottom}, mode);
}

// Each layer's destructor detaches it from the room and deletes its nodes.
void UILayers_DestroyAll() { g_layers.clear(); }

UILayer* UILayer_FindByName(const char* name) {
    if (!name) return nullptr;
    // With duplicate names the first layer in the list is found.
    for (auto& l : g_layers)
        if (l->name == name) return l.get();
    return nullptr;
}

UILayer* UILayer_FindByLayer(const CLayer* layer) {
    if (!layer) return nullptr;
    for (auto& l : g_layers)
        if (l->roomLayerId == layer->id) return l.get();
    return nullptr;
}

namespace {

// A script moves (axis 0 x, 1 y) a text or sprite element of a UI layer, or
// scales a text element: the element's offset or scale in its record changes
// so that the next passes keep what the script asked for. The layer is laid
// out again at once with its last rectangle and mode.
UIElement* OwnerOf(CLayerElement* e, UILayer** layer) {
    *layer = UILayer_FindByLayer(e->layer);
    // Null when the element's layer is not a UI layer, or when no UI element owns it; the hooks
    // then return false and change nothing.
    return *layer ? static_cast<UIElement*>(e->uiElement) : nullptr;
}

bool ElementMove(CLayerElement* e, int axis, float value) {
    UILayer* layer = nullptr;
    UIElement* u = OwnerOf(e, &layer);
    if (!u) return false;
    // Laid out first, so that the position read below matches the current record and node.
    layer->Layout(layer->lastRect, layer->lastMode);
    // Any other kind is read as text, so this hook must be given only sprites and texts.
    const bool sprite = e->Kind() == LAYER_ELEMENT_SPRITE;
    // The script gives a final position while the record holds an offset, so only the difference
    // is added. An offset of 10 laid out at 110 and asked to be at 150 becomes 50, and the next
    // layout gives 150.
    const float laid = sprite ? (axis == 0 ? e->sprite.x : e->sprite.y) : axis == 0 ? e->text.x : e->text.y;
    (axis == 0 ? u->data.x : u->data.y) += value - laid;
    layer->Layout(layer->lastRect, layer->lastMode);
    return true;
}

// Set on the room element as well as the record, because Place leaves the scale alone for a
// stretched text that measures as empty.
bool TextScale(CLayerElement* e, int axis, float value) {
    UILayer* layer = nullptr;
    UIElement* u = OwnerOf(e, &layer);
    if (!u) return false;
    (axis == 0 ? u->data.xScale : u->data.yScale) = value;
    (axis == 0 ? e->text.xscale : e->text.yscale) = value;
    layer->Layout(layer->lastRect, layer->lastMode);
    return true;
}

}  // namespace

// Connects the UI layers to the runtime's hooks; until it has run, the runtime cannot reach them
// through these.
void UILayers_Install() {
    g_LayerTextHooks.uiMove = ElementMove;
    g_LayerTextHooks.uiScale = TextScale;
    g_UIHooks.layoutLayers = UILayers_AttachAll;
    g_UIHooks.destroyLayers = UILayers_DestroyAll;
    // Does nothing: the layers already built are kept.
    g_UIHooks.reloadLayers = [] {};
    g_UIHooks.layoutPass = UILayers_LayoutPass;
    g_UIHooks.layerHasRecord = [](const CLayer* layer) { return UILayer_FindByLayer(layer) != nullptr; };
    g_UIHooks.layerFlexpanelNode = [](const char* name) {
        const UILayer* l = UILayer_FindByName(name);
        // A name that matches no layer gives undefined and raises no error.
        return l && l->node ? Flexpanel_Handle(l->node) : RValue_MakeUndefined();
    };
}
