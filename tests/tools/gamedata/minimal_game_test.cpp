// A minimal game written to memory and read back field by field with the
// tests' own chunk reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ChunkReader.h"
#include "GameDataBuilder.h"
#include "GameFixtures.h"

using vtest::kMinimalGame;

using namespace vorrel::builder;
using gdtest::Chunk;
using gdtest::FileView;

namespace {

// Builds a game file in memory from a short text description and checks the bytes chunk by chunk,
// at fixed offsets taken from each chunk body or record. SetUp parses and builds a fresh image for
// each test, and the tests then wrap image.bytes in a FileView, which turns tags, offsets and
// lists into values. Lists give absolute file offsets in most places, so a check usually follows a
// chunk to its list, to a record, to a text. The tests that involve code go through codeNames and
// codeIndex, which tie a code entry's name to its position in the CODE list.
class MinimalGame : public ::testing::Test {
protected:
    // The second argument is the name of the description that build errors start with, as in
    // "minimal.txt:1: ...".
    void SetUp() override { image = BuildGameImage(ParseProject(kMinimalGame, "minimal.txt")); }

    // Code index -> code entry name, through the CODE chunk.
    std::vector<std::string> codeNames(const FileView& f) const
    {
        std::vector<std::string> names;
        // Each list element is the file offset of a code entry, whose first word is in turn the
        // offset of its name text.
        for (uint32_t e : f.list(f.chunk("CODE").body))
            names.push_back(f.str(f.u32(e)));
        return names;
    }
    int32_t codeIndex(const FileView& f, const std::string& name) const
    {
        auto names = codeNames(f);
        auto it = std::find(names.begin(), names.end(), name);
        // A missing name gives -2 and not -1, so it cannot match an index field in the file that
        // holds -1 for "none".
        return it == names.end() ? -2 : static_cast<int32_t>(it - names.begin());
    }

