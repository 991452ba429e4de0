// The description form of flex panel nodes: a script struct (or JSON text
// that parses to one) of CSS-like style keys, the node's name and data and
// its children under "nodes". Main thread only.
#pragma once

#include "core/RValue.h"
#include "kits/flexlayout/FlexLayout.h"

// Applies a description to node and builds the children it lists. True when
// every key of every struct of the tree was known; a value that is not a
// struct is ignored and gives true. An unknown key is printed and kept as
// Flexpanel_LastError.
bool Flexpanel_ApplyStruct(flex::Node* node, const RValue* value);
// *out (taken as holding nothing) becomes a new plain struct describing
// node and its subtree.
void Flexpanel_NodeToStruct(const flex::Node* node, RValue* out);
// JSON text -> description applied to node. False after raising the parse
// error; *known says whether every key was known.
bool Flexpanel_ApplyJson(flex::Node* node, const char* text, bool* known);
// The message of the most recent unknown style key ("" before any).
const char* Flexpanel_LastError();
