#pragma once
// The flexbox layout kit: a tree of nodes with flexbox styles, laid out to
// rectangles. It knows nothing of the engine: callers keep their own record
// in a node's context pointer and measure leaves through a callback.
//
// The enumerations keep the numbers scripts and game files use.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flex {

enum class Direction : uint8_t { Inherit = 0, LTR = 1, RTL = 2 };
enum class FlexDirection : uint8_t { Column = 0, ColumnReverse = 1, Row = 2, RowReverse = 3 };
enum class Justify : uint8_t {
    FlexStart = 0,
    Center = 1,
    FlexEnd = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    SpaceEvenly = 5
};
enum class Align : uint8_t {
    Auto = 0,
    FlexStart = 1,
    Center = 2,
    FlexEnd = 3,
    Stretch = 4,
    Baseline = 5,
    SpaceBetween = 6,
    SpaceAround = 7,
    SpaceEvenly = 8
};
enum class PositionType : uint8_t { Static = 0, Relative = 1, Absolute = 2 };
enum class Wrap : uint8_t { NoWrap = 0, Wrap = 1, WrapReverse = 2 };
enum class Display : uint8_t { Flex = 0, None = 1 };
enum class Unit : uint8_t { Undefined = 0, Point = 1, Percent = 2, Auto = 3 };
enum class Edge : uint8_t {
    Left = 0,
    Top = 1,
    Right = 2,
    Bottom = 3,
    Start = 4,
    End = 5,
    Horizontal = 6,
    Vertical = 7,
    All = 8
};
enum class Gutter : uint8_t { Column = 0, Row = 1, All = 2 };
enum class MeasureMode : uint8_t { Undefined = 0, Exactly = 1, AtMost = 2 };

constexpr int kEdgeCount = 9;
constexpr int kGutterCount = 3;

// A style length. Points and percentages that are NaN or infinite are
// stored as undefined.
struct Length {
    float value;
    Unit unit;
    static Length Undefined();
    static Length Auto();
    static Length Points(float v);
    static Length Percent(float v);
    bool operator==(const Length& o) const;
};

struct Size {
    float width;
    float height;
};

class Node;
using MeasureFunc = Size (*)(Node* node, float width, MeasureMode widthMode, float height, MeasureMode heightMode);

// Shared settings of a tree: the point scale the results are rounded to
// (0 turns rounding off). Changing it lays out every node again.
class Config {
public:
    void SetPointScaleFactor(float scale);
    float PointScaleFactor() const { return m_scale; }
    uint32_t Version() const { return m_version; }

private:
    float m_scale = 1.0f;
    uint32_t m_version = 1;
};

struct Style {
    Direction direction = Direction::Inherit;
    FlexDirection flexDirection = FlexDirection::Column;
    Justify justifyContent = Justify::FlexStart;
    Align alignContent = Align::FlexStart;
    Align alignItems = Align::Stretch;
    Align alignSelf = Align::Auto;
    PositionType positionType = PositionType::Relative;
    Wrap flexWrap = Wrap::NoWrap;
    Display display = Display::Flex;
    float flex = __builtin_nanf("");        // NaN: unset
    float flexGrow = __builtin_nanf("");    // NaN: unset
    float flexShrink = __builtin_nanf("");  // NaN: unset
    float aspectRatio = __builtin_nanf("");
    Length flexBasis = Length::Auto();
    Length margin[kEdgeCount] = {};
    Length position[kEdgeCount] = {};
    Length padding[kEdgeCount] = {};
    Length border[kEdgeCount] = {};
    float gap[kGutterCount] = {__builtin_nanf(""), __builtin_nanf(""), __builtin_nanf("")};
    Length dimensions[2] = {Length::Auto(), Length::Auto()};  // width, height
    Length minDimensions[2] = {};
    Length maxDimensions[2] = {};
};

struct CachedMeasurement {
    float availableWidth = -1;
    float availableHeight = -1;
    MeasureMode widthMode = MeasureMode::Undefined;
    MeasureMode heightMode = MeasureMode::Undefined;
    float computedWidth = -1;
    float computedHeight = -1;
};

