// The UI layers of a game file: games the builder writes with [ui_layer]
// sections read back record for record, and the reader's refusals of
// records that do not fit the chunk, trees that loop or nest too deeply,
// and values the layout kit has no meaning for.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestGames.h"
#include "gamedata/GameDataImage.h"
#include "ui/UILayerChunk.h"
#include "vm/VMOutput.h"

namespace {

// Tests address this tree by position. Menu's root holds logo, title, Buttons and a last sprite,
// in that order; Buttons holds the instance and an unnamed panel, which holds the sequence. An
// element goes into the panel opened last unless panel= names another, so moving a line here
// changes the child numbers and orders below.
const char* const kGame = R"(
[game]
name = ui_chunk

[sprite spr_icon]
size = 20 10

[object obj_button]

[sequence sq_spin]
length = 10

[code btn_create]
push.i.e 1
pop.v.i self.$hp$

[ui_layer Menu]
display = gui
visible = false
flex_direction = column
justify_content = space-between
align_items = center
padding = 8
padding_top = 10%
row_gap = 4
column_gap = 6
direction = rtl
sprite spr_icon name=logo x=3 y=-4 scale_x=2 scale_y=0.5 colour=0x80FF0000 rotation=90 image_index=2 anchor=BottomRight stretch_width=1 keep_aspect=1 tile_h=1
text 0 "Main menu" name=title frame_w=120 frame_h=30 wrap=1 wrap_mode=1 align=2 origin=4 char_spacing=1.5 flex_visible=0
panel Buttons width=50% height=auto min_width=10 max_height=400 left=5 margin=2 margin_top=auto grow=1 shrink=0.5 clip=1 position=absolute align_self=flex-end flex_direction=row flex_wrap=wrap
instance obj_button x=7 y=8 id=-1 code=btn_create pre_code=none image_speed=0.25 image_index=1 anchor=Custom stretch_height=1
panel none parent=Buttons
sequence sq_spin head=3 speed=2 speed_type=1 anchor=4
sprite 0 panel=Menu

[ui_layer Hud]
display = view
sprite spr_icon

[room rm]
width = 64
height = 64
)";

// Tests build a game, patch words of its bytes where needed, then call Read. The layers, the
// refusal, the image and the output capture outlive a single test, so both SetUp and TearDown put
// them back.
class UILayerChunk : public ::testing::Test {
public:
    void SetUp() override {
        VMOutput_SetCapture(&m_output, &m_debug);
        GameData_ClearRefusal();
        UILayerChunk_Clear();
    }
    void TearDown() override {
        UILayerChunk_Clear();
        GameData_ClearRefusal();
        // Read hands over a pointer into m_bytes, which dies with the fixture, so the image is
        // taken away here; the capture of m_output and m_debug ends for the same reason.
        GameImage_Set(nullptr, 0);
        VMOutput_SetCapture(nullptr, nullptr);
    }

    // Builds the game and remembers where its chunk lies.
    void Build(const std::string& text = kGame) {
        m_image = vtest::BuildGame(text);
        // Patches go into this copy; m_image keeps the builder's own bytes and layout.
        m_bytes = m_image.bytes;
        const auto* chunk = m_image.layout.find("UILR");
        ASSERT_NE(chunk, nullptr);
        // An offset from the start of the file, not a pointer. The entry count stands at m_body
        // and the layer entries follow from m_body + 4.
        m_body = chunk->body;
        m_length = chunk->length;
    }
    // Offsets count from the start of the file, as those stored in the records do, so a value read
    // here can be passed straight back in as the next position. Nothing checks the range: at + 4
    // must lie within m_bytes.
    uint32_t U32(uint32_t at) const {
        uint32_t v;
        std::memcpy(&v, m_bytes.data() + at, 4);
        return v;
    }
    void Set(uint32_t at, uint32_t v) { std::memcpy(m_bytes.data() + at, &v, 4); }
    // The first layer's root record, its properties and its child j.
    uint32_t Root() const { return U32(m_body + 4); }
    uint32_t RootProps() const { return U32(Root() + 4); }
    // A node record holds its type, its properties offset, its child count and then the child
    // offsets, so child 2 is the word at Root() + 20. The count at + 8 is not consulted; j must be
    // a child that exists.
    uint32_t RootChild(uint32_t j) const { return U32(Root() + 12 + 4 * j); }

    // The chunk is passed as a body pointer and m_length, with the start of the file beside them
    // because the records' offsets count from there. Shortening m_length before the call makes the
    // chunk end early without touching the bytes.
    bool Read() {
        GameImage_Set(m_bytes.data(), m_bytes.size());
        return UILayerChunk_Load(m_bytes.data() + m_body, m_length, m_bytes.data());
    }

