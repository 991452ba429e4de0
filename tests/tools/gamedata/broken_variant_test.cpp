// Each broken variant differs from the valid file in exactly the fields it
// means to break, and the break is of the kind the loader checks for.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "ChunkReader.h"
#include "GameFixtures.h"
#include "GameDataBuilder.h"

using namespace vorrel::builder;
using gdtest::Chunk;
using gdtest::FileView;

namespace {

// Makes every broken variant of a valid game file and checks two things: that exactly the expected
// fields changed, and that the damage is what the variant promises. Each case computes its
// expected file offsets from the valid image, through the builder's layout or the separate
// FileView reader, and then inspects the broken bytes. The fixture test runs all cases over a
// shared minimal game or over a game the case brings along. The remaining tests cover games that
// lack what a variant breaks and the chunk layout of format 14.
struct VariantCase {
    BrokenVariant variant;
    // The 4-byte fields (file offsets) of the valid file that must change.
    std::function<std::set<uint32_t>(const GameImage&, const FileView& valid)> fields;
    // What the broken file must show.
    std::function<void(const FileView& valid, const FileView& broken)> check;
    // The game the variant is made from; null: the minimal game.
    const char* game = nullptr;
};

// A game with a tileset and a tilemap layer, for the variants that break them.
constexpr const char* kTileGame = R"([game]
name = tiles

[sprite spr_tiles]
size = 32 16

[tileset ts]
image = spr_tiles
tile_size = 16 16
columns = 2
count = 2

[room rm]
layer Ground type=tilemap depth=0 tileset=ts width=4 height=2
tiles 1 1 0 1 0 0 1 1
)";

// Reports each differing byte as the start of its 4-byte field, so a tag going from GEN8 to GEN7
// differs in its fourth byte and yields the tag's own offset. This relies on fields lying at
// multiples of 4. Only the common length is compared, so the caller has to check the sizes.
std::set<uint32_t> changedFields(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::set<uint32_t> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            out.insert(static_cast<uint32_t>(i & ~size_t(3)));
    return out;
}

// Walks the 20-byte entries that follow the 12-byte head of VARI, with the reference count at +12
// and the first reference at +16. Unreferenced variables are passed over. The walk ends at a zero
// name or where no whole entry fits, and 0 then means that none was found.
uint32_t firstVariableWithReferences(const FileView& f)
{
    Chunk v = f.chunk("VARI");
    for (uint32_t at = v.body + 12; at + 20 <= v.body + v.length && f.u32(at) != 0; at += 20)
        if (f.u32(at + 12) > 0)
            return at;
    return 0;
}

