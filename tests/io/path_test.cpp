// Path texts of both separator styles and the one-component game name.
#include <gtest/gtest.h>

#include "io/Path.h"

namespace {

// Runs tables of texts through three path functions: one joins a base and a name, one tests
// whether a path lies in a directory, and one turns a game name into a single path component. The
// first two take the path style as an argument, so Posix and Windows rules are both tested on
// whatever host runs this. Each row makes one call, and its input goes into the failure message to
// tell which row failed.
TEST(PathTest, ResolveTable) {
    struct Case {
        PathStyle style;
        const char* base;
        const char* name;
        const char* expected;  // null: refused
    };
    const PathStyle P = PathStyle::Posix, W = PathStyle::Windows;
    // Surplus .. components stop at the root, which in the Windows style is the drive or the whole
    // \\server\share part. A drive letter without a slash depends on the base: C:rel.txt stays in
    // C:\Game because the drives match, while E:rel.txt starts at the root of E:.
    const Case cases[] = {
        {P, "/save/game/", "a.txt", "/save/game/a.txt"},
        {P, "/save/game", "sub/./b.txt", "/save/game/sub/b.txt"},
        {P, "/save/game/", "../../../etc/passwd", "/etc/passwd"},
        {P, "/save/game/", "/abs/x", "/abs/x"},
        {P, "/save/game/", "a//b/../c/", "/save/game/a/c"},
        {P, "/save/game/", "..", "/save"},
        {P, "relative", "a", nullptr},
        {W, "C:\\Users\\me\\Game\\", "a.txt", "C:\\Users\\me\\Game\\a.txt"},
        {W, "C:\\Users\\me\\Game\\", "sub/b.txt", "C:\\Users\\me\\Game\\sub\\b.txt"},
        {W, "C:\\Users\\me\\Game\\", "..\\..\\x", "C:\\Users\\x"},
        {W, "C:\\Game\\", "..\\..\\..\\x", "C:\\x"},
        {W, "C:\\Game\\", "D:\\other\\f", "D:\\other\\f"},
        {W, "C:\\Game\\", "d:/other/f", "D:\\other\\f"},
        {W, "C:\\Game\\", "\\root.txt", "C:\\root.txt"},
        {W, "C:\\Game\\", "C:rel.txt", "C:\\Game\\rel.txt"},
        {W, "C:\\Game\\", "E:rel.txt", "E:\\rel.txt"},
        {W, "C:\\Game\\", "\\\\server\\share\\..\\..\\f", "\\\\server\\share\\f"},
        {W, "\\\\srv\\s\\dir", "x", "\\\\srv\\s\\dir\\x"},
    };
    for (const Case& c : cases) {
        std::string out;
        const bool ok = Path_Resolve(c.base, c.name, c.style, &out);
        if (!c.expected) {
            EXPECT_FALSE(ok) << c.name;
            continue;
        }
        ASSERT_TRUE(ok) << c.base << " + " << c.name;
        EXPECT_EQ(out, c.expected) << c.base << " + " << c.name;
    }
    std::string out;
    EXPECT_FALSE(Path_Resolve("/a", nullptr, PathStyle::Posix, &out));
}

TEST(PathTest, DirectoriesMatchOnlyAtASeparator) {
    struct Case {
        PathStyle style;
        const char* path;
        const char* dir;
        bool inside;
    };
    const PathStyle P = PathStyle::Posix, W = PathStyle::Windows;
    // The result is the same with or without a separator at the end of dir. The directory counts
    // as inside itself, an empty dir contains nothing, and letter case matters in the Windows
    // style too.
    const Case cases[] = {
        {P, "/save/game/a", "/save/game/", true},
        {P, "/save/game/a", "/save/game", true},
        {P, "/save/game", "/save/game/", true},
        {P, "/save/gamefoo/a", "/save/game/", false},
        {P, "/save/gamefoo/a", "/save/game", false},
        {P, "/save/Game/a", "/save/game", false},
        {P, "/anything", "/", true},
        {P, "/a", "", false},
        {W, "C:\\Data\\a.txt", "C:\\Data\\", true},
        {W, "C:\\Database\\a.txt", "C:\\Data", false},
        {W, "c:\\data\\a.txt", "C:\\Data\\", false},
        {W, "C:\\x", "C:\\", true},
    };
    for (const Case& c : cases) EXPECT_EQ(Path_InDirectory(c.path, c.dir, c.style), c.inside) << c.path << " in " << c.dir;
}

TEST(PathTest, GameNamesBecomeOneSafeComponent) {
    struct Case {
        const char* name;
        const char* component;
    };
    // In ../../etc the slashes turn into underscores and the leading dots go, which leaves
    // _.._etc. Windows device names get an underscore in front even with an extension, but CONSOLE
    // only begins like one and stays.
    const Case cases[] = {
        {"My Game", "My Game"},
        {"../../etc", "_.._etc"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"a/b\\c", "a_b_c"},
        {"C:\\Windows", "C__Windows"},
        {"line\nbreak\x01", "linebreak"},
        {"trailing. . ", "trailing"},
        {"CON", "_CON"},
        {"com1.txt", "_com1.txt"},
        {"LPT9", "_LPT9"},
        {"CONSOLE", "CONSOLE"},
        {"nul ", "_nul"},
        {"what?*<>|\"", "what______"},
    };
    for (const Case& c : cases) EXPECT_EQ(Path_SanitiseComponent(c.name), c.component) << c.name;
    EXPECT_EQ(Path_SanitiseComponent(nullptr), "");
    // Long names are cut at a character boundary.
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\xC3\xA9";  // 200 bytes of two-byte characters
    const std::string cut = Path_SanitiseComponent(longName.c_str());
    // 120 bytes hold 60 whole characters, so the last byte must be 0xA9, the second half of a
    // pair.
    EXPECT_EQ(cut.size(), 120u);
    EXPECT_EQ(static_cast<unsigned char>(cut.back()), 0xA9);
}

}  // namespace
