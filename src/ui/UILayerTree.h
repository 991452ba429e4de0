// Script changes to the trees of UI layers: the holders, element orders,
// room elements and layout that follow a node inserted into a UI layer's
// tree. Main thread only.
#pragma once

#include "kits/flexlayout/FlexLayout.h"

class UILayer;

// The UI layer whose tree node belongs to (the topmost node above it whose
// holder is a layer root), or null.
UILayer* UILayer_OfNode(const flex::Node* node);
// True when node is the root node of a UI layer.
bool UILayer_IsRootNode(const flex::Node* node);
// After child was inserted into parent: the subtree's element orders go
// below the nearest ordered holder above it; inside a UI layer every node of
// the subtree gets a holder, the parent loses its measure callback, the
// subtree's elements join the layer's room layer (with their creation
// events) and the layer is laid out again.
void UILayer_ChildInserted(flex::Node* parent, flex::Node* child);
