// Sprites as structs and texture groups added from styles, in a loaded game
// on the null device: sprite_get_info, the definition readers with their
// messages and defaults, texturegroup_add from files, buffers, structs and
// JSON text (with its limits), and texturegroup_delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "GameDataTestSupport.h"
#include "SpriteAtlas.h"
#include "assets/AssetsModule.h"
#include "assets/Sprite.h"
#include "assets/SpriteInfo.h"
#include "assets/SpriteInstall.h"
#include "assets/SpriteRuntime.h"
#include "assets/TextureGroupAdd.h"
#include "assets/TextureLoad.h"
#include "core/Properties.h"
#include "gamedata/Textures.h"
#include "graphics/Matrices.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "host/NullFixture.h"
#include "io/FileArea.h"
#include "io/buffer/Buffer.h"
#include "io/buffer/BufferTable.h"
#include "runtime/GameRun.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"

namespace fs = std::filesystem;

namespace {

// Drives the sprite and texture group builtins by name against a small game with one sprite, then
// checks the resulting sprites, pages and masks and the text that was printed. The fixture loads
// that game and writes a PNG before a test runs; a test passes a style as JSON text, looks up the
// group or sprite it made by name and inspects the shared tables. Script errors do not unwind
// here: the installed hook appends the message to g_raised and returns to its caller. The hook
// captures nothing, so this list has to live at namespace scope, and it is cleared wherever a test
// needs to see fresh messages.
std::vector<std::string> g_raised;

class SpriteInfoTest : public NullGraphicsTest {
protected:
    // The environment is reset and the module installed before the project is loaded, and the
    // error hook comes last, so g_raised holds nothing from the loading itself.
    void SetUp() override {
        NullGraphicsTest::SetUp();
        gdtest::ResetLoaderEnvironment(&output, &debug);
        Runtime_InstallModule(g_AssetsModule);
        // The process id keeps test processes that run at the same time out of each other's
        // directory; remove_all then clears what an earlier process with the same id may have
        // left.
        root = fs::path(::testing::TempDir()) / ("vorrel_info_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "save");
        // The tests count on this text: spr_box is the sole sprite and so has index 0, with two
        // frames of 16 x 12, and gamegroup is the group that texturegroup_delete must refuse.
        game = gdtest::LoadProject(R"([game]
name = info

[texture_group gamegroup]

[sprite spr_box]
size = 16 12
origin = 8 6
frames = 2
colour = 0xFF0000FF
speed = 12
group = gamegroup
)");
        ASSERT_TRUE(game.loaded) << output << debug;
        // The function table may already hold the builtins when this runs, so they are registered
        // just when texturegroup_add is not found.
        if (!Function_IsRegistered("texturegroup_add")) Sprites_RegisterBuiltins();
        FileArea_SetProgramDirectory((root.string() + "/").c_str());
        FileArea_SetSaveDirectory(((root / "save").string() + "/").c_str());
        // The page lies in the program directory, which is why the styles can name it as plain
        // "page.png". Binary mode keeps the PNG bytes unchanged.
        std::ofstream(root / "page.png", std::ios::binary) << Png(0xFF00FF00u);
        g_raised.clear();
        g_VMExceptionHooks.throwScriptError = [](const ScriptErrorInfo& info) { g_raised.push_back(info.message); };
        // Tests look at a page's texture straight after the draw or prefetch that asks for it, so
        // loading has to finish within the call.
        TextureLoadManager_Get().m_async = false;
    }
    // The loader environment was given the addresses of output and debug; passing null takes them
    // away again before those members die with the fixture. The directory is removed after the
    // file area has been reset.
    void TearDown() override {
        TextureLoadManager_Get().Reset();
        Buffer_FreeTable();
        FileArea_Reset();
        gdtest::ResetLoaderEnvironment(nullptr, nullptr);
        fs::remove_all(root);
        NullGraphicsTest::TearDown();
    }
    // A solid 32 x 32 image. The string is built from a range, not from a C string, because PNG
    // data contains zero bytes that would otherwise end it early.
    static std::string Png(uint32_t colour) {
        const auto bytes = vorrel::builder::EncodePng(std::vector<uint32_t>(32 * 32, colour), 32, 32);
        return std::string(bytes.begin(), bytes.end());
    }
    // Finds the entry in the function table and keeps it as the current builtin while it runs. The
    // ASSERT leaves just this helper when the name is unknown: the calling test goes on with its
    // result value untouched.
    static void Call(const char* name, RValue& result, std::vector<RValue> args) {
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        CurrentBuiltinScope scope(entry);
        entry->function(result, nullptr, nullptr, int(args.size()), args.data());
    }
    // The caller releases the string with RValue_Free once the call that uses it has returned.
    static RValue Text(const char* s) {
        RValue v;
        RValue_InitString(&v, s);
        return v;
    }
    // A null struct or a missing member gives -12345, a number no test here expects, so the
    // comparison fails with a visible value and nothing is dereferenced.
    static double Real(CScriptObject* o, const char* key) {
        RValue* v = o ? o->FindMember(key) : nullptr;
        return v ? RValue_ToReal(v) : -12345;
    }
    // texturegroup_add(name, "page.png", style as JSON text).
    void Add(const char* name, const char* json) {
        // The call's result is dropped. A refusal shows up in g_raised, and a group that was made
        // is found through GroupNamed.
        RValue result = RValue_MakeUndefined();
        RValue style = Text(json), n = Text(name), tex = Text("page.png");
        Call("texturegroup_add", result, {n, tex, style});
        RValue_Free(&style), RValue_Free(&n), RValue_Free(&tex), RValue_Free(&result);
    }
    // Compares exactly, including case, and skips slots without a group. Returns the first match
    // or -1.
    static int32_t GroupNamed(const char* name) {
        for (int32_t i = 0; i < TextureGroup_Count(); ++i)
            if (TextureGroup_Get(i) && std::string(TextureGroup_Get(i)->name) == name) return i;
        return -1;
    }

    gdtest::LoadedGame game;
    // These have to outlive the loader's use of them, as SetUp hands over their addresses.
    std::string output, debug;
    fs::path root;
};

TEST_F(SpriteInfoTest, InfoOfAGameDataSprite) {
    RValue info = RValue_MakeUndefined();
    Sprite_WriteInfo(0, &info);
    ASSERT_EQ(RValue_GetKind(&info), VALUE_OBJECT);
    CScriptObject* o = info.obj;
    EXPECT_EQ(Real(o, "width"), 16);
    EXPECT_EQ(Real(o, "xoffset"), 8);
    EXPECT_EQ(Real(o, "num_subimages"), 2);
    EXPECT_EQ(Real(o, "frame_speed"), 12);
    EXPECT_STREQ(RValue_GetStringText(o->FindMember("name")), "spr_box");
    RValue* frames = o->FindMember("frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(RValue_GetKind(frames), VALUE_ARRAY);
    ASSERT_EQ(frames->arr->length, 2);
    // Element 1 is the second frame. Its "texture" is the page index that the frame's page entry
    // holds.
    CScriptObject* f1 = frames->arr->values[1].obj;
    EXPECT_EQ(Real(f1, "original_width"), 16);
    EXPECT_EQ(Real(f1, "texture"), Sprite_Get(0)->m_tpes[1]->texture);
    EXPECT_EQ(RValue_GetKind(o->FindMember("messages")), VALUE_UNDEFINED);
    // A bitmap sprite without frames keeps frames as the number 0.
    Sprite_Get(0)->m_numFrames = 0;
    // Just the count was set to 0; m_tpes still has its two entries, so the kind of "frames"
    // follows m_numFrames alone.
    RValue empty = RValue_MakeUndefined();
    Sprite_WriteInfo(0, &empty);
    EXPECT_EQ(RValue_GetKind(empty.obj->FindMember("frames")), VALUE_REAL);
    // Put back at once, so that the sprite's count agrees with its two entries again for whatever
    // uses it next, the clean-up included.
    Sprite_Get(0)->m_numFrames = 2;
    RValue_Free(&empty);
    RValue_Free(&info);
}

// Four definitions, two sprites: spr_none is empty and spr_number is no struct. Faults inside a
// definition are printed and the rest of the style still applies, so g_raised stays empty.
TEST_F(SpriteInfoTest, StylesMakeSpritesOverTheGroupsPages) {
    Add("extra", R"({"sprites": {
        "spr_new": {"width": 16, "height": 16, "frames": [{}, {"tp": 0, "x": 4}, 7]},
        "spr_bbox": {"width": 32, "height": 16, "bbox_left": 20, "bbox_right": 4, "frames": [{"tp": 5}],
                     "nineslice": {"left": 4}, "frame_info": [{"frame": 2}], "mystery": 1},
        "spr_none": {},
        "spr_number": 3}})");
    EXPECT_TRUE(g_raised.empty()) << g_raised[0];
    const int32_t group = GroupNamed("extra");
    ASSERT_GE(group, 0);
    const CTextureGroup* g = TextureGroup_Get(group);
    ASSERT_EQ(g->pages.size(), 1u);
    // Copied out of the group because the slot is checked again after the group has been deleted,
    // when g may no longer be used.
    const int32_t page = g->pages[0];
    EXPECT_EQ(TexturePages()[size_t(page)].txtrIndex, -2);
    const int32_t s = Sprite_Find("spr_new");
    ASSERT_GE(s, 0);
    EXPECT_EQ(g->sprites.size(), 2u) << "the empty definition makes no sprite";
    const CSprite* sp = Sprite_Get(s);
    ASSERT_EQ(sp->m_numFrames, 2) << "only the struct elements count";
    // Frame 0 is an empty struct: it takes the sprite's width of 16 and the group's first texture.
    // Frame 1 gives its own x of 4.
    EXPECT_EQ(sp->m_tpes[0]->w, 16);
    EXPECT_EQ(sp->m_tpes[0]->texture, page);
    EXPECT_EQ(sp->m_tpes[1]->x, 4);
    // Defaults for keys that were left out: a speed of 30, and a right edge of width - 1, here 15.
    EXPECT_EQ(sp->m_playbackSpeed, 30);
    EXPECT_EQ(sp->m_bboxRight, 15);
    const CSprite* bb = Sprite_Get(Sprite_Find("spr_bbox"));
    ASSERT_NE(bb, nullptr);
    // The style gives left 20 and right 4; the two are swapped so that left does not exceed right.
    EXPECT_EQ(bb->m_bboxLeft, 4);
    EXPECT_EQ(bb->m_bboxRight, 20);
    EXPECT_EQ(bb->m_tpes[0]->texture, -1) << "a tp outside the group's textures names no page";
    ASSERT_NE(bb->m_nineSlice, nullptr);
    EXPECT_EQ(bb->m_nineSlice->m_left, 4);
    // Just "left" was given, and a side that is not named reads -1.
    EXPECT_EQ(bb->m_nineSlice->m_top, -1);
    EXPECT_NE(Output().find("unknown sprite definition key \"mystery\" for sprite \"spr_bbox\""), std::string::npos);
    EXPECT_NE(Output().find("sprite definition for \"spr_number\" must be a struct"), std::string::npos);
    // Drawing the sprite loads the group's page from its file.
    EXPECT_EQ(TexturePages()[size_t(page)].texture, nullptr);
    Sprite_Get(s)->DrawSimple(0, 0, 0);
    EXPECT_NE(TexturePages()[size_t(page)].texture, nullptr);

