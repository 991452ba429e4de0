// The layers' script value slots and the collector proxy that keeps what
// they hold alive (see Layers.h for the slot setters).
#pragma once

struct CLayer;

// Releases the slots' values and detaches the layer's proxy (layer release).
void LayerSlots_Release(CLayer* layer);
// Hands every object held in a layer slot to the collector as a root.
void LayerSlots_MarkHeld();
