// Chunk readers over built games with chunks added after the builder's:
// header layouts by format version, object entries of old formats, texture
// pages and the rewrite of texture-page references, the sound, audio-group,
// audio-data and effect-definition chunks, and the feature and embedded-image
// tables.

#include <gtest/gtest.h>

#include <cstring>

#include "GameDataTestSupport.h"
#include "gamedata/AssetChunks.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataServices.h"
#include "gamedata/GameHeader.h"
#include "gamedata/Objects.h"
#include "gamedata/Textures.h"
#include "platform/CommandLine.h"
#include "vm/VMServices.h"

using namespace gdtest;

namespace {

class ChunkReadersTest : public LoaderFixture {
protected:
    // The command-line switches are process-wide and the loader reset shown in the fixture does
    // not set them, so a switch set by one test would otherwise reach the next.
    void TearDown() override {
        g_CommandLine = CommandLineSettings{};
        LoaderFixture::TearDown();
    }
};

// ---- header -------------------------------------------------------------------------

TEST_F(ChunkReadersTest, HeaderFieldsMoveWithTheFormatVersion) {
    struct Case {
        int version;
        bool window;   // window size and flags (8 and up)
        bool display;  // display name (10 and up)
        bool mask;     // feature mask (12 and up)
        bool tail;     // debugger port and game speed (14 and up)
    };
    // The versions sit on both sides of the thresholds: 9 and 10 for the display name, 11 and 12
    // for the mask, 13 and 14 for the tail. Version 7 has none of these fields.
    const Case cases[] = {
        {7, false, false, false, false}, {9, true, false, false, false},  {10, true, true, false, false},
        {11, true, true, false, false},  {12, true, true, true, false},   {13, true, true, true, false},
        {14, true, true, true, true},    {17, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // SetUp ran once for the whole test, so each further load in the loop needs its own reset;
        // otherwise values of the previous version could pass for defaults.
        ResetLoaderEnvironment(&output, &debug);
        LoadedGame g;
        // The text sets every field whatever the version. A field the version lacks must then come
        // out as its default, not as the value written here.
        g.image = vtest::BuildGame("[game]\nname = hdr\nformat_version = " + std::to_string(c.version) +
                        "\ndisplay_name = Shown\nwindow_width = 320\nwindow_height = 200\nflags = 0x1004\n"
                        "feature_mask = 0x0200000000000001\ndebugger_port = 7000\ngame_speed = 50\n"
                        "room_order = rm_b rm_a\n[room rm_a]\n[room rm_b]\n");
        LoadBytes(g, g.image.bytes);
        ASSERT_TRUE(g.loaded) << GameData_RefusalText();
        const GameHeader& h = g_GameHeader;
        EXPECT_EQ(h.formatVersion, c.version);
        // Rooms are numbered in the order of their sections, rm_a 0 and rm_b 1, so the order "rm_b
        // rm_a" reads as 1, 0.
        EXPECT_EQ(h.roomOrder, (std::vector<int32_t>{1, 0}));
        // Without the window words the size falls back to 800 x 480 and the flags to 2.
        EXPECT_EQ(h.windowWidth, c.window ? 320 : 800);
        EXPECT_EQ(h.windowHeight, c.window ? 200 : 480);
        EXPECT_EQ(h.windowFlags, c.window ? 0x1004u : 2u);
        EXPECT_EQ(h.storeFlag, c.window) << "flags bit 12 is the store flag";
        EXPECT_EQ(h.hasDisplayName, c.display);
        if (c.display) {
            EXPECT_EQ(h.displayName, "Shown");
        }
        // A header without the mask word counts as having every feature bit set, not none.
        EXPECT_EQ(h.featureMask, c.mask ? 0x0200000000000001ull : ~0ull);
        EXPECT_EQ(h.debuggerPort, c.tail ? 7000u : 6502u);
        EXPECT_FLOAT_EQ(h.gameSpeed, c.tail ? 50.0f : 0.0f);
        // Of the versions listed only 17 reaches the limit of 15.
        EXPECT_EQ(h.newBytecode, c.version >= 15);
    }
}

TEST_F(ChunkReadersTest, CommandLineWinsOverTheHeaderFlags) {
    // Both switches must be set before the load, because the header pre-pass combines them with
    // the flags word. Flags 0x3 lose bit 0 and leave 0x2; bit 12 is clear in the file, so the
    // store flag can only come from the switch.
    g_CommandLine.inAWindow = true;
    g_CommandLine.storeBuild = true;
    LoadedGame g = LoadProject("[game]\nname = cl\nflags = 0x3\n");
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    EXPECT_EQ(g_GameHeader.windowFlags, 0x2u) << "-inawindow clears the full-screen bit";
    EXPECT_TRUE(g_GameHeader.storeFlag) << "-steam stays whatever the header says";
}

TEST_F(ChunkReadersTest, EmptyChunksAreSkippedWhateverTheirTag) {
    vorrel::builder::GameImage image = vtest::BuildGame("[game]\nname = empty_chunks\n");
    std::vector<uint8_t> bytes = image.bytes;
    // No word is added to this body, so both chunks have length zero. The same ZZZZ tag with one
    // word in it fails the load in AnUnknownChunkFailsTheLoadAfterTheWalk.
    ChunkBody nothing(bytes);
    AppendChunk(bytes, "ZZZZ", nothing);
    AppendChunk(bytes, "GEN7", nothing);
    LoadedGame g;
    LoadBytes(g, bytes);
    EXPECT_TRUE(g.header) << GameData_RefusalText();
    EXPECT_TRUE(g.loaded) << GameData_RefusalText();
    EXPECT_EQ(debug.find("unknown Chunk"), std::string::npos) << debug;
}

// Only a chunk the table hands to a record's reader takes one: a reader for
// a chunk the loader reads itself, passes over or does not know would never
// be called, and is refused.
TEST_F(ChunkReadersTest, AReaderIsTakenOnlyForAChunkAWalkHandsToOne) {
    // The tag array holds four characters and the terminator.
    const struct {
        const char tag[5];
        bool taken;
    } cases[] = {
        {"ROOM", true},  {"SPRT", true},  {"EXTN", true},  {"SOND", true},  {"FEDS", true},
        {"OBJT", false}, {"STRG", false}, {"DAFL", false}, {"ZZZZ", false}, {"GEN7", false},
    };
    // A lambda without captures converts to a plain function pointer, which lets the loop compare
    // what the table returns with what was handed in.
    GameChunkReaderFn reader = [](uint8_t*, uint32_t, uint8_t*) { return true; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(GameData_SetChunkReader(ChunkTag(c.tag), reader), c.taken);
        // A refused reader must not be stored either, so the lookup has to agree with the return
        // value of the set.
        EXPECT_EQ(GameData_GetChunkReader(ChunkTag(c.tag)) == reader, c.taken);
        // Takes the reader out again, so that no later load in the process calls it; for a refused
        // tag this changes nothing.
        GameData_SetChunkReader(ChunkTag(c.tag), nullptr);
        EXPECT_EQ(GameData_GetChunkReader(ChunkTag(c.tag)), nullptr);
    }
}

// A chunk tag the main walk has no row for fails the load (after the walk);
// the same tag in the pre-pass alone is passed over.
TEST_F(ChunkReadersTest, AnUnknownChunkFailsTheLoadAfterTheWalk) {
    vorrel::builder::GameImage image = vtest::BuildGame("[game]\nname = unknown_chunk\n[object a]\n");
    std::vector<uint8_t> bytes = image.bytes;
    ChunkBody body(bytes);
    // One word is enough to make the chunk non-empty, since an empty one is skipped whatever its
    // tag.
    body.U32(7);
    AppendChunk(bytes, "ZZZZ", body);
    LoadedGame g;
    LoadBytes(g, bytes);
    // The pre-pass succeeds and only the main walk refuses, so the two results have to be checked
    // separately.
    EXPECT_TRUE(g.header) << GameData_RefusalText();
    EXPECT_FALSE(g.loaded);
    EXPECT_NE(debug.find("unknown Chunk ZZZZ"), std::string::npos) << debug;
    EXPECT_STREQ(Object_GetName(0), "a") << "the chunks around it are still read";
}

// ---- object entries ------------------------------------------------------------------

// A chunk reader runs as the engine's load of its chunk: an error it raises
// names the chunk, not the event that ran last; the walk leaves no step set.
TEST_F(ChunkReadersTest, AReaderRunsAsTheLoadOfItsChunk) {
    // Static, because the reader is a plain function pointer and its lambda cannot capture a
    // local. It is cleared by hand since a static keeps its value if the test is repeated in one
    // process.
    static std::string seen;
    seen.clear();
    GameData_SetChunkReader(ChunkTag("ROOM"), [](uint8_t*, uint32_t, uint8_t*) {
        // The step text is copied while the reader runs; after the walk engineStep is null again,
        // as checked below.
        seen = g_CurrentEvent.eventType == EVENT_TYPE_ENGINE && g_CurrentEvent.engineStep ? g_CurrentEvent.engineStep
                                                                                          : "(none)";
        return true;
    });
    LoadedGame g;
    g.image = vtest::BuildGame("[room r0]\n");
    LoadBytes(g, g.image.bytes);
    // Removed before the checks, so that the reader does not stay installed for later tests.
    GameData_SetChunkReader(ChunkTag("ROOM"), nullptr);
    EXPECT_EQ(seen, "the load of chunk ROOM");
    EXPECT_EQ(g_CurrentEvent.engineStep, nullptr);
    EXPECT_NE(g_CurrentEvent.eventType, EVENT_TYPE_ENGINE);
}

TEST_F(ChunkReadersTest, ObjectTableCountsAbsentEntriesAndAddsTheInternalType) {
    LoadedGame none = LoadProject("[game]\nname = empty\n");
    ASSERT_TRUE(none.loaded) << GameData_RefusalText();
    // The internal object is added after the objects of the file and its name ends in its own
    // index, so a game with no objects still has a count of one.
    EXPECT_EQ(g_ObjectCount, 1);
    EXPECT_EQ(g_InternalObjectIndex, 0);
    EXPECT_STREQ(Object_GetName(0), "__ZBInternalObject__0");

    LoadedGame g;
    g.image = vtest::BuildGame("[game]\nname = gaps\n[object a]\n[object b]\n[object c]\n");
    std::vector<uint8_t> bytes = g.image.bytes;
    // The chunk body starts with the count, followed by one offset per object: entry 0 at +4,
    // entry 1 at +8. A zero offset marks the entry as absent.
    SetU32(bytes, g.image.layout.find("OBJT")->body + 8, 0);  // entry 1 absent
    LoadBytes(g, bytes);
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    // Three slots and the internal object make four. The empty slot still counts, which keeps c at
    // index 2 instead of sliding down to 1.
    EXPECT_EQ(g_ObjectCount, 4);
    EXPECT_EQ(g_InternalObjectIndex, 3);
    EXPECT_STREQ(Object_GetName(2), "c");
    EXPECT_FALSE(Object_Exists(1));
    EXPECT_STREQ(Object_GetName(1), "<undefined>");
    EXPECT_STREQ(Object_GetName(3), "__ZBInternalObject__3");
}

TEST_F(ChunkReadersTest, PhysicsBlockFollowsTheFormatVersion) {
    struct Case {
        int version;
        bool physics;
        float friction;
        bool kinematic;
        int32_t points;
    };
    // The text gives friction 0.9 and kinematic true for each version. Version 8 has no words for
    // them, so the expected values there are the defaults 0.2 and false.
    const Case cases[] = {
        {5, false, 0.0f, false, 0},  // no block: the events follow the fixed fields
        {8, true, 0.2f, false, 2},   // no friction, awake or kinematic words
        {17, true, 0.9f, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ResetLoaderEnvironment(&output, &debug);
        LoadedGame g = LoadProject("[game]\nname = phys\nformat_version = " + std::to_string(c.version) +
                                   "\n[code c]\nexit.i\n[object o]\nphysics = true\nphysics_friction = 0.9\n"
                                   "physics_kinematic = true\nphysics_density = 0.5\npoint = 1 2\npoint = 3 4\n"
                                   "event create = c\nevent step 2 = none\n");
        ASSERT_TRUE(g.loaded) << GameData_RefusalText();
        const CObject* o = Object_Find(0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->usesPhysics != 0, c.physics);
        EXPECT_FLOAT_EQ(o->friction, c.friction);
        EXPECT_EQ(o->kinematic != 0, c.kinematic);
        // Version 8 has no awake word either, yet its object is expected to be awake: a missing
        // word counts as true once there is a physics block.
        EXPECT_EQ(o->awake != 0, c.physics);
        // Has to stop the test on a mismatch, because the checks below index into the shape
        // points.
        ASSERT_EQ(o->pointCount, c.points);
        if (c.points) {
            EXPECT_FLOAT_EQ(o->density, 0.5f);
            // Points are stored flat as x, y pairs, so the second point, 3 4, is found at indexes
            // 2 and 3.
            EXPECT_FLOAT_EQ(o->shapePoints[2], 3.0f);
            EXPECT_FLOAT_EQ(o->shapePoints[3], 4.0f);
        }
        // The events come after the physics block in the entry. A block read with the wrong length
        // for its version would shift them, so finding both shows that the reader stopped at the
        // right word. The step event is kept although it has no code.
        EXPECT_NE(Object_FindEvent(o, EventKey_Make(EV_CREATE, 0)), nullptr);
        EXPECT_NE(Object_FindEvent(o, EventKey_Make(EV_STEP, 2)), nullptr);
    }
}

TEST_F(ChunkReadersTest, SpriteWordLosesBit31OnlyWithoutBits28To30) {
    struct Case {
        uint32_t word;
        int32_t sprite;
    };
    // 0x80000005 has bit 31 alone among the top four and becomes 5. 0x90000005 also has bit 28, so
    // it is kept whole, and 0xFFFFFFFF stays the usual -1 for no sprite.
    const Case cases[] = {{5u, 5}, {0x80000005u, 5}, {0x90000005u, static_cast<int32_t>(0x90000005u)},
                          {0xFFFFFFFFu, -1}};
    for (const Case& c : cases) {
        ResetLoaderEnvironment(&output, &debug);
        LoadedGame g;
        g.image = vtest::BuildGame("[game]\nname = spr\n[object o]\n");
        std::vector<uint8_t> bytes = g.image.bytes;
        // The sprite word is the second word of an object entry, after the name.
        SetU32(bytes, g.image.layout.objectEntries.at(0) + 4, c.word);
        LoadBytes(g, bytes);
        ASSERT_TRUE(g.loaded) << GameData_RefusalText();
        EXPECT_EQ(Object_Find(0)->sprite, c.sprite) << std::hex << c.word;
    }
}

// ---- texture pages -------------------------------------------------------------------

// Runs after the loader's own reset: stands for the texture subsystem, which
// owns earlier pages and fills the texture groups.
void (*g_textureSetup)() = nullptr;
void TextureSetupHook() {
    if (g_textureSetup) g_textureSetup();
}

TEST_F(ChunkReadersTest, TexturePagesAndTheRewriteOfTheirReferences) {
    static bool hookAdded = false;
    // The hook is added once per process and not removed, so it runs on later resets as well. It
    // goes through g_textureSetup, which is null outside this test, and then does nothing.
    if (!hookAdded) {
        hookAdded = true;
        GameData_AddResetHook(TextureSetupHook);
    }
    g_textureSetup = [] {
        TexturePages().clear();
        TexturePages().emplace_back().inUse = true;  // runtime id 0 is taken: file page i becomes id i + 1
        auto group = [](const char* name, bool valid, std::vector<int32_t> pages) {
            GameTextureGroup& g = TextureGroups().emplace_back();
            g.name = name, g.valid = valid, g.pages = std::move(pages);
        };
        // The file will hold two pages, 0 and 1, so page 5 is out of range on purpose. The last
        // group repeats page 0 but is marked invalid.
        group("__ZB__internal", true, {0, 5});
        group("level", true, {1});
        group("off", false, {0});
    };

    LoadedGame g;
    g.image = vtest::BuildGame("[game]\nname = tex\n");
    std::vector<uint8_t> bytes = g.image.bytes;
    // The builder's own chunks are given another tag, so that the hand-made ones appended below
    // are the ones found under TPAG and TXTR.
    RetagChunk(bytes, g.image.layout, "TPAG", "STAT");
    RetagChunk(bytes, g.image.layout, "TXTR", "STAT");

    // Four items whose texture index (int16 at +20) is 0, 1, 7 and -1.
    ChunkBody tpag(bytes);
    tpag.U32(4);
    uint32_t slots[4];
    // U32 returns the file offset of the word it wrote. The slots are written as zero first and
    // filled in with Set once the place of each item is known.
    for (uint32_t& s : slots) s = tpag.U32(0);
    const int16_t pageOf[4] = {0, 1, 7, -1};
    uint32_t items[4];
    for (int i = 0; i < 4; ++i) {
        items[i] = tpag.Here();
        // Five words are 20 bytes, which puts the texture index at +20.
        for (int w = 0; w < 5; ++w) tpag.U32(0);
        // The cast through uint16_t keeps the upper half of the word zero: -1 is written as
        // 0x0000FFFF, and the loader reads the low half back as -1.
        tpag.U32(static_cast<uint16_t>(pageOf[i]));
        tpag.Set(slots[i], items[i]);
    }
    AppendChunk(bytes, "TPAG", tpag);

    // Page 0 embedded (8 bytes of data), page 1 external 256 x 128.
    ChunkBody txtr(bytes);
    // This body is started only after TPAG was appended, because its offsets are file offsets and
    // depend on where the file ends.
    txtr.U32(2);
    const uint32_t slot0 = txtr.U32(0);
    const uint32_t slot1 = txtr.U32(0);
    const uint32_t data = txtr.U32(0x474E5089);
    txtr.U32(0x0A1A0A0D);
    txtr.Set(slot0, txtr.Here());
    // As the checks below show, word 0 is the loader flag, word 2 the data length, word 5 the
    // index in the group and word 6 the offset of the data.
    for (uint32_t v : {1u, 0u, 8u, 0u, 0u, 2u, data}) txtr.U32(v);
    txtr.Set(slot1, txtr.Here());
    // A zero data offset makes the page external, and word 1 is its mip count. The width word
    // 0xFFFF0100 has its upper half filled on purpose: only the low half, 0x0100 or 256, may
    // count.
    for (uint32_t v : {0u, 3u, 0u, 0xFFFF0100u, 128u, 5u, 0u}) txtr.U32(v);
    AppendChunk(bytes, "TXTR", txtr);

    LoadBytes(g, bytes);
    // Cleared before the first assertion, which can leave the test early and would otherwise keep
    // this set-up active for later resets.
    g_textureSetup = nullptr;
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();

    // Runtime id 0 was taken before the load, so file pages 0 and 1 get ids 1 and 2 and the page
    // table ends with three entries.
    EXPECT_EQ(Texture_Remap(), (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(TexturePages().size(), 3u);
    const GameTexturePage& embedded = TexturePages()[1];
    EXPECT_EQ(embedded.data, g.bytes.data() + data);
    EXPECT_EQ(embedded.dataLength, 8u);
    EXPECT_EQ(embedded.loaderFlag, 1u);
    EXPECT_EQ(embedded.indexInGroup, 2);
    EXPECT_EQ(embedded.txtrIndex, 0);
    const GameTexturePage& external = TexturePages()[2];
    EXPECT_EQ(external.texture, nullptr);
    EXPECT_EQ(external.width, 256) << "the low 16 bits of the size words";
    EXPECT_EQ(external.height, 128);
    EXPECT_EQ(external.deviceWidth, 256);
    EXPECT_FLOAT_EQ(external.texelWidth, 1.0f / 256);
    EXPECT_FLOAT_EQ(external.texelHeight, 1.0f / 128);
    EXPECT_EQ(external.mipCount, 3u);
    EXPECT_EQ(external.indexInGroup, 5);
    EXPECT_TRUE(external.inUse);

    // Items in range now name runtime ids; the others keep their index and
    // are reported once each.
    const int16_t expected[4] = {1, 2, 7, -1};
    for (int i = 0; i < 4; ++i) {
        int16_t t;
        // Read from g.bytes, the copy the loader patched in place; the local vector still holds
        // the old indexes.
        std::memcpy(&t, g.bytes.data() + items[i] + 20, 2);
        EXPECT_EQ(t, expected[i]) << i;
    }
    size_t reports = 0;
    for (size_t at = debug.find("what!!!!\n"); at != std::string::npos; at = debug.find("what!!!!\n", at + 1))
        ++reports;
    // The two reports belong to the items with 7 and -1. Page 5 of the first group is out of range
    // too but adds no report.
    EXPECT_EQ(reports, 2u);

    // Groups: page numbers in range become ids (5 stays), then the pages
    // of valid groups learn their group and whether it is internal.
    EXPECT_EQ(TextureGroups()[0].pages, (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(TextureGroups()[1].pages, (std::vector<int32_t>{2}));
    EXPECT_EQ(TextureGroups()[2].pages, (std::vector<int32_t>{0})) << "an invalid group is left alone";
    EXPECT_EQ(TexturePages()[1].groupIndex, 0);
    EXPECT_TRUE(TexturePages()[1].internal);
    EXPECT_EQ(TexturePages()[2].groupIndex, 1);
    EXPECT_FALSE(TexturePages()[2].internal);
    // The group "off" still lists 0, which equals the runtime id of this page, but an invalid
    // group claims no pages.
    EXPECT_EQ(TexturePages()[0].groupIndex, -1);
}

// ---- sounds, audio groups, audio data, effect definitions ------------------------------

struct Captured {
    // The names are copied into strings of their own, so a null name or file can be compared as
    // text beside the raw descriptors.
    std::vector<GameSoundDescriptor> sounds;
    std::vector<std::string> soundNames;
    std::vector<std::string> soundFiles;
    std::vector<std::pair<std::string, std::string>> groups;
    std::vector<std::pair<int32_t, const uint8_t*>> blocks;
    std::vector<std::pair<std::string, std::string>> effects;
};
// Global because chunk readers are plain function pointers with no context argument.
// AttachServices empties it, as the readers only append.
Captured g_captured;

// Readers as the owning subsystems install them: every entry is captured.
bool CaptureSounds(uint8_t* body, uint32_t length, uint8_t* image) {
    // Entries go into a local vector first, so a chunk that is refused part of the way leaves
    // nothing in g_captured.
    std::vector<GameSoundDescriptor> sounds;
    if (!GameData_ReadSounds(body, length, image, &sounds)) return false;
    for (const GameSoundDescriptor& d : sounds) {
        g_captured.sounds.push_back(d);
        g_captured.soundNames.emplace_back(d.name ? d.name : "(null)");
        g_captured.soundFiles.emplace_back(d.file ? d.file : "(none)");
    }
    return true;
}
bool CaptureGroups(uint8_t* body, uint32_t length, uint8_t* image) {
    std::vector<GameAudioGroupDescriptor> groups;
    if (!GameData_ReadAudioGroups(body, length, image, &groups)) return false;
    // Name and file are used without a null check: an absent group arrives with the placeholder
    // texts "unused" and "unused.dat".
    for (const GameAudioGroupDescriptor& g : groups) g_captured.groups.emplace_back(g.name, g.file);
    return true;
}
bool CaptureBlocks(uint8_t* body, uint32_t length, uint8_t* image) {
    std::vector<GameAudioBlock> blocks;
    if (!GameData_ReadAudioBlocks(body, length, image, &blocks)) return false;
    for (const GameAudioBlock& b : blocks) {
        if (b.block) {
            // A block that is present must have at least its leading length word inside the file.
            EXPECT_GE(b.available, 4u);
        }
        // Only the pointer is kept. It points into the bytes of the LoadedGame, so it is good only
        // while that object lives and is not loaded again.
        g_captured.blocks.emplace_back(b.index, b.block);
    }
    return true;
}
bool CaptureEffects(uint8_t* body, uint32_t length, uint8_t* image) {
    std::vector<GameEffectDefinition> definitions;
    if (!GameData_ReadEffectDefinitions(body, length, image, &definitions)) return false;
    for (const GameEffectDefinition& d : definitions) g_captured.effects.emplace_back(d.name, d.text);
    return true;
}

// Attaching and detaching go through the same table, so a reader added here is also removed after
// the test.
const struct {
    uint32_t tag;
    GameChunkReaderFn reader;
} kCaptureReaders[] = {{ChunkTag("SOND"), CaptureSounds},
                       {ChunkTag("AGRP"), CaptureGroups},
                       {ChunkTag("AUDO"), CaptureBlocks},
                       {ChunkTag("FEDS"), CaptureEffects}};

class AudioChunksTest : public ChunkReadersTest {
protected:
    // A built game with SOND, AGRP, AUDO and FEDS added; `blockAt` is where
    // the audio data block starts.
    std::vector<uint8_t> GameWithAudio(uint32_t* blockAt, bool absentEffect = false) {
        vorrel::builder::GameImage image = vtest::BuildGame("[game]\nname = audio\n");
        std::vector<uint8_t> bytes = image.bytes;

        // Each body in this function is created only after the previous chunk was appended,
        // because the offsets it hands out depend on the current end of the file.
        ChunkBody sond(bytes);
        sond.U32(3);
        const uint32_t s0 = sond.U32(0);
        sond.U32(0);  // sound 1 absent
        const uint32_t s2 = sond.U32(0);
        const uint32_t music = sond.Text("snd_music");
        const uint32_t musicFile = sond.Text("music.ogg");
        const uint32_t click = sond.Text("snd_click");
        sond.Set(s0, sond.Here());
        // Name, kind, a word the checks do not look at, file and another such word come before the
        // volume. Of the three words after the volume the second is the group, 2, and the third
        // the index, 7; the length closes the entry.
        for (uint32_t v : {music, 100u, 0u, musicFile, 0u}) sond.U32(v);
        sond.F32(0.5f);
        for (uint32_t v : {0u, 2u, 7u}) sond.U32(v);
        sond.F32(12.5f);
        // Kind 1: the file word is not a text reference and is not read.
        sond.Set(s2, sond.Here());
        // 0xFFFFFFF0 lies far past the end of this small file, so it could not be followed as a
        // text offset.
        for (uint32_t v : {click, 1u, 0u, 0xFFFFFFF0u, 0u}) sond.U32(v);
        sond.F32(1.0f);
        for (uint32_t v : {0u, 0u, 0u}) sond.U32(v);
        sond.F32(0.25f);
        AppendChunk(bytes, "SOND", sond);

        ChunkBody agrp(bytes);
        agrp.U32(2);
        const uint32_t g0 = agrp.U32(0);
        // The second group is absent, marked by a zero offset as in the sound table.
        agrp.U32(0);
        const uint32_t gname = agrp.Text("audiogroup_default");
        const uint32_t gfile = agrp.Text("audiogroup0.dat");
        agrp.Set(g0, agrp.Here());
        agrp.U32(gname);
        agrp.U32(gfile);
        AppendChunk(bytes, "AGRP", agrp);

        ChunkBody audo(bytes);
        audo.U32(2);
        audo.U32(0);  // block 0 absent
        const uint32_t b1 = audo.U32(0);
        *blockAt = audo.Here();
        // The block is a length word of 4 and then four bytes of data. blockAt names the length
        // word, which is also where the captured pointer is expected.
        audo.U32(4);
        audo.U32(0xCAFEF00D);
        audo.Set(b1, *blockAt);
        AppendChunk(bytes, "AUDO", audo);

        ChunkBody feds(bytes);
        // Unlike the three chunks above, this one has a word in front of its count.
        feds.U32(0);
        feds.U32(1);
        const uint32_t e0 = feds.U32(0);
        const uint32_t ename = feds.Text("_filter_blur");
        const uint32_t etext = feds.Text("{\"parameters\":[]}");
        // For the absent case only the slot becomes zero. The name and text words are still
        // written, so the chunk has the same size in both forms.
        feds.Set(e0, absentEffect ? 0 : feds.Here());
        feds.U32(ename);
        feds.U32(etext);
        AppendChunk(bytes, "FEDS", feds);
        return bytes;
    }

    void AttachServices() {
        g_captured = Captured{};
        for (const auto& r : kCaptureReaders) GameData_SetChunkReader(r.tag, r.reader);
    }
    static void DetachServices() {
        for (const auto& r : kCaptureReaders) GameData_SetChunkReader(r.tag, nullptr);
    }
    void TearDown() override {
        // Done in TearDown so that the readers are also removed when a failed assertion ends a
        // test early.
        DetachServices();
        ChunkReadersTest::TearDown();
    }
};

TEST_F(AudioChunksTest, EntriesReachTheAudioEngineAndEffectStoreInOrder) {
    AttachServices();
    uint32_t blockAt = 0;
    LoadedGame g;
    LoadBytes(g, GameWithAudio(&blockAt));
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();

    // Three entries, not two: the absent sound is handed over as well, so the position in the list
    // stays the sound's number.
    ASSERT_EQ(g_captured.sounds.size(), 3u);
    EXPECT_EQ(g_captured.soundNames, (std::vector<std::string>{"snd_music", "unused", "snd_click"}));
    EXPECT_EQ(g_captured.soundFiles, (std::vector<std::string>{"music.ogg", "(none)", "(none)"}));
    const GameSoundDescriptor& music = g_captured.sounds[0];
    EXPECT_EQ(music.kind, 100);
    EXPECT_FLOAT_EQ(music.volume, 0.5f);
    EXPECT_EQ(music.group, 2);
    EXPECT_EQ(music.index, 7);
    EXPECT_FLOAT_EQ(music.length, 12.5f);
    // The absent sound keeps its index with the placeholder.
    const GameSoundDescriptor& unused = g_captured.sounds[1];
    EXPECT_EQ(unused.kind, 104);
    EXPECT_FLOAT_EQ(unused.volume, 1.0f);
    EXPECT_EQ(unused.group, -1);
    EXPECT_EQ(unused.index, -1);
    EXPECT_FLOAT_EQ(unused.length, -1.0f);

    EXPECT_EQ(g_captured.groups, (std::vector<std::pair<std::string, std::string>>{
                                     {"audiogroup_default", "audiogroup0.dat"}, {"unused", "unused.dat"}}));
    ASSERT_EQ(g_captured.blocks.size(), 2u);
    EXPECT_EQ(g_captured.blocks[0], (std::pair<int32_t, const uint8_t*>{0, nullptr}));
    // The pointer is compared with an address inside g.bytes, which shows that the reader hands
    // out the loaded bytes and not a copy.
    EXPECT_EQ(g_captured.blocks[1], (std::pair<int32_t, const uint8_t*>{1, g.bytes.data() + blockAt}));
    EXPECT_EQ(g_captured.effects,
              (std::vector<std::pair<std::string, std::string>>{{"_filter_blur", "{\"parameters\":[]}"}}));
}

TEST_F(AudioChunksTest, NoAudioSkipsTheAudioChunksAndNoEngineLogsThem) {
    AttachServices();
    // Set after SetUp and before the load, with the readers still attached, so the empty lists
    // below can only come from the switch.
    g_CommandLine.audioOff = true;
    uint32_t blockAt = 0;
    LoadedGame g;
    LoadBytes(g, GameWithAudio(&blockAt));
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    EXPECT_TRUE(g_captured.sounds.empty());
    EXPECT_TRUE(g_captured.groups.empty());
    EXPECT_TRUE(g_captured.blocks.empty());
    EXPECT_EQ(g_captured.effects.size(), 1u) << "effects are not audio";

    // The tables of the first load may still point into g.bytes, which the next LoadBytes
    // replaces, so they are emptied first.
    ResetLoaderEnvironment(&output, &debug);
    DetachServices();  // no reader installed: each chunk is checked and skipped
    g_CommandLine.audioOff = false;
    LoadBytes(g, GameWithAudio(&blockAt));
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    for (const char* tag : {"SOND", "AGRP", "AUDO", "FEDS"})
        EXPECT_NE(debug.find(std::string("Chunk ") + tag + " skipped"), std::string::npos) << tag;
}

TEST_F(AudioChunksTest, AnAbsentEffectDefinitionIsRefused) {
    AttachServices();
    uint32_t blockAt = 0;
    LoadedGame g;
    LoadBytes(g, GameWithAudio(&blockAt, true));
    // A zero slot is accepted for sounds, groups and audio blocks, but for an effect definition it
    // fails the whole load.
    EXPECT_FALSE(g.loaded);
    EXPECT_NE(std::string(GameData_RefusalText()).find("chunk FEDS"), std::string::npos) << GameData_RefusalText();
    // CaptureEffects returns before it appends anything when the read is refused.
    EXPECT_TRUE(g_captured.effects.empty());
}

// ---- features and embedded images -----------------------------------------------------

TEST_F(ChunkReadersTest, FeatureNamesAndEmbeddedImagesWithTheFallbackTexture) {
    // Both rounds write the same table and differ only in the version word at its start. Version 1
    // is read; version 2 is passed over without failing the load.
    for (const uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        ResetLoaderEnvironment(&output, &debug);
        vorrel::builder::GameImage image = vtest::BuildGame("[game]\nname = embi\n");
        std::vector<uint8_t> bytes = image.bytes;
        ChunkBody feat(bytes);
        feat.U32(2);
        const uint32_t f0 = feat.U32(0);
        const uint32_t f1 = feat.U32(0);
        // Text returns the offset of the string it wrote, which goes straight into the slot
        // reserved above.
        feat.Set(f0, feat.Text("Box2D"));
        feat.Set(f1, feat.Text("Spine"));
        AppendChunk(bytes, "FEAT", feat);

        ChunkBody embi(bytes);
        embi.U32(version);
        embi.U32(2);
        // Each image takes two words in the table, the offset of its name and the offset of its
        // data.
        const uint32_t p0 = embi.U32(0);
        const uint32_t d0 = embi.U32(0);
        const uint32_t p1 = embi.U32(0);
        const uint32_t d1 = embi.U32(0);
        embi.Set(p0, embi.Text("logo"));
        embi.Set(d0, embi.U32(0x11111111));
        // The fallback texture is recognised by this name. It is the second entry, so simply
        // taking the first image would give 0x11111111 and fail the check below.
        embi.Set(p1, embi.Text("gm_fallbacktexture_32"));
        embi.Set(d1, embi.U32(0x22222222));
        AppendChunk(bytes, "EMBI", embi);

        LoadedGame g;
        LoadBytes(g, bytes);
        ASSERT_TRUE(g.loaded) << GameData_RefusalText();
        ASSERT_EQ(GameData_FeatureNames().size(), 2u);
        EXPECT_STREQ(GameData_FeatureNames()[1], "Spine");
        if (version == 1) {
            // Asserted, because the checks that follow dereference the fallback texture.
            ASSERT_EQ(GameData_EmbeddedImages().size(), 2u);
            ASSERT_NE(GameData_FallbackTexture(), nullptr);
            EXPECT_STREQ(GameData_FallbackTexture()->name, "gm_fallbacktexture_32");
            uint32_t word;
            // Copied out because the data follows a text of odd length and need not be aligned for
            // a direct read.
            std::memcpy(&word, GameData_FallbackTexture()->data, 4);
            EXPECT_EQ(word, 0x22222222u);
        } else {
            // With version 2 the list stays empty, and so there is no fallback texture even though
            // the chunk names one.
            EXPECT_TRUE(GameData_EmbeddedImages().empty());
            EXPECT_EQ(GameData_FallbackTexture(), nullptr);
        }
    }
}

}  // namespace
