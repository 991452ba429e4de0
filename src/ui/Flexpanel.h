// Flex panel nodes: the engine's record beside each layout node, the table
// through which scripts reach nodes by handle, and the measure bridge that
// calls a script method. Main thread only.
//
// The node table is also the query interface of the tools that show node
// trees (the debug overlay): Flexpanel_NodeCount and Flexpanel_NodeAt walk
// every live node, FlexpanelNode_Of gives a node's record.
#pragma once

#include <cstdint>

#include "core/RValue.h"
#include "kits/flexlayout/FlexLayout.h"

class CScriptObject;
class CInstance;
class PanelNode;

// What the engine keeps beside one layout node (its context pointer).
struct FlexpanelNode {
    char* name = nullptr;
    CScriptObject* data = nullptr;  // rooted while set
    int32_t nameId = 0;             // variable id of name, 0 without one
    int32_t index = -1;             // handle index
    PanelNode* holder = nullptr;    // the UI-layer holder of the node, or null

    void SetName(const char* text);
    void SetData(CScriptObject* obj);
};

// The shared configuration every node is made with (point scale 1.0).
flex::Config* Flexpanel_Config();

// A new node with its record and handle; null when the kit gives none.
flex::Node* Flexpanel_CreateNode();
// Frees a node (and first its whole subtree when recursive).
void Flexpanel_DeleteNode(flex::Node* node, bool recursive);

FlexpanelNode* FlexpanelNode_Of(const flex::Node* node);
// The handle value of a node (reference of the "flexpanel" kind).
RValue Flexpanel_Handle(const flex::Node* node);

// Every handle index given out so far (deleted slots hold null).
int32_t Flexpanel_NodeCount();
flex::Node* Flexpanel_NodeAt(int32_t index);

// Argument i of the running builtin as a node, or null after the error.
flex::Node* Flexpanel_GetNodeArg(const RValue* args, int i);

// Measure methods by handle index (undefined: none).
const RValue* Flexpanel_MeasureMethod(int32_t index);
void Flexpanel_SetMeasureMethod(int32_t index, const RValue* method);
// The kit's callback for nodes with a measure method.
flex::Size Flexpanel_Measure(flex::Node* node, float width, flex::MeasureMode widthMode, float height,
                             flex::MeasureMode heightMode);
// Marks the measured leaves below node dirty, so their methods run again.
void Flexpanel_DirtyMeasuredLeaves(flex::Node* node);
// The instance measure methods run with while a builtin lays nodes out
// (methods bound to a struct run with that struct).
void Flexpanel_SetMeasureSelf(CInstance* self);

// Depth first, pre-order, node first: the first node named `name` /
// with name id `id`.
flex::Node* Flexpanel_FindNode(flex::Node* node, const char* name);
flex::Node* Flexpanel_FindNodeById(flex::Node* node, int32_t id);

// Collector roots: data structs and measure methods.
void Flexpanel_MarkRoots();
// The game's end: every node and record goes.
void Flexpanel_Reset();
// How many times Flexpanel_Reset ran: a node kept across it is gone even when
// a new one took its handle.
uint32_t Flexpanel_ResetCount();
