// UI layers built from the game file's records: one room layer each, a tree
// of flexpanel nodes whose holders (PanelNode) keep the layer elements drawn
// inside their nodes, and the layout pass that places those elements in the
// rectangles the layout gives. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/RValue.h"
#include "kits/flexlayout/FlexLayout.h"
#include "ui/UILayerChunk.h"

class CScriptObject;
struct CLayer;
struct CLayerElement;

// Right and bottom are inclusive: a node at left l with width w ends at l + w - 1.
struct UIRect {
    float left = 0, top = 0, right = 0, bottom = 0;
};

// One element of a UI node: it owns one room element on its layer's room
// layer, measures for the layout and is placed after every pass.
class UIElement {
public:
    explicit UIElement(const UIElementRecord& record) : data(record) {}
    virtual ~UIElement();
    UIElement(const UIElement&) = delete;
    UIElement& operator=(const UIElement&) = delete;

    virtual void Attach(CLayer* layer, bool createEvents) = 0;
    virtual flex::Size Measure(float availableWidth, float availableHeight) = 0;
    virtual void Place(const UIRect& node, const UIRect& clip, bool clipped) = 0;
    // The instance an instance element made, -1 before (and for other kinds).
    virtual int32_t RuntimeInstanceId() const { return -1; }
    // *out (taken as holding nothing) becomes the element's struct form;
    // false after the error (an anchor the table does not hold).
    bool ToStruct(RValue* out) const;

    UIElementRecord data;
    int32_t roomElementId = -1;
    // Instances: the variables copied into the instance when it is made (a
    // plain struct, rooted while the element holds it), or null.
    CScriptObject* variables = nullptr;

protected:
    // The room element in the current room, or null.
    CLayerElement* Find() const;
    // An attached element only moves to `layer` (true); false when not attached.
    bool Reattach(CLayer* layer);
    // Links the room element made for this element into `layer`.
    void Link(CLayer* layer, CLayerElement* e);
};

// The holder of one layout node: its elements and its clip flag.
class PanelNode {
public:
    virtual ~PanelNode();
    virtual bool IsLayerRoot() const = 0;
    // The layout node is being freed (by a script): the holder lets go.
    virtual void NodeDeleted() = 0;

    std::vector<std::unique_ptr<UIElement>> elements;
    flex::Node* node = nullptr;
    bool clip = false;

    template <typename Fn>
    void ForEachChildPanel(Fn fn) const;
    void AttachElements(CLayer* layer, bool createEvents);
    void SetElementsVisible(bool visible);
    void Place(const UIRect& origin, const UIRect& clipRect, bool clipped);
    void InstallMeasure();
    // Appends the elements an array of element structs describes (nothing
    // for null or a value that is no array). An element whose struct raised
    // an error about a key it needs is not built; the others are.
    void BuildFromElementArray(const RValue* array);

protected:
    // Builds the node under the parent's node and the whole subtree.
    void Build(PanelNode* parent, const UINodeRecord& record);
};

class UIPanel : public PanelNode {
public:
    UIPanel(PanelNode* parent, const UINodeRecord& record);
    // The holder of an existing node (its style is the node's own).
    UIPanel(flex::Node* node, bool clip);
    bool IsLayerRoot() const override { return false; }
    void NodeDeleted() override;
};

class UILayer : public PanelNode {
public:
    explicit UILayer(const UILayerRecord& record);
    ~UILayer() override;
    bool IsLayerRoot() const override { return true; }
    void NodeDeleted() override { node = nullptr; }

    void Attach(int32_t depth);
    void Detach();
    void Layout(const UIRect& r, int32_t mode);
    CLayer* RoomLayer() const;

    std::string name;
    UIStyleBlock style;
    uint32_t displaySpace = 0;
    bool visible = true;
    bool laidOutOnce = false;
    int32_t roomLayerId = -1;
    UIRect lastRect;
    int32_t lastMode = 0;
    float xOffset = 0, yOffset = 0;
};

// The layers of the running game, in the order of the file's entries.
const std::vector<std::unique_ptr<UILayer>>& UILayers();
// Builds the layers from the loaded records (when not built), attaches them
// to the current room and lays them out once: the first room start of a run.
void UILayers_AttachAll();
// The layout rectangle of view-space layers: the first visible view of the
// current room (its port size, or its target surface's size, or its
// camera's view size, the last one found winning); the room's size without
// views or without a visible view.
UIRect UILayer_GetLayoutSize();
// Lays a layer out in its own space: a GUI layer over the GUI rectangle, a
// view layer over UILayer_GetLayoutSize; layers of other spaces are not.
void UILayer_Relayout(UILayer* layer);
// One layout pass of every layer (mode 4: the GUI pass; 2: a view).
void UILayers_LayoutPass(float left, float top, float right, float bottom, int32_t mode);
// Detaches and destroys every layer (game end, unload).
void UILayers_DestroyAll();
// A new holder for node, recorded in its record, with the elements of an
// array of element structs (or none) and the clip flag; the node's previous
// holder, if any, is the caller's.
UIPanel* UIPanel_CreateFromStruct(flex::Node* node, const RValue* elements, bool clip);
UILayer* UILayer_FindByName(const char* name);
UILayer* UILayer_FindByLayer(const CLayer* layer);
// The measure callback of UI-layer leaves.
flex::Size PanelNode_MeasureCallback(flex::Node* node, float width, flex::MeasureMode widthMode, float height,
                                     flex::MeasureMode heightMode);
// Places (x, y) by an anchor inside a node rectangle.
void UI_AnchorPosition(const UIRect& n, float dx, float dy, int32_t anchor, float* x, float* y);
// The hooks the runtime and the layer builtins call.
void UILayers_Install();