// The table is built on the first call and kept. It needs one case for each name the builder
// lists, which the fixture test checks by count.
const std::vector<VariantCase>& cases()
{
    static const std::vector<VariantCase> all = {
        {BrokenVariant::FormSize, [](const GameImage&, const FileView&) { return std::set<uint32_t>{4}; },
         [](const FileView&, const FileView& b) { EXPECT_NE(b.u32(4), b.size() - 8); }},

        {BrokenVariant::UnknownChunk, [](const GameImage&, const FileView&) { return std::set<uint32_t>{4}; },
         [](const FileView& v, const FileView& b) {
             // The size at offset 4 leaves out the 8 bytes before the first chunk. It is right
             // here, so the unknown tag is the only thing wrong.
             EXPECT_EQ(b.u32(4), b.size() - 8);
             auto chunks = b.chunks();
             ASSERT_EQ(chunks.size(), v.chunks().size() + 1);
             // The new chunk starts where the valid file ended, so nothing before it moves and
             // only the size field differs in the common part.
             EXPECT_EQ(chunks.back().header, v.size());
             EXPECT_GT(chunks.back().length, 0u) << "a chunk of length 0 would be skipped";
             const std::set<std::string> known = {"GEN8", "OPTN", "CODE", "VARI", "SPRT", "SCPT", "FUNC", "GLOB",
                                                  "OBJT", "ROOM", "TPAG", "TXTR", "STRG", "DAFL"};
             EXPECT_FALSE(known.count(chunks.back().tag));
         }},

        {BrokenVariant::ChunkPastEnd,
         [](const GameImage&, const FileView& v) { return std::set<uint32_t>{v.chunks().back().header + 4}; },
         [](const FileView&, const FileView& b) {
             EXPECT_EQ(b.u32(4), b.size() - 8) << "only the chunk is wrong";
             // The reader walks by chunk lengths and throws as soon as one runs past the file.
             EXPECT_THROW(b.chunks(), std::out_of_range);
         }},

        {BrokenVariant::OffsetOutside,
         [](const GameImage&, const FileView& v) { return std::set<uint32_t>{v.chunk("OBJT").body + 4}; },
         [](const FileView&, const FileView& b) { EXPECT_GE(b.u32(b.chunk("OBJT").body + 4), b.size()); }},

        {BrokenVariant::StringOutside,
         [](const GameImage&, const FileView& v) { return std::set<uint32_t>{v.chunk("GEN8").body + 40}; },
         [](const FileView&, const FileView& b) { EXPECT_GE(b.u32(b.chunk("GEN8").body + 40), b.size()); }},

        {BrokenVariant::ShortVari,
         [](const GameImage&, const FileView& v) {
             Chunk c = v.chunk("VARI");
             // Besides the length of VARI, two words inside its old body change: they become the
             // tag and length of the chunk that covers the rest. A VARI of 52 bytes would turn
             // into 12 bytes, an 8-byte header and 32 bytes of skipped data, the same total.
             return std::set<uint32_t>{c.header + 4, c.body + 12, c.body + 16};
         },
         [](const FileView& v, const FileView& b) {
             EXPECT_LT(b.chunk("VARI").length, 32u);
             // The cut-off bytes form a skipped chunk: every other chunk stays where it was.
             std::vector<std::string> tags;
             std::vector<uint32_t> where;
             // Only the broken file's list is filtered, so the comparison also needs a valid file
             // without a DAFL chunk.
             for (const Chunk& c : b.chunks())
                 if (c.tag != "DAFL")
                     tags.push_back(c.tag), where.push_back(c.header);
             std::vector<std::string> validTags;
             std::vector<uint32_t> validWhere;
             for (const Chunk& c : v.chunks())
                 validTags.push_back(c.tag), validWhere.push_back(c.header);
             EXPECT_EQ(tags, validTags);
             EXPECT_EQ(where, validWhere);
         }},

        {BrokenVariant::OldRoomFormat,
         [](const GameImage& g, const FileView&) {
             // Every room changes, not just the first, so the set collects one field for each room
             // entry.
             std::set<uint32_t> s;
             for (uint32_t r : g.layout.roomEntries)
                 s.insert(r + 0x24);
             return s;
         },
         [](const FileView& v, const FileView& b) {
             for (uint32_t r : b.list(b.chunk("ROOM").body)) {
                 // The field holds two halves: the upper 16 bits must read 1 and the lower 16 are
                 // the flags. Flags of 3 would give 0x00010003.
                 EXPECT_EQ(static_cast<int16_t>(b.u32(r + 0x24) >> 16), 1);
                 EXPECT_EQ(b.u32(r + 0x24) & 0xFFFF, v.u32(r + 0x24) & 0xFFFF) << "room flags kept";
             }
         }},

        {BrokenVariant::OldHeaderTag,
         [](const GameImage&, const FileView& v) { return std::set<uint32_t>{v.chunk("GEN8").header}; },
         [](const FileView&, const FileView& b) { EXPECT_EQ(b.chunks().front().tag, "GEN7"); }},

        {BrokenVariant::UnknownFunction,
         [](const GameImage&, const FileView& v) { return std::set<uint32_t>{v.chunk("FUNC").body + 4}; },
         [](const FileView& v, const FileView& b) {
             // In this layout FUNC starts with a count, followed by 12-byte entries that begin
             // with their name, so the first name reference lies at body + 4.
             Chunk f = v.chunk("FUNC");
             std::set<std::string> names;
             for (int32_t i = 0; i < v.i32(f.body); ++i)
                 names.insert(v.str(v.u32(f.body + 4 + 12 * i)));
             uint32_t ref = b.u32(f.body + 4);
             // Guards the raw read below. FileView::str cannot be used there, since it throws for
             // a reference that is not the start of a STRG text.
             ASSERT_LT(ref, b.size());
             std::string text(reinterpret_cast<const char*>(&b.b[ref]));
             EXPECT_FALSE(names.count(text)) << text;
         }},

        {BrokenVariant::ReferenceOutside,
         [](const GameImage&, const FileView& v) { return std::set<uint32_t>{firstVariableWithReferences(v) + 16}; },
         [](const FileView& v, const FileView& b) { EXPECT_GE(b.u32(firstVariableWithReferences(v) + 16), b.size()); }},

        {BrokenVariant::ListCountPastEnd,
         [](const GameImage&, const FileView& v) { return std::set<uint32_t>{v.chunk("ROOM").body}; },
         [](const FileView&, const FileView& b) {
             Chunk r = b.chunk("ROOM");
             // A list takes 4 bytes for its count and 4 for each entry. The 64-bit sum keeps a
             // huge count from wrapping round to a small number.
             EXPECT_GT(4 + 4ull * b.u32(r.body), uint64_t(b.size()));
         }},

        {BrokenVariant::MissingTpag,
         [](const GameImage&, const FileView& v) { return std::set<uint32_t>{v.chunk("TPAG").header}; },
         [](const FileView&, const FileView& b) {
             // The type matters: a broken chunk walk throws out_of_range, which is not a
             // runtime_error, so it cannot pass for a missing chunk. Finding TXTR shows that the
             // other chunks can still be reached.
             EXPECT_THROW(b.chunk("TPAG"), std::runtime_error);
             EXPECT_NO_THROW(b.chunk("TXTR"));
         }},

        {BrokenVariant::EventWithoutAction,
         [](const GameImage& g, const FileView&) { return std::set<uint32_t>{g.layout.eventRecords.front() + 4}; },
         [](const FileView&, const FileView&) {}},

        {BrokenVariant::ParentCycle,
         [](const GameImage& g, const FileView&) { return std::set<uint32_t>{g.layout.objectEntries.front() + 24}; },
         [](const FileView&, const FileView& b) {
             uint32_t first = b.list(b.chunk("OBJT").body).front();
             EXPECT_EQ(b.i32(first + 24), 0) << "object 0 names itself as parent";
         }},

        {BrokenVariant::RoomEntryOutside,
         [](const GameImage&, const FileView& v) { return std::set<uint32_t>{v.chunk("ROOM").body + 4}; },
         [](const FileView&, const FileView& b) { EXPECT_GE(b.u32(b.chunk("ROOM").body + 4), b.size()); }},

        {BrokenVariant::RoomNameOutside,
         [](const GameImage& g, const FileView&) { return std::set<uint32_t>{g.layout.roomEntries.front()}; },
         [](const FileView&, const FileView& b) { EXPECT_GE(b.u32(b.list(b.chunk("ROOM").body).front()), b.size()); }},

        {BrokenVariant::RoomInstanceOutside,
         [](const GameImage& g, const FileView& v) {
             // The room holds the offset of its instance list at 0x30, and the list begins with
             // its count. If the room says 0x800, the first instance offset, the one that changes,
             // is at 0x804.
             return std::set<uint32_t>{v.u32(g.layout.roomEntries.front() + 0x30) + 4};
         },
         [](const FileView&, const FileView& b) {
             const uint32_t room = b.list(b.chunk("ROOM").body).front();
             EXPECT_GE(b.list(b.u32(room + 0x30)).front(), b.size());
         }},
        {BrokenVariant::RoomLayerOutside,
         [](const GameImage& g, const FileView& v) {
             // Same path as for the instances, but through the layer list at 0x5C.
             return std::set<uint32_t>{v.u32(g.layout.roomEntries.front() + 0x5C) + 4};
         },
         [](const FileView&, const FileView& b) {
             const uint32_t room = b.list(b.chunk("ROOM").body).front();
             EXPECT_GE(b.list(b.u32(room + 0x5C)).front(), b.size());
         }},
        {BrokenVariant::RoomLayerIdsOutside,
         [](const GameImage& g, const FileView& v) {
             // One step deeper: from the room to its layer list, to the first layer, and to the id
             // count at +48 in it. The ids themselves start at +52.
             const uint32_t layer = v.list(v.u32(g.layout.roomEntries.front() + 0x5C)).front();
             return std::set<uint32_t>{layer + 48};
         },
         [](const FileView&, const FileView& b) {
             const uint32_t room = b.list(b.chunk("ROOM").body).front();
             const uint32_t layer = b.list(b.u32(room + 0x5C)).front();
             // The count at +48 is read as an id count only for this layer type, so the minimal
             // game's first layer has to be an instance layer.
             EXPECT_EQ(b.u32(layer + 8), 2u) << "an instance layer";
             EXPECT_GT(layer + 52 + 4ull * b.u32(layer + 48), uint64_t(b.size()));
         }},

        {BrokenVariant::HugeTilemap,
         [](const GameImage& g, const FileView&) {
             // Two neighbouring fields of the first tilemap record change together, so both belong
             // in the set.
             const uint32_t at = g.layout.tilemapRecords.front();
             return std::set<uint32_t>{at + 4, at + 8};
         },
         [](const FileView& v, const FileView& b) {
             EXPECT_EQ(b.size(), v.size());
             // 16384 by 16384 is 268435456 cells. The comparison holds for files below 10485760
             // bytes, far more than this game needs.
             EXPECT_EQ(b.size() / 5 * 128 < 16384ull * 16384ull, true) << "the cells cannot all be described";
         },
         kTileGame},

        {BrokenVariant::TileFramesOutside,
         [](const GameImage&, const FileView& v) {
             return std::set<uint32_t>{v.list(v.chunk("BGND").body).front() + 56};
         },
         [](const FileView&, const FileView& b) {
             const uint32_t entry = b.list(b.chunk("BGND").body).front();
             // Widening the first factor makes the whole product 64-bit. In 32 bits a large value
             // could wrap and look as if it fitted.
             EXPECT_GT(uint64_t(b.u32(entry + 56)) * b.u32(entry + 52) * 4, b.size());
         },
         kTileGame},
    };
    return all;
}

