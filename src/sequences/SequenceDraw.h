// Drawing of sequence elements: the node tree of an element's instance,
// refreshed right before it is drawn, walked track by track.
#pragma once

struct CLayerElement;

void SequenceElement_Draw(CLayerElement* element);
// The renderer's place for sequence elements.
void SequenceDraw_InstallHooks();
