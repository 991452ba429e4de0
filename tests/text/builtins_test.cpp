// The text, font and text element builtins called as scripts call them:
// layer_text_* on a room made in the test, font_get_info, the texture
// coordinates of sprites and fonts, effect structs with their clamps, the
// text state and the font builtins of the resource group.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ScriptState.h"
#include "TextTest.h"
#include "assets/AssetsModule.h"
#include "assets/Sprite.h"
#include "assets/SpriteInstall.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "layers/LayerBuiltins.h"
#include "layers/LayerTextBuiltins.h"
#include "layers/Layers.h"
#include "runtime/GameRun.h"
#include "runtime/Room.h"
#include "text/Font.h"
#include "text/FontEffects.h"
#include "text/TextBuiltins.h"
#include "text/TextDraw.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"

namespace {

std::vector<std::string> g_raised;
// Receives the script errors once SetUp has passed it to ResetScriptState. Tests clear g_raised
// just before the call whose errors they count.
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

RValue Num(double d) { return RValue_MakeReal(d); }
RValue Text(const char* s) {
    RValue v = RValue_MakeUndefined();
    RValue_InitString(&v, s);
    return v;
}

// Calls builtins by name through the function table, without running any script. SetUp registers
// them after the layer system and the room exist, and TearDown frees the room before the tables.
class TextBuiltinsTest : public ttest::FontTest {
protected:
    void SetUp() override {
        FontTest::SetUp();
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        g_DebugOutputSinks.captureEnabled = true;
        // Shutting down first makes every test start from a new layer system, whatever ran before
        // it.
        LayerSystem_Shutdown();
        LayerSystem_Init();
        room = Room_Create();
        g_CurrentRoom = room;
        // Reads the count at call time, so fonts that SheetFont adds later in a test are included.
        g_LayerTextHooks.fontCount = [] { return g_Fonts.count; };
        Runtime_InstallModule(g_AssetsModule);
        Layer_RegisterBuiltins();
        Text_RegisterBuiltins();
        Font_RegisterResourceBuiltins();
    }
    void TearDown() override {
        // Cleared first, so nothing below can reach a room that is being taken apart through the
        // global.
        g_CurrentRoom = nullptr;
        Room_ClearLayers(room);
        // The cast gives delete the real type, so the RoomLayers destructor runs. The pointer is
        // cleared before Room_Delete so that no stale one is left in the room.
        delete static_cast<RoomLayers*>(room->layers);
        room->layers = nullptr;
        Room_Delete(room);
        LayerSystem_Shutdown();
        LayerTextHooks_Reset();
        Sprite_FreeAll();
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        FontTest::TearDown();
    }
    // Takes over the arguments and frees them after the call, so a caller must not free a value it
    // has passed in. The result belongs to the caller, who frees it. An unknown name fails the
    // test and gives undefined.
    RValue CallValue(const char* name, std::vector<RValue> args, CInstance* self = nullptr) {
        RValue result = RValue_MakeUndefined();
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        if (index < 0) return result;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        entry->function(result, self, nullptr, static_cast<int>(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // Folds a result into one number for short comparisons: undefined becomes -999, a reference
    // its index, and an int32 its integer field. Everything else is read through the real field,
    // so strings, arrays and structs need CallValue.
    double Call(const char* name, std::vector<RValue> args) {
        RValue r = CallValue(name, std::move(args));
        const uint32_t kind = RValue_GetKind(&r);
        const double d = kind == VALUE_UNDEFINED ? -999
                         : kind == VALUE_REF     ? Ref_Index(&r)
                         : kind == VALUE_INT32   ? double(r.v32)
                                                 : r.real;
        RValue_Free(&r);
        return d;
    }
    // A font of the table holding the default font's glyphs on a sheet at (0, 0).
    int32_t SheetFont() {
        // The new font shares the default font's sheet entry and glyph records by pointer. Every
        // test that calls SheetFont therefore ends with TearDownBorrowed, which detaches them
        // while leaving the font in the table.
        CFont* d = Font_EnsureDefault();
        g_Fonts.fonts.push_back(nullptr);
        g_Fonts.names.emplace_back(std::make_unique<std::string>("fnt_sheet"));
        // The count has to follow the vectors by hand, since it is what the index below and the
        // font count hook are taken from.
        g_Fonts.count = g_Fonts.capacity = int32_t(g_Fonts.fonts.size());
        CFont* f = new CFont();
        f->tpe = d->tpe;
        f->glyphs = d->glyphs;
        f->glyphCount = d->glyphCount;
        f->lineHeight = d->lineHeight;
        g_Fonts.fonts.back() = f;
        borrowed.push_back(f);
        return g_Fonts.count - 1;
    }
    // TearDown does not call this; a test does so itself, after its last use of the glyphs or the
    // sheet entry.
    void TearDownBorrowed() {
        for (CFont* f : borrowed) {
            f->tpe = nullptr;
            f->glyphs.clear();
        }
    }
    CRoom* room = nullptr;
    std::vector<CFont*> borrowed;
};

TEST_F(TextBuiltinsTest, TextElementFieldsTable) {
    const int32_t layer = int32_t(Call("layer_create", {Num(0), Text("Words")}));
    ASSERT_GE(layer, 0);
    const int32_t font = SheetFont();
    // The font goes in as a tagged reference here, while the getter check below compares its plain
    // index, which Call extracts.
    const double id =
        Call("layer_text_create", {Num(layer), Num(10), Num(20), RValue_MakeRef(REFTAG_FONT, font), Text("hello")});
    ASSERT_GE(id, 0);
    EXPECT_EQ(Call("layer_text_exists", {Num(layer), Num(id)}), 1);
    EXPECT_EQ(Call("layer_text_get_x", {Num(id)}), 10);
    EXPECT_EQ(Call("layer_text_get_font", {Num(id)}), font);
    struct Case {
        const char* setter;
        double value;
        const char* getter;
        double expected;
    };
    // Each row sets a field and reads it back through its getter. The blend row shows the
    // conversion: -1 is kept as 32 bits and read back unsigned, as 4294967295.
    const Case cases[] = {
        {"layer_text_angle", 30, "layer_text_get_angle", 30},
        {"layer_text_alpha", 0.5, "layer_text_get_alpha", 0.5},
        {"layer_text_xorigin", 4, "layer_text_get_xorigin", 4},
        {"layer_text_origin", 4, "layer_text_get_origin", 4},
        {"layer_text_charspacing", 2, "layer_text_get_charspacing", 2},
        {"layer_text_linespacing", 3, "layer_text_get_linespacing", 3},
        {"layer_text_paragraphspacing", 5, "layer_text_get_paragraphspacing", 5},
        {"layer_text_framew", 120, "layer_text_get_framew", 120},
        {"layer_text_frameh", 40, "layer_text_get_frameh", 40},
        {"layer_text_wrap", 1, "layer_text_get_wrap", 1},
        {"layer_text_wrapmode", 1, "layer_text_get_wrapmode", 1},
        {"layer_text_blend", -1, "layer_text_get_blend", 4294967295.0},
        {"layer_text_x", 7, "layer_text_get_x", 7},
        {"layer_text_yscale", 2, "layer_text_get_yscale", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setter);
        Call(c.setter, {Num(id), Num(c.value)});
        EXPECT_DOUBLE_EQ(Call(c.getter, {Num(id)}), c.expected);
    }
    // Alignment words.
    Call("layer_text_valign", {Num(id), Num(1)});
    Call("layer_text_halign", {Num(id), Num(2)});
    EXPECT_EQ(Call("layer_text_get_halign", {Num(id)}), 2);
    EXPECT_EQ(Call("layer_text_get_valign", {Num(id)}), 1);
    // Alignments read back as their low byte: 258 - 256 = 2 and 300 - 256 = 44. No range check
    // turns 44 into a valid alignment.
    Call("layer_text_halign", {Num(id), Num(258)});
    Call("layer_text_valign", {Num(id), Num(300)});
    EXPECT_EQ(Call("layer_text_get_halign", {Num(id)}), 2);
    EXPECT_EQ(Call("layer_text_get_valign", {Num(id)}), 44);
    // Text: replaced and read back.
    Call("layer_text_text", {Num(id), Text("again")});
    // Uses CallValue because Call would read the string result as a number.
    RValue t = CallValue("layer_text_get_text", {Num(id)});
    EXPECT_STREQ(RValue_GetStringText(&t), "again");
    RValue_Free(&t);
    TearDownBorrowed();
}

TEST_F(TextBuiltinsTest, MissingElementsWrongCountsAndShortArguments) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double expected;
    };
    // No element has the id 12345. Getters that check their count answer with the default of a new
    // element (frame width -1, blend 0xFFFFFF, scale 1) and give -1 for a wrong count. The x, y
    // and xscale calls skip that check and give 0.
    const Case cases[] = {
        {"layer_text_get_framew", {12345}, -1},  // missing: same as a fresh element
        {"layer_text_get_blend", {12345}, 16777215},
        {"layer_text_get_xscale", {12345}, 1},
        {"layer_text_get_alpha", {}, -1},  // wrong count
        {"layer_text_angle", {12345}, -1},
        {"layer_text_x", {12345}, 0},  // no count check, reads nothing past the arguments
        {"layer_text_xscale", {}, 0},
        {"layer_text_get_x", {}, 0},
        {"layer_text_get_y", {12345}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Num(a));
        EXPECT_DOUBLE_EQ(Call(c.name, args), c.expected);
    }
    // Rows of the table raise errors too, so the list is emptied to pin down the single message of
    // this one call.
    g_raised.clear();
    Call("layer_text_get_alpha", {});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "layer_text_get_alpha() - wrong number of arguments");
    g_raised.clear();
    Call("layer_text_create", {Text("nowhere"), Num(0), Num(0), Num(0), Text("x")});
    ASSERT_EQ(g_raised.size(), 1u);
    // The message names layer_textitem_create, not the builtin that was called, and scripts may
    // see exactly that text.
    EXPECT_NE(g_raised[0].find("layer_textitem_create()"), std::string::npos);
}

TEST_F(TextBuiltinsTest, AnInvalidFontIndexIsReportedAndTheTextDrawsInTheDefaultFont) {
    const int32_t layer = int32_t(Call("layer_create", {Num(0), Text("Words")}));
    g_raised.clear();
    // The message counts arguments from 1, so the font, args[3], is argument 4. The error does not
    // stop the call: the element is still made and its id returned.
    const double id = Call("layer_text_create", {Num(layer), Num(0), Num(0), Num(7), Text("x")});
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "layer_text_create argument 4 invalid reference to (font) - requested 7 max is 0");
    EXPECT_GE(id, 0);
}

