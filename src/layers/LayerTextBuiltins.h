// The builtins of text layer elements (layer_text_*).
#pragma once

#include <cstdint>

struct CLayerElement;

// Services of the subsystems above the layers that the text element builtins
// use. Installed by the fonts' module record.
struct LayerTextHooks {
    // Number of font slots (font arguments are checked against it). Default: 0.
    int32_t (*fontCount)();
    // A UI-layer element made from UI data (a text, or a sprite for uiMove):
    // moves (axis 0 x, 1 y) or scales its UI record by the new value and
    // answers true; false stores the value in the element itself. Default:
    // false (no UI layer records yet).
    bool (*uiMove)(CLayerElement* element, int axis, float value);
    bool (*uiScale)(CLayerElement* element, int axis, float value);
    // The laid-out size of a text element's text with its font and spacings,
    // wrapped at `boxWidth` when `wrap`. Default: 0 x 0 (no fonts).
    void (*measure)(const CLayerElement* element, int32_t boxWidth, bool wrap, float* width, float* height);
};
extern LayerTextHooks g_LayerTextHooks;
void LayerTextHooks_Reset();

// The 46 text element rows, in their registration order.
void Layer_RegisterTextBuiltins();