class BrokenVariants : public ::testing::Test {
protected:
    // The minimal game is built once for the suite and then only read; each variant is made as a
    // separate byte vector.
    static void SetUpTestSuite() { s_image = new GameImage(BuildGameImage(ParseProject(vtest::kMinimalGame))); }
    static void TearDownTestSuite()
    {
        delete s_image;
        s_image = nullptr;
    }
    static GameImage* s_image;
};
GameImage* BrokenVariants::s_image = nullptr;

TEST_F(BrokenVariants, EachDiffersInExactlyTheFieldsItBreaks) {
    for (const auto& c : cases()) {
        const GameImage tiles = c.game ? BuildGameImage(ParseProject(c.game)) : GameImage();
        // Binds to one of the two images without a copy. The FileView below keeps a reference to
        // these bytes, so the image has to live as long as the view.
        const GameImage& g = c.game ? tiles : *s_image;
        FileView valid(g.bytes);
        std::string name;
        // The name serves only the trace, so that a failure inside the loop tells which variant it
        // came from.
        for (const auto& n : BrokenVariantNames())
            if (n.variant == c.variant)
                name = n.name;
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes = MakeBrokenVariant(g, c.variant);
        FileView broken(bytes);
        // Equality of the sets works both ways: a field changed by accident fails, and so does an
        // expected field left untouched.
        EXPECT_EQ(changedFields(g.bytes, bytes), c.fields(g, valid));
        // Only the variant that appends a chunk may change the file's length.
        if (c.variant != BrokenVariant::UnknownChunk) {
            EXPECT_EQ(bytes.size(), g.bytes.size());
        }
        c.check(valid, broken);
    }
    // A variant added to the builder's list without a case here fails at this count.
    EXPECT_EQ(cases().size(), BrokenVariantNames().size()) << "a variant without a case";
}