    vorrel::builder::GameImage m_image;
    std::vector<uint8_t> m_bytes;
    uint32_t m_body = 0, m_length = 0;
    std::string m_output, m_debug;
};

TEST_F(UILayerChunk, LayersPanelsAndElementsComeBackAsTheDescriptionGaveThem) {
    Build();
    ASSERT_TRUE(Read()) << GameData_RefusalText();
    const auto& layers = UILayerChunk_Layers();
    ASSERT_EQ(layers.size(), 2u);

    const UILayerRecord& menu = layers[0];
    EXPECT_EQ(menu.name, "Menu");
    EXPECT_EQ(menu.displaySpace, 1u);
    EXPECT_FALSE(menu.visible);
    EXPECT_EQ(menu.root.name, "Menu");
    const UIStyleBlock& s = menu.root.style;
    EXPECT_EQ(s.flexDirection, 0u);
    EXPECT_EQ(s.justifyContent, 3u);
    EXPECT_EQ(s.alignItems, 2u);
    EXPECT_EQ(s.direction, 2u);
    EXPECT_EQ(s.rowGap, 4.0f);
    EXPECT_EQ(s.columnGap, 6.0f);
    // Lengths carry a unit beside their value: 0 not given, 1 a plain number, 2 a percentage, 3
    // auto.
    EXPECT_EQ(s.padding[0].unit, 1u);
    EXPECT_EQ(s.padding[0].value, 8.0f);
    // padding_top has its own entry and overrides the general padding of 8. A percentage keeps its
    // written number: 10% is value 10, not 0.1.
    EXPECT_EQ(s.padding[2].unit, 2u);
    EXPECT_EQ(s.padding[2].value, 10.0f);

    // Root: sprite, text, the panel, then a sprite after it. Orders count
    // depth first in record order over the whole layer.
    ASSERT_EQ(menu.root.children.size(), 4u);
    const UIElementRecord& logo = menu.root.children[0].element;
    EXPECT_EQ(logo.kind, UIElementKind::Sprite);
    // Orders go up in steps of 10 and panels take none: logo 10, title 20, the button 30, the
    // sequence 40 and the last sprite 50.
    EXPECT_EQ(logo.order, 10);
    EXPECT_EQ(logo.name, "logo");
    EXPECT_EQ(logo.asset, 0);
    EXPECT_EQ(logo.x, 3.0f);
    EXPECT_EQ(logo.y, -4.0f);
    EXPECT_EQ(logo.xScale, 2.0f);
    EXPECT_EQ(logo.yScale, 0.5f);
    EXPECT_EQ(logo.colour, 0x80FF0000u);
    EXPECT_EQ(logo.angle, 90.0f);
    EXPECT_EQ(logo.imageIndex, 2.0f);
    EXPECT_EQ(logo.flex.anchor, 8);
    EXPECT_TRUE(logo.flex.stretchWidth);
    EXPECT_FALSE(logo.flex.stretchHeight);
    EXPECT_TRUE(logo.flex.keepAspect);
    EXPECT_TRUE(logo.flex.tileHorizontally);
    // flex_visible was not given for the logo, so this is the default; the title below turns it
    // off.
    EXPECT_TRUE(logo.flex.visible);

    const UIElementRecord& title = menu.root.children[1].element;
    EXPECT_EQ(title.kind, UIElementKind::Text);
    EXPECT_EQ(title.order, 20);
    EXPECT_EQ(title.text, "Main menu");
    EXPECT_EQ(title.name, "title");
    EXPECT_EQ(title.asset, 0);
    EXPECT_EQ(title.frameWidth, 120.0f);
    EXPECT_EQ(title.frameHeight, 30.0f);
    EXPECT_TRUE(title.wrap);
    EXPECT_TRUE(title.wrapMode);
    EXPECT_EQ(title.alignment, 2);
    EXPECT_EQ(title.textOrigin, 4);
    EXPECT_EQ(title.charSpacing, 1.5f);
    EXPECT_FALSE(title.flex.visible);

    // ASSERT rather than EXPECT, since the next line dereferences the pointer.
    ASSERT_NE(menu.root.children[2].panel, nullptr);
    const UINodeRecord& buttons = *menu.root.children[2].panel;
    EXPECT_EQ(buttons.name, "Buttons");
    const UIPanelProps& p = buttons.panel;
    EXPECT_EQ(p.lengths[0].unit, 2u);  // width 50%
    EXPECT_EQ(p.lengths[0].value, 50.0f);
    EXPECT_EQ(p.lengths[1].unit, 3u);  // height auto
    EXPECT_EQ(p.lengths[2].unit, 1u);  // min width 10
    EXPECT_EQ(p.lengths[3].unit, 0u);  // min height not given
    EXPECT_EQ(p.lengths[5].value, 400.0f);
    EXPECT_EQ(p.lengths[6].value, 5.0f);   // left
    EXPECT_EQ(p.lengths[10].value, 2.0f);  // margin left
    EXPECT_EQ(p.lengths[12].unit, 3u);     // margin top auto
    EXPECT_EQ(p.flexGrow, 1.0f);
    EXPECT_EQ(p.flexShrink, 0.5f);
    EXPECT_TRUE(p.clip);
    EXPECT_EQ(p.positionType, 2u);
    EXPECT_EQ(p.alignSelf, 3u);
    EXPECT_EQ(buttons.style.flexDirection, 2u);
    EXPECT_EQ(buttons.style.flexWrap, 1u);

    ASSERT_EQ(buttons.children.size(), 2u);
    const UIElementRecord& button = buttons.children[0].element;
    EXPECT_EQ(button.kind, UIElementKind::Instance);
    EXPECT_EQ(button.order, 30);
    EXPECT_EQ(button.asset, 0);
    EXPECT_EQ(button.x, 7.0f);
    EXPECT_EQ(button.y, 8.0f);
    EXPECT_EQ(button.instanceId, -1);
    // The index depends on how the builder numbers its code entries, so only its presence is
    // checked; pre_code=none must give exactly -1.
    EXPECT_GE(button.creationCode, 0);
    EXPECT_EQ(button.preCreationCode, -1);
    EXPECT_EQ(button.imageSpeed, 0.25f);
    EXPECT_EQ(button.imageIndex, 1.0f);
    EXPECT_EQ(button.flex.anchor, 9);  // Custom
    EXPECT_TRUE(button.flex.stretchHeight);

    ASSERT_NE(buttons.children[1].panel, nullptr);
    const UINodeRecord& inner = *buttons.children[1].panel;
    EXPECT_FALSE(inner.hasName);
    ASSERT_EQ(inner.children.size(), 1u);
    const UIElementRecord& spin = inner.children[0].element;
    EXPECT_EQ(spin.kind, UIElementKind::Sequence);
    EXPECT_EQ(spin.order, 40);
    // A sequence has no fields of its own for these: head=3 arrives in imageIndex and speed=2 in
    // imageSpeed.
    EXPECT_EQ(spin.imageIndex, 3.0f);
    EXPECT_EQ(spin.imageSpeed, 2.0f);
    EXPECT_EQ(spin.speedType, 1);
    EXPECT_EQ(spin.flex.anchor, 4);
    EXPECT_FALSE(spin.hasName);

    // This sprite follows Buttons in the root, so it is counted after everything nested in that
    // panel.
    EXPECT_EQ(menu.root.children[3].element.order, 50);

    // The second layer counts from 10 again.
    EXPECT_EQ(layers[1].name, "Hud");
    EXPECT_EQ(layers[1].displaySpace, 2u);
    EXPECT_TRUE(layers[1].visible);
    ASSERT_EQ(layers[1].root.children.size(), 1u);
    EXPECT_EQ(layers[1].root.children[0].element.order, 10);
}

