/*
 * Turns script structs or JSON text into flex nodes, and writes nodes back as structs. Reading
 * goes from the JSON parser or the caller's struct into ApplyStruct, which copies the members out,
 * looks each name up in kKeys, sends the plain styles through ApplyKey and calls itself for the
 * children. Elements, hiding and children wait until the styles are done, since they build on the
 * node's final state. Writing walks the node's record, style, children and holder, and leaves out
 * what stands at its default. The two directions share the enumeration texts and the edge numbers,
 * so a change to either must fit both. The last error and the nesting depth are plain globals
 * without a lock.
 */
#include "ui/FlexpanelStruct.h"

#include <json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "core/StructJson.h"
#include "library/files/Json.h"
#include "ui/Flexpanel.h"
#include "ui/FlexpanelTexts.h"
#include "ui/UILayer.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Values.h"
#include "vm/Variables.h"

namespace {

using flex::Edge;
using flex::Length;
using flex::Node;
using flex::Unit;

// Set by an unknown key and by the nesting limit, and not cleared by a later success. Read it only
// after a false result. When several keys are unknown, the last one met is kept.
std::string g_lastError;

// ---- keys -------------------------------------------------------------------

enum class Key {
    AlignContent,
    AlignItems,
    AlignSelf,
    AspectRatio,
    Display,
    Flex,
    FlexGrow,
    FlexBasis,
    FlexShrink,
    FlexDirection,
    FlexWrap,
    Gap,  // arg: gutter
    JustifyContent,
    Direction,
    Margin,  // arg: edge
    MarginInline,
    Padding,   // arg: edge
    Border,    // arg: edge
    Position,  // arg: edge (offset)
    PositionType,
    MinWidth,
    MaxWidth,
    MinHeight,
    MaxHeight,
    Width,
    Height,
    Name,
    Data,
    // This key, ClipContent and Nodes are not styles: ApplyStruct picks them out of its loop and
    // handles them after it, so ApplyKey does nothing for them.
    LayerElements,
    ClipContent,
    Nodes,
};

// One accepted spelling. arg is cast to flex::Edge or flex::Gutter, so its numbers must match
// those enumerations; keys that need neither leave it 0.
struct KeyEntry {
    const char* name;
    Key key;
    int arg;
};

// Several spellings may lead to one setting: "gapRow" and "rowGap" both set gutter 1, "border" and
// "borderWidth" both set edge 8. If a struct holds both, the one later in its member map wins.
// Edge numbers run left 0, top 1, right 2, bottom 3, start 4, end 5, horizontal 6, vertical 7, all
// 8.
constexpr KeyEntry kKeys[] = {
    {"alignContent", Key::AlignContent, 0},
    {"alignItems", Key::AlignItems, 0},
    {"alignSelf", Key::AlignSelf, 0},
    {"aspectRatio", Key::AspectRatio, 0},
    {"display", Key::Display, 0},
    {"flex", Key::Flex, 0},
    {"flexGrow", Key::FlexGrow, 0},
    {"flexBasis", Key::FlexBasis, 0},
    {"flexShrink", Key::FlexShrink, 0},
    {"flexDirection", Key::FlexDirection, 0},
    {"flexWrap", Key::FlexWrap, 0},
    {"gapColumn", Key::Gap, 0},
    {"gapRow", Key::Gap, 1},
    {"rowGap", Key::Gap, 1},
    {"gap", Key::Gap, 2},
    {"justifyContent", Key::JustifyContent, 0},
    {"direction", Key::Direction, 0},
    {"marginLeft", Key::Margin, 0},
    {"marginTop", Key::Margin, 1},
    {"marginRight", Key::Margin, 2},
    {"marginBottom", Key::Margin, 3},
    {"marginStart", Key::Margin, 4},
    {"marginEnd", Key::Margin, 5},
    {"marginHorizontal", Key::Margin, 6},
    {"marginVertical", Key::Margin, 7},
    {"margin", Key::Margin, 8},
    {"marginInline", Key::MarginInline, 0},
    {"paddingLeft", Key::Padding, 0},
    {"paddingTop", Key::Padding, 1},
    {"paddingRight", Key::Padding, 2},
    {"paddingBottom", Key::Padding, 3},
    {"paddingStart", Key::Padding, 4},
    {"paddingEnd", Key::Padding, 5},
    {"paddingHorizontal", Key::Padding, 6},
    {"paddingVertical", Key::Padding, 7},
    {"padding", Key::Padding, 8},
    {"borderLeft", Key::Border, 0},
    {"borderTop", Key::Border, 1},
    {"borderRight", Key::Border, 2},
    {"borderBottom", Key::Border, 3},
    {"borderStart", Key::Border, 4},
    {"borderEnd", Key::Border, 5},
    {"borderHorizontal", Key::Border, 6},
    {"borderVertical", Key::Border, 7},
    {"border", Key::Border, 8},
    {"borderWidth", Key::Border, 8},
    {"left", Key::Position, 0},
    {"top", Key::Position, 1},
    {"right", Key::Position, 2},
    {"bottom", Key::Position, 3},
    {"start", Key::Position, 4},
    {"end", Key::Position, 5},
    {"horizontal", Key::Position, 6},
    {"vertical", Key::Position, 7},
    {"position", Key::PositionType, 0},
    {"positionType", Key::PositionType, 0},
    {"minWidth", Key::MinWidth, 0},
    {"maxWidth", Key::MaxWidth, 0},
    {"minHeight", Key::MinHeight, 0},
    {"maxHeight", Key::MaxHeight, 0},
    {"width", Key::Width, 0},
    {"height", Key::Height, 0},
    {"name", Key::Name, 0},
    {"data", Key::Data, 0},
    {"layerElements", Key::LayerElements, 0},
    {"clipContent", Key::ClipContent, 0},
    {"nodes", Key::Nodes, 0},
};

// Exact, case-sensitive match by linear search; name must not be null. The result points into the
// constant table, so it stays valid and needs no freeing.
const KeyEntry* FindKey(const char* name) {
    for (const KeyEntry& k : kKeys) {
        if (std::strcmp(k.name, name) == 0) return &k;
    }
    return nullptr;
}

// ---- enumeration texts ------------------------------------------------------

using EnumText = FlexEnumText;
// These are references, not pointers, so that the array size survives and the templates below can
// deduce N.
constexpr const auto& kAlign = kFlexAlignTexts;
constexpr const auto& kDisplay = kFlexDisplayTexts;
constexpr const auto& kFlexDirection = kFlexDirectionTexts;
constexpr const auto& kWrap = kFlexWrapTexts;
constexpr const auto& kJustify = kFlexJustifyTexts;
constexpr const auto& kDirection = kFlexLayoutDirectionTexts;
constexpr const auto& kPositionType = kFlexPositionTypeTexts;

// Gives -1 for a value that is not a string, and for a text outside the table. The tables hold no
// negative value, so -1 cannot be mistaken for a match.
template <size_t N>
int EnumFromValue(const EnumText (&table)[N], const RValue* v) {
    if (RValue_GetKind(v) != VALUE_STRING) return -1;
    const char* text = RValue_GetStringText(v);
    if (!text) return -1;
    for (const EnumText& e : table) {
        if (std::strcmp(e.text, text) == 0) return e.value;
    }
    return -1;
}

// The first match wins, so the order of a table decides which of two texts is written: align value
// 4 comes out as "stretch", not "initial". A value without a text gives an empty text, which
// EnumFromValue does not match when it is read back.
template <size_t N>
const char* EnumToText(const EnumText (&table)[N], int value) {
    for (const EnumText& e : table) {
        if (e.value == value) return e.text;
    }
    return "";
}

// ---- lengths -------------------------------------------------------------------

// The text and number forms of a length: numbers are points; texts are
// "auto" (when allowed), a number followed by "%" (percent) or by anything
// else (points).
Length ParseLength(const RValue* v, bool autoAllowed) {
    if (RValue_GetKind(v) != VALUE_STRING) return Length::Points(static_cast<float>(RValue_ToReal(v)));
    const char* text = RValue_GetStringText(v);
    if (!text) text = "";
    // Only the first four characters count. Where auto is not allowed, the same text goes on to
    // strtod, converts nothing and ends as 0 points.
    if (autoAllowed && std::strncmp(text, "auto", 4) == 0) return Length::Auto();
    char* end = nullptr;
    const auto number = static_cast<float>(std::strtod(text, &end));
    // strtod leaves end at the start when it finds no number, which covers an empty text as well.
    if (end == text) return Length::Points(0.0f);
    // The percent sign must follow the number directly: "50%" is 50 percent, "12px" is 12 points,
    // and "50 %" is 50 points because the next character is a space.
    return *end == '%' ? Length::Percent(number) : Length::Points(number);
}

// Auto and unset lengths do not count as defined, so writing a node leaves no member for them.
bool LengthDefined(const Length& l) { return l.unit == Unit::Point || l.unit == Unit::Percent; }

// The inverse of ParseLength for its two numeric forms: points become a number, percent a text
// ending in "%". Any other unit writes nothing.
void LengthToMember(CScriptObject* obj, const char* key, const Length& l) {
    if (l.unit == Unit::Point) {
        Struct_PutReal(obj, key, l.value);
    } else if (l.unit == Unit::Percent) {
        char text[64];
        // Whole percentages are written without decimals, others rounded to two: 50 gives "50%",
        // 33.3333 gives "33.33%". The upper bound keeps the cast to long long within its range;
        // the comparison also sends infinities and NaN to the other branch.
        if (std::floor(l.value) == l.value && std::fabs(l.value) < 1e15f) {
            std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(l.value));
        } else {
            std::snprintf(text, sizeof text, "%.2f%%", static_cast<double>(l.value));
        }
        Struct_PutText(obj, key, text);
    }
}

