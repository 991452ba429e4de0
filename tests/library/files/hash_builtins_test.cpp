// Base64 and the digests of texts and files, checked against digests made
// by Python's hashlib.
#include "FileTestSupport.h"
#include "library/HashBuiltins.h"

namespace {

class HashBuiltinsTest : public FileBuiltinTest {
protected:
    // The base set-up runs first, then the hash builtins are registered, so that the tests can
    // call them by name through Text.
    void SetUp() override {
        FileBuiltinTest::SetUp();
        Library_RegisterHashBuiltins();
    }
};

TEST_F(HashBuiltinsTest, DigestsOfTexts) {
    struct Case {
        std::string text;
        const char* md5;
        const char* sha1;
        // Digest of the text as 16-bit units rather than UTF-8 bytes: "abc" is hashed as six
        // bytes, not three. The empty text has no units, so its wide digests equal the plain ones.
        const char* md5Wide;
        const char* sha1Wide;
    };
    // The 200-letter text spans several of the 64-byte blocks both digests work in: three whole
    // blocks and 8 bytes as UTF-8, six blocks and 16 bytes in the wide form.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ce1473cf80c6b3fda8e3dfc006adc315", "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", "b0986ae6ee1eefee8a4a399090126837",
         "bd136cb58899c93173c33a90dde95ead0d0cf6df"},
        // Beyond U+FFFF a code point is its low 16 bits, then its high bits.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", "a9508a7c24bc07606a80f3858f075d76",
         "ef23ab9d2014df0059ed87cd7cfc6bf28ca5ec3c", "6f24c859df339d2e0187c63666b8c8cf",
         "7acb9dccfa53afb27f69297e2aa7ec2ec9f32ca3"},
        {std::string(200, 'a'), "887f30b43b2867f4a9accceee7d16e6c", "e61cfffe0d9195a525fc6cf06ca2d77119c24a40",
         "bdf676f93bcfcbcbb9dba534b7b82df1", "25f7a87c6557dc3de7208bc5cd55dc111c51ed59"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text("md5_string_utf8", {c.text}), c.md5) << c.text;
        EXPECT_EQ(Text("sha1_string_utf8", {c.text}), c.sha1) << c.text;
        EXPECT_EQ(Text("md5_string_unicode", {c.text}), c.md5Wide) << c.text;
        EXPECT_EQ(Text("sha1_string_unicode", {c.text}), c.sha1Wide) << c.text;
    }
    // A sequence cut by the end of the text ends the wide form there.
    EXPECT_EQ(Hash_WideForm("a\xF0\x9D"), (std::vector<uint16_t>{'a', 0x1D}));
    // A null text counts as an empty one: no units, and no read through the pointer.
    EXPECT_EQ(Hash_WideForm(nullptr), std::vector<uint16_t>{});
}

TEST_F(HashBuiltinsTest, DigestsOfFilesInEitherArea) {
    std::string data;
    // 5120 bytes holding every byte value, so a reader that stopped at a zero byte or changed line
    // ends would give another digest.
    for (int r = 0; r < 20; ++r)
        for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
    // Only the bin folder has f.bin at this point, so the first two digests show the fallback to
    // it.
    Write(bin / "f.bin", data);
    EXPECT_EQ(Text("md5_file", {"f.bin"}), "cdf42aa40dd5d52b504e8a068136b905");
    EXPECT_EQ(Text("sha1_file", {"f.bin"}), "d647a462d5de1caa4d73a5e6b465ab5124c1cddc");
    Write(save / "f.bin", "abc");
    EXPECT_EQ(Text("md5_file", {"f.bin"}), "900150983cd24fb0d6963f7d28e17f72") << "the save area first";
    // A file that can't be found gives an empty string, not the digest of empty data
    // (d41d8cd9...).
    EXPECT_EQ(Text("md5_file", {"none.bin"}), "");
    EXPECT_EQ(Text("sha1_file", {"../f.bin"}), "");
}

TEST_F(HashBuiltinsTest, Base64) {
    struct Case {
        const char* text;
        const char* encoded;
    };
    // One, two and three bytes cover the padding cases: two "=", one, and none.
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"The quick brown fox jumps over the lazy dog", "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw=="},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", "w6nigqzwnYSe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text("base64_encode", {c.text}), c.encoded);
        EXPECT_EQ(Text("base64_decode", {c.encoded}), c.text);
    }
    // YQBi holds the bytes 61 00 62, so the "b" after the zero is lost.
    EXPECT_EQ(Text("base64_decode", {"YQBi"}), "a") << "text up to the first zero byte";
    EXPECT_EQ(Text("base64_decode", {"!!!"}), "");
}

}  // namespace
