// The language table: texts by language and entry from a built game, a
// chunk without entries, and corrupt counts and references refused.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GameDataTestSupport.h"
#include "gamedata/GameData.h"
#include "gamedata/Languages.h"

using namespace gdtest;

namespace {

class LanguagesTest : public LoaderFixture {};

constexpr const char* kGame = R"([game]
name = langs
[language English]
code = en
text greeting = Hello
text farewell = "Good bye"
[language French]
code = fr
text farewell = Au revoir
[language Plain]
)";

std::string TextOr(const char* text) { return text ? text : "<null>"; }

TEST_F(LanguagesTest, TextsByLanguageAndEntry) {
    LoadedGame g = LoadProject(kGame);
    ASSERT_TRUE(g.loaded) << GameData_RefusalText();
    ASSERT_EQ(Language_Count(), 3);
    ASSERT_EQ(Language_EntryCount(), 2);
    EXPECT_STREQ(Language_EntryName(0), "greeting");
    EXPECT_STREQ(Language_EntryName(1), "farewell");
    EXPECT_EQ(Language_EntryName(2), nullptr);
    struct Case {
        int language;
        const char* name;
        const char* code;
        const char* greeting;
        const char* farewell;
    };
    // An entry a language leaves out (offset 0) has a null text.
    const Case cases[] = {{0, "English", "en", "Hello", "Good bye"},
                          {1, "French", "fr", "<null>", "Au revoir"},
                          {2, "Plain", "<null>", "<null>", "<null>"}};
    for (const Case& c : cases) {
        const LanguageRecord* l = Language_Get(c.language);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(TextOr(l->name), c.name);
        EXPECT_EQ(TextOr(l->code), c.code);
        EXPECT_EQ(TextOr(l->texts[0]), c.greeting);
        EXPECT_EQ(TextOr(l->texts[1]), c.farewell);
    }
    EXPECT_EQ(Language_Get(3), nullptr);
    EXPECT_EQ(Language_Get(-1), nullptr);

    // The next load starts with an empty table.
    LoadedGame none = LoadProject("[game]\nname = none\n");
    ASSERT_TRUE(none.loaded);
    EXPECT_EQ(Language_Count(), 0);
}

// Word offsets into the LANG body of the built game (3 languages, 2 entries).
constexpr uint32_t kLanguageCount = 4;
constexpr uint32_t kEntryCount = 8;
constexpr uint32_t kFirstEntryName = 12;
constexpr uint32_t kLastText = 12 + 2 * 4 + 3 * 4 * 4 - 4;

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

TEST_F(LanguagesTest, CountsAndReferencesAreCheckedAgainstTheImage) {
    const LoadedGame built = LoadProject(kGame);
    const auto* lang = built.image.layout.find("LANG");
    ASSERT_NE(lang, nullptr);
    struct Case {
        const char* what;
        uint32_t at;
        uint32_t value;
        bool loads;
        int32_t languages;  // after a load
    };
    const Case cases[] = {
        // No entries or no languages: an empty table, not an error.
        {"no entries", kEntryCount, 0, true, 0},
        {"negative language count", kLanguageCount, 0x80000000u, true, 0},
        {"more entries than the chunk holds", kEntryCount, 3, false, 0},
        {"entry count near the int32 limit", kEntryCount, 0x7FFFFFFFu, false, 0},
        // 65536 x 65537 words wrap to a small number in 32 bits.
        {"language count whose size wraps 32 bits", kLanguageCount, 0x10000u, false, 0},
        {"entry name outside the file", kFirstEntryName, 0xFFFFFFF0u, false, 0},
        {"last text outside the file", kLastText, 0x7FFFFFF0u, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLoaderEnvironment(&output, &debug);
        std::vector<uint8_t> bytes = built.image.bytes;
        PutWord(bytes, lang->body + c.at, c.value);
        if (c.at == kLanguageCount && c.value == 0x10000u) PutWord(bytes, lang->body + kEntryCount, 0xFFFFu);
        LoadedGame g;
        LoadBytes(g, bytes);
        EXPECT_EQ(g.loaded, c.loads) << GameData_RefusalText();
        EXPECT_EQ(Language_Count(), c.languages);
        if (!c.loads) {
            const std::string why = GameData_RefusalText();
            EXPECT_NE(why.find("Malformed game data: chunk LANG"), std::string::npos) << why;
        }
    }
}

}  // namespace