// For settings that take a bare number, such as flexGrow, gap and border. It skips ParseLength, so
// the percent and auto forms have no meaning for them.
float Number(const RValue* v) { return static_cast<float>(RValue_ToReal(v)); }

// ---- applying ---------------------------------------------------------------------

// The members of one description, copied out of the struct so that the walk
// of its member table is over before anything is applied or raised.
struct Members {
    std::vector<std::pair<std::string, RValue>> list;
    Members() = default;
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;
    ~Members() {
        for (auto& m : list) RValue_Free(&m.second);
    }
};

// Descriptions nest no deeper than the JSON converters do; a struct that
// lists itself among its "nodes" ends there.
int g_applyDepth = 0;
// Ties the count to a scope, so that each return from ApplyStruct, early or not, takes its level
// off again.
struct DepthGuard {
    DepthGuard() { ++g_applyDepth; }
    ~DepthGuard() { --g_applyDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// A text or value that does not match leaves the style as it was. This is not an error: nothing is
// printed and the result of ApplyStruct stays as it is, unlike for an unknown key.
template <size_t N, typename Set>
void ApplyEnum(const EnumText (&table)[N], const RValue* v, Set set) {
    const int e = EnumFromValue(table, v);
    if (e >= 0) set(e);
}

// Applies one member to the node. It returns nothing, so a caller that must stop after a bad value
// has to test that value itself, as ApplyStruct does for Key::Data.
void ApplyKey(Node* node, const KeyEntry& k, const RValue* v, bool* displayNone) {
    // Computed for every key, but it means an edge only for Margin, Padding, Border and Position.
    // Gap reads k.arg as a gutter instead.
    const auto edge = static_cast<Edge>(k.arg);
    switch (k.key) {
    case Key::AlignContent:
        // The table value is cast straight to the kit's enumeration, so the numbers in
        // FlexpanelTexts.h must equal its enumerators. The same holds for the enumeration cases
        // below.
        ApplyEnum(kAlign, v, [&](int e) { node->SetAlignContent(static_cast<flex::Align>(e)); });
        break;
    case Key::AlignItems: ApplyEnum(kAlign, v, [&](int e) { node->SetAlignItems(static_cast<flex::Align>(e)); }); break;
    case Key::AlignSelf: ApplyEnum(kAlign, v, [&](int e) { node->SetAlignSelf(static_cast<flex::Align>(e)); }); break;
    case Key::Display:
        ApplyEnum(kDisplay, v, [&](int e) {
            node->SetDisplay(static_cast<flex::Display>(e));
            // Only noted here: the node may not have a holder until its elements are built, so
            // ApplyStruct hides them at the end.
            if (e == 1) *displayNone = true;
        });
        break;
    case Key::FlexDirection:
        ApplyEnum(kFlexDirection, v, [&](int e) { node->SetFlexDirection(static_cast<flex::FlexDirection>(e)); });
        break;
    case Key::FlexWrap: ApplyEnum(kWrap, v, [&](int e) { node->SetFlexWrap(static_cast<flex::Wrap>(e)); }); break;
    case Key::JustifyContent:
        ApplyEnum(kJustify, v, [&](int e) { node->SetJustifyContent(static_cast<flex::Justify>(e)); });
        break;
    case Key::Direction:
        ApplyEnum(kDirection, v, [&](int e) { node->SetDirection(static_cast<flex::Direction>(e)); });
        break;
    case Key::PositionType:
        ApplyEnum(kPositionType, v, [&](int e) { node->SetPositionType(static_cast<flex::PositionType>(e)); });
        break;
    case Key::AspectRatio: node->SetAspectRatio(Number(v)); break;
    case Key::Flex: node->SetFlex(Number(v)); break;
    case Key::FlexGrow: node->SetFlexGrow(Number(v)); break;
    case Key::FlexShrink: node->SetFlexShrink(Number(v)); break;
    // Flex basis, width and height accept "auto"; the other lengths pass false, and there the text
    // "auto" becomes 0 points.
    case Key::FlexBasis: node->SetFlexBasis(ParseLength(v, true)); break;
    case Key::Gap: node->SetGap(static_cast<flex::Gutter>(k.arg), Number(v)); break;
    case Key::Border: node->SetBorder(edge, Number(v)); break;
    case Key::Margin: node->SetMargin(edge, ParseLength(v, false)); break;
    // Writes the left and right edges, not start and end: a value of 10 sets both to 10 points.
    // Together with "marginLeft" in one struct, the later of the two in the member map decides the
    // left edge.
    case Key::MarginInline: {
        const Length l = ParseLength(v, false);
        node->SetMargin(Edge::Left, l);
        node->SetMargin(Edge::Right, l);
        break;
    }
    case Key::Padding: node->SetPadding(edge, ParseLength(v, false)); break;
    case Key::Position: node->SetPosition(edge, ParseLength(v, false)); break;
    case Key::MinWidth: node->SetMinWidth(ParseLength(v, false)); break;
    case Key::MaxWidth: node->SetMaxWidth(ParseLength(v, false)); break;
    case Key::MinHeight: node->SetMinHeight(ParseLength(v, false)); break;
    case Key::MaxHeight: node->SetMaxHeight(ParseLength(v, false)); break;
    case Key::Width: node->SetWidth(ParseLength(v, true)); break;
    case Key::Height: node->SetHeight(ParseLength(v, true)); break;
    case Key::Name:
        // A plain layout node may have no record, and then the name is dropped. A value that is
        // not a string sets an empty name.
        if (FlexpanelNode* rec = FlexpanelNode_Of(node)) {
            const char* text = RValue_GetKind(v) == VALUE_STRING ? RValue_GetStringText(v) : nullptr;
            rec->SetName(text ? text : "");
        }
        break;
    case Key::Data:
        // The kind is tested before v->obj is read. The return matters when errors are suppressed,
        // as the raise then comes back and SetData would get no struct.
        if (RValue_GetKind(v) != VALUE_OBJECT || !v->obj) {
            Error_Raise("flexpanel data must be a struct");
            return;
        }
        if (FlexpanelNode* rec = FlexpanelNode_Of(node)) rec->SetData(v->obj);
        break;
    case Key::LayerElements:
    case Key::ClipContent:
    case Key::Nodes: break;  // after the walk
    }
}

// Applies one struct and then, through its "nodes", the subtree. False means an unknown key or too
// deep a nesting somewhere in the tree; wrong types raise an error instead and do not make the
// result false. Nothing is undone on failure, so what was applied before it stays on the node.
bool ApplyStruct(Node* node, const RValue* value) {
    if (!node || RValue_GetKind(value) != VALUE_OBJECT || !value->obj) return true;
    // Tested before the guard counts this level, so exactly JSON_MAX_NESTING levels run and the
    // next is refused. The refused child is already in the tree by then and keeps its default
    // style.
    if (g_applyDepth >= static_cast<int>(JSON_MAX_NESTING)) {
        // Reported by the caller as the application's failure.
        g_lastError = "flexpanel description nested too deeply";
        return false;
    }
    // Declared after the nesting test, so a refused call neither raises nor lowers the count.
    DepthGuard depth;
    Members members;
    // Every member by its id, in the order of the member map.
    if (const MemberMap* map = value->obj->m_members) {
        for (int32_t i = 0; i < map->Capacity(); ++i) {
            const auto& e = map->SlotAt(i);
            // Skips slots that hold no live member, members that are unset, and the link to the
            // statics, which would otherwise be reported as an unknown key.
            if (e.hash <= 0 || !e.value || RValue_GetKind(e.value) == VALUE_UNSET || e.key == MEMBER_ID_STATICS)
                continue;
            const char* name = Variable_GetName(e.key);
            members.list.emplace_back(name ? name : "", RValue_MakeUndefined());
            // The entry is put in the list as undefined first and then filled in place, so the
            // list owns the copy from the start and frees it on every path.
            RValue_InitCopy(&members.list.back().second, e.value);
        }
    }

    bool result = true;
    bool displayNone = false;
    bool clip = false;
    // This and layerElements point into members.list. They stay valid because the list no longer
    // grows once the loop below begins.
    const RValue* nodes = nullptr;
    const RValue* layerElements = nullptr;
    // An unknown key is reported and skipped, and the members after it are still applied. The
    // order is that of the member map, not that of the script text, so only members that set the
    // same thing depend on it.
    for (const auto& [name, v] : members.list) {
        const KeyEntry* k = FindKey(name.c_str());
        if (!k) {
            g_lastError = "unknown flexpanel style key " + name;
            g_OutputChannel.Printf("%s\n", g_lastError.c_str());
            result = false;
            continue;
        }
        if (k->key == Key::Nodes) {
            nodes = &v;
        } else if (k->key == Key::LayerElements) {
            layerElements = &v;
        } else if (k->key == Key::ClipContent) {
            // ZBGetBool reads from an argument list; the single value serves as a list of one, at
            // index 0.
            clip = ZBGetBool(&v, 0);
        } else {
            ApplyKey(node, *k, &v, &displayNone);
            // A raised error ends the application (when errors are
            // suppressed the raise comes back here).
            if (k->key == Key::Data && (RValue_GetKind(&v) != VALUE_OBJECT || !v.obj)) return result;
        }
    }
    // The node's holder: made with the elements and the clip flag, or (a
    // node that has one) given them in place of its own.
    if (layerElements && RValue_GetKind(layerElements) != VALUE_ARRAY) {
        // Raised only after the loop, so the node's styles are already set. The result still
        // speaks only of keys and nesting.
        Error_Raise("'layerElements' property in flexpanel data must be an array");
        return result;
    }
    // With neither a list nor a true clip flag, no holder is made or changed. With the flag alone,
    // layerElements is null and is passed on as such.
    if (layerElements || clip) {
        FlexpanelNode* rec = FlexpanelNode_Of(node);
        if (rec && rec->holder) {
            PanelNode* h = rec->holder;
            // The old elements go first, so that the new list replaces them and is not added to
            // them.
            h->elements.clear();
            // A layer's root never clips.
            if (!h->IsLayerRoot()) h->clip = clip;
            h->BuildFromElementArray(layerElements);
        } else {
            UIPanel_CreateFromStruct(node, layerElements, clip);
        }
    }
    // Must come after the holder is built, or elements made from this same struct would be missed.
    // It only hides: a display of "flex" shows nothing again here.
    if (displayNone) {
        if (const FlexpanelNode* rec = FlexpanelNode_Of(node); rec && rec->holder)
            rec->holder->SetElementsVisible(false);
    }
    // Without "nodes" the present children stay; an empty array takes them all away.
    if (!nodes) return result;
    if (RValue_GetKind(nodes) != VALUE_ARRAY) {
        Error_Raise("'nodes' property in flexpanel data must be an array");
        return result;
    }
    // The old children must be gone before the loop, which inserts the new ones at index 0, 1, 2
    // and so on.
    node->RemoveAllChildren();
    // A measured node is a leaf: children take its measure method off, as
    // inserting a child does.
    if (const FlexpanelNode* rec = FlexpanelNode_Of(node)) {
        // An undefined value in place of a method takes the node's measure method off.
        RValue none = RValue_MakeUndefined();
        Flexpanel_SetMeasureMethod(rec->index, &none);
    }
    // Done for nodes without a record too, so that no measure function is left on a node that is
    // about to get children.
    node->SetMeasureFunc(nullptr);
    const ValueArray* a = nodes->arr;
    // The count is fixed here, before any element is applied; elements that a script adds during
    // the loop are not read.
    const int32_t n = a ? a->length : 0;
    for (int32_t i = 0; i < n; ++i) {
        Node* child = Flexpanel_CreateNode();
        if (!child) break;
        // The child joins the tree before its element is applied. An element that is not a struct
        // therefore still makes a child, with its default style.
        node->InsertChild(child, static_cast<size_t>(i));
        // The element is copied: applying it may run script code that
        // changes the array.
        RValue element = RValue_MakeUndefined();
        // Tests the length again because applying an earlier element may have shortened the array.
        // If three elements shrink to one during the first, children 1 and 2 are still made, from
        // undefined values, and keep their defaults.
        if (nodes->arr && i < nodes->arr->length) RValue_InitCopy(&element, &nodes->arr->values[i]);
        // Frees the copy at the end of each turn of the loop, after the recursion has finished
        // with it.
        struct Free {
            RValue* v;
            ~Free() { RValue_Free(v); }
        } freeElement{&element};
        // A failure in one child is remembered but does not stop its siblings.
        if (!ApplyStruct(child, &element)) result = false;
    }
    return result;
}

}  // namespace

// The public name of ApplyStruct, which stays in the unnamed namespace so that its recursion and
// globals are private here.
bool Flexpanel_ApplyStruct(Node* node, const RValue* value) { return ApplyStruct(node, value); }

// Points into g_lastError itself, so the text must be used or copied before another description is
// applied.
const char* Flexpanel_LastError() { return g_lastError.c_str(); }

// The two answers are separate: the return value tells whether there was anything to apply, *known
// whether its keys were accepted. On a parse error *known is true. JSON that parses to something
// other than a struct, such as a bare number, changes nothing and gives true for both.
bool Flexpanel_ApplyJson(Node* node, const char* text, bool* known) {
    *known = true;
    RValue value = RValue_MakeUndefined();
    const bool ok = Json_Parse(&value, text ? text : "");
    // Set up before the result is checked, so a failed parse frees its value too.
    struct Free {
        RValue* v;
        ~Free() { RValue_Free(v); }
    } freeValue{&value};
    if (!ok) {
        Error_Raise("json parsing error - %s", Json_LastError());
        return false;
    }
    if (RValue_GetKind(&value) == VALUE_UNDEFINED) {
        // The text null parses without a tree.
        Error_Raise("json parsing error - %s", json_tokener_error_desc(json_tokener_success));
        return false;
    }
    *known = ApplyStruct(node, &value);
    return true;
}

// Calls itself for each child, so a whole tree ends as nested structs. Whatever out held before is
// overwritten without being freed, and a null node gives an empty struct.
void Flexpanel_NodeToStruct(const Node* node, RValue* out) {
    *out = RValue_MakeUndefined();
    CScriptObject* o = Struct_CreatePlainValue(out);
    if (!o || !node) return;
    if (const FlexpanelNode* rec = FlexpanelNode_Of(node)) {
        if (rec->name) Struct_PutText(o, "name", rec->name);
        if (rec->data) {
            // Built by hand around the record's own pointer. It takes no reference of its own and
            // so must not be freed here.
            RValue data = RValue_MakeUndefined();
            data.obj = rec->data;
            data.kind = VALUE_OBJECT;
            o->SetMemberValue("data", &data, RVALUE_FLAGS_DEFAULT);
        }
    }
    const flex::Style& s = node->GetStyle();
    // skip is the value that is left out as the default: 1 (flex-start) for alignContent, 4
    // (stretch) for alignItems, 0 (auto) for alignSelf.
    const auto putEnum = [&](const char* key, const auto& table, int value, int skip) {
        if (value != skip) Struct_PutText(o, key, EnumToText(table, value));
    };
    // NaN stands for a number that was not set. flexGrow and flexShrink also treat 0 as unset; a
    // gap or aspectRatio of 0 is written.
    const auto putNumber = [&](const char* key, float v, bool zeroIsUnset) {
        if (!std::isnan(v) && !(zeroIsUnset && v == 0.0f)) Struct_PutReal(o, key, v);
    };
    const auto putLength = [&](const char* key, const Length& l) {
        if (LengthDefined(l)) LengthToMember(o, key, l);
    };
    putEnum("alignContent", kAlign, static_cast<int>(s.alignContent), 1);
    putEnum("alignItems", kAlign, static_cast<int>(s.alignItems), 4);
    putEnum("alignSelf", kAlign, static_cast<int>(s.alignSelf), 0);
    putNumber("aspectRatio", s.aspectRatio, false);
    putEnum("display", kDisplay, static_cast<int>(s.display), 0);
    putNumber("flex", s.flex, false);
    putNumber("flexGrow", s.flexGrow, true);
    putNumber("flexShrink", s.flexShrink, true);
    putLength("flexBasis", s.flexBasis);
    putEnum("flexDirection", kFlexDirection, static_cast<int>(s.flexDirection), 0);
    putEnum("flexWrap", kWrap, static_cast<int>(s.flexWrap), 0);
    putNumber("gapColumn", s.gap[0], false);
    putNumber("gapRow", s.gap[1], false);
    putNumber("gap", s.gap[2], false);
    putEnum("justifyContent", kJustify, static_cast<int>(s.justifyContent), 0);
    putEnum("direction", kDirection, static_cast<int>(s.direction), 0);
    // Left, right, bottom, top, then start to all.
    static constexpr int kEdgeOrder[] = {0, 2, 3, 1, 4, 5, 6, 7, 8};
    // This table and the three after it are indexed by edge number, as arg is in kKeys: index 1 is
    // the top edge in both. kEdgeOrder changes only the order in which members are put, not what
    // an index means.
    static constexpr const char* kMarginKeys[] = {"marginLeft",       "marginTop",      "marginRight",
                                                  "marginBottom",     "marginStart",    "marginEnd",
                                                  "marginHorizontal", "marginVertical", "margin"};
    static constexpr const char* kPaddingKeys[] = {"paddingLeft",       "paddingTop",      "paddingRight",
                                                   "paddingBottom",     "paddingStart",    "paddingEnd",
                                                   "paddingHorizontal", "paddingVertical", "padding"};
    static constexpr const char* kPositionKeys[] = {"left", "top",        "right",    "bottom",  "start",
                                                    "end",  "horizontal", "vertical", "position"};
    static constexpr const char* kBorderKeys[] = {"borderLeft",       "borderTop",      "borderRight",
                                                  "borderBottom",     "borderStart",    "borderEnd",
                                                  "borderHorizontal", "borderVertical", "border"};
    for (int e : kEdgeOrder) putLength(kMarginKeys[e], s.margin[e]);
    for (int e : kEdgeOrder) putLength(kPaddingKeys[e], s.padding[e]);
    for (int e : kEdgeOrder) putLength(kPositionKeys[e], s.position[e]);
    for (int e : kEdgeOrder) {
        // Borders bypass LengthToMember and are written as bare numbers, which is the form
        // Key::Border reads.
        if (LengthDefined(s.border[e])) Struct_PutReal(o, kBorderKeys[e], s.border[e].value);
    }
    // Relative, value 1, is the default here and is left out; "static", value 0, is written.
    putEnum("positionType", kPositionType, static_cast<int>(s.positionType), 1);
    // In the dimension arrays index 0 is the width and index 1 the height.
    putLength("minWidth", s.minDimensions[0]);
    putLength("maxWidth", s.maxDimensions[0]);
    putLength("minHeight", s.minDimensions[1]);
    putLength("maxHeight", s.maxDimensions[1]);
    putLength("width", s.dimensions[0]);
    putLength("height", s.dimensions[1]);
    if (node->ChildCount() > 0) {
        if (ValueArray* a = ValueArray_Create()) {
            RValue nodes = RValue_MakeUndefined();
            nodes.arr = a;
            nodes.flags = 0;
            nodes.kind = VALUE_ARRAY;
            for (size_t i = 0; i < node->ChildCount(); ++i) {
                // Needs no starting value, because the call below overwrites it unread.
                RValue child;
                Flexpanel_NodeToStruct(node->Child(i), &child);
                a->Push(&child);
                RValue_Free(&child);
            }
            Struct_PutValue(o, "nodes", nodes);
        }
    }
    const FlexpanelNode* rec = FlexpanelNode_Of(node);
    const PanelNode* holder = rec ? rec->holder : nullptr;
    // A node without a holder gets neither "layerElements" nor "clipContent".
    if (!holder) return;
    ValueArray* a = ValueArray_Create();
    if (!a) return;
    RValue elements = RValue_MakeUndefined();
    elements.arr = a;
    elements.flags = 0;
    elements.kind = VALUE_ARRAY;
    for (const auto& e : holder->elements) {
        RValue element;
        // An element that cannot be written (its anchor) has raised.
        if (!e->ToStruct(&element)) continue;
        a->Push(&element);
        RValue_Free(&element);
    }
    // Written even when the list is empty: on reading, the presence of the array is what makes a
    // holder again, whatever the clip flag says.
    Struct_PutValue(o, "layerElements", elements);
    Struct_PutBool(o, "clipContent", holder->clip);
}
