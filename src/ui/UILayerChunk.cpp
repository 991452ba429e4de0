/*
 * Turns the bytes of the UILR chunk into a vector of UILayerRecord trees. UILayerChunk_Load hands
 * the chunk to a Reader, which walks the layer list and descends recursively through panels to
 * their elements, checking that records lie in the chunk before reading their fields. Any failure
 * abandons the whole read, so no partial tree is published. Once the read has succeeded, BindCode
 * replaces the code indices of instance elements, and the result moves into g_layers. Callers get
 * that vector by reference, and it stays as it is until the next load or clear.
 */
#include "ui/UILayerChunk.h"

#include <unordered_set>

#include "gamedata/GameDataImage.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

std::vector<UILayerRecord> g_layers;

constexpr uint32_t kTypeRoot = 0;
constexpr uint32_t kTypePanel = 1;
// Three words: the type, the offset of the properties record and the child count. The child
// offsets follow directly, so child j is at record + 12 + 4 * j.
constexpr uint64_t kNodeHeader = 12;
// Must cover the last field read: three words, then the style block of 64 bytes, 12 + 64 = 76. For
// panels the style starts at 136, which gives 200.
constexpr uint64_t kLayerPropsSize = 76;
constexpr uint64_t kPanelPropsSize = 200;
// Each element record ends with the seven words Flex reads, 28 bytes: 60 + 28 = 88 here, 56 + 28 =
// 84 for sprites and sequences, 92 + 28 = 120 for text. A field added at the end needs the size
// raised too, since the chunk check relies on it.
constexpr uint64_t kInstanceSize = 88;
constexpr uint64_t kSpriteSize = 84;
constexpr uint64_t kTextSize = 120;
// Deeper trees are refused: every level is a recursion of the reader and,
// later, of the layout.
constexpr int kMaxDepth = 256;

// The kit's enumerations: the largest value of each.
constexpr uint32_t kMaxAlign = 8;
constexpr uint32_t kMaxFlexDirection = 3;
constexpr uint32_t kMaxWrap = 2;
constexpr uint32_t kMaxJustify = 5;
constexpr uint32_t kMaxDirection = 2;
constexpr uint32_t kMaxPositionType = 2;

uint32_t U32(uint64_t at) { return GameImage_U32(at); }
int32_t I32(uint64_t at) { return GameImage_I32(at); }
float F32(uint64_t at) { return GameImage_F32(at); }
bool Flag(uint64_t at) { return GameImage_U32(at) != 0; }
// Takes eight bytes, a float and then a word, which is why arrays of lengths are stepped by 8.
UILength Length(uint64_t at) { return UILength{F32(at), U32(at + 4)}; }

// Good for one Read: m_seen keeps its offsets from layer to layer, so a panel listed under two
// layers is refused, and a second Read would refuse the first layer again.
class Reader {
public:
    explicit Reader(const GameChunk& chunk) : m_r(chunk) {}

    bool Read(std::vector<UILayerRecord>* out) {
        uint32_t n = 0;
        uint64_t array = 0;
        if (!m_r.OffsetList(m_r.Body(), &n, &array, "UI layer list")) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = U32(array + uint64_t{i} * 4);
            // Empty slots and entries of another type are passed over without an error, so the
            // index of a layer in the output can be lower than its index in the file's list.
            if (at == 0) continue;
            if (!m_r.InChunk(at, 4, "UI layer entry")) return false;
            if (U32(at) != kTypeRoot) continue;
            UILayerRecord layer;
            if (!ReadLayer(at, &layer)) return false;
            out->push_back(std::move(layer));
        }
        return true;
    }