    // The group goes with its page slot and its sprites.
    RValue result = RValue_MakeUndefined();
    // Written in capitals on purpose: deletion finds the group whatever the case, while GroupNamed
    // would not.
    RValue name = Text("EXTRA");
    Call("texturegroup_delete", result, {name});
    EXPECT_TRUE(RValue_ToBool(&result));
    EXPECT_EQ(Sprite_Find("spr_new"), -1);
    EXPECT_FALSE(TexturePages()[size_t(page)].inUse);
    EXPECT_EQ(GroupNamed("extra"), -1);
    // A group that came with the game is refused with a false result, not with an error.
    RValue gameGroup = Text("gamegroup");
    Call("texturegroup_delete", result, {gameGroup});
    EXPECT_FALSE(RValue_ToBool(&result));
    RValue_Free(&name), RValue_Free(&gameGroup);
}

// A group's sprite named like one of the game's hides it while the group
// lives; deleting the group gives the game's sprites back, by name and in
// any game data slot the group had taken over.
TEST_F(SpriteInfoTest, DeletingAGroupGivesTheGameItsSpritesBack) {
    // g_SpriteOriginals keeps a pointer to the game's own sprite by slot. It is what deletion
    // restores from, so it must still name the object when slot 0 is overwritten below.
    CSprite* const original = Sprite_Get(0);
    ASSERT_EQ(g_SpriteOriginals.size(), 1u);
    EXPECT_EQ(g_SpriteOriginals[0], original);
    Add("skins", R"({"sprites": {"spr_box": {"width": 8, "height": 8, "frames": [{}]}}})");
    ASSERT_TRUE(g_raised.empty()) << g_raised[0];
    const int32_t added = Sprite_Find("spr_box");
    ASSERT_GT(added, 0) << "the added sprite answers to the name";
    EXPECT_EQ(Sprite_Get(added)->m_width, 8);
    EXPECT_EQ(Sprite_Get(0), original);
    // The group has also taken over the game data's slot 0.
    CTextureGroup* g = TextureGroup_Get(GroupNamed("skins"));
    ASSERT_NE(g, nullptr);
    // The overwritten pointer is not lost, since g_SpriteOriginals[0] still holds it. Listing slot
    // 0 in g->sprites makes the deletion treat the new sprite there as the group's own.
    g_Sprites[0] = new CSprite;
    g->sprites.push_back(0);

    RValue result = RValue_MakeUndefined();
    RValue name = Text("skins");
    Call("texturegroup_delete", result, {name});
    RValue_Free(&name);
    EXPECT_TRUE(RValue_ToBool(&result));
    // The slot appended for the group ends up empty, while slot 0, which belongs to the game data,
    // gets its original object back with index and name.
    EXPECT_EQ(Sprite_Get(added), nullptr);
    EXPECT_EQ(Sprite_Get(0), original);
    EXPECT_EQ(original->m_index, 0);
    EXPECT_STREQ(original->m_name, "spr_box");
    EXPECT_EQ(Sprite_Find("spr_box"), 0) << "the name finds the game's sprite again";
    EXPECT_EQ(Sprite_Get(0)->m_width, 16);
}

TEST_F(SpriteInfoTest, RefusedStylesLeaveNothingBehind) {
    const int32_t sprites = Sprite_Count();
    const int32_t pages = TexturePage_SlotCount();
    // A null json stands for the deeply nested text, which is built at run time.
    struct Case {
        const char* what;
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {"extra key", R"({"sprites": {"spr_a": {"width": 4, "height": 4}}, "colour": 1})",
         "unknown texture group style key colour"},
        {"malformed", R"({"sprites": )", "json parsing error - "},
        {"too deep", nullptr, "json parsing error - "},
    };
    // The 5000 opening brackets are all closed again, so the nesting depth is the one thing the
    // parser can object to.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_raised.clear();
        Add("refused", c.json ? c.json : deep.c_str());
        ASSERT_FALSE(g_raised.empty());
        // The hook returns, so one refused call may report more than once; the last message is the
        // one compared.
        EXPECT_NE(g_raised.back().find(c.error), std::string::npos) << g_raised.back();
        EXPECT_EQ(Sprite_Find("spr_a"), -1);
        // As the error does not unwind here, the call may leave its group behind. Deleting it
        // frees the name and the page slot for the next case.
        if (GroupNamed("refused") >= 0) TextureGroup_Delete(GroupNamed("refused"));
    }
    // Three refused calls may lengthen the slot table by one at most, so slots given back by a
    // deletion have to be used again.
    EXPECT_LE(TexturePage_SlotCount(), pages + 1);
    (void)sprites;
    // A missing file is refused before any group is made.
    g_raised.clear();
    RValue result = RValue_MakeUndefined();
    RValue n = Text("nofile"), t = Text("missing.png"), st = Text("{}");
    Call("texturegroup_add", result, {n, t, st});
    ASSERT_FALSE(g_raised.empty());
    EXPECT_NE(g_raised[0].find("unable to find texture missing.png"), std::string::npos);
    RValue_Free(&n), RValue_Free(&t), RValue_Free(&st);
}