TEST(BrokenVariantsWithoutContent, ReportWhatTheGameLacks)
{
    // A game with one room and no object, event, variable or function.
    GameImage g = BuildGameImage(ParseProject("[room rm]\n"));
    // Each of these needs an object, event, variable, function or instance to damage. Without one,
    // the builder must throw and not return a file that is still valid.
    for (BrokenVariant v : {BrokenVariant::OffsetOutside, BrokenVariant::EventWithoutAction,
                            BrokenVariant::ParentCycle, BrokenVariant::UnknownFunction,
                            BrokenVariant::ReferenceOutside, BrokenVariant::ShortVari,
                            BrokenVariant::RoomInstanceOutside}) {
        EXPECT_THROW(MakeBrokenVariant(g, v), BuildError);
    }
    // Those that need only the container still work.
    for (BrokenVariant v : {BrokenVariant::FormSize, BrokenVariant::OldRoomFormat, BrokenVariant::MissingTpag})
        EXPECT_NO_THROW(MakeBrokenVariant(g, v));
}

}  // namespace

namespace {

// Below format version 15 the variable and function chunks are plain runs of
// 12-byte entries {name, reference count, first reference}.
TEST(BrokenVariantsOldLayout, FindTheEntriesOfTheOldChunks)
{
    // The code stores to one variable and calls one function, so each chunk has an entry with a
    // reference to break.
    GameImage g = BuildGameImage(ParseProject("[game]\nformat_version = 14\n"
                                              "[code c]\npush.i 5\npop.v.i self.$hp$\n"
                                              "push.i 1\ncall.i show_debug_message(1)\n"
                                              "[object o]\nevent create = c\n"));
    FileView valid(g.bytes);
    Chunk vari = valid.chunk("VARI"), func = valid.chunk("FUNC");
    // There is no head or count in this layout, so the first name is at the very start of the
    // body. These are assertions because the offsets below mean nothing if the entry is another
    // one.
    ASSERT_EQ(valid.str(valid.u32(vari.body)), "hp");
    ASSERT_EQ(valid.str(valid.u32(func.body)), "show_debug_message");

    std::vector<uint8_t> ref = MakeBrokenVariant(g, BrokenVariant::ReferenceOutside);
    // The first reference is at +8 of the entry here, against +16 in the 20-byte entries of the
    // newer layout.
    EXPECT_EQ(changedFields(g.bytes, ref), std::set<uint32_t>{vari.body + 8});
    EXPECT_GE(FileView(ref).u32(vari.body + 8), valid.size());

    std::vector<uint8_t> fn = MakeBrokenVariant(g, BrokenVariant::UnknownFunction);
    EXPECT_EQ(changedFields(g.bytes, fn), std::set<uint32_t>{func.body});
    // Moving the reference on by one byte makes it point into the same text, which then reads
    // how_debug_message.
    EXPECT_EQ(FileView(fn).u32(func.body), valid.u32(func.body) + 1);

    // This game does have a variable, yet the variant is still refused in this layout.
    EXPECT_THROW(MakeBrokenVariant(g, BrokenVariant::ShortVari), BuildError);
}

}  // namespace
