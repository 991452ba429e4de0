// The layout pass: flex basis, lines, flexible lengths, justification,
// alignment, absolute children and rounding to the point scale.

#include <cfloat>
#include <cmath>

#include "kits/flexlayout/FlexLayout.h"

namespace flex {
namespace {

// The values double as indices into the four-element position, margin, border and padding arrays
// of LayoutResults, so the numbering must match their layout. The same holds for Dimension and the
// two-element size arrays.
enum PhysicalEdge { kLeft = 0, kTop = 1, kRight = 2, kBottom = 3 };
enum Dimension { kWidth = 0, kHeight = 1 };

// The sizing modes of the pass: an exact size, at most a size, or none.
using Mode = MeasureMode;

// Raised once per Node::CalculateLayout call and handed down the whole pass.
// CalculateLayoutInternal compares it with a node's generationCount to tell the first visit of a
// dirty node in this pass from later ones, so that results measured earlier in the same pass stay
// usable.
uint32_t g_generation = 0;

// NaN is the undefined value throughout the pass. Arithmetic carries it along by itself and
// ordered comparisons with it are false, which many conditions below rely on instead of testing
// for it.
bool IsUndefined(float v) { return std::isnan(v); }
bool IsDefined(float v) { return !std::isnan(v); }
// An undefined operand gives way to the other one, and the result is undefined only when both are.
// MaxOrDefined(NaN, 5) is 5, which is how unset lengths turn into a default of 0 elsewhere.
float MaxOrDefined(float a, float b) {
    if (IsDefined(a) && IsDefined(b)) return a > b ? a : b;
    return IsUndefined(a) ? b : a;
}
float MinOrDefined(float a, float b) {
    if (IsDefined(a) && IsDefined(b)) return a < b ? a : b;
    return IsUndefined(a) ? b : a;
}
// Two undefined values count as equal, unlike with ==. The cache lookups need this, because an
// unconstrained size is stored as NaN and has to match itself on the next request.
bool InexactEquals(float a, float b) {
    if (IsDefined(a) && IsDefined(b)) return std::fabs(a - b) < 0.0001f;
    return IsUndefined(a) && IsUndefined(b);
}
bool InexactEquals(double a, double b) {
    if (!std::isnan(a) && !std::isnan(b)) return std::fabs(a - b) < 0.0001;
    return std::isnan(a) && std::isnan(b);
}
// The units must agree before the numbers are compared: 50 points never equals 50 percent, even if
// both would resolve to the same size. Undefined and Auto carry no number, so there the unit alone
// decides.
bool InexactEquals(const Length& a, const Length& b) {
    if (a.unit != b.unit) return false;
    if (a.unit == Unit::Undefined || a.unit == Unit::Auto) return true;
    return InexactEquals(a.value, b.value);
}

// Auto and Undefined both resolve to NaN, and so does a percentage of an undefined owner size. 50
// percent of 200 gives 50 * 200 * 0.01 = 100. Callers that must tell Auto from Undefined look at
// the unit before resolving.
float Resolve(const Length& l, float ownerSize) {
    switch (l.unit) {
    case Unit::Point: return l.value;
    case Unit::Percent: return l.value * ownerSize * 0.01f;
    default: return NAN;
    }
}

bool IsRow(FlexDirection d) { return d == FlexDirection::Row || d == FlexDirection::RowReverse; }
bool IsColumn(FlexDirection d) { return !IsRow(d); }
Dimension DimensionOf(FlexDirection d) { return IsRow(d) ? kWidth : kHeight; }

// In RTL the two row directions trade places, while columns stay as they are. Apply it just once
// to a style direction: a second call with RTL would swap the row back.
FlexDirection ResolveDirection(FlexDirection fd, Direction dir) {
    if (dir == Direction::RTL) {
        if (fd == FlexDirection::Row) return FlexDirection::RowReverse;
        if (fd == FlexDirection::RowReverse) return FlexDirection::Row;
    }
    return fd;
}
// The cross axis of a column is a row that follows the writing direction, and that of a row is
// Column. Wrap::WrapReverse is not expressed here: CalculateLayoutImpl lays the lines out as usual
// and mirrors the finished positions near its end.
FlexDirection ResolveCrossDirection(FlexDirection fd, Direction dir) {
    return IsColumn(fd) ? ResolveDirection(FlexDirection::Row, dir) : FlexDirection::Column;
}

// The edge where the axis itself begins, so a reversed direction begins at the right or at the
// bottom. It expects a direction that ResolveDirection has already treated. The main and cross
// offsets of children are stored on this edge first.
PhysicalEdge FlexStartEdge(FlexDirection fd) {
    switch (fd) {
    case FlexDirection::Column: return kTop;
    case FlexDirection::ColumnReverse: return kBottom;
    case FlexDirection::Row: return kLeft;
    default: return kRight;
    }
}
PhysicalEdge FlexEndEdge(FlexDirection fd) {
    switch (fd) {
    case FlexDirection::Column: return kBottom;
    case FlexDirection::ColumnReverse: return kTop;
    case FlexDirection::Row: return kRight;
    default: return kLeft;
    }
}
// The edge where the writing direction begins, whether or not the axis is reversed. For RowReverse
// in LTR this is the left edge while FlexStartEdge gives the right one; code that mixes the two
// has to convert between them, as PositionAbsoluteChild does.
PhysicalEdge InlineStartEdge(FlexDirection fd, Direction dir) {
    if (IsRow(fd)) return dir == Direction::RTL ? kRight : kLeft;
    return kTop;
}
PhysicalEdge InlineEndEdge(FlexDirection fd, Direction dir) {
    if (IsRow(fd)) return dir == Direction::RTL ? kLeft : kRight;
    return kBottom;
}

// Auto counts as set here, so an edge with Auto stops the search in EdgeValue instead of falling
// through to a broader edge.
bool IsDefinedOrAuto(const Length& l) { return l.unit != Unit::Undefined; }

constexpr int E(Edge e) { return static_cast<int>(e); }

// The style length of a physical edge, from the most specific edge set.
const Length& EdgeValue(const Length* edges, PhysicalEdge edge, Direction dir) {
    switch (edge) {
    case kLeft:
        if (dir == Direction::LTR && IsDefinedOrAuto(edges[E(Edge::Start)])) return edges[E(Edge::Start)];
        if (dir == Direction::RTL && IsDefinedOrAuto(edges[E(Edge::End)])) return edges[E(Edge::End)];
        if (IsDefinedOrAuto(edges[E(Edge::Left)])) return edges[E(Edge::Left)];
        if (IsDefinedOrAuto(edges[E(Edge::Horizontal)])) return edges[E(Edge::Horizontal)];
        return edges[E(Edge::All)];
    case kRight:
        if (dir == Direction::LTR && IsDefinedOrAuto(edges[E(Edge::End)])) return edges[E(Edge::End)];
        if (dir == Direction::RTL && IsDefinedOrAuto(edges[E(Edge::Start)])) return edges[E(Edge::Start)];
        if (IsDefinedOrAuto(edges[E(Edge::Right)])) return edges[E(Edge::Right)];
        if (IsDefinedOrAuto(edges[E(Edge::Horizontal)])) return edges[E(Edge::Horizontal)];
        return edges[E(Edge::All)];
    case kTop:
        if (IsDefinedOrAuto(edges[E(Edge::Top)])) return edges[E(Edge::Top)];
        if (IsDefinedOrAuto(edges[E(Edge::Vertical)])) return edges[E(Edge::Vertical)];
        return edges[E(Edge::All)];
    default:
        if (IsDefinedOrAuto(edges[E(Edge::Bottom)])) return edges[E(Edge::Bottom)];
        if (IsDefinedOrAuto(edges[E(Edge::Vertical)])) return edges[E(Edge::Vertical)];
        return edges[E(Edge::All)];
    }
}

// Style computations of one node.
struct S {
    const Style& s;

    const Length& FlexStart(const Length* edges, FlexDirection axis, Direction dir) const {
        return EdgeValue(edges, FlexStartEdge(axis), dir);
    }
    const Length& FlexEnd(const Length* edges, FlexDirection axis, Direction dir) const {
        return EdgeValue(edges, FlexEndEdge(axis), dir);
    }
    const Length& InlineStart(const Length* edges, FlexDirection axis, Direction dir) const {
        return EdgeValue(edges, InlineStartEdge(axis, dir), dir);
    }
    const Length& InlineEnd(const Length* edges, FlexDirection axis, Direction dir) const {
        return EdgeValue(edges, InlineEndEdge(axis, dir), dir);
    }

    // Auto and unset margins count as 0 here. Free space is given to auto margins separately, by
    // code that asks FlexStartMarginIsAuto and FlexEndMarginIsAuto. Negative margins are kept,
    // unlike negative padding and borders.
    static float Margin(const Length& l, float widthSize) {
        float v = Resolve(l, widthSize);
        return IsDefined(v) ? v : 0.0f;
    }
    // Does two jobs with one call: a negative length is raised to 0, and an undefined one becomes
    // 0 because MaxOrDefined drops the NaN.
    static float NonNeg(const Length& l, float widthSize) { return MaxOrDefined(Resolve(l, widthSize), 0.0f); }
    static float Zero(float v) { return IsDefined(v) ? v : 0.0f; }

    float FlexStartMargin(FlexDirection a, Direction d, float w) const { return Margin(FlexStart(s.margin, a, d), w); }
    float FlexEndMargin(FlexDirection a, Direction d, float w) const { return Margin(FlexEnd(s.margin, a, d), w); }
    float InlineStartMargin(FlexDirection a, Direction d, float w) const {
        return Margin(InlineStart(s.margin, a, d), w);
    }
    float InlineEndMargin(FlexDirection a, Direction d, float w) const { return Margin(InlineEnd(s.margin, a, d), w); }
    // The sum of both edges, read as in LTR whatever the node's direction is. With Start 10 and
    // End 5 it is 15 either way. Callers pass the width here for both axes, so vertical percentage
    // margins follow the width as well.
    float MarginForAxis(FlexDirection a, float w) const {
        return InlineStartMargin(a, Direction::LTR, w) + InlineEndMargin(a, Direction::LTR, w);
    }
    bool FlexStartMarginIsAuto(FlexDirection a, Direction d) const {
        return FlexStart(s.margin, a, d).unit == Unit::Auto;
    }
    bool FlexEndMarginIsAuto(FlexDirection a, Direction d) const { return FlexEnd(s.margin, a, d).unit == Unit::Auto; }

    // Percentages are resolved against 0 in the border methods, so a border given in percent has
    // no thickness.
    float FlexStartBorder(FlexDirection a, Direction d) const { return NonNeg(FlexStart(s.border, a, d), 0.0f); }
    float FlexEndBorder(FlexDirection a, Direction d) const { return NonNeg(FlexEnd(s.border, a, d), 0.0f); }
    float InlineStartBorder(FlexDirection a, Direction d) const { return NonNeg(InlineStart(s.border, a, d), 0.0f); }
    float InlineEndBorder(FlexDirection a, Direction d) const { return NonNeg(InlineEnd(s.border, a, d), 0.0f); }
    float FlexStartPadding(FlexDirection a, Direction d, float w) const {
        return NonNeg(FlexStart(s.padding, a, d), w);
    }
    float FlexEndPadding(FlexDirection a, Direction d, float w) const { return NonNeg(FlexEnd(s.padding, a, d), w); }
    float InlineStartPadding(FlexDirection a, Direction d, float w) const {
        return NonNeg(InlineStart(s.padding, a, d), w);
    }
    float InlineEndPadding(FlexDirection a, Direction d, float w) const {
        return NonNeg(InlineEnd(s.padding, a, d), w);
    }
    float FlexStartPaddingAndBorder(FlexDirection a, Direction d, float w) const {
        return FlexStartPadding(a, d, w) + FlexStartBorder(a, d);
    }
    float FlexEndPaddingAndBorder(FlexDirection a, Direction d, float w) const {
        return FlexEndPadding(a, d, w) + FlexEndBorder(a, d);
    }
    float InlineStartPaddingAndBorder(FlexDirection a, Direction d, float w) const {
        return InlineStartPadding(a, d, w) + InlineStartBorder(a, d);
    }
    float InlineEndPaddingAndBorder(FlexDirection a, Direction d, float w) const {
        return InlineEndPadding(a, d, w) + InlineEndBorder(a, d);
    }
    float BorderForAxis(FlexDirection a) const {
        return InlineStartBorder(a, Direction::LTR) + InlineEndBorder(a, Direction::LTR);
    }

    bool IsFlexStartPositionDefined(FlexDirection a, Direction d) const {
        return IsDefinedOrAuto(FlexStart(s.position, a, d));
    }
    bool IsFlexEndPositionDefined(FlexDirection a, Direction d) const {
        return IsDefinedOrAuto(FlexEnd(s.position, a, d));
    }
    bool IsInlineStartPositionDefined(FlexDirection a, Direction d) const {
        return IsDefinedOrAuto(InlineStart(s.position, a, d));
    }
    bool IsInlineEndPositionDefined(FlexDirection a, Direction d) const {
        return IsDefinedOrAuto(InlineEnd(s.position, a, d));
    }
    // An inset that is unset or Auto yields 0, so the value alone cannot tell a missing inset from
    // a zero one. Where the difference matters, callers ask the matching Defined method first.
    float FlexStartPosition(FlexDirection a, Direction d, float size) const {
        return Zero(Resolve(FlexStart(s.position, a, d), size));
    }
    float FlexEndPosition(FlexDirection a, Direction d, float size) const {
        return Zero(Resolve(FlexEnd(s.position, a, d), size));
    }
    float InlineStartPosition(FlexDirection a, Direction d, float size) const {
        return Zero(Resolve(InlineStart(s.position, a, d), size));
    }
    float InlineEndPosition(FlexDirection a, Direction d, float size) const {
        return Zero(Resolve(InlineEnd(s.position, a, d), size));
    }
    // Looks at the raw edges without a direction, because the question is only whether the child
    // is placed by insets at all. LayoutAbsoluteDescendants uses the answer to choose between the
    // containing block and the direct parent as the origin of the child's offset.
    bool HorizontalInsetsDefined() const {
        return IsDefinedOrAuto(s.position[E(Edge::Left)]) || IsDefinedOrAuto(s.position[E(Edge::Right)]) ||
               IsDefinedOrAuto(s.position[E(Edge::All)]) || IsDefinedOrAuto(s.position[E(Edge::Horizontal)]) ||
               IsDefinedOrAuto(s.position[E(Edge::Start)]) || IsDefinedOrAuto(s.position[E(Edge::End)]);
    }
    bool VerticalInsetsDefined() const {
        return IsDefinedOrAuto(s.position[E(Edge::Top)]) || IsDefinedOrAuto(s.position[E(Edge::Bottom)]) ||
               IsDefinedOrAuto(s.position[E(Edge::All)]) || IsDefinedOrAuto(s.position[E(Edge::Vertical)]);
    }