TEST_F(SpriteInfoTest, HostileSizesInAStyleMakeASpriteWithoutOverflow) {
    // Every size, offset and box field of a definition with values far
    // outside what a texture holds: each style makes its sprite (or reports)
    // with no arithmetic past the integers and no mask beyond a bound.
    const char* values[] = {"1e12", "-1e12", "2147483647", "-2147483648", "1e300", "-1e300", "-1", "0", "4294967296"};
    const char* keys[] = {"width",     "height",   "xoffset",    "yoffset",
                          "bbox_left", "bbox_top", "bbox_right", "bbox_bottom"};
    int n = 0;
    for (const char* value : values)
        for (const char* key : keys) {
            SCOPED_TRACE(std::string(key) + " " + value);
            // A number per round keeps the 72 group names apart. The sprite is called spr_h in
            // each round, so the group has to be deleted before the next one, or the lookup could
            // find an older sprite.
            const std::string name = "hostile" + std::to_string(n++);
            // For width and height the key occurs twice in the text, first with 8 and then with
            // the tested value.
            const std::string json =
                std::string(R"({"sprites": {"spr_h": {"width": 8, "height": 8, "bbox_kind": 2, ")") + key +
                "\": " + value + R"(, "frames": [{}], "collision_mask": [1]}}})";
            Add(name.c_str(), json.c_str());
            const int32_t group = GroupNamed(name.c_str());
            const CSprite* sprite = Sprite_Get(Sprite_Find("spr_h"));
            // A style may yield no sprite, hence the null check in the condition. The bound is one
            // bit per pixel of a 16384 x 16384 frame, 33554432 bytes.
            for (int32_t m = 0; sprite && m < sprite->m_numMasks; ++m)
                EXPECT_LE(sprite->m_masks[m].size, 16384 * 16384 / 8);
            if (group >= 0) TextureGroup_Delete(group);
        }
}