TEST_F(TextBuiltinsTest, TextStateAndFontQueries) {
    // 5 is no horizontal alignment and leaves 0 to be read back, while the valid vertical value 2
    // below is kept.
    Call("draw_set_halign", {Num(5)});
    EXPECT_EQ(Call("draw_get_halign", {}), 0);
    Call("draw_set_valign", {Num(2)});
    EXPECT_EQ(Call("draw_get_valign", {}), 2);
    EXPECT_EQ(Call("draw_get_font", {}), -1);
    const int32_t font = SheetFont();
    Call("draw_set_font", {Num(font)});
    EXPECT_EQ(Call("draw_get_font", {}), font);
    EXPECT_EQ(Call("font_exists", {Num(font)}), 1);
    // The index is that of an existing font, but the reference is tagged as a sprite, so the tag
    // alone makes the answer 0.
    EXPECT_EQ(Call("font_exists", {RValue_MakeRef(REFTAG_SPRITE, font)}), 0);
    EXPECT_EQ(Call("font_exists", {RValue_MakeUndefined()}), 0);
    g_raised.clear();
    // The two queries disagree on their fallback, 0 for the size and -1 for the first character.
    // Each raises one error, which gives the two counted below.
    EXPECT_EQ(Call("font_get_size", {Num(99)}), 0);
    EXPECT_EQ(Call("font_get_first", {Num(99)}), -1);
    EXPECT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(Call("font_add_get_enable_aa", {}), 1);
    // string_width_ext ignores the separation.
    EXPECT_EQ(Call("string_width_ext", {Text("ab cd"), Num(3), Num(-1)}),
              Call("string_width_ext", {Text("ab cd"), Num(40), Num(-1)}));
    // Measured in the font set above, whose glyphs here each advance 9 pixels: 3 * 9 = 27. The
    // height below is one line height per line, with the newline making two.
    EXPECT_EQ(Call("string_width", {Text("abc")}), 27);
    EXPECT_EQ(Call("string_height", {Text("a\nb")}), 2 * Font_Get(font)->lineHeight);
    TearDownBorrowed();
}

