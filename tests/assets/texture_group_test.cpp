// Texture groups of a built game on the null device: the TGIN chunk, the
// names of external page files, whole-group loads synchronous and one state
// per frame with reads and decodes on the job workers, cancels with reads in
// flight, missing and undecodable pages, the save area first; and
// sprite_add_ext's frames cut from a strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "GameDataTestSupport.h"
#include "SpriteAtlas.h"
#include "assets/AssetsModule.h"
#include "assets/Sprite.h"
#include "assets/SpriteInstall.h"
#include "assets/SpriteLoad.h"
#include "assets/SpriteRuntime.h"
#include "assets/TextureLoad.h"
#include "gamedata/Textures.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "host/NullFixture.h"
#include "io/FileArea.h"
#include "platform/Jobs.h"
#include "runtime/GameRun.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kGame = R"([game]
name = groups

[texture_group world]
directory = gfx
load_type = 1

[texture_group lost]
load_type = 1

[texture_group always]

[sprite spr_world]
size = 8 6
colour = 0xFF0000FF
group = world

[sprite spr_lost]
size = 4 4
group = lost

[sprite spr_always]
size = 5 5
colour = 0xFF00FF00
group = always

[sprite spr_plain]
size = 3 3

[texture_group fine]
scaled = true

[sprite spr_fine]
size = 8 8
colour = 0xFF00FFFF
group = fine
)";

