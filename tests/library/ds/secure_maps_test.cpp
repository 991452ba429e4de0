// The machine-bound text of saved maps: the tag, the layout and refusals.
#include <gtest/gtest.h>

#include "core/Hash.h"
#include "library/ds/DsSecureMaps.h"

namespace {

// Passes the exact byte count along with the pointer, so a text shortened by substr is judged at
// its shortened length; `ok` carries the verdict apart from the returned JSON.
std::string Decoded(const std::string& saved, bool* ok) {
    std::string json;
    *ok = SecureSave_Decode(reinterpret_cast<const uint8_t*>(saved.data()), saved.size(), &json);
    return json;
}

TEST(SecureMapsTest, TagIsStableLowerHex) {
    const std::string tag = SecureSave_BuildMachineTag();
    ASSERT_EQ(tag.size(), SECURE_TAG_LENGTH);
    // npos means no character lies outside the set, so an uppercase A to F would fail here.
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(SecureSave_BuildMachineTag(), tag);
    EXPECT_TRUE(SecureSave_TagMatches(tag.c_str()));
}

TEST(SecureMapsTest, RoundTripAndLayout) {
    const std::string json = "{ \"a\": 1, \"nested\": { \"b\": [ 1, 2 ] } }";
    const std::string saved = SecureSave_Encode(json);
    EXPECT_EQ(saved.size(), SECURE_TAG_LENGTH + Base64_EncodedSize(json.size() + 1)) << "the JSON's NUL is encoded too";
    EXPECT_EQ(saved.substr(0, SECURE_TAG_LENGTH), SecureSave_BuildMachineTag());
    bool ok = false;
    EXPECT_EQ(Decoded(saved, &ok), json);
    EXPECT_TRUE(ok);
}

TEST(SecureMapsTest, ChangedTagShortAndTruncatedTextsAreRefused) {
    const std::string saved = SecureSave_Encode("{ }");
    for (size_t i = 0; i < SECURE_TAG_LENGTH; ++i) {
        std::string changed = saved;
        // The new digit differs from the old one whatever that was, and it is still lowercase hex,
        // so one wrong digit at any position has to be enough for a refusal.
        changed[i] = changed[i] == '0' ? '1' : '0';
        bool ok = true;
        Decoded(changed, &ok);
        EXPECT_FALSE(ok) << "tag byte " << i;
    }
    // Each length is below SECURE_TAG_LENGTH, so there is no whole tag to compare.
    for (size_t n : {size_t{0}, size_t{1}, SECURE_TAG_LENGTH - 1}) {
        bool ok = true;
        Decoded(saved.substr(0, n), &ok);
        EXPECT_FALSE(ok) << n;
    }
    // Only the tag: it is this machine's, and the JSON text is empty.
    bool ok = false;
    EXPECT_EQ(Decoded(saved.substr(0, SECURE_TAG_LENGTH), &ok), "");
    EXPECT_TRUE(ok);
    std::string json;
    // The size claims 100 bytes behind a null pointer, so a length check alone would not refuse
    // this call.
    EXPECT_FALSE(SecureSave_Decode(nullptr, 100, &json));
}

}  // namespace