// A missing member gives -999, so a comparison with an expected value fails instead of crashing on
// null. Booleans come out as 1 or 0.
double Member(CScriptObject* s, const char* name) {
    RValue* v = s->FindMember(name);
    return v ? (RValue_GetKind(v) == VALUE_BOOL ? (v->real != 0) : v->real) : -999;
}

TEST_F(TextBuiltinsTest, FontInfoDescribesTheSheetAndItsGlyphs) {
    const int32_t font = SheetFont();
    CFont* f = Font_Get(font);
    // A sheet entry at (512, 256) moves the glyph positions with it.
    TexturePageEntry moved = *f->tpe;
    // Changes a local copy, because the entry itself is shared with the default font. f->tpe then
    // points into this stack frame and must be reset before the test returns.
    moved.x = 512;
    moved.y = 256;
    f->tpe = &moved;
    RValue info = CallValue("font_get_info", {Num(font)});
    ASSERT_EQ(RValue_GetKind(&info), VALUE_OBJECT);
    CScriptObject* s = info.obj;
    EXPECT_EQ(Member(s, "freetype"), 0);
    EXPECT_EQ(Member(s, "sdfSpread"), f->sdfSpread);
    RValue* glyphs = s->FindMember("glyphs");
    ASSERT_NE(glyphs, nullptr);
    RValue* a = glyphs->obj->FindMember("A");
    ASSERT_NE(a, nullptr);
    const FontGlyph* ga = f->FindGlyph('A', false);
    // Positions are relative to the texture page, so the entry's 512 and 256 are added to the
    // glyph's place on the sheet.
    EXPECT_EQ(Member(a->obj, "x"), 512 + ga->x);
    EXPECT_EQ(Member(a->obj, "y"), 256 + ga->y);
    EXPECT_EQ(Member(a->obj, "shift"), 9);
    // A glyph without pairs has no kerning member at all, rather than an empty one, so scripts
    // have to test for it.
    EXPECT_EQ(a->obj->FindMember("kerning"), nullptr);
    RValue* effects = s->FindMember("effectParams");
    ASSERT_NE(effects, nullptr);
    // Colours are given as unsigned numbers: 4294967295 is 0xFFFFFFFF and 4278190080 is
    // 0xFF000000. Read as signed 32-bit values they would be negative.
    EXPECT_EQ(Member(effects->obj, "outlineColour"), 4294967295.0);
    EXPECT_EQ(Member(effects->obj, "dropShadowColour"), 4278190080.0);
    RValue_Free(&info);
    // A deleted font leaves the result untouched, without an error.
    g_raised.clear();
    // Drops the pointer to the local entry. The lookup that follows does not need it, as font + 5
    // lies past the end of the table.
    f->tpe = nullptr;
    RValue gone = CallValue("font_get_info", {Num(font + 5)});
    EXPECT_EQ(RValue_GetKind(&gone), VALUE_UNDEFINED);
    EXPECT_EQ(g_raised.size(), 1u);  // beyond the table: the reference error
    TearDownBorrowed();
}

