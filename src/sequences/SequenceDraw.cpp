#include "sequences/SequenceDraw.h"

#include "graphics/RoomRender.h"
#include "layers/Layers.h"
#include "sequences/SequenceEvaluate.h"

void SequenceElement_Draw(CLayerElement* element) {
    if (!element) return;
    Sequence_UpdateElement(element->id, element, true);
}

void SequenceDraw_InstallHooks() { g_RoomElementHooks.sequence = SequenceElement_Draw; }
