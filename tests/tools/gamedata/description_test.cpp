// What the description says arrives in the right fields: names resolved to
// indices, defaults filled in, layers and instances placed.

#include <gtest/gtest.h>

#include "ChunkReader.h"
#include "GameFixtures.h"
#include "GameDataBuilder.h"

using namespace vorrel::builder;
using gdtest::Chunk;
using gdtest::FileView;

namespace {

// Tile words back from their run-length form.
std::vector<uint32_t> decodeTiles(const FileView& f, uint32_t at, size_t count)
{
    // A control byte with its top bit set is followed by one word to repeat, low seven bits plus
    // one times: 0x82 and the word 1 give 1, 1, 1. With the top bit clear, the low seven bits
    // count the literal words that follow. A last run that passes count is kept whole, so the
    // caller's comparison shows the surplus.
    std::vector<uint32_t> out;
    while (out.size() < count) {
        uint8_t control = f.b.at(at++);
        if (control & 0x80) {
            uint32_t w = f.u32(at);
            at += 4;
            out.insert(out.end(), (control & 0x7F) + 1u, w);
        } else {
            // A literal run of zero words would add no tile, so it is reported instead of being
            // passed over.
            if ((control & 0x7F) == 0)
                throw std::runtime_error("empty literal run");
            for (int k = 0; k < (control & 0x7F); ++k, at += 4)
                out.push_back(f.u32(at));
        }
    }
    return out;
}

// The game is built once for the whole suite, and the tests share the image. They only read it, so
// their order does not matter.
class FullerGame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_image = new GameImage(BuildGameImage(ParseProject(vtest::kFullerGame))); }
    static void TearDownTestSuite()
    {
        delete s_image;
        s_image = nullptr;
    }
    int32_t code(const FileView& f, const std::string& name) const
    {
        auto entries = f.list(f.chunk("CODE").body);
        for (size_t i = 0; i < entries.size(); ++i)
            if (f.str(f.u32(entries[i])) == name)
                return static_cast<int32_t>(i);
        // ASSERT macros need a void function, so the failure is added by hand. The result is -2
        // because -1 is a real value in the file, standing for an event without code, and a
        // missing name must not match it.
        ADD_FAILURE() << "no code entry " << name;
        return -2;
    }
    static GameImage* s_image;
};
GameImage* FullerGame::s_image = nullptr;