    // Entry 0 serves row axes, entry 1 column axes, and entry 2 stands in for whichever of them is
    // unset. With nothing set, or with a negative gap, the result is 0, so callers can add it
    // without a test.
    float GapForAxis(FlexDirection axis) const {
        float g =
            IsRow(axis) ? (IsDefined(s.gap[0]) ? s.gap[0] : s.gap[2]) : (IsDefined(s.gap[1]) ? s.gap[1] : s.gap[2]);
        return MaxOrDefined(g, 0.0f);
    }
};

S St(const Node* n) { return S{n->GetStyle()}; }

// Node helpers.
const LayoutResults& L(const Node* n) { return n->Layout(); }
// L and ML reach the same record, one for reading and one for writing. A reference kept from ML
// therefore sees the results that a nested layout call writes into that node.
LayoutResults& ML(Node* n) { return n->MutableLayout(); }

// Equal minimum and maximum lengths fix the size, so they replace the style's own dimension:
// minimum and maximum 100 with a width of 50 give 100. The node then counts as definite in
// HasDefiniteLength and is not stretched or measured for that dimension.
Length ProcessedDimension(const Node* n, Dimension d) {
    const Style& s = n->GetStyle();
    if (IsDefinedOrAuto(s.maxDimensions[d]) && InexactEquals(s.maxDimensions[d], s.minDimensions[d])) {
        return s.maxDimensions[d];
    }
    return s.dimensions[d];
}
float ResolvedDimension(const Node* n, Dimension d, float ownerSize) {
    return Resolve(ProcessedDimension(n, d), ownerSize);
}
// A percentage of an undefined owner size resolves to NaN and is not definite, and neither is a
// negative length. Such a dimension is sized from content or by stretching instead.
bool HasDefiniteLength(const Node* n, Dimension d, float ownerSize) {
    float v = ResolvedDimension(n, d, ownerSize);
    return IsDefined(v) && v >= 0.0f;
}
bool IsLayoutDimensionDefined(const Node* n, FlexDirection axis) {
    float v = L(n).measuredDimensions[DimensionOf(axis)];
    return IsDefined(v) && v >= 0.0f;
}

// Inherit takes the owner's direction and ends at LTR when the owner has none either, so the
// result is LTR or RTL for those inputs. EdgeValue needs such a resolved direction to honour Start
// and End.
Direction ResolveNodeDirection(const Node* n, Direction ownerDirection) {
    if (n->GetStyle().direction == Direction::Inherit) {
        return ownerDirection != Direction::Inherit ? ownerDirection : Direction::LTR;
    }
    return n->GetStyle().direction;
}

// An explicit basis wins. Otherwise a positive flex shorthand means a basis of 0, so that the
// items share the whole line and not only what their contents leave; in the remaining cases the
// basis is Auto and comes from the size or the content.
Length ResolveFlexBasis(const Node* n) {
    const Style& s = n->GetStyle();
    if (s.flexBasis.unit != Unit::Auto && s.flexBasis.unit != Unit::Undefined) return s.flexBasis;
    if (IsDefined(s.flex) && s.flex > 0.0f) return Length::Points(0.0f);
    return Length::Auto();
}
// A node without an owner has no line to grow in, hence 0. A positive flex serves as the factor
// when flexGrow is unset: flex 2 acts like grow 2.
float ResolveFlexGrow(const Node* n) {
    if (!n->Owner()) return 0.0f;
    const Style& s = n->GetStyle();
    if (IsDefined(s.flexGrow)) return s.flexGrow;
    if (IsDefined(s.flex) && s.flex > 0.0f) return s.flex;
    return 0.0f;
}
// The negative half of the flex shorthand is the shrink factor: flex -1 gives shrink 1, whereas
// flex 1 gives shrink 0 unless flexShrink is set. A root does not shrink.
float ResolveFlexShrink(const Node* n) {
    if (!n->Owner()) return 0.0f;
    const Style& s = n->GetStyle();
    if (IsDefined(s.flexShrink)) return s.flexShrink;
    if (IsDefined(s.flex) && s.flex < 0.0f) return -s.flex;
    return 0.0f;
}
bool IsNodeFlexible(const Node* n) {
    return n->GetStyle().positionType != PositionType::Absolute &&
           (ResolveFlexGrow(n) != 0.0f || ResolveFlexShrink(n) != 0.0f);
}

float PaddingAndBorderForAxis(const Node* n, FlexDirection axis, Direction dir, float widthSize) {
    S st = St(n);
    return st.InlineStartPaddingAndBorder(axis, dir, widthSize) + st.InlineEndPaddingAndBorder(axis, dir, widthSize);
}

// Unset limits resolve to NaN and fail the >= 0 tests, so they leave the value alone, and negative
// limits are ignored in the same way. Padding is not considered here; BoundAxis adds that floor.
float BoundAxisWithinMinAndMax(const Node* n, FlexDirection axis, float value, float axisSize) {
    const Style& s = n->GetStyle();
    Dimension d = DimensionOf(axis);
    float mn = Resolve(s.minDimensions[d], axisSize);
    float mx = Resolve(s.maxDimensions[d], axisSize);
    if (mx >= 0.0f && value > mx) return mx;
    if (mn >= 0.0f && value < mn) return mn;
    return value;
}
// Applies the limits and then keeps the result at or above the node's own padding and border,
// which wins even over a smaller maximum. With padding 8 on both sides and a maximum of 10, the
// result is 16.
float BoundAxis(const Node* n, FlexDirection axis, Direction dir, float value, float axisSize, float widthSize) {
    return MaxOrDefined(BoundAxisWithinMinAndMax(n, axis, value, axisSize),
                        PaddingAndBorderForAxis(n, axis, dir, widthSize));
}

// Sizes handed to a child include its margin, so the margin is added to the maximum before
// comparing: a maximum of 100 with margins of 10 in total caps the size at 110. An exact size
// stays exact but smaller, and an unconstrained one turns into at most the maximum. Without a
// maximum the sum is NaN and nothing changes.
void ConstrainMaxSizeForMode(const Node* n, FlexDirection axis, float ownerAxisSize, float ownerWidth, Mode* mode,
                             float* size) {
    float maxSize =
        Resolve(n->GetStyle().maxDimensions[DimensionOf(axis)], ownerAxisSize) + St(n).MarginForAxis(axis, ownerWidth);
    switch (*mode) {
    case Mode::Exactly:
    case Mode::AtMost: *size = (IsUndefined(maxSize) || *size < maxSize) ? *size : maxSize; break;
    case Mode::Undefined:
        if (IsDefined(maxSize)) {
            *mode = Mode::AtMost;
            *size = maxSize;
        }
        break;
    }
}

// alignSelf overrides alignItems unless it is Auto. Baselines are lined up only along rows, so in
// a column Baseline becomes FlexStart, and the baseline code below is reached for rows alone.
Align ResolveChildAlignment(const Node* node, const Node* child) {
    Align a = child->GetStyle().alignSelf == Align::Auto ? node->GetStyle().alignItems : child->GetStyle().alignSelf;
    if (a == Align::Baseline && IsColumn(node->GetStyle().flexDirection)) return Align::FlexStart;
    return a;
}

// Used when the lines are larger than the space for them. Dividing a negative remainder among
// lines would push them over one another, so the distributing values fall back to the start.
// Center and FlexEnd stay and let the content stick out.
Align FallbackAlignment(Align a) {
    switch (a) {
    case Align::SpaceBetween:
    case Align::Stretch:
    case Align::SpaceAround:
    case Align::SpaceEvenly: return Align::FlexStart;
    default: return a;
    }
}
// The counterpart for the main axis, chosen by JustifyMainAxis when the free space is negative.
// Content of 120 in a space of 100 then starts at 0 under SpaceBetween, while Center still gives a
// lead of -10.
Justify FallbackJustify(Justify j) {
    switch (j) {
    case Justify::SpaceBetween:
    case Justify::SpaceAround:
    case Justify::SpaceEvenly: return Justify::FlexStart;
    default: return j;
    }
}

float DimensionWithMargin(const Node* n, FlexDirection axis, float widthSize) {
    return L(n).measuredDimensions[DimensionOf(axis)] + St(n).MarginForAxis(axis, widthSize);
}

bool IsBaselineLayout(const Node* node) {
    if (IsColumn(node->GetStyle().flexDirection)) return false;
    if (node->GetStyle().alignItems == Align::Baseline) return true;
    for (const Node* child : node->Children()) {
        if (child->GetStyle().positionType != PositionType::Absolute &&
            child->GetStyle().alignSelf == Align::Baseline) {
            return true;
        }
    }
    return false;
}

// Descends through the first line only, preferring a child aligned to the baseline and otherwise
// taking the first child in flow. A node with no such child has its baseline at its bottom edge. A
// leaf of height 20 placed at top 5 gives its parent a baseline of 25. Sizes and positions of the
// children are read, so those have to be computed beforehand.
float CalculateBaseline(const Node* node) {
    const Node* baselineChild = nullptr;
    for (const Node* child : node->Children()) {
        if (L(child).lineIndex > 0) break;
        if (child->GetStyle().positionType == PositionType::Absolute) continue;
        if (ResolveChildAlignment(node, child) == Align::Baseline) {
            baselineChild = child;
            break;
        }
        if (!baselineChild) baselineChild = child;
    }
    if (!baselineChild) return L(node).measuredDimensions[kHeight];
    return CalculateBaseline(baselineChild) + L(baselineChild).position[kTop];
}

// Derives the offset at the axis end from the one at its start. In a reversed row the start is the
// right edge: a child of 30 that lies 10 from the right in a node of 100 gets a left offset of 60.
// Both measured sizes and the start offset must be final before this runs.
void SetChildTrailingPosition(const Node* node, Node* child, FlexDirection axis) {
    Dimension d = DimensionOf(axis);
    float size = L(child).measuredDimensions[d];
    ML(child).position[FlexEndEdge(axis)] =
        L(node).measuredDimensions[d] - size - L(child).position[FlexStartEdge(axis)];
}

// For Row and Column the start edge is already left or top, the edges that rounding reads. Only
// the reversed axes store their offset on the right or bottom and need it converted.
bool NeedsTrailingPosition(FlexDirection axis) {
    return axis == FlexDirection::RowReverse || axis == FlexDirection::ColumnReverse;
}

// The start inset wins when both are set. An end inset moves the node the opposite way, so a right
// inset of 10 gives -10 in LTR. Static nodes ignore their insets.
float RelativePosition(const Node* n, FlexDirection axis, Direction dir, float axisSize) {
    if (n->GetStyle().positionType == PositionType::Static) return 0.0f;
    S st = St(n);
    if (st.IsInlineStartPositionDefined(axis, dir)) return st.InlineStartPosition(axis, dir, axisSize);
    return -st.InlineEndPosition(axis, dir, axisSize);
}

// Writes margin plus relative offset to all four edges as a fresh starting value. Justification
// and cross-axis alignment later add to the start edges in place, so this must run before them in
// every pass that performs layout; without the reset the offsets of the last pass would pile up. A
// root takes its axes as in LTR.
void SetInitialPosition(Node* n, Direction direction, float ownerWidth, float ownerHeight) {
    Direction dirRoot = n->Owner() ? direction : Direction::LTR;
    FlexDirection mainAxis = ResolveDirection(n->GetStyle().flexDirection, dirRoot);
    FlexDirection crossAxis = ResolveCrossDirection(mainAxis, dirRoot);
    float relMain = RelativePosition(n, mainAxis, dirRoot, IsRow(mainAxis) ? ownerWidth : ownerHeight);
    float relCross = RelativePosition(n, crossAxis, dirRoot, IsRow(mainAxis) ? ownerHeight : ownerWidth);
    S st = St(n);
    LayoutResults& l = ML(n);
    l.position[InlineStartEdge(mainAxis, direction)] = st.InlineStartMargin(mainAxis, direction, ownerWidth) + relMain;
    l.position[InlineEndEdge(mainAxis, direction)] = st.InlineEndMargin(mainAxis, direction, ownerWidth) + relMain;
    l.position[InlineStartEdge(crossAxis, direction)] =
        st.InlineStartMargin(crossAxis, direction, ownerWidth) + relCross;
    l.position[InlineEndEdge(crossAxis, direction)] = st.InlineEndMargin(crossAxis, direction, ownerWidth) + relCross;
}

// Clears a hidden subtree so that no sizes or positions of an earlier layout remain. Replacing the
// whole record also discards its cached measurements, so nodes that become visible again are
// computed anew.
void ZeroOutLayoutRecursively(Node* n) {
    ML(n) = LayoutResults{};
    ML(n).dimensions[kWidth] = 0.0f;
    ML(n).dimensions[kHeight] = 0.0f;
    n->SetHasNewLayout(true);
    for (Node* child : n->Children()) ZeroOutLayoutRecursively(child);
}

// Declared ahead because the helpers below call it for children while it calls them for the node
// itself. Available sizes include the node's margin, and the owner sizes are what percentages
// refer to. With performLayout false only measuredDimensions matter to the caller; the return
// value tells whether anything was computed instead of taken from the cache.
bool CalculateLayoutInternal(Node* node, float availableWidth, float availableHeight, Direction ownerDirection,
                             Mode widthMode, Mode heightMode, float ownerWidth, float ownerHeight, bool performLayout,
                             uint32_t depth, uint32_t generation);

// Expects available sizes without the margin, and padding and border already stored in the layout
// record. The callback works on the content box: with 100 available at most and 20 of padding and
// border it is offered 80, and an answer of 50 gives a width of 70.
void MeasureNodeWithMeasureFunc(Node* node, Direction dir, float availableWidth, float availableHeight, Mode widthMode,
                                Mode heightMode, float ownerWidth, float ownerHeight) {
    if (widthMode == Mode::Undefined) availableWidth = NAN;
    if (heightMode == Mode::Undefined) availableHeight = NAN;
    const LayoutResults& l = L(node);
    float pbRow = l.padding[kLeft] + l.padding[kRight] + l.border[kLeft] + l.border[kRight];
    float pbCol = l.padding[kTop] + l.padding[kBottom] + l.border[kTop] + l.border[kBottom];
    float innerWidth = IsUndefined(availableWidth) ? availableWidth : MaxOrDefined(0.0f, availableWidth - pbRow);
    float innerHeight = IsUndefined(availableHeight) ? availableHeight : MaxOrDefined(0.0f, availableHeight - pbCol);
    // With both sizes fixed the callback could not change the result, so it is not called at all.
    if (widthMode == Mode::Exactly && heightMode == Mode::Exactly) {
        ML(node).measuredDimensions[kWidth] =
            BoundAxis(node, FlexDirection::Row, dir, availableWidth, ownerWidth, ownerWidth);
        ML(node).measuredDimensions[kHeight] =
            BoundAxis(node, FlexDirection::Column, dir, availableHeight, ownerHeight, ownerWidth);
        return;
    }
    Size size = node->Measure(innerWidth, widthMode, innerHeight, heightMode);
    // The measured content counts only on a side that is not exact; an exact side keeps the
    // available size. Both are then held within the minimum, the maximum and the padding.
    ML(node).measuredDimensions[kWidth] =
        BoundAxis(node, FlexDirection::Row, dir, widthMode != Mode::Exactly ? size.width + pbRow : availableWidth,
                  ownerWidth, ownerWidth);
    ML(node).measuredDimensions[kHeight] =
        BoundAxis(node, FlexDirection::Column, dir, heightMode != Mode::Exactly ? size.height + pbCol : availableHeight,
                  ownerHeight, ownerWidth);
}

// A node without children has nothing to measure, so a side that is not exact shrinks to its
// padding and border, raised to the minimum if there is one.
void MeasureNodeWithoutChildren(Node* node, Direction dir, float availableWidth, float availableHeight, Mode widthMode,
                                Mode heightMode, float ownerWidth, float ownerHeight) {
    const LayoutResults& l = L(node);
    float width = availableWidth;
    if (widthMode != Mode::Exactly) width = l.padding[kLeft] + l.padding[kRight] + l.border[kLeft] + l.border[kRight];
    ML(node).measuredDimensions[kWidth] = BoundAxis(node, FlexDirection::Row, dir, width, ownerWidth, ownerWidth);
    float height = availableHeight;
    if (heightMode != Mode::Exactly) {
        height = l.padding[kTop] + l.padding[kBottom] + l.border[kTop] + l.border[kBottom];
    }
    ML(node).measuredDimensions[kHeight] = BoundAxis(node, FlexDirection::Column, dir, height, ownerHeight, ownerWidth);
}

// A shortcut for measuring passes: when both sides are exact, or one side has no room left, the
// size is known without looking at the children. An undefined or negative space counts as 0. The
// caller uses it only when performLayout is false, since the children would otherwise remain
// without positions.
bool MeasureNodeWithFixedSize(Node* node, Direction dir, float availableWidth, float availableHeight, Mode widthMode,
                              Mode heightMode, float ownerWidth, float ownerHeight) {
    if ((IsDefined(availableWidth) && widthMode == Mode::AtMost && availableWidth <= 0.0f) ||
        (IsDefined(availableHeight) && heightMode == Mode::AtMost && availableHeight <= 0.0f) ||
        (widthMode == Mode::Exactly && heightMode == Mode::Exactly)) {
        ML(node).measuredDimensions[kWidth] = BoundAxis(
            node, FlexDirection::Row, dir,
            IsUndefined(availableWidth) || (widthMode == Mode::AtMost && availableWidth < 0.0f) ? 0.0f : availableWidth,
            ownerWidth, ownerWidth);
        ML(node).measuredDimensions[kHeight] = BoundAxis(
            node, FlexDirection::Column, dir,
            IsUndefined(availableHeight) || (heightMode == Mode::AtMost && availableHeight < 0.0f) ? 0.0f
                                                                                                   : availableHeight,
            ownerHeight, ownerWidth);
        return true;
    }
    return false;
}

// The limits of the style apply to the border box, so padding and border are taken off them before
// they meet the inner size. With 300 available, padding and border of 20 and a maximum of 200, the
// inner size is min(280, 180) = 180. The minimum is applied last and wins over the maximum. An
// undefined space stays undefined.
float CalculateAvailableInnerDimension(const Node* node, Dimension d, float availableDim, float paddingAndBorder,
                                       float ownerDim) {
    float inner = availableDim - paddingAndBorder;
    if (IsDefined(inner)) {
        float mn = Resolve(node->GetStyle().minDimensions[d], ownerDim);
        float minInner = IsUndefined(mn) ? 0.0f : mn - paddingAndBorder;
        float mx = Resolve(node->GetStyle().maxDimensions[d], ownerDim);
        float maxInner = IsUndefined(mx) ? FLT_MAX : mx - paddingAndBorder;
        inner = MaxOrDefined(MinOrDefined(inner, maxInner), minInner);
    }
    return inner;
}

// Finds the child's main size before flexing, trying the cheapest source first: an explicit basis,
// then a definite main dimension, then a measurement of its content. Each way ends at or above the
// child's padding and border on the main axis.
void ComputeFlexBasisForChild(const Node* node, Node* child, float width, Mode widthMode, float height,
                              float ownerWidth, float ownerHeight, Mode heightMode, Direction direction, uint32_t depth,
                              uint32_t generation) {
    FlexDirection mainAxis = ResolveDirection(node->GetStyle().flexDirection, direction);
    bool isMainAxisRow = IsRow(mainAxis);
    float mainAxisSize = isMainAxisRow ? width : height;
    float mainAxisOwnerSize = isMainAxisRow ? ownerWidth : ownerHeight;
    float resolvedFlexBasis = Resolve(ResolveFlexBasis(child), mainAxisOwnerSize);
    bool isRowStyleDimDefined = HasDefiniteLength(child, kWidth, ownerWidth);
    bool isColumnStyleDimDefined = HasDefiniteLength(child, kHeight, ownerHeight);
    LayoutResults& cl = ML(child);
    S cs = St(child);

    // A basis is of use only when the main size of the node is known; otherwise the later branches
    // size the child by its own dimension or content. A value that is already stored is kept as it
    // is.
    if (IsDefined(resolvedFlexBasis) && IsDefined(mainAxisSize)) {
        if (IsUndefined(cl.computedFlexBasis)) {
            cl.computedFlexBasis =
                MaxOrDefined(resolvedFlexBasis, PaddingAndBorderForAxis(child, mainAxis, direction, ownerWidth));
        }
    } else if (isMainAxisRow && isRowStyleDimDefined) {
        cl.computedFlexBasis = MaxOrDefined(ResolvedDimension(child, kWidth, ownerWidth),
                                            PaddingAndBorderForAxis(child, FlexDirection::Row, direction, ownerWidth));
    } else if (!isMainAxisRow && isColumnStyleDimDefined) {
        cl.computedFlexBasis =
            MaxOrDefined(ResolvedDimension(child, kHeight, ownerHeight),
                         PaddingAndBorderForAxis(child, FlexDirection::Column, direction, ownerWidth));
    } else {
        // From here on the child is measured. The sizes include its margin, as
        // CalculateLayoutInternal expects, and begin unconstrained; each step below may tighten
        // them.
        float childWidth = NAN;
        float childHeight = NAN;
        Mode childWidthMode = Mode::Undefined;
        Mode childHeightMode = Mode::Undefined;
        float marginRow = cs.MarginForAxis(FlexDirection::Row, ownerWidth);
        float marginColumn = cs.MarginForAxis(FlexDirection::Column, ownerWidth);
        if (isRowStyleDimDefined) {
            childWidth = ResolvedDimension(child, kWidth, ownerWidth) + marginRow;
            childWidthMode = Mode::Exactly;
        }
        if (isColumnStyleDimDefined) {
            childHeight = ResolvedDimension(child, kHeight, ownerHeight) + marginColumn;
            childHeightMode = Mode::Exactly;
        }
        // A side without a length of its own may take up to the inner size of the node. If that is
        // undefined too, the side stays unconstrained and the child reports its full content size.
        if (IsUndefined(childWidth) && IsDefined(width)) {
            childWidth = width;
            childWidthMode = Mode::AtMost;
        }
        if (IsUndefined(childHeight) && IsDefined(height)) {
            childHeight = height;
            childHeightMode = Mode::AtMost;
        }
        // The ratio is width divided by height and applies to the box without margins. In a
        // column, a child with an exact width of 110 including a margin of 10 and a ratio of 2
        // gets a height of 100 / 2 = 50 plus its vertical margin. Only the main side is derived
        // from an exact cross side here.
        float ratio = child->GetStyle().aspectRatio;
        if (IsDefined(ratio)) {
            if (!isMainAxisRow && childWidthMode == Mode::Exactly) {
                childHeight = marginColumn + (childWidth - marginRow) / ratio;
                childHeightMode = Mode::Exactly;
            } else if (isMainAxisRow && childHeightMode == Mode::Exactly) {
                childWidth = marginRow + (childHeight - marginColumn) * ratio;
                childWidthMode = Mode::Exactly;
            }
        }
        bool hasExactWidth = IsDefined(width) && widthMode == Mode::Exactly;
        bool childWidthStretch =
            ResolveChildAlignment(node, child) == Align::Stretch && childWidthMode != Mode::Exactly;
        // In a column of exact width, a stretched child will end up as wide as the node, so it is
        // measured at that width now. Text then wraps as in the final layout, and its height is a
        // usable basis.
        if (!isMainAxisRow && !isRowStyleDimDefined && hasExactWidth && childWidthStretch) {
            childWidth = width;
            childWidthMode = Mode::Exactly;
            if (IsDefined(ratio)) {
                childHeight = (childWidth - marginRow) / ratio;
                childHeightMode = Mode::Exactly;
            }
        }
        bool hasExactHeight = IsDefined(height) && heightMode == Mode::Exactly;
        bool childHeightStretch =
            ResolveChildAlignment(node, child) == Align::Stretch && childHeightMode != Mode::Exactly;
        if (isMainAxisRow && !isColumnStyleDimDefined && hasExactHeight && childHeightStretch) {
            childHeight = height;
            childHeightMode = Mode::Exactly;
            if (IsDefined(ratio)) {
                childWidth = (childHeight - marginColumn) * ratio;
                childWidthMode = Mode::Exactly;
            }
        }
        // The caps come after all the other steps, because stretching and the aspect ratio may
        // have produced sizes above the child's maximum.
        ConstrainMaxSizeForMode(child, FlexDirection::Row, ownerWidth, ownerWidth, &childWidthMode, &childWidth);
        ConstrainMaxSizeForMode(child, FlexDirection::Column, ownerHeight, ownerWidth, &childHeightMode, &childHeight);
        // A measuring call: performLayout is false, so the child is not given its final layout.
        // The result arrives in the same record that cl refers to.
        CalculateLayoutInternal(child, childWidth, childHeight, direction, childWidthMode, childHeightMode, ownerWidth,
                                ownerHeight, false, depth, generation);
        cl.computedFlexBasis = MaxOrDefined(L(child).measuredDimensions[DimensionOf(mainAxis)],
                                            PaddingAndBorderForAxis(child, mainAxis, direction, ownerWidth));
    }
    cl.computedFlexBasisGeneration = generation;
}

// Returns the sum of the bases and main margins without gaps, which the caller adds. Besides this,
// it does the per-child preparation of a pass: hidden children are zeroed, and positions are reset
// when layout is performed.
float ComputeFlexBasisForChildren(Node* node, float availableInnerWidth, float availableInnerHeight, Mode widthMode,
                                  Mode heightMode, Direction direction, FlexDirection mainAxis, bool performLayout,
                                  uint32_t depth, uint32_t generation) {
    float total = 0.0f;
    Node* singleFlexChild = nullptr;
    Mode mainMode = IsRow(mainAxis) ? widthMode : heightMode;
    // If exactly one child can flex and it can both grow and shrink, it takes whatever the others
    // leave in a node of exact main size, so its content need not be measured. A second flexible
    // child, or one with a zero factor, cancels this. With siblings of 30 in a node of 100, its
    // basis of 0 grows to 70.
    if (mainMode == Mode::Exactly) {
        for (Node* child : node->Children()) {
            if (!IsNodeFlexible(child)) continue;
            if (singleFlexChild || InexactEquals(ResolveFlexGrow(child), 0.0f) ||
                InexactEquals(ResolveFlexShrink(child), 0.0f)) {
                singleFlexChild = nullptr;
                break;
            }
            singleFlexChild = child;
        }
    }
    for (Node* child : node->Children()) {
        // Hidden children take no further part, so they are marked clean here; no later step of
        // the pass would do it.
        if (child->GetStyle().display == Display::None) {
            ZeroOutLayoutRecursively(child);
            child->SetHasNewLayout(true);
            child->SetDirtyFlag(false);
            continue;
        }
        // This comes before absolute children are skipped, so their edges are reset too. Their
        // start offsets are assigned later by PositionAbsoluteChild.
        if (performLayout) {
            SetInitialPosition(child, ResolveNodeDirection(child, direction), availableInnerWidth,
                               availableInnerHeight);
        }
        if (child->GetStyle().positionType == PositionType::Absolute) continue;
        if (child == singleFlexChild) {
            ML(child).computedFlexBasisGeneration = generation;
            ML(child).computedFlexBasis = 0.0f;
        } else {
            ComputeFlexBasisForChild(node, child, availableInnerWidth, widthMode, availableInnerHeight,
                                     availableInnerWidth, availableInnerHeight, heightMode, direction, depth,
                                     generation);
        }
        total += L(child).computedFlexBasis + St(child).MarginForAxis(mainAxis, availableInnerWidth);
    }
    return total;
}

// The item lists of the lines being laid out (one per level of the tree
// being laid out at once), kept with their capacity: a layout that runs
// again allocates nothing.
std::vector<std::vector<Node*>>& SpareLineItems() {
    // Each thread has its own pool, so lists are taken and returned without locking. The pool
    // holds several lists because a node keeps its line while its children, laid out from within
    // it, take lines of their own.
    thread_local std::vector<std::vector<Node*>> spare;
    return spare;
}

// The state of one line. CalculateFlexLine fills it, ResolveFlexibleLength uses up the free space,
// and JustifyMainAxis computes its two dimensions. The item list is borrowed from the thread's
// pool for the lifetime of the object.
struct FlexLine {
    // Swapping leaves an empty list in the pool's last slot, which is then removed. With an empty
    // pool the line simply starts with a new list of its own.
    FlexLine() {
        std::vector<std::vector<Node*>>& spare = SpareLineItems();
        if (spare.empty()) return;
        items.swap(spare.back());
        spare.pop_back();
    }
    // The list is cleared before it goes back, so the pool keeps capacity but no pointers to
    // nodes. An exception must not leave a destructor, hence the catch around the one call that
    // may allocate.
    ~FlexLine() {
        items.clear();
        try {
            SpareLineItems().push_back(std::move(items));
        } catch (...) {
            // Without room to keep it the list is freed with the line.
        }
    }
    // Copies are ruled out so that each borrowed list has a single holder that returns it.
    FlexLine(const FlexLine&) = delete;
    FlexLine& operator=(const FlexLine&) = delete;