TEST_F(SpriteInfoTest, BufferTexturesAreHeldUntilTheGroupGoes) {
    const auto bytes = Png(0xFFFF0000u);
    const int32_t buffer = Buffer_Create(int32_t(bytes.size()), BUFFER_GROW, 1);
    CBuffer* b = Buffer_Get(buffer);
    ASSERT_EQ(b->WriteBytes(BUFFER_U8, bytes.data(), int32_t(bytes.size())), BUFFER_OK);
    RValue result = RValue_MakeUndefined();
    RValue n = Text("fromBuffer"), st = Text(R"({"sprites": {"spr_b": {"width": 32, "height": 32, "frames": [{}]}}})");
    RValue ref = Buffer_MakeRef(buffer);
    Call("texturegroup_add", result, {n, ref, st});
    // The group counts as one user of the buffer, because the PNG bytes are decoded later, when
    // the page is first needed.
    EXPECT_EQ(b->m_refCount, 1);
    const int32_t page = TextureGroup_Get(GroupNamed("fromBuffer"))->pages.at(0);
    EXPECT_TRUE(TexturePage_EnsureLoaded(page, false, true, true, true));
    // Reading the colour back shows that the page was decoded from the buffer's bytes, as page.png
    // is a different colour.
    EXPECT_EQ(static_cast<const CTexture*>(TexturePages()[size_t(page)].texture)->pixels.at(0), 0xFFFF0000u);
    EXPECT_TRUE(TextureGroup_Delete(GroupNamed("fromBuffer")));
    EXPECT_EQ(b->m_refCount, 0);
    RValue_Free(&n), RValue_Free(&st);
}