private:
    // The comparison is unsigned, so a stored -1 reads as 4294967295 and is refused as well. The
    // value is written even on failure, which does no harm because the record is then dropped.
    bool Enum(uint64_t at, uint32_t max, const char* what, uint32_t* value) const {
        *value = U32(at);
        if (*value > max) return m_r.Fail(at, "%s %u is not a value of the layout kit", what, *value);
        return true;
    }

    // Reads 64 bytes without a range check of its own; the properties size passed to Node already
    // covers them. The four paddings fill offsets 24 to 55, just ahead of justify content at 56.
    bool Style(uint64_t at, UIStyleBlock* s) const {
        if (!Enum(at, kMaxAlign, "align items", &s->alignItems) ||
            !Enum(at + 4, kMaxFlexDirection, "flex direction", &s->flexDirection) ||
            !Enum(at + 8, kMaxWrap, "flex wrap", &s->flexWrap) ||
            !Enum(at + 12, kMaxAlign, "align content", &s->alignContent))
            return false;
        s->rowGap = F32(at + 16);
        s->columnGap = F32(at + 20);
        for (int e = 0; e < 4; ++e) s->padding[e] = Length(at + 24 + 8 * uint64_t(e));
        return Enum(at + 56, kMaxJustify, "justify content", &s->justifyContent) &&
               Enum(at + 60, kMaxDirection, "direction", &s->direction);
    }

    // The header of a node record: its properties record (of `propsSize`
    // bytes, in the chunk) and its child list. Each node record is read once:
    // a record reached again (a cycle, or a panel listed twice) is refused.
    bool Node(uint64_t at, uint64_t propsSize, uint64_t* props, uint32_t* k) {
        if (!m_r.InChunk(at, kNodeHeader, "UI node record")) return false;
        // The offset is recorded before the children are read, so a panel that lists one of its
        // ancestors fails here instead of recursing.
        if (!m_seen.insert(at).second) return m_r.Fail(at, "UI node record is reached a second time");
        *props = U32(at + 4);
        if (*props == 0) return m_r.Fail(at + 4, "UI node record has no properties record");
        if (!m_r.InChunk(*props, propsSize, "UI node properties")) return false;
        *k = U32(at + 8);
        // The product is taken in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits, and
        // the list would pass the check as empty.
        return m_r.InChunk(at + kNodeHeader, uint64_t{*k} * 4, "UI node child list");
    }

    bool ReadLayer(uint64_t at, UILayerRecord* layer) {
        uint64_t props = 0;
        uint32_t k = 0;
        if (!Node(at, kLayerPropsSize, &props, &k)) return false;
        const char* name = nullptr;
        if (!m_r.StringAt(props, &name, "UI layer name")) return false;
        // StringAt can succeed and still leave the pointer null. That is an error for a layer,
        // while panels and elements merely record hasName as false.
        if (!name) return m_r.Fail(props, "UI layer has no name");
        layer->name = name;
        layer->displaySpace = U32(props + 4);
        if (layer->displaySpace == 0) return m_r.Fail(props + 4, "UI layer \"%s\" has display space 0", name);
        layer->visible = Flag(props + 8);
        if (!Style(props + 12, &layer->root.style)) return false;
        layer->root.hasName = true;
        layer->root.name = name;
        // Element orders start again at 10 in each layer and run on through its nested panels.
        // With element A, a panel holding B, then element C, the orders are A 10, B 20 and C 30;
        // the panel takes none.
        m_order = 10;
        return Children(at, k, &layer->root, 1);
    }

    // Relies on Node having checked the list of k offsets. Children are appended in file order,
    // which also decides the element orders.
    bool Children(uint64_t at, uint32_t k, UINodeRecord* node, int depth) {
        if (depth > kMaxDepth) return m_r.Fail(at, "UI panels nested deeper than %d", kMaxDepth);
        for (uint32_t j = 0; j < k; ++j) {
            const uint32_t child = U32(at + kNodeHeader + uint64_t{j} * 4);
            if (child == 0) continue;
            // Only the type word is checked here, because the full size depends on the type; Node
            // or Element then checks the rest.
            if (!m_r.InChunk(child, 4, "UI child record")) return false;
            const uint32_t type = U32(child);
            UIChildRecord c;
            if (type == kTypePanel) {
                c.panel = std::make_unique<UINodeRecord>();
                if (!Panel(child, c.panel.get(), depth + 1)) return false;
            } else if (type >= 3 && type <= 6) {
                if (!Element(child, type, &c.element)) return false;
            } else {
                // A type not handled here costs only that child: it is logged, nothing is appended
                // and no order is used up.
                GameData_Log(LogChannel::Debug, "Unexpected node type %d in UILR chunk\n", static_cast<int32_t>(type));
                continue;
            }
            node->children.push_back(std::move(c));
        }
        return true;
    }

    bool Panel(uint64_t at, UINodeRecord* node, int depth) {
        uint64_t props = 0;
        uint32_t k = 0;
        // The layer root counts as depth 1, so a panel directly under it has depth 2 and the
        // deepest one accepted has 256.
        if (depth > kMaxDepth) return m_r.Fail(at, "UI panels nested deeper than %d", kMaxDepth);
        if (!Node(at, kPanelPropsSize, &props, &k)) return false;
        const char* name = nullptr;
        if (!m_r.StringAt(props, &name, "UI panel name")) return false;
        node->hasName = name != nullptr;
        if (name) node->name = name;
        UIPanelProps& p = node->panel;
        // The fourteen lengths lie in two runs: 0 to 9 at offsets 4 to 83, then 10 to 13 at 96 to
        // 127, with the clip flag and two enumerations in between.
        for (int i = 0; i < 10; ++i) p.lengths[i] = Length(props + 4 + 8 * uint64_t(i));
        p.clip = Flag(props + 84);
        if (!Enum(props + 88, kMaxPositionType, "position type", &p.positionType) ||
            !Enum(props + 92, kMaxAlign, "align self", &p.alignSelf))
            return false;
        for (int i = 0; i < 4; ++i) p.lengths[10 + i] = Length(props + 96 + 8 * uint64_t(i));
        p.flexGrow = F32(props + 128);
        p.flexShrink = F32(props + 132);
        if (!Style(props + 136, &node->style)) return false;
        return Children(at, k, node, depth);
    }

    static void Flex(uint64_t at, UIFlexProps* f) {
        f->visible = Flag(at);
        f->anchor = I32(at + 4);
        f->stretchWidth = Flag(at + 8);
        f->stretchHeight = Flag(at + 12);
        f->tileHorizontally = Flag(at + 16);
        f->tileVertically = Flag(at + 20);
        f->keepAspect = Flag(at + 24);
    }

    bool Name(uint64_t where, UIElementRecord* e, const char* what) const {
        const char* name = nullptr;
        if (!m_r.StringAt(where, &name, what)) return false;
        e->hasName = name != nullptr;
        if (name) e->name = name;
        return true;
    }

    // Expects a type from 3 to 6, which Children has tested before the cast. The offset is not
    // entered in m_seen, so a shared record is simply read again into a separate copy.
    bool Element(uint64_t at, uint32_t type, UIElementRecord* e) {
        e->kind = static_cast<UIElementKind>(type);
        switch (e->kind) {
        case UIElementKind::Instance:
            if (!m_r.InChunk(at, kInstanceSize, "UI instance element")) return false;
            e->x = static_cast<float>(I32(at + 12));
            e->y = static_cast<float>(I32(at + 16));
            e->asset = I32(at + 20);
            e->instanceId = I32(at + 24);
            e->creationCode = I32(at + 28);
            e->xScale = F32(at + 32);
            e->yScale = F32(at + 36);
            e->imageSpeed = F32(at + 40);
            // Stored as an integer here but as a float in sprite and sequence records, so the two
            // layouts can't share this read.
            e->imageIndex = static_cast<float>(I32(at + 44));
            e->colour = U32(at + 48);
            e->angle = F32(at + 52);
            e->preCreationCode = I32(at + 56);
            Flex(at + 60, &e->flex);
            break;
        case UIElementKind::Sequence:
        case UIElementKind::Sprite:
            if (!m_r.InChunk(at, kSpriteSize,
                             e->kind == UIElementKind::Sprite ? "UI sprite element" : "UI sequence element"))
                return false;
            if (!Name(at + 12, e, "UI element name")) return false;
            e->asset = I32(at + 16);
            e->x = static_cast<float>(I32(at + 20));
            e->y = static_cast<float>(I32(at + 24));
            e->xScale = F32(at + 28);
            e->yScale = F32(at + 32);
            e->colour = U32(at + 36);
            e->imageSpeed = F32(at + 40);
            e->speedType = I32(at + 44);
            e->imageIndex = F32(at + 48);
            e->angle = F32(at + 52);
            Flex(at + 56, &e->flex);
            break;
        case UIElementKind::Text: {
            if (!m_r.InChunk(at, kTextSize, "UI text element")) return false;
            if (!Name(at + 12, e, "UI element name")) return false;
            e->x = static_cast<float>(I32(at + 16));
            e->y = static_cast<float>(I32(at + 20));
            e->asset = I32(at + 24);
            e->xScale = F32(at + 28);
            e->yScale = F32(at + 32);
            e->angle = F32(at + 36);
            e->colour = U32(at + 40);
            e->originX = F32(at + 44);
            e->originY = F32(at + 48);
            const char* text = nullptr;
            if (!m_r.StringAt(at + 52, &text, "UI text element text")) return false;
            if (!text) return m_r.Fail(at + 52, "UI text element has no text");
            e->text = text;
            e->alignment = I32(at + 56);
            e->charSpacing = F32(at + 60);
            e->lineSpacing = F32(at + 64);
            e->paragraphSpacing = F32(at + 68);
            e->frameWidth = F32(at + 72);
            e->frameHeight = F32(at + 76);
            e->wrap = Flag(at + 80);
            e->wrapMode = Flag(at + 84);
            e->textOrigin = I32(at + 88);
            Flex(at + 92, &e->flex);
            break;
        }
        }
        // Element records may be shared; each use is an element of its own
        // with the next order.
        e->order = m_order;
        m_order += 10;
        return true;
    }

    ChunkReader m_r;
    std::unordered_set<uint64_t> m_seen;
    int32_t m_order = 10;
};

}  // namespace