    std::vector<Node*> items;
    // Bounded flex bases, main margins and the gaps between items, all added up before any growing
    // or shrinking.
    float sizeConsumed = 0.0f;
    // One past the last child that was looked at, as an index into all children and not into
    // items. The next line starts there.
    size_t endOfLineIndex = 0;
    size_t numberOfAutoMargins = 0;
    float totalFlexGrowFactors = 0.0f;
    // The sum of -shrink * basis over the flexible items, so it is negative when items with a
    // positive basis can shrink. Dividing the negative free space by it yields a positive ratio.
    float totalFlexShrinkScaledFactors = 0.0f;
    // Positive when items may grow and negative when they must shrink. Once the flexing is done it
    // holds what is left for auto margins and justification.
    float remainingFreeSpace = 0.0f;
    float mainDim = 0.0f;
    float crossDim = 0.0f;
};

// Collects children from startOfLineIndex until the next one would not fit. In a space of 100 with
// a gap of 10, items of 40 fill up 40, then 90, and the third would reach 140, so it starts the
// next line. An undefined main size makes the comparison false, and everything stays on one line.
void CalculateFlexLine(FlexLine& line, Node* node, Direction ownerDirection, float mainAxisOwnerSize,
                       float availableInnerWidth, float availableInnerMainDim, size_t startOfLineIndex,
                       uint32_t lineCount) {
    line.items.clear();
    float sizeConsumed = 0.0f;
    float totalGrow = 0.0f;
    float totalShrink = 0.0f;
    size_t autoMargins = 0;
    size_t end = startOfLineIndex;
    size_t firstInLine = startOfLineIndex;
    Direction direction = ResolveNodeDirection(node, ownerDirection);
    FlexDirection mainAxis = ResolveDirection(node->GetStyle().flexDirection, direction);
    bool isWrap = node->GetStyle().flexWrap != Wrap::NoWrap;
    float gap = St(node).GapForAxis(mainAxis);
    const auto& children = node->Children();
    for (; end < children.size(); ++end) {
        Node* child = children[end];
        // Hidden and absolute children are passed over but still belong to the index range of the
        // line. When they lead the line, firstInLine moves past them so that the first real item
        // gets no gap in front of it.
        if (child->GetStyle().display == Display::None || child->GetStyle().positionType == PositionType::Absolute) {
            if (firstInLine == end) ++firstInLine;
            continue;
        }
        S cs = St(child);
        if (cs.FlexStartMarginIsAuto(mainAxis, ownerDirection)) ++autoMargins;
        if (cs.FlexEndMarginIsAuto(mainAxis, ownerDirection)) ++autoMargins;
        bool first = end == firstInLine;
        // Set before the child is known to fit. If it does not, the next call starts with the same
        // child and overwrites the index, so the loop's exit needs no correction.
        ML(child).lineIndex = lineCount;
        float childMargin = cs.MarginForAxis(mainAxis, availableInnerWidth);
        float leadingGap = first ? 0.0f : gap;
        // Wrapping goes by the basis after the minimum and maximum, so an item that will be capped
        // at 50 takes 50 here even if its content asks for more.
        float basis = BoundAxisWithinMinAndMax(child, mainAxis, L(child).computedFlexBasis, mainAxisOwnerSize);
        // The line must already hold an item before it may break. An item wider than the whole
        // node thus gets a line to itself, and each call moves forward by at least one child,
        // which the loop in CalculateLayoutImpl needs in order to end.
        if (sizeConsumed + basis + childMargin + leadingGap > availableInnerMainDim && isWrap && !line.items.empty()) {
            break;
        }
        sizeConsumed += basis + childMargin + leadingGap;
        if (IsNodeFlexible(child)) {
            // Shrinking is weighted by the basis, so large items give up more than small ones,
            // whereas growing goes by the factor alone.
            totalGrow += ResolveFlexGrow(child);
            totalShrink += -ResolveFlexShrink(child) * L(child).computedFlexBasis;
        }
        line.items.push_back(child);
    }
    // Factors that add up to less than 1 claim only that fraction of the space: a single item with
    // grow 0.5 and 100 free gets 100 / 1 * 0.5 = 50 and leaves the rest empty.
    if (totalGrow > 0.0f && totalGrow < 1.0f) totalGrow = 1.0f;
    if (totalShrink > 0.0f && totalShrink < 1.0f) totalShrink = 1.0f;
    line.sizeConsumed = sizeConsumed;
    line.endOfLineIndex = end;
    line.numberOfAutoMargins = autoMargins;
    line.totalFlexGrowFactors = totalGrow;
    line.totalFlexShrinkScaledFactors = totalShrink;
    line.remainingFreeSpace = 0.0f;
    line.mainDim = 0.0f;
    line.crossDim = 0.0f;
}

// Looks for items that would hit a limit and takes their share and their factor out of the line,
// so that the second pass divides the rest among the others. Take two items with basis 0 and grow
// 1 in a space of 100, the first with a maximum of 20: this pass leaves 80 free and a factor sum
// of 1, and the second pass gives 20 and 80. No sizes are stored here.
void DistributeFreeSpaceFirstPass(FlexLine& line, Direction direction, FlexDirection mainAxis, float mainAxisOwnerSize,
                                  float availableInnerMainDim, float availableInnerWidth) {
    float delta = 0.0f;
    for (Node* child : line.items) {
        float basis = BoundAxisWithinMinAndMax(child, mainAxis, L(child).computedFlexBasis, mainAxisOwnerSize);
        if (line.remainingFreeSpace < 0.0f) {
            float shrinkScaled = -ResolveFlexShrink(child) * basis;
            if (IsDefined(shrinkScaled) && shrinkScaled != 0.0f) {
                float base = basis + line.remainingFreeSpace / line.totalFlexShrinkScaledFactors * shrinkScaled;
                float bound = BoundAxis(child, mainAxis, direction, base, availableInnerMainDim, availableInnerWidth);
                // A difference between the wanted and the bounded size means the item is held by a
                // limit. Its change from the basis is collected in delta and subtracted after the
                // loop, so the free space stays constant while the items are examined, although
                // the factor sum shrinks at once.
                if (IsDefined(base) && IsDefined(bound) && base != bound) {
                    delta += bound - basis;
                    line.totalFlexShrinkScaledFactors -= -ResolveFlexShrink(child) * L(child).computedFlexBasis;
                }
            }
        } else if (IsDefined(line.remainingFreeSpace) && line.remainingFreeSpace > 0.0f) {
            float grow = ResolveFlexGrow(child);
            if (IsDefined(grow) && grow != 0.0f) {
                float base = basis + line.remainingFreeSpace / line.totalFlexGrowFactors * grow;
                float bound = BoundAxis(child, mainAxis, direction, base, availableInnerMainDim, availableInnerWidth);
                if (IsDefined(base) && IsDefined(bound) && base != bound) {
                    delta += bound - basis;
                    line.totalFlexGrowFactors -= grow;
                }
            }
        }
    }
    line.remainingFreeSpace -= delta;
}

// Computes the final main size of each item and lays it out or measures it with that size. The
// return value is the total change from the bases, from which ResolveFlexibleLength learns how
// much space was really used.
float DistributeFreeSpaceSecondPass(FlexLine& line, Node* node, FlexDirection mainAxis, FlexDirection crossAxis,
                                    Direction direction, float mainAxisOwnerSize, float availableInnerMainDim,
                                    float availableInnerCrossDim, float availableInnerWidth, float availableInnerHeight,
                                    bool mainAxisOverflows, Mode crossMode, bool performLayout, uint32_t depth,
                                    uint32_t generation) {
    float delta = 0.0f;
    bool isMainAxisRow = IsRow(mainAxis);
    bool isWrap = node->GetStyle().flexWrap != Wrap::NoWrap;
    for (Node* child : line.items) {
        float basis = BoundAxisWithinMinAndMax(child, mainAxis, L(child).computedFlexBasis, mainAxisOwnerSize);
        float updated = basis;
        if (IsDefined(line.remainingFreeSpace) && line.remainingFreeSpace < 0.0f) {
            float shrinkScaled = -ResolveFlexShrink(child) * basis;
            if (shrinkScaled != 0.0f) {
                float childSize;
                // A sum of 0 is left when the first pass has removed the shrinking items, and it
                // cannot be divided by. The item is then reduced by its full scaled factor, and
                // BoundAxis brings it back to its limit.
                if (IsDefined(line.totalFlexShrinkScaledFactors) && line.totalFlexShrinkScaledFactors == 0.0f) {
                    childSize = basis + shrinkScaled;
                } else {
                    // Bases of 100 and 50 with shrink 1 in a space of 100 give a free space of -50
                    // and a sum of -150. The ratio is 1/3, so the items lose 33.3 and 16.7 and end
                    // at 66.7 and 33.3.
                    childSize = basis + (line.remainingFreeSpace / line.totalFlexShrinkScaledFactors) * shrinkScaled;
                }
                updated = BoundAxis(child, mainAxis, direction, childSize, availableInnerMainDim, availableInnerWidth);
            }
        } else if (IsDefined(line.remainingFreeSpace) && line.remainingFreeSpace > 0.0f) {
            float grow = ResolveFlexGrow(child);
            if (!std::isnan(grow) && grow != 0.0f) {
                // Items held by a limit pass through here too. Their unbounded share may now
                // differ from that of the first pass, and bounding it again is what returns them
                // to the limit.
                updated = BoundAxis(child, mainAxis, direction,
                                    basis + line.remainingFreeSpace / line.totalFlexGrowFactors * grow,
                                    availableInnerMainDim, availableInnerWidth);
            }
        }
        delta += updated - basis;

        S cs = St(child);
        float marginMain = cs.MarginForAxis(mainAxis, availableInnerWidth);
        float marginCross = cs.MarginForAxis(crossAxis, availableInnerWidth);
        float childCrossSize;
        float childMainSize = updated + marginMain;
        Mode childCrossMode;
        Mode childMainMode = Mode::Exactly;
        float ratio = child->GetStyle().aspectRatio;
        Dimension crossDim = DimensionOf(crossAxis);
        bool autoCross = cs.FlexStartMarginIsAuto(crossAxis, direction) || cs.FlexEndMarginIsAuto(crossAxis, direction);
        // The cross size is chosen in order: from the aspect ratio, by stretching, by the space
        // available, or from the child's own length. With a ratio of 2 in a row, a main size of
        // 100 without margins gives a cross size of 50, to which the cross margin is added.
        if (IsDefined(ratio)) {
            childCrossSize =
                isMainAxisRow ? (childMainSize - marginMain) / ratio : (childMainSize - marginMain) * ratio;
            childCrossMode = Mode::Exactly;
            childCrossSize += marginCross;
        } else if (!std::isnan(availableInnerCrossDim) && !HasDefiniteLength(child, crossDim, availableInnerCrossDim) &&
                   crossMode == Mode::Exactly && !(isWrap && mainAxisOverflows) &&
                   ResolveChildAlignment(node, child) == Align::Stretch && !autoCross) {
            childCrossSize = availableInnerCrossDim;
            childCrossMode = Mode::Exactly;
        } else if (!HasDefiniteLength(child, crossDim, availableInnerCrossDim)) {
            childCrossSize = availableInnerCrossDim;
            childCrossMode = IsUndefined(childCrossSize) ? Mode::Undefined : Mode::AtMost;
        } else {
            childCrossSize = ResolvedDimension(child, crossDim, availableInnerCrossDim) + marginCross;
            // A percentage of a cross size that is not exact has no firm base yet, so the child is
            // measured without a constraint on that side.
            bool loosePercent = ProcessedDimension(child, crossDim).unit == Unit::Percent && crossMode != Mode::Exactly;
            childCrossMode = IsUndefined(childCrossSize) || loosePercent ? Mode::Undefined : Mode::Exactly;
        }
        ConstrainMaxSizeForMode(child, mainAxis, availableInnerMainDim, availableInnerWidth, &childMainMode,
                                &childMainSize);
        ConstrainMaxSizeForMode(child, crossAxis, availableInnerCrossDim, availableInnerWidth, &childCrossMode,
                                &childCrossSize);
        // The cross size of the line is not known until all its items have been measured. A child
        // that stretches to it is therefore only measured here, and step 7 of CalculateLayoutImpl
        // performs its layout with the final size.
        bool requiresStretchLayout = !HasDefiniteLength(child, crossDim, availableInnerCrossDim) &&
                                     ResolveChildAlignment(node, child) == Align::Stretch && !autoCross;
        float childWidth = isMainAxisRow ? childMainSize : childCrossSize;
        float childHeight = !isMainAxisRow ? childMainSize : childCrossSize;
        Mode childWidthMode = isMainAxisRow ? childMainMode : childCrossMode;
        Mode childHeightMode = !isMainAxisRow ? childMainMode : childCrossMode;
        bool isLayoutPass = performLayout && !requiresStretchLayout;
        CalculateLayoutInternal(child, childWidth, childHeight, L(node).direction, childWidthMode, childHeightMode,
                                availableInnerWidth, availableInnerHeight, isLayoutPass, depth, generation);
        // Overflow travels upwards: one overflowing descendant marks the nodes above it.
        // CalculateLayoutImpl clears the flag before its children are visited.
        ML(node).hadOverflow = L(node).hadOverflow || L(child).hadOverflow;
    }
    return delta;
}

// The first pass changes remainingFreeSpace for its own bookkeeping, so the original amount is
// saved and reduced by what the second pass really handed out. With 100 free and two items capped
// at a growth of 20 each, 60 remain for justification.
void ResolveFlexibleLength(FlexLine& line, Node* node, FlexDirection mainAxis, FlexDirection crossAxis,
                           Direction direction, float mainAxisOwnerSize, float availableInnerMainDim,
                           float availableInnerCrossDim, float availableInnerWidth, float availableInnerHeight,
                           bool mainAxisOverflows, Mode crossMode, bool performLayout, uint32_t depth,
                           uint32_t generation) {
    float original = line.remainingFreeSpace;
    DistributeFreeSpaceFirstPass(line, direction, mainAxis, mainAxisOwnerSize, availableInnerMainDim,
                                 availableInnerWidth);
    float distributed = DistributeFreeSpaceSecondPass(
        line, node, mainAxis, crossAxis, direction, mainAxisOwnerSize, availableInnerMainDim, availableInnerCrossDim,
        availableInnerWidth, availableInnerHeight, mainAxisOverflows, crossMode, performLayout, depth, generation);
    line.remainingFreeSpace = original - distributed;
}

// Places the items along the main axis and, on the way, adds up the line's main and cross
// dimensions. It runs in measuring passes too, where only those sums are wanted and no positions
// are written.
void JustifyMainAxis(Node* node, FlexLine& line, size_t startOfLineIndex, FlexDirection mainAxis,
                     FlexDirection crossAxis, Direction direction, Mode mainMode, Mode crossMode,
                     float mainAxisOwnerSize, float ownerWidth, float availableInnerMainDim,
                     float availableInnerCrossDim, float availableInnerWidth, bool performLayout, bool baselineLayout) {
    const Style& style = node->GetStyle();
    S ns = St(node);
    float leadingPB = ns.FlexStartPaddingAndBorder(mainAxis, direction, ownerWidth);
    float trailingPB = ns.FlexEndPaddingAndBorder(mainAxis, direction, ownerWidth);
    float gap = ns.GapForAxis(mainAxis);
    Dimension mainDim = DimensionOf(mainAxis);
    // A node that may be smaller than the space offered shrinks to its content, so there is
    // nothing left to justify unless its minimum keeps it larger. With 300 available, 150 free, a
    // minimum of 200 and padding of 20, the content takes 150 of 180 and 30 remain.
    if (mainMode == Mode::AtMost && line.remainingFreeSpace > 0.0f) {
        float minMain = Resolve(style.minDimensions[mainDim], mainAxisOwnerSize);
        if (IsDefinedOrAuto(style.minDimensions[mainDim]) && IsDefined(minMain)) {
            float minAvailable = minMain - leadingPB - trailingPB;
            float occupied = availableInnerMainDim - line.remainingFreeSpace;
            line.remainingFreeSpace = MaxOrDefined(0.0f, minAvailable - occupied);
        } else {
            line.remainingFreeSpace = 0.0f;
        }
    }
    float leadingMainDim = 0.0f;
    float betweenMainDim = gap;
    Justify justify = line.remainingFreeSpace >= 0.0f ? style.justifyContent : FallbackJustify(style.justifyContent);
    // Auto margins absorb all positive free space before justification sees any, so justifyContent
    // has no effect on a line that contains one.
    if (line.numberOfAutoMargins == 0) {
        float n = static_cast<float>(line.items.size());
        switch (justify) {
        case Justify::Center: leadingMainDim = line.remainingFreeSpace / 2; break;
        case Justify::FlexEnd: leadingMainDim = line.remainingFreeSpace; break;
        // With 60 free and three items, SpaceBetween adds 30 between neighbours, SpaceEvenly gives
        // 15 before, between and after, and SpaceAround gives 10 at each end and 20 between. These
        // amounts come on top of the gap. A single item under SpaceBetween stays at the start,
        // which also avoids dividing by 0.
        case Justify::SpaceBetween:
            if (line.items.size() > 1) betweenMainDim += line.remainingFreeSpace / (n - 1);
            break;
        case Justify::SpaceEvenly:
            leadingMainDim = line.remainingFreeSpace / (n + 1);
            betweenMainDim += leadingMainDim;
            break;
        case Justify::SpaceAround:
            leadingMainDim = 0.5f * line.remainingFreeSpace / n;
            betweenMainDim += leadingMainDim * 2;
            break;
        default: break;
        }
    }
    // From here mainDim is a running position measured from the node's outer start edge. It passes
    // over each child in turn and becomes the node's main size once the trailing padding is added.
    line.mainDim = leadingPB + leadingMainDim;
    line.crossDim = 0.0f;
    float maxAscent = 0.0f;
    float maxDescent = 0.0f;
    const auto& children = node->Children();
    for (size_t i = startOfLineIndex; i < line.endOfLineIndex; ++i) {
        Node* child = children[i];
        const Style& cst = child->GetStyle();
        if (cst.display == Display::None || cst.positionType == PositionType::Absolute) continue;
        S cs = St(child);
        if (cs.FlexStartMarginIsAuto(mainAxis, direction) && line.remainingFreeSpace > 0.0f) {
            line.mainDim += line.remainingFreeSpace / static_cast<float>(line.numberOfAutoMargins);
        }
        if (performLayout) {
            // Adds to the margin and relative offset that SetInitialPosition left on this edge.
            // The margin is thus part of the position already, and mainDim moves on by size plus
            // margin only afterwards.
            ML(child).position[FlexStartEdge(mainAxis)] = L(child).position[FlexStartEdge(mainAxis)] + line.mainDim;
        }
        // The gap and the shared space go between items, not after the last one. This line is
        // reached only for children that are in items, so back() has an element to return.
        if (child != line.items.back()) line.mainDim += betweenMainDim;
        if (cs.FlexEndMarginIsAuto(mainAxis, direction) && line.remainingFreeSpace > 0.0f) {
            line.mainDim += line.remainingFreeSpace / static_cast<float>(line.numberOfAutoMargins);
        }
        bool canSkipFlex = !performLayout && crossMode == Mode::Exactly;
        // When flexing was skipped, the children's measured sizes may not belong to this pass. The
        // flex basis takes their place, and the exact cross size is used as it stands.
        if (canSkipFlex) {
            line.mainDim += cs.MarginForAxis(mainAxis, availableInnerWidth) + L(child).computedFlexBasis;
            line.crossDim = availableInnerCrossDim;
        } else {
            line.mainDim += DimensionWithMargin(child, mainAxis, availableInnerWidth);
            // In a baseline row the items are shifted to share one baseline, so the line must hold
            // the largest part above it plus the largest part below, which may come from different
            // items. Parts of 20 and 5 beside 12 and 10 need 20 + 10 = 30, although the taller
            // item is only 25 high.
            if (baselineLayout) {
                float ascent = CalculateBaseline(child) +
                               cs.FlexStartMargin(FlexDirection::Column, direction, availableInnerWidth);
                float descent = L(child).measuredDimensions[kHeight] +
                                cs.MarginForAxis(FlexDirection::Column, availableInnerWidth) - ascent;
                maxAscent = MaxOrDefined(maxAscent, ascent);
                maxDescent = MaxOrDefined(maxDescent, descent);
            } else {
                line.crossDim = MaxOrDefined(line.crossDim, DimensionWithMargin(child, crossAxis, availableInnerWidth));
            }
        }
    }
    line.mainDim += trailingPB;
    if (baselineLayout) line.crossDim = maxAscent + maxDescent;
}

// Absolute children.

float PositionOfOppositeEdge(float position, FlexDirection axis, const Node* containing, const Node* node) {
    Dimension d = DimensionOf(axis);
    return L(containing).measuredDimensions[d] - L(node).measuredDimensions[d] - position;
}

// This and the next two functions place an absolute child that has no inset on the axis. They
// measure from the parent's box inside its border and padding, as if the child were its only item.
void SetFlexStartLayoutPosition(const Node* parent, Node* child, Direction dir, FlexDirection axis, float cbWidth) {
    float pos = St(child).FlexStartMargin(axis, dir, cbWidth) + L(parent).border[FlexStartEdge(axis)] +
                L(parent).padding[FlexStartEdge(axis)];
    ML(child).position[FlexStartEdge(axis)] = pos;
}

// The distance is summed up from the end edge and then converted, because positions are kept on
// the start edge. The child must have been measured.
void SetFlexEndLayoutPosition(const Node* parent, Node* child, Direction dir, FlexDirection axis, float cbWidth) {
    float endPos = L(parent).border[FlexEndEdge(axis)] + St(child).FlexEndMargin(axis, dir, cbWidth) +
                   L(parent).padding[FlexEndEdge(axis)];
    ML(child).position[FlexStartEdge(axis)] = PositionOfOppositeEdge(endPos, axis, parent, child);
}

// Centres the child with its margins in the content box and then adds what lies before that box.
// In a parent of 200 with padding 10 on both sides, a child of 40 without margins lands at (180 -
// 40) / 2 + 10 = 80.
void SetCenterLayoutPosition(const Node* parent, Node* child, Direction dir, FlexDirection axis, float cbWidth) {
    Dimension d = DimensionOf(axis);
    const LayoutResults& pl = L(parent);
    float content = pl.measuredDimensions[d] - pl.border[FlexStartEdge(axis)] - pl.border[FlexEndEdge(axis)] -
                    pl.padding[FlexStartEdge(axis)] - pl.padding[FlexEndEdge(axis)];
    float childOuter = L(child).measuredDimensions[d] + St(child).MarginForAxis(axis, cbWidth);
    float pos = (content - childOuter) / 2.0f + pl.border[FlexStartEdge(axis)] +
                St(child).FlexStartMargin(axis, dir, cbWidth) + pl.padding[FlexStartEdge(axis)];
    ML(child).position[FlexStartEdge(axis)] = pos;
}

// With one item to place, SpaceBetween is the same as the start, while SpaceAround and SpaceEvenly
// leave equal room on both sides and so fall under centring by default.
void JustifyAbsoluteChild(const Node* parent, Node* child, Direction dir, FlexDirection mainAxis, float cbWidth) {
    switch (parent->GetStyle().justifyContent) {
    case Justify::FlexStart:
    case Justify::SpaceBetween: SetFlexStartLayoutPosition(parent, child, dir, mainAxis, cbWidth); break;
    case Justify::FlexEnd: SetFlexEndLayoutPosition(parent, child, dir, mainAxis, cbWidth); break;
    default: SetCenterLayoutPosition(parent, child, dir, mainAxis, cbWidth); break;
    }
}

// Absolute children are left out when CalculateLayoutImpl mirrors the lines of a WrapReverse node,
// so the swap of start and end is made here. Stretch and Baseline count as start, and therefore as
// end when the wrap is reversed.
void AlignAbsoluteChild(const Node* parent, Node* child, Direction dir, FlexDirection crossAxis, float cbWidth) {
    Align align = ResolveChildAlignment(parent, child);
    if (parent->GetStyle().flexWrap == Wrap::WrapReverse) {
        if (align == Align::FlexEnd) {
            align = Align::FlexStart;
        } else if (align != Align::Center) {
            align = Align::FlexEnd;
        }
    }
    switch (align) {
    case Align::FlexEnd: SetFlexEndLayoutPosition(parent, child, dir, crossAxis, cbWidth); break;
    case Align::Center: SetCenterLayoutPosition(parent, child, dir, crossAxis, cbWidth); break;
    default: SetFlexStartLayoutPosition(parent, child, dir, crossAxis, cbWidth); break;
    }
}

// Insets are measured from the containing block, inside its border. Without an inset on the axis,
// the child goes where the parent's justification or alignment would put it. Each way assigns the
// start edge outright, replacing the value from SetInitialPosition.
void PositionAbsoluteChild(const Node* containing, const Node* parent, Node* child, Direction dir, FlexDirection axis,
                           bool isMainAxis, float cbWidth, float cbHeight) {
    // With an inset, percentages of the margin are of the block's size on this axis.
    float cbSize = IsRow(axis) ? cbWidth : cbHeight;
    S cs = St(child);
    S ks = St(containing);
    if (cs.IsInlineStartPositionDefined(axis, dir)) {
        float p = cs.InlineStartPosition(axis, dir, cbSize) + ks.InlineStartBorder(axis, dir) +
                  cs.InlineStartMargin(axis, dir, cbSize);
        // The distance p runs from the inline start, but the result is stored on the flex start
        // edge. In an LTR RowReverse these are opposite: a left inset of 10 with a child of 30 in
        // a block of 100 is stored as 60 from the right, and the trailing step turns it back into
        // 10 from the left.
        ML(child).position[FlexStartEdge(axis)] =
            InlineStartEdge(axis, dir) != FlexStartEdge(axis) ? PositionOfOppositeEdge(p, axis, containing, child) : p;
    } else if (cs.IsInlineEndPositionDefined(axis, dir)) {
        Dimension d = DimensionOf(axis);
        float p = L(containing).measuredDimensions[d] - L(child).measuredDimensions[d] - ks.InlineEndBorder(axis, dir) -
                  cs.InlineEndMargin(axis, dir, cbSize) - cs.InlineEndPosition(axis, dir, cbSize);
        ML(child).position[FlexStartEdge(axis)] =
            InlineStartEdge(axis, dir) != FlexStartEdge(axis) ? PositionOfOppositeEdge(p, axis, containing, child) : p;
    } else if (isMainAxis) {
        JustifyAbsoluteChild(parent, child, dir, axis, cbWidth);
    } else {
        AlignAbsoluteChild(parent, child, dir, axis, cbWidth);
    }
}

// Settles the child's size first, then lays it out with exact dimensions, and positions it last,
// since the end and centre placements need the measured size. Percentages refer to the containing
// block, while justification and alignment come from the direct parent.
void LayoutAbsoluteChild(const Node* containing, const Node* node, Node* child, float cbWidth, float cbHeight,
                         Mode widthMode, Direction direction, uint32_t depth, uint32_t generation) {
    FlexDirection mainAxis = ResolveDirection(node->GetStyle().flexDirection, direction);
    FlexDirection crossAxis = ResolveCrossDirection(mainAxis, direction);
    bool isMainAxisRow = IsRow(mainAxis);
    float childWidth = NAN;
    float childHeight = NAN;
    Mode childWidthMode = Mode::Undefined;
    Mode childHeightMode = Mode::Undefined;
    S cs = St(child);
    S ks = St(containing);
    float marginRow = cs.MarginForAxis(FlexDirection::Row, cbWidth);
    float marginColumn = cs.MarginForAxis(FlexDirection::Column, cbWidth);
    if (HasDefiniteLength(child, kWidth, cbWidth)) {
        childWidth = ResolvedDimension(child, kWidth, cbWidth) + marginRow;
    } else if (cs.IsFlexStartPositionDefined(FlexDirection::Row, direction) &&
               cs.IsFlexEndPositionDefined(FlexDirection::Row, direction)) {
        childWidth =
            L(containing).measuredDimensions[kWidth] -
            (ks.FlexStartBorder(FlexDirection::Row, direction) + ks.FlexEndBorder(FlexDirection::Row, direction)) -
            (cs.FlexStartPosition(FlexDirection::Row, direction, cbWidth) +
             cs.FlexEndPosition(FlexDirection::Row, direction, cbWidth));
        childWidth = BoundAxis(child, FlexDirection::Row, direction, childWidth, cbWidth, cbWidth);
    }
    if (HasDefiniteLength(child, kHeight, cbHeight)) {
        childHeight = ResolvedDimension(child, kHeight, cbHeight) + marginColumn;
    } else if (cs.IsFlexStartPositionDefined(FlexDirection::Column, direction) &&
               cs.IsFlexEndPositionDefined(FlexDirection::Column, direction)) {
        childHeight = L(containing).measuredDimensions[kHeight] -
                      (ks.FlexStartBorder(FlexDirection::Column, direction) +
                       ks.FlexEndBorder(FlexDirection::Column, direction)) -
                      (cs.FlexStartPosition(FlexDirection::Column, direction, cbHeight) +
                       cs.FlexEndPosition(FlexDirection::Column, direction, cbHeight));
        childHeight = BoundAxis(child, FlexDirection::Column, direction, childHeight, cbHeight, cbWidth);
    }
    float ratio = child->GetStyle().aspectRatio;
    // The ratio helps only when exactly one side is known; with both known it is not used, and
    // with neither there is nothing to derive from. Margins are removed before the conversion and
    // added afterwards, because these sizes include them.
    if (IsUndefined(childWidth) != IsUndefined(childHeight) && IsDefined(ratio)) {
        if (IsUndefined(childWidth)) {
            childWidth = marginRow + (childHeight - marginColumn) * ratio;
        } else {
            childHeight = marginColumn + (childWidth - marginRow) / ratio;
        }
    }
    // A side that is still unknown is found by a measuring call. If the parent is a column, the
    // width is limited to that of the containing block, so that long text wraps instead of running
    // on in one line.
    if (IsUndefined(childWidth) || IsUndefined(childHeight)) {
        childWidthMode = IsUndefined(childWidth) ? Mode::Undefined : Mode::Exactly;
        childHeightMode = IsUndefined(childHeight) ? Mode::Undefined : Mode::Exactly;
        if (!isMainAxisRow && IsUndefined(childWidth) && widthMode != Mode::Undefined && IsDefined(cbWidth) &&
            cbWidth > 0.0f) {
            childWidth = cbWidth;
            childWidthMode = Mode::AtMost;
        }
        CalculateLayoutInternal(child, childWidth, childHeight, direction, childWidthMode, childHeightMode, cbWidth,
                                cbHeight, false, depth, generation);
        // Measured sizes exclude the margin, but the next call expects it to be included and
        // subtracts it again.
        childWidth = L(child).measuredDimensions[kWidth] + cs.MarginForAxis(FlexDirection::Row, cbWidth);
        childHeight = L(child).measuredDimensions[kHeight] + cs.MarginForAxis(FlexDirection::Column, cbWidth);
    }
    CalculateLayoutInternal(child, childWidth, childHeight, direction, Mode::Exactly, Mode::Exactly, cbWidth, cbHeight,
                            true, depth, generation);
    PositionAbsoluteChild(containing, node, child, direction, mainAxis, true, cbWidth, cbHeight);
    PositionAbsoluteChild(containing, node, child, direction, crossAxis, false, cbWidth, cbHeight);
}

// Finds the absolute descendants that belong to this containing block. The walk goes down through
// static children only: other positioned nodes are containing blocks themselves and have treated
// their own descendants in step 11 of their layout.
bool LayoutAbsoluteDescendants(Node* containing, Node* current, Mode widthMode, Direction currentDirection,
                               uint32_t depth, uint32_t generation, float currentLeftOffset, float currentTopOffset,
                               float availableInnerWidth, float availableInnerHeight) {
    bool hasNewLayout = false;
    for (Node* child : current->Children()) {
        const Style& cst = child->GetStyle();
        if (cst.display == Display::None) continue;
        if (cst.positionType == PositionType::Absolute) {
            S ks = St(containing);
            // Percentages and insets refer to the box inside the border but including the padding,
            // so only the borders are subtracted.
            float cbWidth = L(containing).measuredDimensions[kWidth] - ks.BorderForAxis(FlexDirection::Row);
            float cbHeight = L(containing).measuredDimensions[kHeight] - ks.BorderForAxis(FlexDirection::Column);
            LayoutAbsoluteChild(containing, current, child, cbWidth, cbHeight, widthMode, currentDirection, depth,
                                generation);
            hasNewLayout = hasNewLayout || child->HasNewLayout();
            FlexDirection parentMain = ResolveDirection(current->GetStyle().flexDirection, currentDirection);
            FlexDirection parentCross = ResolveCrossDirection(parentMain, currentDirection);
            S cs = St(child);
            if (NeedsTrailingPosition(parentMain)) {
                // The start offset was measured from the containing block if there are insets and
                // from the direct parent otherwise. The conversion to the other edge has to use
                // the size of that same box.
                bool defined = IsRow(parentMain) ? cs.HorizontalInsetsDefined() : cs.VerticalInsetsDefined();
                SetChildTrailingPosition(defined ? containing : current, child, parentMain);
            }
            if (NeedsTrailingPosition(parentCross)) {
                bool defined = IsRow(parentCross) ? cs.HorizontalInsetsDefined() : cs.VerticalInsetsDefined();
                SetChildTrailingPosition(defined ? containing : current, child, parentCross);
            }
            float left = L(child).position[kLeft];
            float top = L(child).position[kTop];
            // Positions are stored relative to the direct parent, whereas an inset is relative to
            // the containing block, so the distance between the two is taken off. Under a static
            // parent at left 30, a child with a left inset of 10 is stored at -20. Without insets
            // the position is relative to the parent already.
            ML(child).position[kLeft] = cs.HorizontalInsetsDefined() ? left - currentLeftOffset : left;
            ML(child).position[kTop] = cs.VerticalInsetsDefined() ? top - currentTopOffset : top;
        } else if (cst.positionType == PositionType::Static) {
            Direction childDirection = ResolveNodeDirection(child, currentDirection);
            float childLeft = currentLeftOffset + L(child).position[kLeft];
            float childTop = currentTopOffset + L(child).position[kTop];
            // The recursive call stands on the left of the || so that it runs whatever
            // hasNewLayout holds. In the other order, one laid-out sibling would keep the
            // remaining static subtrees from being visited.
            hasNewLayout =
                LayoutAbsoluteDescendants(containing, child, widthMode, childDirection, depth + 1, generation,
                                          childLeft, childTop, availableInnerWidth, availableInnerHeight) ||
                hasNewLayout;
            if (hasNewLayout) child->SetHasNewLayout(true);
        }
    }
    return hasNewLayout;
}

// The body of the pass for one node, reached through CalculateLayoutInternal, which handles the
// caches. Results go to the node's layout record, and children are laid out along the way. With
// performLayout false, just the node's measured size is of interest, and the work on positions is
// skipped.
void CalculateLayoutImpl(Node* node, float availableWidth, float availableHeight, Direction ownerDirection,
                         Mode widthMode, Mode heightMode, float ownerWidth, float ownerHeight, bool performLayout,
                         uint32_t depth, uint32_t generation) {
    Direction direction = ResolveNodeDirection(node, ownerDirection);
    LayoutResults& layout = ML(node);
    // Stored so that the second flexing pass can hand it to the children and Node::CalculateLayout
    // can place the root with it.
    layout.direction = direction;
    FlexDirection flexRow = ResolveDirection(FlexDirection::Row, direction);
    FlexDirection flexColumn = ResolveDirection(FlexDirection::Column, direction);
    // Start and end are mapped to physical edges here, so the margin, border and padding arrays
    // can be read by left and right without knowing the direction.
    PhysicalEdge startEdge = direction == Direction::LTR ? kLeft : kRight;
    PhysicalEdge endEdge = direction == Direction::LTR ? kRight : kLeft;
    S ns = St(node);
    const Style& style = node->GetStyle();

    float marginRowLeading = ns.InlineStartMargin(flexRow, direction, ownerWidth);
    float marginRowTrailing = ns.InlineEndMargin(flexRow, direction, ownerWidth);
    float marginColumnLeading = ns.InlineStartMargin(flexColumn, direction, ownerWidth);
    float marginColumnTrailing = ns.InlineEndMargin(flexColumn, direction, ownerWidth);
    layout.margin[startEdge] = marginRowLeading;
    layout.margin[endEdge] = marginRowTrailing;
    layout.margin[kTop] = marginColumnLeading;
    layout.margin[kBottom] = marginColumnTrailing;
    float marginAxisRow = marginRowLeading + marginRowTrailing;
    float marginAxisColumn = marginColumnLeading + marginColumnTrailing;

    layout.border[startEdge] = ns.InlineStartBorder(flexRow, direction);
    layout.border[endEdge] = ns.InlineEndBorder(flexRow, direction);
    layout.border[kTop] = ns.InlineStartBorder(flexColumn, direction);
    layout.border[kBottom] = ns.InlineEndBorder(flexColumn, direction);
    layout.padding[startEdge] = ns.InlineStartPadding(flexRow, direction, ownerWidth);
    layout.padding[endEdge] = ns.InlineEndPadding(flexRow, direction, ownerWidth);
    layout.padding[kTop] = ns.InlineStartPadding(flexColumn, direction, ownerWidth);
    layout.padding[kBottom] = ns.InlineEndPadding(flexColumn, direction, ownerWidth);

    // Leaf nodes are finished here, once padding and border are stored, which both measuring
    // helpers read. The margins are subtracted because those helpers work without them.
    if (node->HasMeasureFunc()) {
        MeasureNodeWithMeasureFunc(node, direction, availableWidth - marginAxisRow, availableHeight - marginAxisColumn,
                                   widthMode, heightMode, ownerWidth, ownerHeight);
        return;
    }
    const auto& children = node->Children();
    size_t childCount = children.size();
    if (childCount == 0) {
        MeasureNodeWithoutChildren(node, direction, availableWidth - marginAxisRow, availableHeight - marginAxisColumn,
                                   widthMode, heightMode, ownerWidth, ownerHeight);
        return;
    }
    if (!performLayout &&
        MeasureNodeWithFixedSize(node, direction, availableWidth - marginAxisRow, availableHeight - marginAxisColumn,
                                 widthMode, heightMode, ownerWidth, ownerHeight)) {
        return;
    }
    layout.hadOverflow = false;

    // Step 1: the values of the rest of the pass.
    FlexDirection mainAxis = ResolveDirection(style.flexDirection, direction);
    FlexDirection crossAxis = ResolveCrossDirection(mainAxis, direction);
    bool isMainAxisRow = IsRow(mainAxis);
    bool isWrap = style.flexWrap != Wrap::NoWrap;
    float mainAxisOwnerSize = isMainAxisRow ? ownerWidth : ownerHeight;
    float crossAxisOwnerSize = isMainAxisRow ? ownerHeight : ownerWidth;
    float pbMain = PaddingAndBorderForAxis(node, mainAxis, direction, ownerWidth);
    float pbCross = PaddingAndBorderForAxis(node, crossAxis, direction, ownerWidth);
    float leadingPBCross = ns.FlexStartPaddingAndBorder(crossAxis, direction, ownerWidth);
    // The two modes are rearranged once by axis. Below this point the code speaks of main and
    // cross, and goes back to width and height only when it calls a child.
    Mode mainMode = isMainAxisRow ? widthMode : heightMode;
    Mode crossMode = isMainAxisRow ? heightMode : widthMode;
    float pbRow = isMainAxisRow ? pbMain : pbCross;
    float pbColumn = isMainAxisRow ? pbCross : pbMain;

    // Step 2: the space inside the node.
    float availableInnerWidth =
        CalculateAvailableInnerDimension(node, kWidth, availableWidth - marginAxisRow, pbRow, ownerWidth);
    float availableInnerHeight =
        CalculateAvailableInnerDimension(node, kHeight, availableHeight - marginAxisColumn, pbColumn, ownerHeight);
    float availableInnerMainDim = isMainAxisRow ? availableInnerWidth : availableInnerHeight;
    float availableInnerCrossDim = isMainAxisRow ? availableInnerHeight : availableInnerWidth;

    // Step 3: the flex basis of every child.
    float totalMainDim = ComputeFlexBasisForChildren(node, availableInnerWidth, availableInnerHeight, widthMode,
                                                     heightMode, direction, mainAxis, performLayout, depth, generation);
    if (childCount > 1) totalMainDim += ns.GapForAxis(mainAxis) * static_cast<float>(childCount - 1);
    bool mainAxisOverflows = mainMode != Mode::Undefined && totalMainDim > availableInnerMainDim;
    // A wrapping node that has more content than room fills the whole main size it was offered.
    // Treating the mode as exact makes the lines justify within that size and keeps step 9 from
    // shrinking the node to its longest line.
    if (isWrap && mainAxisOverflows && mainMode == Mode::AtMost) mainMode = Mode::Exactly;

    // Step 4: the lines.
    size_t startOfLineIndex = 0;
    size_t endOfLineIndex = 0;
    uint32_t lineCount = 0;
    float totalLineCrossDim = 0.0f;
    float crossAxisGap = ns.GapForAxis(crossAxis);
    float maxLineMainDim = 0.0f;
    // One object serves all lines in turn, as CalculateFlexLine clears it each time. What outlasts
    // a line is kept in the totals above and in each child's lineIndex.
    FlexLine line;
    bool baselineLayout = IsBaselineLayout(node);
    for (; endOfLineIndex < childCount; ++lineCount, startOfLineIndex = endOfLineIndex) {
        CalculateFlexLine(line, node, ownerDirection, mainAxisOwnerSize, availableInnerWidth, availableInnerMainDim,
                          startOfLineIndex, lineCount);
        endOfLineIndex = line.endOfLineIndex;
        // When only measuring and the cross size is fixed, the main size can be taken from the
        // flex bases, so the costly flexing calls into the children are left out.
        bool canSkipFlex = !performLayout && crossMode == Mode::Exactly;

        // Step 5: flexible lengths on the main axis.
        bool sizeBasedOnContent = false;
        // Without an exact main size the content decides, within the node's limits. Below the
        // minimum the space becomes the minimum, so items may grow into it; above the maximum it
        // becomes the maximum, so they may have to shrink. Unset limits give NaN and match neither
        // case.
        if (mainMode != Mode::Exactly) {
            float minInnerWidth = Resolve(style.minDimensions[kWidth], ownerWidth) - pbRow;
            float maxInnerWidth = Resolve(style.maxDimensions[kWidth], ownerWidth) - pbRow;
            float minInnerHeight = Resolve(style.minDimensions[kHeight], ownerHeight) - pbColumn;
            float maxInnerHeight = Resolve(style.maxDimensions[kHeight], ownerHeight) - pbColumn;
            float minInnerMain = isMainAxisRow ? minInnerWidth : minInnerHeight;
            float maxInnerMain = isMainAxisRow ? maxInnerWidth : maxInnerHeight;
            if (IsDefined(minInnerMain) && line.sizeConsumed < minInnerMain) {
                availableInnerMainDim = minInnerMain;
            } else if (IsDefined(maxInnerMain) && line.sizeConsumed > maxInnerMain) {
                availableInnerMainDim = maxInnerMain;
            } else {
                // If nothing in the line grows, or the node itself does not, the space is set to
                // exactly what the items take, and no free space arises.
                if ((IsDefined(line.totalFlexGrowFactors) && line.totalFlexGrowFactors == 0.0f) ||
                    (IsDefined(ResolveFlexGrow(node)) && ResolveFlexGrow(node) == 0.0f)) {
                    availableInnerMainDim = line.sizeConsumed;
                }
                sizeBasedOnContent = true;
            }
        }
        // For example, 200 available and 120 consumed leave 80 to grow into. When the size follows
        // the content, the free space stays at the 0 that CalculateFlexLine set, except that
        // negative margins pulling the total below 0 are made up for.
        if (!sizeBasedOnContent && IsDefined(availableInnerMainDim)) {
            line.remainingFreeSpace = availableInnerMainDim - line.sizeConsumed;
        } else if (line.sizeConsumed < 0.0f) {
            line.remainingFreeSpace = -line.sizeConsumed;
        }
        if (!canSkipFlex) {
            ResolveFlexibleLength(line, node, mainAxis, crossAxis, direction, mainAxisOwnerSize, availableInnerMainDim,
                                  availableInnerCrossDim, availableInnerWidth, availableInnerHeight, mainAxisOverflows,
                                  crossMode, performLayout, depth, generation);
        }
        layout.hadOverflow = layout.hadOverflow || line.remainingFreeSpace < 0.0f;

        // Step 6: justification on the main axis and the line's cross size.
        JustifyMainAxis(node, line, startOfLineIndex, mainAxis, crossAxis, direction, mainMode, crossMode,
                        mainAxisOwnerSize, ownerWidth, availableInnerMainDim, availableInnerCrossDim,
                        availableInnerWidth, performLayout, baselineLayout);
        // The space in which children with auto margins, centring or end alignment are placed.
        // With a cross size that is not exact, it is the height of this line after the node's own
        // limits, not the space that was offered.
        float containerCrossAxis = availableInnerCrossDim;
        if (crossMode != Mode::Exactly) {
            containerCrossAxis =
                BoundAxis(node, crossAxis, direction, line.crossDim + pbCross, crossAxisOwnerSize, ownerWidth) -
                pbCross;
        }
        if (!isWrap && crossMode == Mode::Exactly) line.crossDim = availableInnerCrossDim;
        // A single line is as large as the node, so the node's minimum and maximum apply to it.
        // The limits cover the whole box, hence the padding is added before and removed after.
        // Lines of a wrapping node keep their own size here.
        if (!isWrap) {
            line.crossDim =
                BoundAxis(node, crossAxis, direction, line.crossDim + pbCross, crossAxisOwnerSize, ownerWidth) -
                pbCross;
        }

        // Step 7: alignment on the cross axis.
        if (performLayout) {
            for (size_t i = startOfLineIndex; i < endOfLineIndex; ++i) {
                Node* child = children[i];
                if (child->GetStyle().display == Display::None) continue;
                if (child->GetStyle().positionType == PositionType::Absolute) continue;
                S cs = St(child);
                float leadingCrossDim = leadingPBCross;
                Align alignItem = ResolveChildAlignment(node, child);
                bool startAuto = cs.FlexStartMarginIsAuto(crossAxis, direction);
                bool endAuto = cs.FlexEndMarginIsAuto(crossAxis, direction);
                // This is the layout that the second flexing pass postponed: the line's cross size
                // is known now, and the child receives it as an exact size. With an aspect ratio
                // the cross size follows from the main size instead. A child with a definite cross
                // length was laid out already and just keeps its place at the start.
                if (alignItem == Align::Stretch && !startAuto && !endAuto) {
                    if (!HasDefiniteLength(child, DimensionOf(crossAxis), availableInnerCrossDim)) {
                        float childMainSize = L(child).measuredDimensions[DimensionOf(mainAxis)];
                        float ratio = child->GetStyle().aspectRatio;
                        float childCrossSize = IsDefined(ratio)
                                                   ? cs.MarginForAxis(crossAxis, availableInnerWidth) +
                                                         (isMainAxisRow ? childMainSize / ratio : childMainSize * ratio)
                                                   : line.crossDim;
                        childMainSize += cs.MarginForAxis(mainAxis, availableInnerWidth);
                        Mode childMainMode = Mode::Exactly;
                        Mode childCrossMode = Mode::Exactly;
                        ConstrainMaxSizeForMode(child, mainAxis, availableInnerMainDim, availableInnerWidth,
                                                &childMainMode, &childMainSize);
                        ConstrainMaxSizeForMode(child, crossAxis, availableInnerCrossDim, availableInnerWidth,
                                                &childCrossMode, &childCrossSize);
                        float childWidth = isMainAxisRow ? childMainSize : childCrossSize;
                        float childHeight = !isMainAxisRow ? childMainSize : childCrossSize;
                        // In a wrapping node whose lines are not stretched, the child's cross side
                        // is left unconstrained, so it keeps its content size rather than being
                        // forced to the height of the line.
                        bool crossDoesNotGrow = style.alignContent != Align::Stretch && isWrap;
                        Mode childWidthMode = IsUndefined(childWidth) || (!isMainAxisRow && crossDoesNotGrow)
                                                  ? Mode::Undefined
                                                  : Mode::Exactly;
                        Mode childHeightMode = IsUndefined(childHeight) || (isMainAxisRow && crossDoesNotGrow)
                                                   ? Mode::Undefined
                                                   : Mode::Exactly;
                        CalculateLayoutInternal(child, childWidth, childHeight, direction, childWidthMode,
                                                childHeightMode, availableInnerWidth, availableInnerHeight, true, depth,
                                                generation);
                    }
                } else {
                    // In a space of 100 a child of 40 has 60 left over: centring adds 30 and end
                    // alignment 60. Auto margins take the same shares but never a negative amount,
                    // so an oversized child stays at the start. A Baseline child ends in the last
                    // branch too, and step 8 then assigns its top anew.
                    float remainingCrossDim =
                        containerCrossAxis - DimensionWithMargin(child, crossAxis, availableInnerWidth);
                    if (startAuto && endAuto) {
                        leadingCrossDim += MaxOrDefined(0.0f, remainingCrossDim / 2);
                    } else if (endAuto) {
                    } else if (startAuto) {
                        leadingCrossDim += MaxOrDefined(0.0f, remainingCrossDim);
                    } else if (alignItem == Align::FlexStart) {
                    } else if (alignItem == Align::Center) {
                        leadingCrossDim += remainingCrossDim / 2;
                    } else {
                        leadingCrossDim += remainingCrossDim;
                    }
                }
                // Adds to the margin and relative offset from SetInitialPosition.
                // totalLineCrossDim holds the size of the lines before this one.
                ML(child).position[FlexStartEdge(crossAxis)] =
                    L(child).position[FlexStartEdge(crossAxis)] + totalLineCrossDim + leadingCrossDim;
            }
        }
        // The gap is counted from the second line on, so a node with a single line has none.
        float appliedCrossGap = lineCount != 0 ? crossAxisGap : 0.0f;
        totalLineCrossDim += line.crossDim + appliedCrossGap;
        maxLineMainDim = MaxOrDefined(maxLineMainDim, line.mainDim);
    }

    // Step 8: the lines in the cross axis.
    if (performLayout && (isWrap || baselineLayout)) {
        float leadPerLine = 0.0f;
        float currentLead = leadingPBCross;
        float extraSpacePerLine = 0.0f;
        Dimension crossDim = DimensionOf(crossAxis);
        float unclampedCrossDim = crossMode == Mode::Exactly ? availableInnerCrossDim + pbCross
                                  : HasDefiniteLength(node, crossDim, crossAxisOwnerSize)
                                      ? ResolvedDimension(node, crossDim, crossAxisOwnerSize)
                                      : totalLineCrossDim + pbCross;
        // The reference kit bounds the lines' cross size with minimum and
        // maximum percentages of the owner's height, whichever the cross
        // axis is; the kit does the same so that both lay out alike.
        float innerCrossDim =
            BoundAxis(node, crossAxis, direction, unclampedCrossDim, ownerHeight, ownerWidth) - pbCross;
        // The space left after all lines and gaps. If it is negative, the distributing alignments
        // turn into FlexStart, so that lines overflow at the end and do not overlap.
        float remaining = innerCrossDim - totalLineCrossDim;
        Align alignContent = remaining >= 0.0f ? style.alignContent : FallbackAlignment(style.alignContent);
        float lines = static_cast<float>(lineCount);
        switch (alignContent) {
        case Align::FlexEnd: currentLead += remaining; break;
        case Align::Center: currentLead += remaining / 2; break;
        case Align::Stretch: extraSpacePerLine = remaining / lines; break;
        case Align::SpaceAround:
            currentLead += remaining / (2 * lines);
            leadPerLine = remaining / lines;
            break;
        case Align::SpaceEvenly:
            currentLead += remaining / (lines + 1);
            leadPerLine = remaining / (lines + 1);
            break;
        case Align::SpaceBetween:
            if (lineCount > 1) leadPerLine = remaining / (lines - 1);
            break;
        default: break;
        }
        size_t endIndex = 0;
        for (uint32_t i = 0; i < lineCount; ++i) {
            size_t startIndex = endIndex;
            size_t ii;
            float lineHeight = 0.0f;
            float maxAscent = 0.0f;
            float maxDescent = 0.0f;
            // The first of two scans: it finds where the line ends by the stored lineIndex and how
            // tall the line is. Hidden and absolute children are skipped before the index is
            // compared, as CalculateFlexLine does not set it for them. The second scan needs the
            // finished height to place the same children.
            for (ii = startIndex; ii < childCount; ++ii) {
                Node* child = children[ii];
                if (child->GetStyle().display == Display::None) continue;
                if (child->GetStyle().positionType == PositionType::Absolute) continue;
                if (L(child).lineIndex != i) break;
                S cs = St(child);
                if (IsLayoutDimensionDefined(child, crossAxis)) {
                    lineHeight = MaxOrDefined(lineHeight, L(child).measuredDimensions[crossDim] +
                                                              cs.MarginForAxis(crossAxis, availableInnerWidth));
                }
                if (ResolveChildAlignment(node, child) == Align::Baseline) {
                    float ascent = CalculateBaseline(child) +
                                   cs.FlexStartMargin(FlexDirection::Column, direction, availableInnerWidth);
                    float descent = L(child).measuredDimensions[kHeight] +
                                    cs.MarginForAxis(FlexDirection::Column, availableInnerWidth) - ascent;
                    maxAscent = MaxOrDefined(maxAscent, ascent);
                    maxDescent = MaxOrDefined(maxDescent, descent);
                }
            }
            endIndex = ii;
            currentLead += i != 0 ? crossAxisGap : 0.0f;
            lineHeight = MaxOrDefined(lineHeight, maxAscent + maxDescent);
            lineHeight += extraSpacePerLine;
            for (ii = startIndex; ii < endIndex; ++ii) {
                Node* child = children[ii];
                if (child->GetStyle().display == Display::None) continue;
                if (child->GetStyle().positionType == PositionType::Absolute) continue;
                S cs = St(child);
                // Each case assigns the start offset from currentLead, the position where this
                // line begins, and so overrides what step 7 wrote.
                switch (ResolveChildAlignment(node, child)) {
                case Align::FlexStart:
                    // The line's start plus the child's inset (not its margin).
                    ML(child).position[FlexStartEdge(crossAxis)] =
                        currentLead + cs.FlexStartPosition(crossAxis, direction, availableInnerWidth);
                    break;
                case Align::FlexEnd:
                    ML(child).position[FlexStartEdge(crossAxis)] =
                        currentLead + lineHeight - cs.FlexEndMargin(crossAxis, direction, availableInnerWidth) -
                        L(child).measuredDimensions[crossDim];
                    break;
                case Align::Center: {
                    float childHeight = L(child).measuredDimensions[crossDim];
                    ML(child).position[FlexStartEdge(crossAxis)] = currentLead + (lineHeight - childHeight) / 2;
                    break;
                }
                case Align::Stretch: {
                    ML(child).position[FlexStartEdge(crossAxis)] =
                        currentLead + cs.FlexStartMargin(crossAxis, direction, availableInnerWidth);
                    if (!HasDefiniteLength(child, crossDim, availableInnerCrossDim)) {
                        float childWidth = isMainAxisRow ? (L(child).measuredDimensions[kWidth] +
                                                            cs.MarginForAxis(mainAxis, availableInnerWidth))
                                                         : leadPerLine + lineHeight;
                        float childHeight = !isMainAxisRow ? (L(child).measuredDimensions[kHeight] +
                                                              cs.MarginForAxis(crossAxis, availableInnerWidth))
                                                           : leadPerLine + lineHeight;
                        // The child is laid out again only if its size would change, now with the
                        // height of the line including its share of the stretched space. Both
                        // sides are exact, because the main size was settled in step 5.
                        if (!(InexactEquals(childWidth, L(child).measuredDimensions[kWidth]) &&
                              InexactEquals(childHeight, L(child).measuredDimensions[kHeight]))) {
                            CalculateLayoutInternal(child, childWidth, childHeight, direction, Mode::Exactly,
                                                    Mode::Exactly, availableInnerWidth, availableInnerHeight, true,
                                                    depth, generation);
                        }
                    }
                    break;
                }
                case Align::Baseline:
                    // Lowers each child until its baseline meets the deepest one of the line. With
                    // a largest ascent of 20, a child whose baseline is at 12 starts 8 below the
                    // start of the line.
                    ML(child).position[kTop] =
                        currentLead + maxAscent - CalculateBaseline(child) +
                        cs.FlexStartPosition(FlexDirection::Column, direction, availableInnerCrossDim);
                    break;
                default: break;
                }
            }
            currentLead = currentLead + leadPerLine + lineHeight;
        }
    }

    // Step 9: the node's own size.
    layout.measuredDimensions[kWidth] =
        BoundAxis(node, FlexDirection::Row, direction, availableWidth - marginAxisRow, ownerWidth, ownerWidth);
    layout.measuredDimensions[kHeight] =
        BoundAxis(node, FlexDirection::Column, direction, availableHeight - marginAxisColumn, ownerHeight, ownerWidth);
    if (mainMode != Mode::Exactly) {
        layout.measuredDimensions[DimensionOf(mainAxis)] =
            BoundAxis(node, mainAxis, direction, maxLineMainDim, mainAxisOwnerSize, ownerWidth);
    }
    if (crossMode != Mode::Exactly) {
        layout.measuredDimensions[DimensionOf(crossAxis)] =
            BoundAxis(node, crossAxis, direction, totalLineCrossDim + pbCross, crossAxisOwnerSize, ownerWidth);
    }
    // Mirrors the children across the cross axis: in a node of 100, a child of 20 at offset 10
    // moves to 70. It has to follow step 9, which fixes the size being mirrored in, and precede
    // step 10, which derives the opposite edge from this offset.
    if (performLayout && style.flexWrap == Wrap::WrapReverse) {
        Dimension crossDim = DimensionOf(crossAxis);
        for (Node* child : children) {
            if (child->GetStyle().positionType == PositionType::Absolute) continue;
            ML(child).position[FlexStartEdge(crossAxis)] = layout.measuredDimensions[crossDim] -
                                                           L(child).position[FlexStartEdge(crossAxis)] -
                                                           L(child).measuredDimensions[crossDim];
        }
    }
    if (performLayout) {
        // Step 10: the trailing positions of reversed axes.
        bool mainTrailing = NeedsTrailingPosition(mainAxis);
        bool crossTrailing = NeedsTrailingPosition(crossAxis);
        if (mainTrailing || crossTrailing) {
            for (Node* child : children) {
                if (child->GetStyle().display == Display::None ||
                    child->GetStyle().positionType == PositionType::Absolute) {
                    continue;
                }
                if (mainTrailing) SetChildTrailingPosition(node, child, mainAxis);
                if (crossTrailing) SetChildTrailingPosition(node, child, crossAxis);
            }
        }
        // Step 11: absolute descendants, laid out by their containing block.
        if (style.positionType != PositionType::Static || depth == 1) {
            LayoutAbsoluteDescendants(node, node, isMainAxisRow ? mainMode : crossMode, direction, depth, generation,
                                      0.0f, 0.0f, availableInnerWidth, availableInnerHeight);
        }
    }
}

// The value on the pixel grid, as a float: a node's rounded size is the
// difference of two such floats, as the reference kit takes it (far from
// the origin the floats are coarser than a pixel).
float RoundValueToPixelGrid(double value, double scale, bool forceCeil, bool forceFloor) {
    double scaled = value * scale;
    double fractial = std::fmod(scaled, 1.0);
    // fmod keeps the sign, so a negative value has a negative remainder. Adding 1 makes
    // subtracting it round towards minus infinity: -0.3 has the fraction 0.7 and a floor of -1,
    // and rounds to 0.
    if (fractial < 0) ++fractial;
    // A value within the tolerance of a whole pixel snaps to it before the forced modes are looked
    // at. Otherwise float noise such as 10.00001 would be raised to 11 under forceCeil.
    if (InexactEquals(fractial, 0.0)) {
        scaled = scaled - fractial;
    } else if (InexactEquals(fractial, 1.0)) {
        scaled = scaled - fractial + 1.0;
    } else if (forceCeil) {
        scaled = scaled - fractial + 1.0;
    } else if (forceFloor) {
        scaled = scaled - fractial;
    } else {
        scaled =
            scaled - fractial + (!std::isnan(fractial) && (fractial > 0.5 || InexactEquals(fractial, 0.5)) ? 1.0 : 0.0);
    }
    return (std::isnan(scaled) || std::isnan(scale)) ? NAN : static_cast<float>(scaled / scale);
}

// The caller now demands exactly the size that the node chose for itself earlier, so the earlier
// result holds. Sizes are compared without the margin, as computed sizes do not contain it.
bool SizeIsExactAndMatchesOldMeasuredSize(Mode mode, float size, float lastComputed) {
    return mode == Mode::Exactly && InexactEquals(size, lastComputed);
}
// The earlier measurement was unconstrained and gave the largest size the content wants. If that
// was 80 and now up to 100 are allowed, measuring again would give 80.
bool OldSizeIsMaxContentAndStillFits(Mode mode, float size, Mode lastMode, float lastComputed) {
    return mode == Mode::AtMost && lastMode == Mode::Undefined &&
           (size >= lastComputed || InexactEquals(size, lastComputed));
}
// The limit became tighter, but the earlier result still fits: a node that took 60 when offered at
// most 100 also takes 60 when offered at most 80.
bool NewSizeIsStricterAndStillValid(Mode mode, float size, Mode lastMode, float lastSize, float lastComputed) {
    return lastMode == Mode::AtMost && mode == Mode::AtMost && IsDefined(lastSize) && IsDefined(size) &&
           IsDefined(lastComputed) && lastSize > size && (lastComputed <= size || InexactEquals(size, lastComputed));
}

// Decides whether a stored measurement answers a new request that need not be identical. Width and
// height are judged separately, each by any of four rules, and both must pass. It is used only for
// nodes with a measure function; other nodes need an identical request.
bool CanUseCachedMeasurement(Mode widthMode, float availableWidth, Mode heightMode, float availableHeight,
                             const CachedMeasurement& c, float marginRow, float marginColumn, float scale) {
    if ((IsDefined(c.computedHeight) && c.computedHeight < 0) || (IsDefined(c.computedWidth) && c.computedWidth < 0)) {
        return false;
    }
    bool rounded = scale != 0.0f;
    // The offered sizes are compared after rounding to the pixel grid, so differences too small to
    // show do not cause a new measurement. A scale of 0 switches this off, as it does for the
    // rounding of results.
    auto eff = [&](float v) { return rounded ? static_cast<float>(RoundValueToPixelGrid(v, scale, false, false)) : v; };
    bool sameWidth = c.widthMode == widthMode && InexactEquals(eff(c.availableWidth), eff(availableWidth));
    bool sameHeight = c.heightMode == heightMode && InexactEquals(eff(c.availableHeight), eff(availableHeight));
    bool widthOk =
        sameWidth || SizeIsExactAndMatchesOldMeasuredSize(widthMode, availableWidth - marginRow, c.computedWidth) ||
        OldSizeIsMaxContentAndStillFits(widthMode, availableWidth - marginRow, c.widthMode, c.computedWidth) ||
        NewSizeIsStricterAndStillValid(widthMode, availableWidth - marginRow, c.widthMode, c.availableWidth,
                                       c.computedWidth);
    bool heightOk =
        sameHeight ||
        SizeIsExactAndMatchesOldMeasuredSize(heightMode, availableHeight - marginColumn, c.computedHeight) ||
        OldSizeIsMaxContentAndStillFits(heightMode, availableHeight - marginColumn, c.heightMode, c.computedHeight) ||
        NewSizeIsStricterAndStillValid(heightMode, availableHeight - marginColumn, c.heightMode, c.availableHeight,
                                       c.computedHeight);
    return widthOk && heightOk;
}

// The strict test for nodes with children, whose inner layout depends on the exact space and modes
// they were given.
bool SameSpec(const CachedMeasurement& c, float w, float h, Mode wm, Mode hm) {
    return InexactEquals(c.availableWidth, w) && InexactEquals(c.availableHeight, h) && c.widthMode == wm &&
           c.heightMode == hm;
}

// The entry point for every node, root or child. It looks for a stored result, runs
// CalculateLayoutImpl if there is none or the stored ones are out of date, and records the
// outcome. A node may be asked several times in one pass, first to be measured and then to be laid
// out, and the caches keep that affordable.
bool CalculateLayoutInternal(Node* node, float availableWidth, float availableHeight, Direction ownerDirection,
                             Mode widthMode, Mode heightMode, float ownerWidth, float ownerHeight, bool performLayout,
                             uint32_t depth, uint32_t generation) {
    LayoutResults* layout = &ML(node);
    ++depth;
    Config* config = node->GetConfig();
    // A dirty node drops its caches only on the first visit of a generation; the results stored
    // after that are fresh and can serve the rest of the pass. A changed configuration or owner
    // direction makes them worthless at any time, since both affect the outcome.
    bool needToVisit = (node->IsDirty() && layout->generationCount != generation) ||
                       layout->configVersion != config->Version() || layout->lastOwnerDirection != ownerDirection;
    if (needToVisit) {
        layout->nextCachedMeasurementsIndex = 0;
        layout->cachedLayout = CachedMeasurement{};
    }
    CachedMeasurement* cached = nullptr;
    // A measured leaf has no children to place, so its size is the whole result, and a measuring
    // entry can answer a layout request and the other way round.
    if (node->HasMeasureFunc()) {
        S ns = St(node);
        float marginRow = ns.MarginForAxis(FlexDirection::Row, ownerWidth);
        float marginColumn = ns.MarginForAxis(FlexDirection::Column, ownerWidth);
        float scale = config->PointScaleFactor();
        if (CanUseCachedMeasurement(widthMode, availableWidth, heightMode, availableHeight, layout->cachedLayout,
                                    marginRow, marginColumn, scale)) {
            cached = &layout->cachedLayout;
        } else {
            for (uint32_t i = 0; i < layout->nextCachedMeasurementsIndex; ++i) {
                if (CanUseCachedMeasurement(widthMode, availableWidth, heightMode, availableHeight,
                                            layout->cachedMeasurements[i], marginRow, marginColumn, scale)) {
                    cached = &layout->cachedMeasurements[i];
                    break;
                }
            }
        }
    } else if (performLayout) {
        if (SameSpec(layout->cachedLayout, availableWidth, availableHeight, widthMode, heightMode)) {
            cached = &layout->cachedLayout;
        }
    } else {
        for (uint32_t i = 0; i < layout->nextCachedMeasurementsIndex; ++i) {
            if (SameSpec(layout->cachedMeasurements[i], availableWidth, availableHeight, widthMode, heightMode)) {
                cached = &layout->cachedMeasurements[i];
                break;
            }
        }
    }
    // On a hit only the size is restored. The subtree is not visited and keeps the results it has.
    if (!needToVisit && cached) {
        layout->measuredDimensions[kWidth] = cached->computedWidth;
        layout->measuredDimensions[kHeight] = cached->computedHeight;
    } else {
        CalculateLayoutImpl(node, availableWidth, availableHeight, ownerDirection, widthMode, heightMode, ownerWidth,
                            ownerHeight, performLayout, depth, generation);
        layout->lastOwnerDirection = ownerDirection;
        layout->configVersion = config->Version();
        if (!cached) {
            // The index is also the number of valid entries, so setting it back to 0 forgets all
            // eight and starts filling again. The one layout entry is kept apart and is not
            // affected.
            if (layout->nextCachedMeasurementsIndex == 8) layout->nextCachedMeasurementsIndex = 0;
            CachedMeasurement* entry;
            if (performLayout) {
                entry = &layout->cachedLayout;
            } else {
                entry = &layout->cachedMeasurements[layout->nextCachedMeasurementsIndex++];
            }
            entry->availableWidth = availableWidth;
            entry->availableHeight = availableHeight;
            entry->widthMode = widthMode;
            entry->heightMode = heightMode;
            entry->computedWidth = layout->measuredDimensions[kWidth];
            entry->computedHeight = layout->measuredDimensions[kHeight];
        }
    }
    // The final size is copied from the measured one, and rounding later changes only the copy.
    // measuredDimensions and the caches thus stay unrounded, and errors do not build up from one
    // layout to the next.
    if (performLayout) {
        layout->dimensions[kWidth] = layout->measuredDimensions[kWidth];
        layout->dimensions[kHeight] = layout->measuredDimensions[kHeight];
        node->SetHasNewLayout(true);
        node->SetDirtyFlag(false);
    }
    layout->generationCount = generation;
    // True means that something was computed. Node::CalculateLayout places and rounds the root
    // only in that case.
    return needToVisit || !cached;
}

// Rounds the edges at their absolute positions and takes sizes as differences, so neighbours meet
// without a gap or overlap. At scale 1, two boxes of 33.4 side by side have edges at 0, 33.4 and
// 66.8, which round to 0, 33 and 67, giving widths of 33 and 34. A scale of 0 leaves the values as
// they are.
void RoundLayoutResultsToPixelGrid(Node* node, double absoluteLeft, double absoluteTop) {
    double scale = node->GetConfig()->PointScaleFactor();
    LayoutResults& l = ML(node);
    double nodeLeft = l.position[kLeft];
    double nodeTop = l.position[kTop];
    double nodeWidth = l.dimensions[kWidth];
    double nodeHeight = l.dimensions[kHeight];
    double absLeft = absoluteLeft + nodeLeft;
    double absTop = absoluteTop + nodeTop;
    double absRight = absLeft + nodeWidth;
    double absBottom = absTop + nodeHeight;
    if (scale != 0.0) {
        // A measured node's size is never rounded down, so that text fits.
        bool text = node->HasMeasureFunc();
        // Positions are relative to the parent and rounded as such, whereas the sizes below use
        // the absolute edges. For measured nodes they are rounded down, to match the rounded-down
        // near edge.
        l.position[kLeft] = static_cast<float>(RoundValueToPixelGrid(nodeLeft, scale, false, text));
        l.position[kTop] = static_cast<float>(RoundValueToPixelGrid(nodeTop, scale, false, text));
        // Tells whether the size itself falls between pixels, which decides how the far edge of a
        // measured node is rounded. The tolerance keeps sizes that are whole but for float noise
        // from growing by a pixel.
        const auto fractional = [scale](double size) {
            const double f = std::fmod(size * scale, 1.0);
            return !InexactEquals(f, 0.0) && !InexactEquals(f, 1.0);
        };
        const bool fractionalWidth = fractional(nodeWidth), fractionalHeight = fractional(nodeHeight);
        // At scale 1, a text of width 10.3 at 0.6 ends at 10.9: the far edge goes up to 11 and the
        // near one down to 0, so it gets 11. With a whole width of 10 it ends at 10.6, and both
        // edges go down, which keeps it at 10.
        l.dimensions[kWidth] =
            RoundValueToPixelGrid(absRight, scale, text && fractionalWidth, text && !fractionalWidth) -
            RoundValueToPixelGrid(absLeft, scale, false, text);
        l.dimensions[kHeight] =
            RoundValueToPixelGrid(absBottom, scale, text && fractionalHeight, text && !fractionalHeight) -
            RoundValueToPixelGrid(absTop, scale, false, text);
    }
    // Children receive the unrounded origin. Passing on rounded values would add the error of
    // every level to the ones below it.
    for (Node* child : node->Children()) RoundLayoutResultsToPixelGrid(child, absLeft, absTop);
}

// The space a root is laid out in along one dimension, and its mode: its
// own definite size, at most its maximum, or the owner's size.
void RootSpace(const Node* n, Dimension d, float ownerSize, float ownerWidth, float* size, Mode* mode) {
    // The maximum is used as the space only when the root has no definite size. A percentage of an
    // undefined owner size resolves to NaN and is treated like no maximum.
    const float maximum = Resolve(n->GetStyle().maxDimensions[d], ownerSize);
    // The margin is added because the pass expects sizes that include it: a width of 100 with
    // margins of 5 on both sides is passed as exactly 110. Without any limit, an undefined owner
    // size leaves the root unconstrained, and it takes the size of its content.
    if (HasDefiniteLength(n, d, ownerSize)) {
        *size = ResolvedDimension(n, d, ownerSize) +
                St(n).MarginForAxis(d == kWidth ? FlexDirection::Row : FlexDirection::Column, ownerWidth);
        *mode = Mode::Exactly;
    } else if (IsDefined(maximum)) {
        *size = maximum;
        *mode = Mode::AtMost;
    } else {
        *size = ownerSize;
        *mode = IsUndefined(ownerSize) ? Mode::Undefined : Mode::Exactly;
    }
}

}  // namespace

// Lays out the tree below this node for an owner of the given size, where NaN stands for an
// unlimited one. The order is fixed: the new generation lets dirty nodes be visited, the pass
// computes sizes and positions, then the root gets its own offset, and rounding comes last since
// it overwrites positions in place.
void Node::CalculateLayout(float ownerWidth, float ownerHeight, Direction ownerDirection) {
    ++g_generation;
    float width, height;
    Mode widthMode, heightMode;
    RootSpace(this, kWidth, ownerWidth, ownerWidth, &width, &widthMode);
    RootSpace(this, kHeight, ownerHeight, ownerWidth, &height, &heightMode);
    // If the root was answered from its cache, nothing below it was visited. The results of the
    // last layout, already placed and rounded, then remain as they are.
    if (CalculateLayoutInternal(this, width, height, ownerDirection, widthMode, heightMode, ownerWidth, ownerHeight,
                                true, 0, g_generation)) {
        // No parent places the root, so its margins and relative insets are applied here. The
        // direction is the one the pass has just resolved and stored.
        SetInitialPosition(this, m_layout.direction, ownerWidth, ownerHeight);
        RoundLayoutResultsToPixelGrid(this, 0.0, 0.0);
    }
}

}  // namespace flex
