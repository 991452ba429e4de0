// The overlay's windows: each is listed in the "Debug" menu and tied to one
// bit of the overlay's flags words, which builtins and the command line also
// write. The overlay drives them in this order within a drawn frame:
// SyncOpen on all, the menu, then PreBegin, Draw and AfterDraw on each open
// window, and StoreOpen on all once the kit has rendered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flex {
class Node;
}

class DbgWindow {
public:
    DbgWindow(const char* name, uint32_t bit) : name(name), bit(bit) {}
    virtual ~DbgWindow() = default;
    virtual void SyncOpen();
    virtual void PreBegin();
    virtual void Draw() = 0;
    virtual void AfterDraw() {}
    // Writes the kit's collapsed state of the current window into the
    // overlay's collapsed word; each Draw calls it between Begin and End.
    virtual void RecordCollapsed();
    virtual void StoreOpen();

    DbgWindow* next = nullptr;
    std::string name;
    bool open = false;
    uint32_t bit = 0;
};

// Makes the built-in windows in list order (FPS, Log, Audio, Memory,
// Texture Groups, Texture, FlexPanel, DebugView) and returns the first.
DbgWindow* OverlayWindows_Create();

// One layout node as the FlexPanel window lists it: the game's trees, each
// root (a node without a parent) followed by its subtree in pre-order.
// left, top, width and height are the node's last layout (0 where it was
// never laid out), left and top relative to its parent. On a root, extentX
// and extentY are the largest right and bottom edges of the nodes below it
// (-1 without children), in the root's parent space.
struct OverlayFlexPanelRow {
    int32_t handle = -1;
    int32_t depth = 0;
    std::string name;
    float left = 0, top = 0, width = 0, height = 0;
    int32_t extentX = -1, extentY = -1;
};
void OverlayFlexPanel_Collect(std::vector<OverlayFlexPanelRow>& rows);

// The FlexPanel window's playground: the description it starts with (JSON,
// two-space indents, CR LF line ends), and the application of an edited
// text to the window's node. *message becomes empty when the description
// applied, the flexpanel message of an unknown key, the JSON library's
// description of a syntax error (the node keeps its last good tree then) or
// the message of the error the description raised.
const char* OverlayFlexPanel_DefaultSource();
void OverlayFlexPanel_Apply(flex::Node* node, const char* text, std::string* message);