TEST_F(TextBuiltinsTest, EffectsFromAStructAreClamped) {
    const int32_t font = SheetFont();
    RValue settings = RValue_MakeUndefined();
    Struct_CreateValue(&settings);
    CScriptObject* s = settings.obj;
    // The values lie outside their ranges on purpose: 40 comes back as 32, -1 as 0 and 100 as 64.
    // The shadow offset of -500 passes unchanged.
    s->SetMemberReal("thickness", 40);
    s->SetMemberReal("coreAlpha", -1);
    s->SetMemberReal("glowEnd", 100);
    s->SetMemberReal("dropShadowOffsetX", -500);
    // Both spellings are set with different values to show which one wins: glowColour does. For
    // the outline only the short spelling is given, and it is accepted by itself.
    s->SetMemberReal("glowColour", 0x123456);
    s->SetMemberReal("glowColor", 0x654321);
    s->SetMemberReal("outlineColor", 0xABCDEF);
    s->SetMemberBool("dropShadowEnable", true);
    // CallValue frees settings with the other arguments, so it is not freed again here.
    Call("font_enable_effects", {Num(font), RValue_MakeBool(true), settings});
    const FontEffectParams& e = Font_Get(font)->effects;
    EXPECT_TRUE(e.enabled);
    EXPECT_FLOAT_EQ(e.thickness, 32);
    EXPECT_FLOAT_EQ(e.coreAlpha, 0);
    EXPECT_FLOAT_EQ(e.glowEnd, 64);
    EXPECT_FLOAT_EQ(e.dropShadowOffsetX, -500);
    EXPECT_EQ(e.glowColour, 0x123456u);
    EXPECT_EQ(e.outlineColour, 0xABCDEFu);
    EXPECT_TRUE(e.dropShadowEnable);
    TearDownBorrowed();
}

