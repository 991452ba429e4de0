// ds_map_secure_* as scripts use them: a map saved into the save area or a
// buffer comes back as a new map on this machine; changed, short and
// missing texts give the index -1.
#include "FileTestSupport.h"
#include "core/Hash.h"
#include "library/ds/Ds.h"
#include "library/ds/DsModule.h"
#include "library/ds/DsSecureMaps.h"
#include "runtime/GameRun.h"
#include "vm/RefTypes.h"

namespace fs = std::filesystem;

namespace {

// Calls the secure map builtins by name, as a script would, and checks the text they write as well
// as the index they return. The fixture adds the data-structure module to the file test setup, and
// its helpers reduce reference results to plain indexes that go into the next call. Each test
// builds one sample map, saves it, loads it back as a second map and compares the contents. After
// that come loads that must give -1.
class SecureMapsBuiltinsTest : public FileBuiltinTest {
protected:
    void SetUp() override {
        FileBuiltinTest::SetUp();
        Runtime_InstallModule(g_DsModule);
        Ds_RegisterBuiltins();
    }
    void TearDown() override {
        Ds_DestroyAll();
        FileBuiltinTest::TearDown();
    }
    // The map index of a ds_map reference result.
    int32_t MapIndex(const char* name, std::initializer_list<Arg> args) {
        // A refused load still returns a map reference, just with index -1, so the kind and tag
        // checks hold for failures too.
        RValue r = Call(name, args);
        EXPECT_EQ(RValue_GetKind(&r), VALUE_REF);
        EXPECT_EQ(Ref_Tag(&r), REFTAG_DS_MAP);
        const int32_t index = Ref_Index(&r);
        RValue_Free(&r);
        return index;
    }
    // A map with a number, a text and a nested list.
    double MakeMap() {
        const double m = MapIndex("ds_map_create", {});
        Real("ds_map_add", {m, "n", 1.5});
        Real("ds_map_add", {m, "s", "text"});
        RValue l = Call("ds_list_create", {});
        const double list = Ref_Index(&l);
        RValue_Free(&l);
        Real("ds_list_add", {list, 7.0});
        Real("ds_map_add_list", {m, "l", list});
        return m;
    }
    void ExpectSameContents(double copy) {
        EXPECT_EQ(Real("ds_map_find_value", {copy, "n"}), 1.5);
        EXPECT_EQ(Text("ds_map_find_value", {copy, "s"}), "text");
        EXPECT_EQ(Real("ds_map_is_list", {copy, "l"}), 1);
    }
};

TEST_F(SecureMapsBuiltinsTest, FileRoundTripAndRefusals) {
    const double m = MakeMap();
    EXPECT_EQ(Real("ds_map_secure_save", {m, "keep/sec.dat"}), 0);
    const std::string saved = Read(save / "keep" / "sec.dat");
    ASSERT_GT(saved.size(), SECURE_TAG_LENGTH);
    EXPECT_EQ(saved.substr(0, SECURE_TAG_LENGTH), SecureSave_BuildMachineTag());
    // Base64 comes in groups of four characters; one trailing zero byte would leave a remainder of
    // 1.
    EXPECT_EQ((saved.size() - SECURE_TAG_LENGTH) % 4, 0u) << "base64 with no terminator after it";

    const int32_t copy = MapIndex("ds_map_secure_load", {"keep/sec.dat"});
    ASSERT_GE(copy, 0);
    EXPECT_NE(copy, m);
    ExpectSameContents(copy);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string changedTag = saved;
    // Picks whichever of two letters is not there already, so the tag is sure to differ. Index 17
    // is inside the tag, as the 40-byte case below counts as shorter than it.
    changedTag[17] = changedTag[17] == 'a' ? 'b' : 'a';
    const Case cases[] = {
        {"a changed tag byte", changedTag},
        {"only the tag", saved.substr(0, SECURE_TAG_LENGTH)},
        {"shorter than the tag", saved.substr(0, 40)},
        {"empty", ""},
        {"payload that is no JSON", saved.substr(0, SECURE_TAG_LENGTH) + "bm90IGpzb24A"},
    };
    // The last case keeps a valid tag, so its refusal has to come from the payload.
    for (const Case& c : cases) {
        Write(save / "bad.dat", c.bytes);
        EXPECT_EQ(MapIndex("ds_map_secure_load", {"bad.dat"}), -1) << c.what;
    }
    EXPECT_EQ(MapIndex("ds_map_secure_load", {"missing.dat"}), -1);
    EXPECT_EQ(MapIndex("ds_map_secure_load", {"../outside.dat"}), -1);
    // Refused loads report through the index alone and raise no script error.
    EXPECT_TRUE(raised.empty()) << raised.front();
}

TEST_F(SecureMapsBuiltinsTest, BufferRoundTripAndErrors) {
    const double m = MakeMap();
    RValue b = Call("buffer_create", {64.0, 1.0, 1.0});
    const double buffer = Ref_Index(&b);
    RValue_Free(&b);
    Real("buffer_write", {buffer, 1.0, 9.0});  // a byte before the saved text
    EXPECT_EQ(Real("ds_map_secure_save_buffer", {m, buffer}), 0);
    // Back to offset 1, past the leading byte, because the load starts reading at the cursor.
    Real("buffer_seek", {buffer, 0.0, 1.0});
    const int32_t copy = MapIndex("ds_map_secure_load_buffer", {buffer});
    ASSERT_GE(copy, 0);
    ExpectSameContents(copy);
    EXPECT_EQ(MapIndex("ds_map_secure_load_buffer", {buffer}), -1) << "the cursor is at the end";
    EXPECT_EQ(MapIndex("ds_map_secure_load_buffer", {77.0}), -1);
    EXPECT_TRUE(raised.empty());

    // Saving to an unknown buffer raises an error, while loading from the same index 77 above
    // quietly gave -1.
    EXPECT_EQ(Real("ds_map_secure_save_buffer", {m, 77.0}), -1);
    EXPECT_EQ(raised, std::vector<std::string>{"Illegal Buffer Index 77"});
}

}  // namespace
