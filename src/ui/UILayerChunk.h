// The UI layers of a game file (chunk "UILR"): trees of layout nodes whose
// elements (instances, sequences, sprites, texts) are placed inside the
// rectangles the layout gives them. The reader checks every record against
// the chunk and keeps the layers as records of their own, so that nothing
// points into the game image once it is read (a game restart builds the
// layers again from these records).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A style length: value and unit (0 undefined, 1 point, 2 percent, 3 auto;
// any other unit sets nothing).
struct UILength {
    float value = 0.0f;
    uint32_t unit = 0;
};

// The flexbox style of a layer root or a panel (the kit's enumeration values).
struct UIStyleBlock {
    uint32_t alignItems = 0;
    uint32_t flexDirection = 0;
    uint32_t flexWrap = 0;
    uint32_t alignContent = 0;
    float rowGap = 0.0f;
    float columnGap = 0.0f;
    UILength padding[4];  // left, right, top, bottom
    uint32_t justifyContent = 0;
    uint32_t direction = 0;
};

// The placing flags of an element inside its node.
struct UIFlexProps {
    bool visible = true;
    int32_t anchor = 0;
    bool stretchWidth = false;
    bool stretchHeight = false;
    bool tileHorizontally = false;
    bool tileVertically = false;
    bool keepAspect = false;
};

enum class UIElementKind : uint32_t { Instance = 3, Sequence = 4, Sprite = 5, Text = 6 };

// One element as the file gives it. `asset` is the object, sequence, sprite
// or font index of its kind; the other fields are those of its kind.
struct UIElementRecord {
    UIElementKind kind = UIElementKind::Sprite;
    int32_t order = 0;
    bool hasName = false;
    std::string name;
    int32_t asset = -1;
    float x = 0.0f, y = 0.0f;
    float xScale = 1.0f, yScale = 1.0f;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0.0f;
    float imageSpeed = 1.0f;
    UIFlexProps flex;
    // Instances. The code ids of the file become entries of the code table
    // as the layers are read, as the rooms' instances' do (-1: none).
    int32_t instanceId = -1;
    int32_t creationCode = -1;
    int32_t preCreationCode = -1;
    // Instances and sprites: the image index; sequences: the head position.
    float imageIndex = 0.0f;
    // Sequences and sprites.
    int32_t speedType = 0;
    // Texts.
    std::string text;
    float originX = 0.0f, originY = 0.0f;
    int32_t alignment = 0;
    float charSpacing = 0.0f, lineSpacing = 0.0f, paragraphSpacing = 0.0f;
    float frameWidth = 0.0f, frameHeight = 0.0f;
    bool wrap = false;
    bool wrapMode = false;
    int32_t textOrigin = 0;
};

// The panel properties beyond the style block.
struct UIPanelProps {
    // width, height, min width, min height, max width, max height,
    // position left, right, top, bottom, margin left, right, top, bottom
    UILength lengths[14];
    bool clip = false;
    uint32_t positionType = 0;
    uint32_t alignSelf = 0;
    float flexGrow = 0.0f;
    float flexShrink = 0.0f;
};

struct UINodeRecord;

// A child of a node: a panel or an element, in file order.
struct UIChildRecord {
    std::unique_ptr<UINodeRecord> panel;  // null for an element
    UIElementRecord element;
};

// A layer root or a panel.
struct UINodeRecord {
    bool hasName = false;
    std::string name;
    UIStyleBlock style;
    UIPanelProps panel;  // panels only
    std::vector<UIChildRecord> children;
};

// One UI layer.
struct UILayerRecord {
    std::string name;
    uint32_t displaySpace = 0;  // 1 GUI, 2 view, other: an ordinary room layer
    bool visible = true;
    UINodeRecord root;
};

// The chunk reader (registered for "UILR" by the module record): reads the
// layers into the loaded set, or refuses the file naming the chunk. The
// instances' code ids become code-table entries.
bool UILayerChunk_Load(uint8_t* body, uint32_t length, uint8_t* imageStart);
// The layers of the loaded game, in the order of the chunk's entries.
const std::vector<UILayerRecord>& UILayerChunk_Layers();
// Forgets the loaded layers (a new load, the game's unload).
void UILayerChunk_Clear();