TEST_F(TextBuiltinsTest, TextureCoordinatesOfSpritesAndFonts) {
    // Three frames of 8 by 10 pixels side by side, which makes the 24 by 10 strip loaded below.
    std::vector<uint32_t> px(size_t(8 * 3 * 10), 0xFFFFFFFFu);
    auto* sprite = new CSprite();
    ASSERT_TRUE(sprite->LoadFromPixels(px.data(), 24, 10, 3, 1, false, false, 0, 0, true));
    g_Sprites.push_back(sprite);
    const int32_t index = int32_t(g_Sprites.size()) - 1;
    // Anything but an array comes back as an empty vector, which is how the failing call further
    // down is recognised.
    auto uvs = [&](const char* name, std::vector<RValue> args) {
        RValue r = CallValue(name, std::move(args));
        std::vector<double> out;
        if (RValue_GetKind(&r) == VALUE_ARRAY)
            for (int32_t i = 0; i < r.arr->length; ++i) out.push_back(r.arr->values[i].real);
        RValue_Free(&r);
        return out;
    };
    const std::vector<double> frame0 = uvs("sprite_get_uvs", {Num(index), Num(0)});
    ASSERT_EQ(frame0.size(), 8u);
    // The strip has three frames, so index 3 is taken modulo 3 and gives frame 0 again.
    EXPECT_EQ(uvs("sprite_get_uvs", {Num(index), Num(3)}), frame0);  // wraps to frame 0
    EXPECT_EQ(frame0[4], 0);
    EXPECT_EQ(frame0[6], 1);
    // A sprite without frame entries gives the default, checked before the modulo.
    sprite->m_numFrames = 0;
    // With zero frames the modulo would divide by zero, so the default has to be chosen first.
    // Index 5 gets the same eight values as any other would.
    EXPECT_EQ(uvs("sprite_get_uvs", {Num(index), Num(5)}), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    g_raised.clear();
    // A negative index depends on the calling instance, and CallValue passes a null self here, so
    // the builtin raises an error and returns no array.
    EXPECT_TRUE(uvs("sprite_get_uvs", {Num(index), Num(-1)}).empty());
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "sprite_get_uvs() can only be called with a negative index from an instance\n");

    const int32_t font = SheetFont();
    const std::vector<double> sheet = uvs("font_get_uvs", {Num(font), Num(0)});
    // Fonts give four coordinates where sprites give eight.
    ASSERT_EQ(sheet.size(), 4u);
    EXPECT_DOUBLE_EQ(sheet[2], 1.0);  // the default font's sheet fills its page
    TearDownBorrowed();
}