TEST_F(UILayerChunk, OtherChildTypesAreSkippedWithAMessageAndOtherEntriesSilently) {
    Build();
    // The first word of a record is its type, so this changes what the child claims to be and
    // leaves the rest of the record as it was.
    Set(RootChild(1), 7);     // the text element
    Set(U32(m_body + 8), 1);  // the second layer's root becomes a panel
    ASSERT_TRUE(Read()) << GameData_RefusalText();
    const auto& layers = UILayerChunk_Layers();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].root.children.size(), 3u);
    // The whole captured text is compared, which also proves that the dropped second layer printed
    // nothing.
    EXPECT_EQ(m_debug, "Unexpected node type 7 in UILR chunk\n");
    // The skipped child takes no order.
    EXPECT_EQ(layers[0].root.children[1].panel->children[0].element.order, 20);
}

TEST_F(UILayerChunk, MalformedRecordsAreRefusedNamingTheChunk) {
    // change patches the freshly built bytes or the chunk length; reason is a piece of the refusal
    // text that tells this check apart from the others.
    struct Case {
        const char* what;
        std::function<void(UILayerChunk&)> change;
        const char* reason;
    };
    // Far beyond the end of the built file, yet still positive when read as a signed 32-bit
    // number.
    const uint32_t past = 0x7FFFFFF0u;
    // The offsets used below: a layer's properties start with the name, then the display space at
    // 4 and the style block at 12, so the flex direction is at 12 + 4. Both oversized counts are
    // 2^30; times 4 bytes an entry that is 2^32, which wraps to 0 in 32 bits, so a size check done
    // in 32 bits would let them through.
    const std::vector<Case> cases = {
        {"entry count past the chunk", [](UILayerChunk& t) { t.Set(t.m_body, 1u << 30); }, "offset array"},
        {"entry outside the chunk", [&](UILayerChunk& t) { t.Set(t.m_body + 4, past); }, "UI layer entry"},
        {"root record at the chunk's last word",
         [](UILayerChunk& t) { t.Set(t.m_body + 4, t.m_body + t.m_length - 4); }, "UI node record"},
        {"no properties record", [](UILayerChunk& t) { t.Set(t.Root() + 4, 0); }, "no properties record"},
        {"properties outside the chunk", [&](UILayerChunk& t) { t.Set(t.Root() + 4, past); }, "UI node properties"},
        {"child count past the chunk", [](UILayerChunk& t) { t.Set(t.Root() + 8, 0x40000000u); }, "UI node child list"},
        {"child outside the chunk", [&](UILayerChunk& t) { t.Set(t.Root() + 12, past); }, "UI child record"},
        {"element cut by the chunk's end", [](UILayerChunk& t) { t.m_length -= 4; }, "UI sprite element"},
        {"layer without a name", [](UILayerChunk& t) { t.Set(t.RootProps(), 0); }, "has no name"},
        {"layer name outside the file", [&](UILayerChunk& t) { t.Set(t.RootProps(), past); }, "UI layer name"},
        {"display space 0", [](UILayerChunk& t) { t.Set(t.RootProps() + 4, 0); }, "display space 0"},
        {"flex direction out of range", [](UILayerChunk& t) { t.Set(t.RootProps() + 12 + 4, 4); }, "flex direction 4"},
        {"direction out of range", [](UILayerChunk& t) { t.Set(t.RootProps() + 12 + 60, 3); }, "direction 3"},
        {"align self out of range", [](UILayerChunk& t) { t.Set(t.U32(t.RootChild(2) + 4) + 92, 9); }, "align self 9"},
        {"text element without text", [](UILayerChunk& t) { t.Set(t.RootChild(1) + 52, 0); }, "has no text"},
        {"element name outside the file", [&](UILayerChunk& t) { t.Set(t.RootChild(0) + 12, past); },
         "UI element name"},
        {"a panel that holds itself",
         [](UILayerChunk& t) {
             // The panel's second child slot, which held the unnamed inner panel, now points back
             // at Buttons itself.
             const uint32_t panel = t.RootChild(2);
             t.Set(panel + 12 + 4, panel);
         },
         "reached a second time"},
        {"a panel that holds its parent",
         [](UILayerChunk& t) {
             // Here the loop takes two steps: the inner panel's first child, formerly the
             // sequence, becomes Buttons, which still lists the inner panel.
             const uint32_t panel = t.RootChild(2);
             t.Set(t.U32(panel + 12 + 4) + 12, panel);
         },
         "reached a second time"},
        {"one panel listed twice", [](UILayerChunk& t) { t.Set(t.Root() + 12, t.RootChild(2)); },
         "reached a second time"},
        {"two layers sharing a root", [](UILayerChunk& t) { t.Set(t.m_body + 8, t.Root()); }, "reached a second time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new build for each case undoes the last patch and restores m_length, so the cases stay
        // independent of their order.
        Build();
        // Without this, text left by an earlier case could satisfy the searches below.
        GameData_ClearRefusal();
        // Must come after Build, because the changes follow offsets read from the current bytes.
        c.change(*this);
        EXPECT_FALSE(Read());
        const std::string refusal = GameData_RefusalText();
        EXPECT_NE(refusal.find("chunk UILR"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
        // A refusal leaves no partial result: with a shared root the first layer is sound by
        // itself, yet it must not remain either.
        EXPECT_TRUE(UILayerChunk_Layers().empty());
    }
}

TEST_F(UILayerChunk, TreesNestedPastTheLimitAreRefused) {
    // The layer's root is a level too: 255 panels make 256 levels and are accepted, 300 make 301
    // and are refused.
    for (const int depth : {255, 300}) {
        SCOPED_TRACE(depth);
        std::string text = "[game]\nname = deep\n[ui_layer Deep]\n";
        // Each panel names the one before it as its parent, giving a single chain; p0 has none and
        // hangs from the layer's root.
        for (int i = 0; i < depth; ++i)
            text += "panel p" + std::to_string(i) + (i ? " parent=p" + std::to_string(i - 1) : "") + "\n";
        text += "[room rm]\n";
        Build(text);
        GameData_ClearRefusal();
        const bool read = Read();
        EXPECT_EQ(read, depth < 256) << GameData_RefusalText();
        if (!read) {
            EXPECT_NE(std::string(GameData_RefusalText()).find("nested deeper than 256"), std::string::npos);
        }
    }
}

}  // namespace
