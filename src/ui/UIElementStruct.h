// The struct form of the elements of UI-layer nodes: one plain script struct
// per element, keyed by "type" and the keys of its kind. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/RValue.h"
#include "ui/UILayerChunk.h"

class CScriptObject;

// Reads one element struct into *out (order, kind and the kind's fields; an
// instance's variables into *variables: a new plain struct, rooted, or null).
// False when no element can be built (a required key missing, an unknown
// kind, a reference to nothing); the error has been raised. *unknownKey is
// the first member no reader used ("" for none): the caller raises it once
// the element is in its list.
bool UIElementStruct_Read(const RValue* element, UIElementRecord* out, CScriptObject** variables,
                          std::string* unknownKey);

// What one element writes besides its record.
struct UIElementState {
    int32_t roomElementId = -1;
    int32_t instanceId = -1;             // instances: the runtime instance, -1 before attaching
    CScriptObject* variables = nullptr;  // instances: the variables struct, or null
    // Instances: the code-table entry of the pre-creation code (-1: none).
    // Without a variables struct it runs on the written "instanceVariables",
    // so that the struct holds what it assigns.
    int32_t preCreationCode = -1;
};
// *out (taken as holding nothing) becomes the element's struct. False after
// raising "Unrecognised constant value" for an anchor outside the table (*out
// is then undefined).
bool UIElementStruct_Write(const UIElementRecord& data, const UIElementState& state, RValue* out);