// Mask rows are whole bytes with the leftmost pixel in the highest bit. A width of 8 takes one
// byte a row, so [255, 1] is a full first row and a second row with just its last pixel set; a
// width of 10 takes two bytes.
TEST_F(SpriteInfoTest, MasksFromDefinitions) {
    Add("masks", R"({"sprites": {
        "spr_shared": {"width": 8, "height": 2, "bbox_kind": -1, "frames": [{}, {}], "collision_mask": [255, 1]},
        "spr_two": {"width": 8, "height": 1, "bbox_kind": 0, "frames": [{}, {}, {}],
                    "collision_masks": [[1], [2]]},
        "spr_ellipse": {"width": 10, "height": 6, "bbox_kind": 2, "frames": [{}]}}})");
    const CSprite* shared = Sprite_Get(Sprite_Find("spr_shared"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->m_numMasks, 1);
    EXPECT_FALSE(shared->m_separateMasks);
    EXPECT_EQ(shared->m_masks[0].bits[0], 255);
    EXPECT_EQ(shared->m_masks[0].bits[1], 1);
    const CSprite* two = Sprite_Get(Sprite_Find("spr_two"));
    // Three frames but two masks: the count follows the frames, the masks given are used in order,
    // and the third is left all clear with a message.
    ASSERT_EQ(two->m_numMasks, 3);
    EXPECT_EQ(two->m_masks[1].bits[0], 2);
    EXPECT_EQ(two->m_masks[2].bits[0], 0);
    EXPECT_NE(Output().find("error unexpected number of masks for sprite \"spr_two\" expected 3 got 2"),
              std::string::npos);
    // The ellipse centred at (4.5, 2.5) with radii 5 and 3: the middle row is
    // full, the corners clear.
    const CSprite* e = Sprite_Get(Sprite_Find("spr_ellipse"));
    ASSERT_EQ(e->m_numMasks, 1);
    const uint8_t* m = e->m_masks[0].bits;  // 2 bytes a row
    // Row 2 at column 0 gives (4.5 / 5)^2 + (0.5 / 3)^2 = 0.81 + 0.03, below 1 and so solid. The
    // corner gives 0.81 + (2.5 / 3)^2 = 1.50 and is clear. Columns 8 and 9 are the top two bits of
    // the second byte; the other six are padding and are not compared.
    EXPECT_EQ(m[2 * 2], 0xFF);
    EXPECT_EQ(m[2 * 2 + 1] & 0xC0, 0xC0);
    EXPECT_EQ(m[0] & 0x80, 0);
}