// The results of a layout pass. position and the per-edge arrays are
// indexed by the physical edges left, top, right, bottom.
struct LayoutResults {
    float position[4] = {};
    float dimensions[2] = {__builtin_nanf(""), __builtin_nanf("")};
    float measuredDimensions[2] = {__builtin_nanf(""), __builtin_nanf("")};
    float margin[4] = {};
    float border[4] = {};
    float padding[4] = {};
    Direction direction = Direction::Inherit;
    bool hadOverflow = false;
    float computedFlexBasis = __builtin_nanf("");
    uint32_t computedFlexBasisGeneration = 0;
    uint32_t generationCount = 0;
    uint32_t configVersion = 0;
    Direction lastOwnerDirection = Direction::Inherit;
    uint32_t lineIndex = 0;
    uint32_t nextCachedMeasurementsIndex = 0;
    CachedMeasurement cachedMeasurements[8];
    CachedMeasurement cachedLayout;
};

class Node {
public:
    explicit Node(Config* config);
    // Takes the node out of its owner's children and leaves its own
    // children without an owner.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    void* context = nullptr;

    // Tree. InsertChild refuses a child that has an owner, the node itself
    // or one of its ancestors, and any child of a node with a measure
    // callback; an index past the end appends.
    bool InsertChild(Node* child, size_t index);
    bool RemoveChild(Node* child);
    void RemoveAllChildren();
    size_t ChildCount() const { return m_children.size(); }
    Node* Child(size_t i) const { return i < m_children.size() ? m_children[i] : nullptr; }
    Node* Owner() const { return m_owner; }
    Config* GetConfig() const { return m_config; }

    // Measuring: only a node without children may have a callback.
    bool SetMeasureFunc(MeasureFunc fn);
    bool HasMeasureFunc() const { return m_measure != nullptr; }

    void MarkDirty();
    bool IsDirty() const { return m_dirty; }

    // Style. Every setter marks the node dirty when the value changes.
    const Style& GetStyle() const { return m_style; }
    void SetDirection(Direction v);
    void SetFlexDirection(FlexDirection v);
    void SetJustifyContent(Justify v);
    void SetAlignContent(Align v);
    void SetAlignItems(Align v);
    void SetAlignSelf(Align v);
    void SetPositionType(PositionType v);
    void SetFlexWrap(Wrap v);
    void SetDisplay(Display v);
    void SetFlex(float v);
    void SetFlexGrow(float v);
    void SetFlexShrink(float v);
    void SetFlexBasis(Length v);
    void SetAspectRatio(float v);  // 0, NaN and infinities unset it
    void SetWidth(Length v);
    void SetHeight(Length v);
    void SetMinWidth(Length v);
    void SetMinHeight(Length v);
    void SetMaxWidth(Length v);
    void SetMaxHeight(Length v);
    void SetMargin(Edge edge, Length v);
    void SetPadding(Edge edge, Length v);
    void SetPosition(Edge edge, Length v);
    void SetBorder(Edge edge, float v);   // points; NaN unsets
    void SetGap(Gutter gutter, float v);  // points; NaN unsets

    // Lays the tree out from this node in the given space (NaN: sized by
    // its content).
    void CalculateLayout(float ownerWidth, float ownerHeight, Direction ownerDirection);

    // Results (rounded to the configuration's point scale).
    float Left() const { return m_layout.position[0]; }
    float Top() const { return m_layout.position[1]; }
    float Right() const { return m_layout.position[2]; }
    float Bottom() const { return m_layout.position[3]; }
    float Width() const { return m_layout.dimensions[0]; }
    float Height() const { return m_layout.dimensions[1]; }
    const LayoutResults& Layout() const { return m_layout; }
    bool HasNewLayout() const { return m_hasNewLayout; }
    void SetHasNewLayout(bool v) { m_hasNewLayout = v; }

    // Used by the layout pass.
    LayoutResults& MutableLayout() { return m_layout; }
    Size Measure(float width, MeasureMode widthMode, float height, MeasureMode heightMode);
    void SetDirtyFlag(bool v) { m_dirty = v; }
    const std::vector<Node*>& Children() const { return m_children; }

private:
    void MarkDirtyAndPropagate();
    template <typename T>
    void SetField(T& field, T value);

    Config* m_config;
    Node* m_owner = nullptr;
    std::vector<Node*> m_children;
    MeasureFunc m_measure = nullptr;
    Style m_style;
    LayoutResults m_layout;
    bool m_dirty = true;
    bool m_hasNewLayout = true;
};

}  // namespace flex