    GameImage image;
};

TEST_F(MinimalGame, ContainerSizeAndChunkOrder)
{
    FileView f(image.bytes);
    // The tag and the size word take 8 bytes, so a shorter image must stop the test before they
    // are read.
    ASSERT_GE(f.size(), 8u);
    EXPECT_EQ(f.tag(0), "FORM");
    // The size word counts what follows it, so it leaves out the 8 bytes of tag and size.
    EXPECT_EQ(f.u32(4), f.size() - 8);

    std::vector<std::string> tags;
    // The first chunk header must start right after the 8 header bytes; from then on, end is where
    // the previous chunk's body stopped.
    uint64_t end = 8;
    for (const Chunk& c : f.chunks()) {
        tags.push_back(c.tag);
        EXPECT_EQ(c.header, end) << c.tag << " does not follow the previous chunk";
        EXPECT_EQ(c.length % 4, 0u) << c.tag;
        // The length is widened before the sum so that a huge length cannot wrap round and look
        // like a valid position.
        end = c.body + uint64_t(c.length);
    }
    EXPECT_EQ(end, f.size());
    // Header before VARI, SCPT before FUNC, TPAG before TXTR.
    EXPECT_EQ(tags, (std::vector<std::string>{"GEN8", "OPTN", "CODE", "VARI", "SPRT", "SCPT", "FUNC", "GLOB", "OBJT",
                                              "ROOM", "TPAG", "TXTR", "STRG"}));
    // An empty list is still written as a count word of 0, which makes the chunk 4 bytes long
    // instead of leaving it out.
    for (const char* empty : {"SPRT", "TPAG", "TXTR"}) {
        Chunk c = f.chunk(empty);
        EXPECT_EQ(c.length, 4u) << empty;
        EXPECT_EQ(f.u32(c.body), 0u) << empty << " is an empty offset list";
    }
}

TEST_F(MinimalGame, StringsAreStoredOnceAndReferencesPointAtTheirText)
{
    FileView f(image.bytes);
    auto strings = f.strings();
    std::set<std::string> unique;
    for (const auto& [at, text] : strings)
        EXPECT_TRUE(unique.insert(text).second) << "'" << text << "' is stored twice";
    // The layout the builder reports agrees with the file.
    ASSERT_EQ(image.layout.strings.size(), strings.size());
    // The reported offsets point at the text itself, 4 bytes past the start of the string record,
    // where its length word stands.
    for (size_t i = 0; i < image.layout.strings.size(); ++i)
        EXPECT_EQ(f.str(image.layout.stringOffsets[i]), image.layout.strings[i]);
    // The same name used by two chunks is one text: the object's name in
    // OBJT and the parent's name in the collision event of its child.
    EXPECT_TRUE(unique.count("obj_player"));
    EXPECT_TRUE(unique.count("rm_start"));
}

TEST_F(MinimalGame, HeaderFields)
{
    FileView f(image.bytes);
    Chunk gen = f.chunk("GEN8");
    const uint32_t h = gen.body;
    EXPECT_EQ(image.bytes[h + 0], 1) << "debugger disabled";
    EXPECT_EQ(image.bytes[h + 1], 17) << "format version";
    EXPECT_EQ(f.str(f.u32(h + 8)), "Default");
    EXPECT_EQ(f.i32(h + 12), 100000) << "last instance id: the room's one instance";
    EXPECT_EQ(f.i32(h + 20), 4242);
    EXPECT_EQ(f.str(f.u32(h + 40)), "minimal");
    EXPECT_EQ(f.i32(h + 60), 320);
    EXPECT_EQ(f.i32(h + 64), 240);
    EXPECT_EQ(f.u32(h + 68), 2u);
    EXPECT_EQ(f.str(f.u32(h + 100)), "Minimal Game");
    EXPECT_EQ(f.u32(h + 112), 0xFFFFFFFFu);
    EXPECT_EQ(f.u32(h + 116), 0xFFFFFFFFu);
    EXPECT_EQ(f.u32(h + 124), 6502u);
    // The entry at 132 exists only if the count is at least 1, so a wrong count stops the test
    // here.
    ASSERT_EQ(f.u32(h + 128), 1u) << "room order count";
    EXPECT_EQ(f.u32(h + 132), 0u);
    // The float starts at 172 + 4 = 176, and its 4 bytes end the chunk at the 180 checked next.
    EXPECT_FLOAT_EQ(f.f32(h + 172 + 4), 60.0f);
    EXPECT_EQ(gen.length, 180u);
}

TEST_F(MinimalGame, OptionsChunk)
{
    FileView f(image.bytes);
    Chunk o = f.chunk("OPTN");
    EXPECT_LT(f.i32(o.body), 0);
    EXPECT_EQ(f.u32(o.body + 4), 2u);
    // The flags are two words with the low one first. The high word is widened before the shift,
    // because shifting a 32-bit value by 32 is undefined.
    uint64_t flags = f.u32(o.body + 8) | uint64_t(f.u32(o.body + 12)) << 32;
    EXPECT_EQ(flags, kDefaultOptionFlags);
    ASSERT_EQ(f.i32(o.body + 60), 4);
    std::vector<std::pair<std::string, std::string>> constants;
    // Each constant is a pair of string offsets, 8 bytes in all: constant 3 has its name at 64 +
    // 24 = 88 and its value at 92, so four of them end at 96.
    for (int i = 0; i < 4; ++i)
        constants.emplace_back(f.str(f.u32(o.body + 64 + 8 * i)), f.str(f.u32(o.body + 68 + 8 * i)));
    EXPECT_EQ(constants, (std::vector<std::pair<std::string, std::string>>{
                             {"@@VersionMajor", "1"}, {"@@VersionMinor", "2"}, {"@@VersionBuild", "3"},
                             {"@@VersionRevision", "4"}}));
    EXPECT_EQ(o.length, 64u + 8 * 4);
}

TEST_F(MinimalGame, CodeEntriesPointIntoTheirBytecode)
{
    FileView f(image.bytes);
    Chunk code = f.chunk("CODE");
    EXPECT_EQ(codeNames(f), (std::vector<std::string>{"obj_player_Create", "obj_player_Step"}));
    for (uint32_t e : f.list(code.body)) {
        uint32_t length = f.u32(e + 4);
        // The signed word at e + 12 is relative to its own position, and the word at e + 16 is
        // added to it. An entry at 200 with -100 and 0 has its code at 200 + 12 - 100 = 112. The
        // sum is 64 bits wide so that a bad value shows up as out of range.
        int64_t bytecode = int64_t(e) + 12 + f.i32(e + 12) + f.u32(e + 16);
        EXPECT_GT(length, 0u);
        EXPECT_GE(bytecode, code.body);
        EXPECT_LE(bytecode + length, int64_t(code.body) + code.length);
    }
}

TEST_F(MinimalGame, VariableAndFunctionChainsRunThroughTheBytecode)
{
    FileView f(image.bytes);
    Chunk code = f.chunk("CODE");
    Chunk vari = f.chunk("VARI");
    // The chunk needs room for its 12 bytes of header and at least one 20-byte record.
    ASSERT_GE(vari.length, 32u);
    std::map<std::string, uint32_t> variables;  // name -> places
    // Records are 20 bytes each. The walk ends at a zero name offset or when no whole record fits,
    // so bytes left at the end of the chunk are not taken for a variable.
    for (uint32_t at = vari.body + 12; at + 20 <= vari.body + vari.length && f.u32(at) != 0; at += 20) {
        variables[f.str(f.u32(at))] = f.u32(at + 12);
        // Follow the chain: each place lies in the bytecode; the operand
        // word's low 28 bits hold the distance to the next place.
        uint32_t place = f.u32(at + 16);
        for (uint32_t k = 0, n = f.u32(at + 12); k < n; ++k) {
            ASSERT_GE(place, code.body);
            ASSERT_LT(place + 8ull, uint64_t(code.body) + code.length);
            // Shifting left as unsigned drops the top 4 bits, and the signed shift back extends
            // the sign: 0xA0000010 gives 16 and 0x0FFFFFFF gives -1. The last place's distance is
            // added too, but the loop ends before that position is checked.
            int32_t distance = static_cast<int32_t>(f.u32(place + 4) << 4) >> 4;
            place += distance;
        }
    }
    // A name that was not found is inserted with 0 by operator[], so a missing variable fails this
    // check as a wrong count.
    EXPECT_EQ(variables["hp"], 1u);

    Chunk func = f.chunk("FUNC");
    std::map<std::string, int32_t> functions;  // name -> places
    int32_t n = f.i32(func.body);
    for (int32_t i = 0; i < n; ++i) {
        // After the count word come 12-byte records: name offset, number of places and first
        // place.
        uint32_t at = func.body + 4 + 12 * i;
        functions[f.str(f.u32(at))] = f.i32(at + 4);
        uint32_t place = f.u32(at + 8);
        for (int32_t k = 0; k < f.i32(at + 4); ++k) {
            // Unlike the variable chain, a function's place is the operand word itself, so at
            // least one 4-byte instruction word must come before it.
            ASSERT_GE(place, code.body + 4);
            ASSERT_LT(place + 4ull, uint64_t(code.body) + code.length);
            // The whole word is the distance to the next place here; there are no high bits to
            // strip as with variables.
            place += f.u32(place);
        }
    }
    EXPECT_EQ(functions["show_debug_message"], 1);
}

TEST_F(MinimalGame, BytecodeStringConstantsIndexTheStringChunk)
{
    // The Step code starts with push.s "tick": its operand word is a STRG index.
    FileView f(image.bytes);
    // If the name is missing, -2 becomes a huge size_t and at() throws, which fails the test
    // instead of reading a wrong entry.
    uint32_t e = f.list(f.chunk("CODE").body).at(static_cast<size_t>(codeIndex(f, "obj_player_Step")));
    uint32_t bytecode = e + 12 + f.i32(e + 12) + f.u32(e + 16);
    Chunk strg = f.chunk("STRG");
    uint32_t index = f.u32(bytecode + 4);
    ASSERT_LT(index, f.u32(strg.body));
    // The offsets follow the count word, so string 2 has its record offset at body + 12; the
    // record is a length word and then the text.
    uint32_t record = f.u32(strg.body + 4 + 4 * index);
    EXPECT_EQ(f.str(record + 4), "tick");
}

TEST_F(MinimalGame, ObjectTypeWithCreateAndStepEvents)
{
    FileView f(image.bytes);
    Chunk objt = f.chunk("OBJT");
    auto entries = f.list(objt.body);
    ASSERT_EQ(entries.size(), 1u);
    const uint32_t o = entries[0];
    EXPECT_EQ(f.str(f.u32(o)), "obj_player");
    EXPECT_EQ(f.i32(o + 4), -1) << "sprite";
    EXPECT_EQ(f.u32(o + 8), 1u) << "visible";
    EXPECT_EQ(f.u32(o + 12), 0u) << "solid";
    EXPECT_EQ(f.i32(o + 16), -10) << "depth";
    EXPECT_EQ(f.u32(o + 20), 0u) << "persistent";
    EXPECT_EQ(f.i32(o + 24), -1) << "parent";
    EXPECT_EQ(f.i32(o + 28), -1) << "mask";
    EXPECT_EQ(f.u32(o + 32), 0u) << "uses physics";
    EXPECT_EQ(f.i32(o + 64), 0) << "point count";
    EXPECT_FLOAT_EQ(f.f32(o + 68), 0.2f) << "friction";
    EXPECT_EQ(f.u32(o + 72), 1u) << "awake";

    // Event table right after the physics block (version 9 and later: 80).
    auto types = f.list(o + 80);
    ASSERT_EQ(types.size(), 15u);
    std::map<std::pair<uint32_t, int32_t>, int32_t> events;  // (type, subtype) -> code index
    for (uint32_t t = 0; t < types.size(); ++t) {
        ASSERT_NE(types[t], 0u) << "every event type has a list";
        // There are three levels here: a list per event type, a list of subtype records in it, and
        // in each record a list of actions, whose word at 32 is the code index.
        for (uint32_t rec : f.list(types[t])) {
            auto actions = f.list(rec + 4);
            ASSERT_EQ(actions.size(), 1u);
            events[{t, f.i32(rec)}] = f.i32(actions[0] + 32);
        }
    }
    // Comparing the whole map finds events that should not exist as well as missing ones.
    EXPECT_EQ(events, (std::map<std::pair<uint32_t, int32_t>, int32_t>{
                          {{0, 0}, codeIndex(f, "obj_player_Create")},
                          {{3, 0}, codeIndex(f, "obj_player_Step")},
                      }));
}

TEST_F(MinimalGame, RoomWithOneInstanceOnItsInstanceLayer)
{
    FileView f(image.bytes);
    auto rooms = f.list(f.chunk("ROOM").body);
    ASSERT_EQ(rooms.size(), 1u);
    const uint32_t r = rooms[0];
    EXPECT_EQ(f.str(f.u32(r + 0x00)), "rm_start");
    EXPECT_EQ(f.str(f.u32(r + 0x04)), "Start");
    EXPECT_EQ(f.i32(r + 0x08), 320);
    EXPECT_EQ(f.i32(r + 0x0C), 240);
    EXPECT_EQ(f.i32(r + 0x10), 30);
    EXPECT_EQ(f.i32(r + 0x20), -1) << "no creation code";
    // The word holds two values: the format in the upper 16 bits and the view and clear flags in
    // the low bits.
    uint32_t flags = f.u32(r + 0x24);
    EXPECT_EQ(static_cast<int16_t>(flags >> 16), 4) << "room format";
    EXPECT_EQ(flags & 7u, 2u) << "views off, clear the viewport background, clear the display";
    EXPECT_TRUE(f.list(f.u32(r + 0x28)).empty()) << "background list";
    EXPECT_TRUE(f.list(f.u32(r + 0x2C)).empty()) << "view list";
    EXPECT_TRUE(f.list(f.u32(r + 0x34)).empty()) << "tile list";
    EXPECT_EQ(f.u32(r + 0x60), 0u) << "no sequence list";

    // The room stores the offset of this list, while an object's event table and a layer's
    // instance ids stand inline in their records.
    auto instances = f.list(f.u32(r + 0x30));
    ASSERT_EQ(instances.size(), 1u);
    const uint32_t i = instances[0];
    EXPECT_EQ(f.i32(i + 0x00), 16);
    EXPECT_EQ(f.i32(i + 0x04), 32);
    EXPECT_EQ(f.i32(i + 0x08), 0) << "object index";
    EXPECT_EQ(f.u32(i + 0x0C), 100000u) << "instance id";
    EXPECT_EQ(f.i32(i + 0x10), -1);
    EXPECT_FLOAT_EQ(f.f32(i + 0x14), 1.0f);
    EXPECT_FLOAT_EQ(f.f32(i + 0x18), 1.0f);
    EXPECT_EQ(f.u32(i + 0x24), 0xFFFFFFFFu);
    EXPECT_EQ(f.i32(i + 0x2C), -1);

    // These list elements are instance ids and not offsets; the same id must appear in the
    // instance record and in the layer's list below.
    EXPECT_EQ(f.list(f.u32(r + 0x38)), std::vector<uint32_t>{100000u}) << "creation order";

    auto layers = f.list(f.u32(r + 0x5C));
    ASSERT_EQ(layers.size(), 1u);
    const uint32_t l = layers[0];
    EXPECT_EQ(f.str(f.u32(l)), "Instances");
    EXPECT_EQ(f.i32(l + 8), 2) << "instance layer";
    EXPECT_EQ(f.u32(l + 32), 1u) << "visible";
    EXPECT_EQ(f.u32(l + 40), 0u) << "no effect";
    EXPECT_EQ(f.i32(l + 44), 0) << "no effect properties";
    EXPECT_EQ(f.list(l + 48), std::vector<uint32_t>{100000u});
}

}  // namespace
