// The program's module records against the loader's chunk table: every
// chunk a record brings a reader for is one a walk hands to that reader, and
// every chunk the table hands to a record's reader has one in the program.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/Modules.h"
#include "gamedata/GameData.h"

namespace {

uint32_t TagOf(const char* text) {
    const char t[5] = {text[0], text[1], text[2], text[3], 0};
    return ChunkTag(t);
}

TEST(ModuleRecords, ChunkReadersAndTheChunkTableNameTheSameChunks) {
    std::set<std::string> read;
    for (const Module* m : App_Modules())
        for (const ModuleChunkReader* r = m->chunkReaders; r && r->tag; ++r) {
            SCOPED_TRACE(std::string(m->name) + " " + r->tag);
            EXPECT_EQ(std::string(r->tag).size(), 4u);
            EXPECT_TRUE(GameData_ChunkTakesReader(TagOf(r->tag))) << "no walk would call the reader";
            EXPECT_TRUE(read.insert(r->tag).second) << "a second record reads the chunk";
        }
    // The chunks the table hands to a record's reader (main walk and pre-pass).
    for (const char* tag : {"SPRT", "BGND", "PATH", "FONT", "TMLN", "ACRV", "SEQN", "TAGS", "PSYS", "PSEM", "UILR",
                            "ROOM", "SHDR", "SOND", "AGRP", "AUDO", "FEDS", "EXTN"}) {
        EXPECT_TRUE(GameData_ChunkTakesReader(TagOf(tag))) << tag;
        EXPECT_EQ(read.count(tag), 1u) << tag << " has no reader in the program's records";
    }
    EXPECT_EQ(read.size(), 18u);
}

}  // namespace