TEST_F(TextBuiltinsTest, GlyphPositionsAndTexturesOfFonts) {
    const int32_t font = SheetFont();
    CFont* f = Font_Get(font);
    RValue at = CallValue("font_cache_glyph", {Num(font), Num('A')});
    ASSERT_EQ(RValue_GetKind(&at), VALUE_OBJECT);
    // The sheet font already has this glyph, so the position is its place on the sheet plus the
    // entry's own offset.
    EXPECT_EQ(Member(at.obj, "x"), f->FindGlyph('A', false)->x + f->tpe->x);
    RValue_Free(&at);
    // The sheet's entry is handed out as a value the texture code resolves.
    RValue tex = CallValue("font_get_texture", {Num(font)});
    ASSERT_EQ(RValue_GetKind(&tex), VALUE_PTR);
    const TexturePageEntry* entry = nullptr;
    // Resolving the value gives two results that must agree: the texture index as the return value
    // and the sheet entry through the out parameter.
    EXPECT_EQ(TextureValue_Resolve(int64_t(reinterpret_cast<intptr_t>(tex.ptr)), &entry), f->tpe->texture);
    EXPECT_EQ(entry, f->tpe);
    g_raised.clear();
    RValue none = CallValue("font_cache_glyph", {Num(-1), Num('A')});
    EXPECT_EQ(RValue_GetKind(&none), VALUE_UNDEFINED);
    // Two errors come from one call: one raised before it, and then the builtin's own, which is
    // why the text is looked for at index 1.
    ASSERT_EQ(g_raised.size(), 2u);
    EXPECT_EQ(g_raised[1], "trying to get texture from non-existing font");
    TearDownBorrowed();
}

TEST_F(TextBuiltinsTest, FontAddAndDeleteThroughTheBuiltins) {
    // The folder is global state, so the last line of the test puts the default back. With it set,
    // the font can be added by its bare file name.
    Font_SetSystemFolder("/usr/share/fonts/truetype/dejavu/");
    RValue r = CallValue("font_add", {Text("DejaVuSans.ttf"), Num(14), RValue_MakeBool(false), RValue_MakeBool(false),
                                      Num(32), Num(127)});
    ASSERT_EQ(RValue_GetKind(&r), VALUE_REF);
    const int32_t id = Ref_Index(&r);
    ASSERT_GE(id, 0);
    RValue uv = CallValue("font_get_uvs", {Num(id), Num(0)});
    ASSERT_EQ(RValue_GetKind(&uv), VALUE_ARRAY);
    EXPECT_EQ(uv.arr->values[2].real, 1);  // a glyph cache has no entry
    RValue_Free(&uv);
    RValue info = CallValue("font_get_info", {Num(id)});
    EXPECT_EQ(Member(info.obj, "freetype"), 1);
    EXPECT_EQ(Member(info.obj, "texture"), Font_Get(id)->texture);
    RValue_Free(&info);
    g_raised.clear();
    // A spread outside 2 to 32 is refused with a message, not clamped: 40 leaves 8, where clamping
    // would give 32. The next call shows that the lower bound 2 itself is accepted.
    Call("font_sdf_spread", {Num(id), Num(40)});
    EXPECT_EQ(Font_Get(id)->sdfSpread, 8);
    EXPECT_NE(Output().find("specified spread value 40 out of range (must be between 2 and 32)"), std::string::npos);
    Call("font_sdf_spread", {Num(id), Num(2)});
    EXPECT_EQ(Font_Get(id)->sdfSpread, 2);
    Call("font_enable_sdf", {Num(id), RValue_MakeBool(true)});
    EXPECT_TRUE(Font_Get(id)->glyphCache.sdf);
    // The id stays usable in calls after the delete: font_exists answers 0 and the name reads
    // "<undefined>".
    EXPECT_EQ(Call("font_delete", {Num(id)}), 1);
    EXPECT_EQ(Call("font_exists", {Num(id)}), 0);
    RValue name = CallValue("font_get_name", {Num(id)});
    EXPECT_STREQ(RValue_GetStringText(&name), "<undefined>");
    RValue_Free(&name);
    RValue_Free(&r);
    Font_SetSystemFolder(Font_DefaultSystemFolder().c_str());
}

}  // namespace