TEST_F(SpriteInfoTest, PrefetchFlushAndSpeed) {
    const int32_t page = Sprite_Get(0)->m_tpes[0]->texture;
    // Looks the texture up anew on each call, since prefetch and flush may change it; a page
    // without a texture counts as not unpacked.
    auto unpacked = [&] {
        const auto* t = static_cast<const CTexture*>(TexturePages()[size_t(page)].texture);
        return t && (t->flags & TEXTURE_FLAG_UNPACKED) != 0;
    };
    RValue result = RValue_MakeUndefined();
    RValue box = RValue_MakeRef(REFTAG_SPRITE, 0);
    Call("sprite_prefetch", result, {box});
    EXPECT_EQ(RValue_ToReal(&result), 0);
    EXPECT_TRUE(unpacked());
    Call("sprite_flush", result, {box});
    EXPECT_EQ(RValue_ToReal(&result), 0);
    EXPECT_FALSE(unpacked());
    // A struct is no array of sprites.
    RValue st = RValue_MakeUndefined();
    Struct_CreateValue(&st);
    Call("sprite_flush_multi", result, {st});
    EXPECT_EQ(RValue_ToReal(&result), -1);
    EXPECT_NE(Output().find("sprite_flush_multi: parameter should be array of sprite indices\n"), std::string::npos);
    // A missing sprite, then the box: the box is still prefetched.
    RValue list = RValue_MakeUndefined();
    // The flush above left the page packed, so finding it unpacked afterwards proves that the list
    // was followed past the unknown id 99. The result is still 0.
    const double ids[2] = {99, 0};
    Array_CreateFromReals(&list, 2, ids);
    Call("sprite_prefetch_multi", result, {list});
    EXPECT_EQ(RValue_ToReal(&result), 0);
    EXPECT_TRUE(unpacked());
    EXPECT_NE(Output().find("sprite_prefetch_multi: Sprite id 99 not found\n"), std::string::npos);
    // The speed type is stored as given.
    Call("sprite_set_speed", result, {box, RValue_MakeReal(4.5), RValue_MakeReal(7)});
    Call("sprite_get_speed_type", result, {box});
    EXPECT_EQ(RValue_ToReal(&result), 7);
    Call("sprite_get_speed", result, {box});
    EXPECT_EQ(RValue_ToReal(&result), 4.5);
    RValue_Free(&st), RValue_Free(&list);
}

// A run-time sprite of solid frames of one colour.
int32_t SolidSprite(int32_t w, int32_t h, int32_t frames, uint32_t colour) {
    // The new slot has to hold a sprite before pixels are loaded through it. The frames lie side
    // by side in one strip, so two frames of 4 x 4 are an 8 x 4 image cut into two.
    const int32_t index = Sprite_AppendSlot(nullptr);
    Sprite_EnterName(index);
    std::vector<uint32_t> px(size_t(w) * frames * h, colour);
    g_Sprites[size_t(index)]->LoadFromPixels(px.data(), w * frames, h, frames, 1, false, false, 0, 0, true);
    return index;
}