TEST_F(FullerGame, HeaderRoomOrderAndMissingOptions)
{
    FileView f(s_image->bytes);
    Chunk gen = f.chunk("GEN8");
    EXPECT_EQ(f.u32(gen.body + 68), 0x1002u);
    EXPECT_EQ(f.i32(gen.body + 12), 100002) << "last instance id";
    // The list holds room indices, so the second room declared is the first in the order.
    EXPECT_EQ(f.list(gen.body + 128), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(f.u32(gen.body + 100), 0u) << "no display name";
    // The reader throws for a chunk that is not there, which is how the test sees that none was
    // written.
    EXPECT_THROW(f.chunk("OPTN"), std::runtime_error);
}

TEST_F(FullerGame, ScriptsAndGlobalInitialisation)
{
    FileView f(s_image->bytes);
    auto scripts = f.list(f.chunk("SCPT").body);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(f.str(f.u32(scripts[0])), "scr_hello");
    // A script entry holds the text offset of its name and then the index of its code entry, not
    // the code's offset.
    EXPECT_EQ(f.i32(scripts[0] + 4), code(f, "scr_hello_body"));
    Chunk glob = f.chunk("GLOB");
    ASSERT_EQ(f.u32(glob.body), 1u);
    EXPECT_EQ(f.i32(glob.body + 4), code(f, "init_globals"));
}

TEST_F(FullerGame, ObjectsResolveParentsCollisionsAndPhysics)
{
    FileView f(s_image->bytes);
    auto objects = f.list(f.chunk("OBJT").body);
    ASSERT_EQ(objects.size(), 3u);
    const uint32_t base = objects[0], wall = objects[1], child = objects[2];

    EXPECT_EQ(f.i32(base + 4), 3);
    EXPECT_EQ(f.u32(base + 12), 1u) << "solid";
    EXPECT_EQ(f.u32(base + 20), 1u) << "persistent";
    EXPECT_EQ(f.i32(base + 28), 4) << "mask";
    // The parent is stored as an index into the object list, and obj_base is entry 0.
    EXPECT_EQ(f.i32(child + 24), 0) << "parent obj_base";
    EXPECT_EQ(f.u32(wall + 8), 0u) << "invisible";

    EXPECT_EQ(f.u32(wall + 32), 1u);
    EXPECT_EQ(f.i32(wall + 40), 0) << "circle";
    EXPECT_FLOAT_EQ(f.f32(wall + 44), 2.5f);
    ASSERT_EQ(f.i32(wall + 64), 2);
    EXPECT_FLOAT_EQ(f.f32(wall + 80), 1.0f);
    EXPECT_FLOAT_EQ(f.f32(wall + 84), 2.0f);
    EXPECT_FLOAT_EQ(f.f32(wall + 88), 3.5f);
    EXPECT_FLOAT_EQ(f.f32(wall + 92), -4.0f);
    // The points push the event table back: two points of 8 bytes from offset 80 put it at 96.
    // Objects without points have it at 80, as the calls below use.
    EXPECT_EQ(f.u32(wall + 96), 15u) << "event table after the points";

    // The table is a list of lists. The position in the outer list is the event type, and each
    // record starts with its subtype, followed by a list of actions. The code index stands 32
    // bytes into the first action. A record without an action throws at at(0).
    auto events = [&](uint32_t obj, uint32_t eventTable) {
        std::map<std::pair<uint32_t, int32_t>, int32_t> out;
        auto types = f.list(eventTable);
        for (uint32_t t = 0; t < types.size(); ++t)
            for (uint32_t rec : f.list(types[t]))
                out[{t, f.i32(rec)}] = f.i32(f.list(rec + 4).at(0) + 32);
        (void)obj;
        return out;
    };
    using EventMap = std::map<std::pair<uint32_t, int32_t>, int32_t>;
    // For the collision event, type 4, the subtype is the index of the other object, here the wall
    // at 1. The event {2, 2} has no code and stores -1.
    EXPECT_EQ(events(base, base + 80), (EventMap{{{2, 2}, -1}, {{4, 1}, code(f, "wall_hit")}}));
    // The child lists its own event alone; those of its parent are not copied into it.
    EXPECT_EQ(events(child, child + 80), (EventMap{{{5, 200}, code(f, "wall_hit")}}));
}

TEST_F(FullerGame, RoomViewsLayersAndInstances)
{
    FileView f(s_image->bytes);
    auto rooms = f.list(f.chunk("ROOM").body);
    ASSERT_EQ(rooms.size(), 2u);
    const uint32_t r = rooms[0];
    EXPECT_EQ(f.i32(r + 0x20), code(f, "rm_first_create"));
    // The low half holds the flags, 1 and 2 together giving 3, and the high half holds the format
    // number, so the whole word is 0x40003.
    EXPECT_EQ(f.u32(r + 0x24), 3u | 4u << 16) << "views on, clear the viewport background, format 4";
    EXPECT_EQ(f.u32(r + 0x3C), 1u);
    EXPECT_FLOAT_EQ(f.f32(r + 0x54), 9.8f);

    auto views = f.list(f.u32(r + 0x2C));
    ASSERT_EQ(views.size(), 1u);
    std::vector<int32_t> view;
    for (uint32_t k = 0; k < 14; ++k)
        view.push_back(f.i32(views[0] + 4 * k));
    EXPECT_EQ(view, (std::vector<int32_t>{1, 10, 20, 300, 200, 0, 0, 640, 480, 32, 32, -1, -1, 2}));

    // Explicit ids are kept; the others count up from 100000 around them.
    std::vector<std::pair<int32_t, uint32_t>> instances;  // object, id
    for (uint32_t i : f.list(f.u32(r + 0x30)))
        instances.emplace_back(f.i32(i + 8), f.u32(i + 12));
    // The first instance holds 100001, so the count gives 100000 to the second and steps over the
    // taken id to 100002 for the third. The first number of each pair is the object's index.
    EXPECT_EQ(instances, (std::vector<std::pair<int32_t, uint32_t>>{{2, 100001}, {1, 100000}, {0, 100002}}));
    EXPECT_EQ(f.i32(f.list(f.u32(r + 0x30))[0] + 0x10), code(f, "inst_create"));
    EXPECT_EQ(f.list(f.u32(r + 0x38)), (std::vector<uint32_t>{100001, 100000, 100002}));

    auto layers = f.list(f.u32(r + 0x5C));
    ASSERT_EQ(layers.size(), 6u);
    std::vector<std::tuple<std::string, int32_t, int32_t, int32_t>> heads;  // name, id, type, depth
    for (uint32_t l : layers)
        heads.emplace_back(f.str(f.u32(l)), f.i32(l + 4), f.i32(l + 8), f.i32(l + 12));
    // Layers stay in the order they are described and are not sorted by depth: Upper at -10 comes
    // before Lower at 0. The explicit id 40 does not move the count, so Lower gets 4 and not 41.
    EXPECT_EQ(heads, (std::vector<std::tuple<std::string, int32_t, int32_t, int32_t>>{
                         {"Back", 0, 1, 100},
                         {"Floor", 1, 4, 50},
                         {"Things", 2, 3, 10},
                         {"Glow", 3, 6, 5},
                         {"Upper", 40, 2, -10},
                         {"Lower", 4, 2, 0}}));

    // The fields all layer types share take 48 bytes, and what belongs to the type follows them.
    const uint32_t back = layers[0] + 48;
    EXPECT_EQ(f.u32(back + 0), 1u);
    EXPECT_EQ(f.i32(back + 8), 5);
    EXPECT_EQ(f.u32(back + 12), 1u) << "tiled horizontally";
    EXPECT_EQ(f.u32(back + 16), 0u);
    EXPECT_EQ(f.u32(back + 24), 0x80FF0000u);
    EXPECT_FLOAT_EQ(f.f32(back + 32), 1.0f) << "animation speed";

    const uint32_t floor = layers[1] + 48;
    EXPECT_EQ(f.i32(floor), 1);
    EXPECT_EQ(f.i32(floor + 4), 3);
    EXPECT_EQ(f.i32(floor + 8), 2);
    // The size read above, 3 by 2, gives the six tiles to decode. The runs start right after the
    // tileset index, width and height.
    EXPECT_EQ(decodeTiles(f, floor + 12, 6), (std::vector<uint32_t>{1, 1, 1, 2, 3, 3}));

    const uint32_t things = layers[2] + 48;
    // Each of the five words must be the offset of a list with a count of zero. A zero offset
    // would make the reader take the start of the file for a list.
    for (uint32_t k = 0; k < 5; ++k)
        EXPECT_TRUE(f.list(f.u32(things + 4 * k)).empty()) << "asset list " << k;

    // Instance layers refer to instances by id, not by their place in the room's list.
    EXPECT_EQ(f.list(layers[4] + 48), (std::vector<uint32_t>{100000}));
    EXPECT_EQ(f.list(layers[5] + 48), (std::vector<uint32_t>{100001, 100002}));

    const uint32_t second = rooms[1];
    EXPECT_EQ(f.str(f.u32(second + 4)), "Second room");
    EXPECT_EQ(f.u32(second + 0x24) >> 16, 2u);
    EXPECT_TRUE(f.list(f.u32(second + 0x30)).empty());
    EXPECT_TRUE(f.list(f.u32(second + 0x5C)).empty()) << "no instances, no default layer";
}

TEST(TileRuns, LongRunsAndLiteralsReadBack)
{
    std::vector<uint32_t> tiles;
    // A repeat run holds at most 128 tiles, so 300 need at least three, such as 128, 128 and 44. A
    // literal run holds at most 127, so the 200 different tiles below need at least two.
    tiles.insert(tiles.end(), 300, 0x11);  // runs longer than one control byte holds
    for (uint32_t i = 0; i < 200; ++i)     // literals longer than one control byte holds
        tiles.push_back(i);
    // Short repeats and single tiles alternate here, and the last tile is a single one, so a
    // literal still open at the end has to be written out.
    tiles.insert(tiles.end(), {5, 5, 6, 7, 7, 7, 8});
    GameProject p;
    RoomDesc room;
    room.name = "rm";
    LayerDesc layer;
    layer.name = "t";
    layer.type = kLayerTilemap;
    // Width times height must equal the number of tiles, or the builder refuses the layer; one row
    // of all the tiles meets that.
    layer.tilesWide = static_cast<int32_t>(tiles.size());
    layer.tilesHigh = 1;
    layer.tiles = tiles;
    room.layers.push_back(layer);
    p.rooms.push_back(room);
    GameImage g = BuildGameImage(p);
    FileView f(g.bytes);
    uint32_t l = f.list(f.u32(g.layout.roomEntries[0] + 0x5C)).at(0);
    EXPECT_EQ(decodeTiles(f, l + 48 + 12, tiles.size()), tiles);
}

// The header's room order and the object's event table move with the
// format version.
TEST(FormatVersions, HeaderAndObjectLayoutsFollowTheVersion)
{
    struct Case {
        int version;
        uint32_t roomCountAt;
        uint32_t headerLength;  // with two rooms
        uint32_t eventTableAt;  // in an object entry with one physics point
    };
    // The room list takes a count and two indices, 12 bytes, so a list at 44 ends the header at
    // 56. From version 14 on, 44 more bytes follow it: 128 + 12 + 44 = 184. In an object, the one
    // point takes 8 bytes before the event table, 80 + 8 = 88 from version 9. In version 5 the
    // table stands at 32, where later versions start the physics fields.
    const Case cases[] = {
        {5, 44, 56, 32},  {7, 44, 56, 76},   {8, 100, 112, 76}, {9, 100, 112, 88},  {10, 104, 116, 88},
        {11, 112, 124, 88}, {12, 120, 132, 88}, {13, 124, 136, 88}, {14, 128, 184, 88}, {17, 128, 184, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format version " + std::to_string(c.version));
        std::string text = "[game]\nformat_version = " + std::to_string(c.version) +
                           "\nroom_order = b a\n[object o]\npoint = 1 2\n[room a]\n[room b]\n";
        GameImage g = BuildGameImage(ParseProject(text));
        FileView f(g.bytes);
        Chunk gen = f.chunk("GEN8");
        EXPECT_EQ(g.bytes[gen.body + 1], c.version);
        EXPECT_EQ(gen.length, c.headerLength);
        // The description names the rooms in reverse, so an order left as declared would fail
        // here.
        EXPECT_EQ(f.list(gen.body + c.roomCountAt), (std::vector<uint32_t>{1, 0}));
        uint32_t obj = g.layout.objectEntries.at(0);
        // The table starts with its count of 15 event types, which serves as the mark that it
        // stands at the expected offset.
        EXPECT_EQ(f.u32(obj + c.eventTableAt), 15u);
    }
}

TEST(Options, NamedFlagsConstantsAndWindowColour)
{
    GameImage g = BuildGameImage(ParseProject("[options]\n"
                                              "show_cursor = false\n"
                                              "abort_on_error = true\n"
                                              "window_colour = 0x123456\n"
                                              "constant @@SleepMargin = 3\n"));
    FileView f(g.bytes);
    Chunk o = f.chunk("OPTN");
    // The flags are 64 bits wide, stored as two words with the low one first.
    uint64_t flags = f.u32(o.body + 8) | uint64_t(f.u32(o.body + 12)) << 32;
    // The named settings change single bits of the defaults: show_cursor = false clears bit 4 and
    // abort_on_error = true sets bit 21. The other bits must stay as they were.
    EXPECT_EQ(flags, (kDefaultOptionFlags & ~(1ull << 4)) | 1ull << 21);
    EXPECT_EQ(f.u32(o.body + 20), 0x123456u);
    ASSERT_EQ(f.i32(o.body + 60), 1);
    EXPECT_EQ(f.str(f.u32(o.body + 64)), "@@SleepMargin");
    // The value of a constant is stored as text, like its name, so 3 comes back as a string.
    EXPECT_EQ(f.str(f.u32(o.body + 68)), "3");
}

TEST(DescriptionErrors, NameTheLineAndTheProblem)
{
    struct Case {
        const char* text;
        const char* message;  // part of the error text
    };
    // These faults are found by the parser alone, before anything is built. The prefix is the path
    // given to it and the line, counted from 1. An event type that is no known word is tried as a
    // number, which is why sneeze is reported as not being one.
    const Case cases[] = {
        {"[game]\nname = a\nwibble = 3\n", "p:3: unknown key 'wibble' in [game]"},
        {"[game]\nid = twelve\n", "p:2: id: 'twelve' is not a whole number"},
        {"[game]\nformat_version = 300\n", "p:2: format_version: 300 is out of range"},
        {"[level one]\n", "p:1: unknown section [level]"},
        {"name = a\n", "p:1: text before the first section"},
        {"[object o]\nvisible = maybe\n", "p:2: visible: 'maybe' is not true or false"},
        {"[object o]\nevent collision = c\n", "p:2: a collision event names the other object"},
        {"[object o]\nevent sneeze = c\n", "p:2: event type: 'sneeze' is not a whole number"},
        {"[room r]\ntiles 1 2\n", "p:2: 'tiles' follows a tilemap layer"},
        {"[room r]\ninstance o 1 2 layer=nowhere\n", "p:2: no layer named 'nowhere'"},
        {"[room r]\nview x=1 zoom=2\n", "p:2: unknown view setting 'zoom'"},
        {"[script s]\ncode = \n", "p:2: code: a name is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseProject(c.text, "p");
            ADD_FAILURE() << "no error";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(DescriptionErrors, UnresolvedNamesAreReportedWhenWriting)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // An object may name a parent declared further down, as a names b in the loop case, so such
    // names are checked once the whole description is read. Instance ids must differ across rooms,
    // not just within one. That case also names a missing object, yet the repeated id is what gets
    // reported.
    const Case cases[] = {
        {"[object a]\nparent = ghost\n", "object 'a' (parent) names object 'ghost'"},
        {"[object a]\nevent step = nocode\n", "names code 'nocode'"},
        {"[object a]\nevent collision ghost = none\n", "names object 'ghost'"},
        {"[object a]\n[object a]\n", "object 'a' is declared twice"},
        // A room instance names the description's line it was declared on.
        {"[room r]\n\ninstance ghost 0 0\n",
         "p:3: room 'r' instance 100000 names object 'ghost', which is not an object"},
        {"[room r]\ninstance ghost 0 0 id=5\n[room s]\ninstance ghost 0 0 id=5\n", "instance id 5 is used twice"},
        {"[game]\nroom_order = nowhere\n[room r]\n", "the room order names 'nowhere'"},
        {"[script s]\ncode = missing\n", "script 's' names code 'missing'"},
        {"[room r]\nlayer t type=tilemap width=2 height=2\ntiles 1 2 3\n", "has 3 tiles, its size asks for 4"},
        {"[object a]\nparent = b\n[object b]\nparent = a\n", "object 'a' has a parent chain that loops through 'a'"},
        {"[object a]\nparent = a\n", "loops through 'a'"},
        {"[room r]\nview\nview\nview\nview\nview\nview\nview\nview\nview\n", "has 9 views; a room has at most 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // Both steps are inside the try, so the test does not tell which of them raised the
            // error. An exception of another type is not caught and fails the test.
            BuildGameImage(ParseProject(c.text, "p"));
            ADD_FAILURE() << "no error";
        } catch (const BuildError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