void Write(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class TextureGroupTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        gdtest::ResetLoaderEnvironment(&output, &debug);
        Runtime_InstallModule(g_AssetsModule);
        g_SpriteCulling = false;
        root = fs::path(::testing::TempDir()) / ("vorrel_groups_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "save");
        game = gdtest::LoadProject(kGame);
        ASSERT_TRUE(game.loaded) << output << debug;
        for (const auto& [name, bytes] : game.image.dataFiles) Write(root / name, bytes);
        fs::remove(root / "lost_0.png");
        FileArea_SetProgramDirectory((root.string() + "/").c_str());
        FileArea_SetSaveDirectory(((root / "save").string() + "/").c_str());
        world = Group("world");
    }
    void TearDown() override {
        TextureLoadManager_Get().Reset();
        JobManager_Shutdown();
        FileArea_Reset();
        g_SpriteCulling = true;
        gdtest::ResetLoaderEnvironment(nullptr, nullptr);
        fs::remove_all(root);
        NullGraphicsTest::TearDown();
    }
    static int32_t Group(const char* name) {
        for (int32_t i = 0; i < TextureGroup_Count(); ++i)
            if (TextureGroup_Get(i) && std::string(TextureGroup_Get(i)->name) == name) return i;
        return -1;
    }
    static int32_t PageOf(int32_t group) { return TextureGroup_Get(group)->pages.at(0); }
    static const CTexturePage& Page(int32_t id) { return TexturePages()[size_t(id)]; }
    static bool Resident(int32_t id) { return Page(id).texture && !Page(id).borrowed; }
    // One frame, then the reads and decodes it started are let finish, so
    // that each frame ends in the state its workers left.
    static void Frame() {
        TextureLoadManager& m = TextureLoadManager_Get();
        m.Update();
        for (int spin = 0; spin < 2000; ++spin) {
            bool busy = false;
            {
                PlatformLockGuard lock(m.Lock());
                for (TextureLoadRequest* r = m.m_pages.head; r; r = r->next)
                    busy = busy || r->state == PAGELOAD_READING || r->state == PAGELOAD_DECODING;
                for (SpriteLoadRequest* r = m.m_sprites.head; r; r = r->next)
                    busy = busy || SpriteLoadRequest_WorkerBusy(r);
            }
            if (!busy) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static int32_t PageState(int32_t textureId) {
        TextureLoadManager& m = TextureLoadManager_Get();
        PlatformLockGuard lock(m.Lock());
        for (TextureLoadRequest* r = m.m_pages.head; r; r = r->next)
            if (r->textureId == textureId) return r->state;
        return -1;
    }

    gdtest::LoadedGame game;
    std::string output, debug;
    fs::path root;
    int32_t world = -1;
};

TEST_F(TextureGroupTest, GroupsFromTheGameDataAndTheirPageFiles) {
    ASSERT_EQ(TextureGroup_Count(), 4);
    const CTextureGroup* w = TextureGroup_Get(world);
    EXPECT_STREQ(w->directory, "gfx");
    EXPECT_STREQ(w->extension, ".png");
    EXPECT_EQ(w->loadType, TEXTUREGROUP_DYNAMIC);
    EXPECT_FALSE(w->loaded);
    EXPECT_TRUE(TextureGroup_Get(Group("always"))->loaded) << "a default group starts loaded";
    EXPECT_EQ(w->sprites, std::vector<int32_t>{0});
    // The page list holds texture ids once the pages are read.
    const int32_t page = PageOf(world);
    EXPECT_EQ(Page(page).groupIndex, world);
    EXPECT_FALSE(Resident(page));
    EXPECT_EQ(TextureGroup_FindByTexture(page), w);
    struct Case {
        int32_t id;
        std::string name;
    };
    const int32_t loose = TexturePage_AllocSlot();
    TexturePages()[size_t(loose)].inUse = true;
    TexturePages()[size_t(loose)].txtrIndex = 12;
    for (const Case& c :
         {Case{page, "gfx/world_0.png"}, Case{PageOf(Group("lost")), "lost_0.png"}, Case{loose, "texture_12.zbtex"}})
        EXPECT_EQ(TexturePage_ExternalFileName(c.id), c.name);
}

TEST_F(TextureGroupTest, SynchronousLoadsAndFailures) {
    TextureLoadManager& m = TextureLoadManager_Get();
    // Default groups load without a request; they cannot be unloaded.
    EXPECT_TRUE(m.LoadGroup(Group("always"), true, false));
    EXPECT_FALSE(m.UnloadGroup(Group("always")));
    EXPECT_NE(Output().find("is of type Default"), std::string::npos);
    EXPECT_NE(Output().find("is in WAD and can't be unloaded"), std::string::npos);
    EXPECT_FALSE(m.LoadGroup(99, true, false));

    ASSERT_TRUE(m.LoadGroup(world, true, false));
    const int32_t page = PageOf(world);
    EXPECT_TRUE(Resident(page));
    EXPECT_TRUE(TextureGroup_Get(world)->loaded);
    EXPECT_TRUE(TextureGroup_Get(world)->fetched);
    const auto* t = static_cast<const CTexture*>(Page(page).texture);
    EXPECT_EQ(t->width, Page(page).width);
    EXPECT_EQ(t->pixels.at(0), 0xFF0000FFu);
    EXPECT_TRUE(m.LoadGroup(world, true, false)) << "loaded already";
    EXPECT_TRUE(m.UnloadGroup(world));
    EXPECT_FALSE(Resident(page));
    EXPECT_FALSE(TextureGroup_Get(world)->loaded);

    // A missing page file: the group ends with a page error.
    const int32_t lost = Group("lost");
    EXPECT_FALSE(m.LoadGroup(lost, true, false));
    EXPECT_TRUE(TextureGroup_Get(lost)->pageError);
    EXPECT_EQ(Page(PageOf(lost)).loadError, -1);

    // Data no decoder reads: failed once, and a synchronous load returns.
    Write(root / "gfx" / "world_0.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    EXPECT_FALSE(m.LoadGroup(world, false, false));
    EXPECT_EQ(Page(page).loadError, -1);
    EXPECT_TRUE(TextureGroup_Get(world)->pageError);

    // A page file in the save area comes first.
    Write(root / "save" / "gfx" / "world_0.png",
          vorrel::builder::EncodePng(std::vector<uint32_t>(6, 0xFFFF0000u), 3, 2));
    EXPECT_TRUE(m.LoadGroup(world, false, false));
    EXPECT_EQ(static_cast<const CTexture*>(Page(page).texture)->width, 3);
    EXPECT_EQ(Page(page).loadError, 0);
}

TEST_F(TextureGroupTest, AsynchronousGroupLoadAdvancesOneStatePerFrame) {
    JobManager_Init(4);
    TextureLoadManager& m = TextureLoadManager_Get();
    const int32_t page = PageOf(world);
    ASSERT_TRUE(m.LoadGroup(world, true, true));
    EXPECT_FALSE(m.LoadGroup(world, true, true)) << "a second load while one is queued";
    EXPECT_EQ(m.FindGroupRequest(world, true) >= 0, true);
    EXPECT_EQ(PageState(page), PAGELOAD_READY);
    const int32_t expected[] = {PAGELOAD_READ, PAGELOAD_DECODED, PAGELOAD_LOADED, -1};
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        Frame();
        EXPECT_EQ(PageState(page), expected[frame]);
        // Resident from the third frame on.
        EXPECT_EQ(Resident(page), frame >= 2);
    }
    Frame();
    EXPECT_TRUE(TextureGroup_Get(world)->fetched);
    EXPECT_EQ(m.FindGroupRequest(world, false), -1) << "the group request has ended";
    EXPECT_EQ(static_cast<const CTexture*>(Page(page).texture)->pixels.at(0), 0xFF0000FFu);
}

TEST_F(TextureGroupTest, CancelledWithReadsInFlight) {
    JobManager_Init(4);
    TextureLoadManager& m = TextureLoadManager_Get();
    const int32_t page = PageOf(world);
    ASSERT_TRUE(m.LoadGroup(world, true, true));
    m.Update();  // the read starts
    m.CancelGroupRequests(world);
    for (int frame = 0; frame < 6; ++frame) Frame();
    EXPECT_EQ(PageState(page), -1);
    EXPECT_FALSE(Resident(page));
    EXPECT_EQ(m.m_pages.count, 0);
    EXPECT_EQ(m.m_groups.count, 0);
    // Unloaded and loaded again in one frame: the cancelled request does not
    // refuse the new one.
    ASSERT_TRUE(m.LoadGroup(world, true, true));
    EXPECT_TRUE(m.UnloadGroup(world));
    EXPECT_TRUE(m.LoadGroup(world, true, true));
    for (int frame = 0; frame < 6; ++frame) Frame();
    EXPECT_TRUE(Resident(page));
}

// A page file the worker cannot read: the group's request ends with the
// page error and the group can be asked for again; a page asked for on its
// own (as a draw asks) is not read again on every later draw.
TEST_F(TextureGroupTest, AMissingPageFileEndsAnAsynchronousLoad) {
    JobManager_Init(4);
    TextureLoadManager& m = TextureLoadManager_Get();
    const int32_t lost = Group("lost"), page = PageOf(lost);
    ASSERT_TRUE(m.LoadGroup(lost, true, true));
    for (int frame = 0; frame < 4; ++frame) Frame();
    EXPECT_EQ(m.FindGroupRequest(lost, false), -1) << "the request has ended";
    EXPECT_EQ(m.m_groups.count + m.m_pages.count, 0);
    EXPECT_TRUE(TextureGroup_Get(lost)->pageError);
    EXPECT_EQ(Page(page).loadError, -1);
    EXPECT_TRUE(m.LoadGroup(lost, true, true)) << "queued again";
    EXPECT_EQ(Page(page).loadError, -1) << "the failure stands until the new attempt reads";
    for (int frame = 0; frame < 4; ++frame) Frame();
    EXPECT_EQ(m.m_groups.count + m.m_pages.count, 0);

    // Page by page: the failed page is not asked for again.
    TexturePages()[size_t(page)].loadError = 0;
    EXPECT_FALSE(TexturePage_EnsureLoaded(page, false, false, false, false));
    EXPECT_EQ(m.m_pages.count, 1);
    for (int frame = 0; frame < 3; ++frame) Frame();
    EXPECT_EQ(m.m_pages.count, 0);
    EXPECT_EQ(Page(page).loadError, -1);
    EXPECT_FALSE(TexturePage_EnsureLoaded(page, false, false, false, false));
    EXPECT_EQ(m.m_pages.count, 0) << "no new request for a page whose file failed";
}

TEST_F(TextureGroupTest, DrawingLoadsThePageWhileAutoloadIsOn) {
    TextureLoadManager& m = TextureLoadManager_Get();
    m.m_async = false;
    const int32_t page = PageOf(world);
    m.m_autoload = false;
    EXPECT_FALSE(TexturePage_EnsureLoaded(page, false, false, false, true));
    EXPECT_EQ(m.m_groups.count + m.m_pages.count, 0) << "no load without autoload";
    Sprite_Get(0)->DrawSimple(0, 10, 10);
    EXPECT_FALSE(Resident(page));
    m.m_autoload = true;
    Sprite_Get(0)->DrawSimple(0, 10, 10);
    EXPECT_TRUE(Resident(page));
    EXPECT_TRUE(TextureGroup_Get(world)->loaded);
}

// The global texture scale halves the images of pages that may be scaled
// (the page of a scaled group, the page files of dynamic groups, on the
// decode workers too) as they are decoded, and sprite_add_ext's strips; a
// page keeps its image's size, in which its entries' rectangles count.
TEST_F(TextureGroupTest, TheGlobalScaleHalvesScalableImagesAsTheyAreDecoded) {
    JobManager_Init(4);
    g_TextureGlobalScale = 2;
    struct Restore {
        ~Restore() { g_TextureGlobalScale = 1; }
    } restore;
    const auto textureOf = [](int32_t id) { return static_cast<const CTexture*>(Page(id).texture); };
    // Pages of the game data decode when first drawn; only the scaled
    // group's page is halved.
    const int32_t fine = PageOf(Group("fine")), always = PageOf(Group("always"));
    const int32_t fineWidth = Page(fine).width, fineHeight = Page(fine).height;
    ASSERT_GE(fineWidth, 8);
    for (int32_t id : {fine, always}) ASSERT_TRUE(TexturePage_EnsureLoaded(id, false, false, true, false)) << id;
    ASSERT_NE(textureOf(fine), nullptr);
    EXPECT_EQ(textureOf(fine)->width, fineWidth / 2);
    EXPECT_EQ(textureOf(fine)->height, fineHeight / 2);
    EXPECT_EQ(textureOf(fine)->pixels.at(0), 0xFF00FFFFu) << "a solid page halves to the same colour";
    EXPECT_EQ(Page(fine).width, fineWidth);
    EXPECT_EQ(Page(fine).deviceWidth, fineWidth);
    EXPECT_FLOAT_EQ(Page(fine).texelWidth, 1.0f / float(fineWidth));
    EXPECT_EQ(textureOf(always)->width, Page(always).width) << "a page that may not be scaled";
    // Made again after a flush, the page decodes at the scale of then.
    CTexture* t = TexturePage_GetTexture(fine);
    ASSERT_TRUE(Texture_Prepare(t, -1));
    Texture_Flush(t);
    g_TextureGlobalScale = 1;
    ASSERT_TRUE(Texture_Prepare(t, -1));
    EXPECT_EQ(t->width, fineWidth);
    EXPECT_EQ(Page(fine).deviceWidth, fineWidth);
    g_TextureGlobalScale = 2;

    // A dynamic group's page file, read at once and on the workers.
    TextureLoadManager& m = TextureLoadManager_Get();
    const int32_t page = PageOf(world);
    const int32_t worldWidth = Page(page).width, worldHeight = Page(page).height;
    ASSERT_TRUE(m.LoadGroup(world, true, false));
    EXPECT_EQ(textureOf(page)->width, worldWidth / 2);
    EXPECT_EQ(Page(page).width, worldWidth);
    EXPECT_EQ(Page(page).deviceHeight, worldHeight);
    ASSERT_TRUE(m.UnloadGroup(world));
    ASSERT_TRUE(m.LoadGroup(world, true, true));
    for (int frame = 0; frame < 6 && !TextureGroup_Get(world)->fetched; ++frame) Frame();
    ASSERT_TRUE(Resident(page));
    EXPECT_EQ(textureOf(page)->width, worldWidth / 2);
    EXPECT_EQ(textureOf(page)->height, worldHeight / 2);
    EXPECT_EQ(Page(page).width, worldWidth);
    EXPECT_FLOAT_EQ(Page(page).texelHeight, 1.0f / float(worldHeight));

    // sprite_add_ext's strip: the sprite is made from the halved image.
    Write(root / "strip.png", vorrel::builder::EncodePng(std::vector<uint32_t>(60 * 20, 0xFF0000FFu), 60, 20));
    const int32_t index = Sprite_AddExt("strip.png", 2, 0, 0, false);
    ASSERT_GE(index, 0);
    for (int frame = 0; frame < 8 && Sprite_Get(index)->m_numFrames == 0; ++frame) Frame();
    EXPECT_EQ(Sprite_Get(index)->m_numFrames, 2);
    EXPECT_EQ(Sprite_Get(index)->m_width, 15);
    EXPECT_EQ(Sprite_Get(index)->m_height, 10);
}

TEST_F(TextureGroupTest, AddExtCutsTheStripIntoCroppedFrames) {
    JobManager_Init(4);
    // A 90 x 30 strip of three frames; frame 1 is opaque only in x 40..49,
    // y 5..9, frame 2 not at all.
    std::vector<uint32_t> px(90 * 30, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) px[size_t(y) * 90 + x] = 0xFF0000FFu;
    for (int y = 5; y <= 9; ++y)
        for (int x = 40; x <= 49; ++x) px[size_t(y) * 90 + x] = 0xFF00FF00u;
    Write(root / "strip.png", vorrel::builder::EncodePng(px, 90, 30));
    const int32_t index = Sprite_AddExt("strip.png", 3, 4, 5, true);
    ASSERT_GE(index, 0);
    EXPECT_EQ(Sprite_Get(index)->m_numFrames, 0) << "empty until the load ends";
    for (int frame = 0; frame < 8 && Sprite_Get(index)->m_numFrames == 0; ++frame) Frame();
    const CSprite* s = Sprite_Get(index);
    ASSERT_EQ(s->m_numFrames, 3);
    EXPECT_EQ(s->m_width, 30);
    EXPECT_EQ(s->m_height, 30);
    EXPECT_EQ(s->m_xOrigin, 4);
    ASSERT_EQ(s->m_tpes.size(), 3u);
    const TexturePageEntry* e = s->m_tpes[1];
    struct Field {
        const char* name;
        int16_t got, want;
    };
    for (const Field& f :
         {Field{"x", e->x, 40}, Field{"y", e->y, 5}, Field{"w", e->w, 10}, Field{"h", e->h, 5},
          Field{"x_offset", e->x_offset, 10}, Field{"y_offset", e->y_offset, 5},
          Field{"original_width", e->original_width, 30}, Field{"original_height", e->original_height, 30}})
        EXPECT_EQ(f.got, f.want) << f.name;
    // The clear frame adds nothing to the bounds, which frame 0 fills.
    EXPECT_EQ(s->m_tpes[2]->w, 0);
    EXPECT_EQ(s->m_bboxLeft, 0);
    EXPECT_EQ(s->m_bboxRight, 29);
    EXPECT_EQ(s->m_bboxBottom, 29);
    EXPECT_EQ(s->m_textures.size(), 1u) << "one page holds the whole strip";
    // Deleting a sprite while its load is pending: the request ends as deleted.
    const int32_t pending = Sprite_AddExt("strip.png", 3, 0, 0, false);
    ASSERT_GE(pending, 0);
    SpriteLoadRequest* r = TextureLoadManager_Get().m_sprites.tail;
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(Sprite_Delete(pending));
    EXPECT_TRUE(r->spriteDeleted);
    for (int frame = 0; frame < 8 && TextureLoadManager_Get().m_sprites.count > 0; ++frame) Frame();
    EXPECT_EQ(TextureLoadManager_Get().m_sprites.count, 0);
    // A missing file: -1 at once.
    EXPECT_EQ(Sprite_AddExt("missing.png", 1, 0, 0, false), -1);
}

// Skeleton loads read and decode their atlas pages in states 2 to 5; a
// stand-in for the skeleton loader lists the page files and moves the
// request to state 2, as the skeleton loader does.
TEST_F(TextureGroupTest, SkeletonAtlasPagesAreReadAndDecoded) {
    JobManager_Init(4);
    TextureLoadManager& m = TextureLoadManager_Get();
    Write(root / "atlas_0.png", vorrel::builder::EncodePng(std::vector<uint32_t>(4, 0xFF0000FFu), 2, 2));
    Write(root / "atlas_2.png", vorrel::builder::EncodePng(std::vector<uint32_t>(9, 0xFF00FF00u), 3, 3));
    static int standInSkeleton;
    struct Case {
        const char* what;
        bool prefetch, deleteWhileReading;
        int32_t endState;  // the state the request reaches before its event
    };
    for (const Case c : {Case{"prefetch", true, false, SPRITELOAD_NOT_COMPLETED},
                         Case{"no prefetch", false, false, SPRITELOAD_NOT_COMPLETED},
                         Case{"deleted", true, true, SPRITELOAD_DELETED}}) {
        SCOPED_TRACE(c.what);
        const int32_t sprite = Sprite_AppendSlot(nullptr);
        auto* r = new SpriteLoadRequest();
        SpriteLoadRequest_Init(r, "hero.json", sprite, 1, 0, 0, c.prefetch);
        m.ProcessSpriteRequest(r, true);  // queued, waiting for the skeleton
        r->skeleton = &standInSkeleton;
        r->pageFiles = {"atlas_0.png", "atlas_1.png", "atlas_2.png"};  // the second is missing
        r->state.store(SPRITELOAD_READ_PAGES);
        std::vector<int32_t> seen;
        const int32_t id = r->id;
        // The request is freed in the frame it finishes: it is looked up by id.
        for (int frame = 0; frame < 10; ++frame) {
            r = m.FindRequest(id);
            if (!r) break;
            // Deleted while the reads ran: noticed at the next step.
            if (c.deleteWhileReading && r->state.load() == SPRITELOAD_DECODE_PAGES) Sprite_Delete(sprite);
            seen.push_back(r->state.load());
            if (r->state.load() == SPRITELOAD_COMPLETE) {
                // Every page read; the missing one is empty.
                ASSERT_EQ(r->pageData.size(), 3u);
                EXPECT_NE(r->pageData[0], nullptr);
                EXPECT_EQ(r->pageData[1], nullptr);
                EXPECT_NE(r->pageData[2], nullptr);
                EXPECT_EQ(r->pagePixels[2] != nullptr, c.prefetch) << "pages are decoded only with prefetch";
                if (c.prefetch) {
                    EXPECT_EQ(r->pageWidths[2], 3);
                }
            }
            Frame();
        }
        std::string states;
        for (int32_t st : seen) states += std::to_string(st) + " ";
        EXPECT_NE(std::find(seen.begin(), seen.end(), c.endState), seen.end()) << states;
        const bool decoded = std::find(seen.begin(), seen.end(), SPRITELOAD_DECODE_PAGES) != seen.end();
        EXPECT_EQ(decoded, c.prefetch) << "without prefetch the reads lead straight to state 6";
        const bool completed = std::find(seen.begin(), seen.end(), SPRITELOAD_COMPLETE) != seen.end();
        EXPECT_EQ(completed, !c.deleteWhileReading);
        for (int frame = 0; frame < 3; ++frame) Frame();
        EXPECT_EQ(m.m_sprites.count, 0);
    }
}

}  // namespace