namespace {
// Run this once per tree: it overwrites each index with what Code_AddEntry returns, and a second
// run would pass that result in as an index. Negative values are left as they are. The recursion
// is bounded by the depth limit of the reader.
void BindCode(UINodeRecord& node) {
    for (UIChildRecord& c : node.children) {
        if (c.panel) {
            BindCode(*c.panel);
            continue;
        }
        UIElementRecord& e = c.element;
        if (e.kind != UIElementKind::Instance) continue;
        if (e.creationCode >= 0) e.creationCode = Code_AddEntry(e.creationCode);
        if (e.preCreationCode >= 0) e.preCreationCode = Code_AddEntry(e.preCreationCode);
    }
}
}  // namespace

bool UILayerChunk_Load(uint8_t* body, uint32_t length, uint8_t*) {
    // The old layers go first, so a failed load leaves the list empty rather than stale.
    g_layers.clear();
    const GameChunk chunk = GameChunk_Of("UILR", body, length);
    std::vector<UILayerRecord> layers;
    if (!Reader(chunk).Read(&layers)) return false;
    // Binding waits until the whole chunk has been read, so a refused chunk adds no code entries.
    for (UILayerRecord& layer : layers) BindCode(layer.root);
    g_layers = std::move(layers);
    return true;
}

// References to records inside the vector become invalid at the next load or clear.
const std::vector<UILayerRecord>& UILayerChunk_Layers() { return g_layers; }

void UILayerChunk_Clear() { g_layers.clear(); }