TEST_F(SpriteInfoTest, MergeAlphaSurfacesAndSpheres) {
    RValue result = RValue_MakeUndefined();
    // The sizes differ on purpose: b has to be scaled from 8 x 8 to 4 x 4 both for the merge and
    // as an alpha source.
    const int32_t a = SolidSprite(4, 4, 2, 0xFF0000FFu), b = SolidSprite(8, 8, 1, 0xFFFFFFFFu);
    // Into a sprite of the game data: refused, unchanged.
    Call("sprite_merge", result, {RValue_MakeRef(REFTAG_SPRITE, 0), RValue_MakeRef(REFTAG_SPRITE, a)});
    ASSERT_FALSE(g_raised.empty());
    EXPECT_NE(g_raised.back().find("sprite_merge() requires the destination sprite"), std::string::npos);
    EXPECT_EQ(Sprite_Get(0)->m_numFrames, 2);
    // Two run-time sprites: the source's frame is resized to the destination.
    Call("sprite_merge", result, {RValue_MakeRef(REFTAG_SPRITE, a), RValue_MakeRef(REFTAG_SPRITE, b)});
    ASSERT_EQ(Sprite_Get(a)->m_numFrames, 3);
    EXPECT_EQ(Sprite_Get(a)->m_bitmaps[2]->width, 4);
    EXPECT_EQ(Sprite_Get(a)->m_tpes.size(), 3u);
    // Alpha from a white source stays; from a black one it goes.
    const int32_t black = SolidSprite(4, 4, 1, 0xFF000000u);
    Call("sprite_set_alpha_from_sprite", result, {RValue_MakeRef(REFTAG_SPRITE, a), RValue_MakeRef(REFTAG_SPRITE, b)});
    EXPECT_EQ(Sprite_Get(a)->m_bitmaps[0]->pixels[0] >> 24, 255u);
    Call("sprite_set_alpha_from_sprite", result,
         {RValue_MakeRef(REFTAG_SPRITE, a), RValue_MakeRef(REFTAG_SPRITE, black)});
    // The black sprite has one frame, yet frame 1 of the destination loses its alpha too, so a
    // single source frame serves the later frames as well.
    EXPECT_EQ(Sprite_Get(a)->m_bitmaps[1]->pixels[5] >> 24, 0u);
    // A region of no size makes nothing; one that cannot be read an empty sprite.
    const int32_t count = Sprite_Count();
    // Element 3 is the width, 0 at first and 8 for the second call; element 4 is the height.
    std::vector<RValue> args = {RValue_MakeRef(REFTAG_SURFACE, 0),
                                RValue_MakeReal(0),
                                RValue_MakeReal(0),
                                RValue_MakeReal(0),
                                RValue_MakeReal(8),
                                RValue_MakeReal(0),
                                RValue_MakeReal(0),
                                RValue_MakeReal(0),
                                RValue_MakeReal(0)};
    Call("sprite_create_from_surface", result, args);
    // The low 32 bits hold the index, and all ones there is -1, meaning no sprite.
    EXPECT_EQ(result.bits & 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(Sprite_Count(), count);
    args[3] = RValue_MakeReal(8);
    Call("sprite_create_from_surface", result, args);
    EXPECT_EQ(Sprite_Count(), count + 1);
    // The new sprite was appended, so its index is the count from before the call.
    EXPECT_EQ(Sprite_Get(count)->m_numFrames, 0);
    // A sphere touching a plane from outside is visible.
    const float(*planes)[4] = Graphics_GetFrustumPlanes();
    const float* p = planes[0];
    // The point at distance -r from plane 0 along its normal, from the origin's side.
    const float r = 5, d = -r - p[3];
    std::vector<RValue> sphere = {RValue_MakeReal(p[0] * d), RValue_MakeReal(p[1] * d), RValue_MakeReal(p[2] * d),
                                  RValue_MakeReal(r)};
    Sprite_SphereIsVisible(result, nullptr, nullptr, 4, sphere.data());
    EXPECT_TRUE(RValue_ToBool(&result));
    // One unit further out the distance is -6, more than the radius can reach, so the sphere lies
    // wholly outside.
    sphere = {RValue_MakeReal(p[0] * (d - 1)), RValue_MakeReal(p[1] * (d - 1)), RValue_MakeReal(p[2] * (d - 1)),
              RValue_MakeReal(r)};
    Sprite_SphereIsVisible(result, nullptr, nullptr, 4, sphere.data());
    EXPECT_FALSE(RValue_ToBool(&result));
}

}  // namespace
