// A built game that uses JSON, CSV, zip archives and asynchronous buffer
// saves, run windowless by the program with its own save area; a zip-slip
// archive made by Python leaves the canary beside the save area unchanged,
// and the archive the game writes passes `unzip -t`; a large JSON save
// parses whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// show_debug_message of a call's result: `args` pushes the arguments (last
// first).
std::string Show(const std::string& args, const std::string& call) {
    return args + "call.i " + call + "\ncall.i show_debug_message(1)\npopz.v\n";
}
std::string Str(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string Num(int n) { return "push.i.e " + std::to_string(n) + "\nconv.i.v\n"; }

TEST(FilesGame, GamesUseJsonCsvZipAndAsyncSaves) {
    const fs::path dir = fs::path(::testing::TempDir()) / "vorrel_files_game";
    fs::remove_all(dir);
    // The game's save area (XDG_DATA_HOME/<project name>) holds its inputs.
    const fs::path area = dir / "data" / "filesgame";
    fs::create_directories(area);
    const fs::path game = dir / "game.win";
    vtest::WriteFile((area / "t.csv").string(), std::string("name,score\r\n\"Ann, B\",12\r\n"));
    const std::string py =
        "python3 -c '\n"
        "import zipfile\n"
        "with zipfile.ZipFile(\"" +
        (area / "pack.zip").string() +
        "\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        "  z.writestr(\"sub/in.txt\", b\"inside\")\n"
        "  z.writestr(\"../../canary.txt\", b\"overwritten\")\n"
        "  z.writestr(\"sub/../../../canary.txt\", b\"overwritten\")\n"
        "'";
    ASSERT_EQ(std::system(py.c_str()), 0);
    vtest::WriteFile((dir / "data" / "canary.txt").string(), std::string("canary"));

    const std::string text =
        "[game]\nname = filesgame\n\n"
        "[code c_create]\n" +
        Show(Str("{\\\"a\\\":[1,2],\\\"s\\\":\\\"@@nan$$\\\"}"), "json_parse(1)\ncall.i json_stringify(1)") +
        Show(Str("dest") + Str("pack.zip"), "zip_unzip(2)") + "push.i.e 1\nconv.i.v\npush.i.e 0\nconv.i.v\n" +
        Str("t.csv") + "call.i load_csv(1)\ncall.i ds_grid_get(3)\ncall.i show_debug_message(1)\npopz.v\n" + Num(1) +
        Num(1) + Num(16) + "call.i buffer_create(3)\npop.v.v self.$b$\n" + Str("saved") + Num(11) +
        "push.v self.$b$\ncall.i buffer_write(3)\npopz.v\n" +
        Show(Num(-1) + Num(0) + Str("out.txt") + "push.v self.$b$\n", "buffer_save_async(4)") +
        "push.i.e 0\nconv.i.v\npop.v.v self.$n$\ncall.i zip_create(0)\npop.v.v self.$z$\n" + Str("t.csv") +
        Str("in/t.csv") + "push.v self.$z$\ncall.i zip_add_file(3)\npopz.v\n" +
        Show(Str("made.zip") + "push.v self.$z$\n", "zip_save(2)") +
        Show(Str("dest") + Str("pack.zip"), "zip_unzip_async(2)") + "\n[code c_async]\n" +
        Show(Str("status") + "push.v builtin.$async_load$\n", "ds_map_find_value(2)") +
        // The game ends once the three pipelines have posted their events,
        // however long the job workers take.
        "push.v self.$n$\npush.i.e 1\nconv.i.v\nadd.v.v\npop.v.v self.$n$\n"
        "push.v self.$n$\npush.i.e 3\nconv.i.v\nset.v.v ge\nbf done\ncall.i game_end(0)\npopz.v\ndone:\n"
        "\n[object o]\nevent create = c_create\nevent other 72 = c_async\n\n[room r0]\ninstance o 0 0\n";
    ASSERT_TRUE(vtest::WriteFile(game.string(), vtest::BuildGame(text).bytes));
    const std::string out =
        vtest::RunCommand("cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' " + VORREL_APP +
                          " -windowless -frames 200000 -game '" + game.string() + "' 2>&1");
    EXPECT_NE(out.find("{\"a\":[1.0,2.0],\"s\":\"@@nan$$\"}\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n3\n"), std::string::npos) << out;  // zip_unzip's entry count
    EXPECT_NE(out.find("\nAnn, B\n"), std::string::npos) << out;
    EXPECT_NE(out.find("UNZIP: Suspicious zip entry file will be ignored"), std::string::npos) << out;
    // Three Save-Load events: the async save (1), zip_save (0), the async unzip (0).
    size_t statuses = 0;
    for (size_t at = out.find("\n0\n"); at != std::string::npos; at = out.find("\n0\n", at + 1)) ++statuses;
    EXPECT_GE(statuses, 2u) << out;
    EXPECT_NE(out.find("###game_end###"), std::string::npos) << out;
    EXPECT_EQ(Slurp(dir / "data" / "canary.txt"), "canary");
    ASSERT_TRUE(fs::exists(area / "made.zip")) << out;
    EXPECT_EQ(Slurp(area / "dest" / "sub" / "in.txt"), "inside");
    EXPECT_EQ(Slurp(area / "default" / "out.txt"), std::string("saved") + '\0');
    EXPECT_EQ(std::system(("unzip -tq '" + (area / "made.zip").string() + "' >/dev/null").c_str()), 0);
    fs::remove_all(dir);
}

// A save file of some megabytes read into a string and parsed (on the tree
// thread), then parsed again: each gives every record, the last one as the
// text wrote it.
TEST(FilesGame, GamesParseLargeJsonSaves) {
    const fs::path dir = fs::path(::testing::TempDir()) / "vorrel_files_game_json";
    fs::remove_all(dir);
    const fs::path area = dir / "data" / "jsongame";
    fs::create_directories(area);
    std::string big = "[";
    for (int i = 0; i < 20000; ++i)
        big += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
               ",\"tags\":[\"a\",\"b/c\"],\"nested\":{\"x\":[1,2],\"y\":null}}";
    big += "]";
    ASSERT_TRUE(vtest::WriteFile((area / "big.json").string(), big));
    std::string parseTwice;
    for (int i = 0; i < 2; ++i) {
        parseTwice += "push.v self.$s$\ncall.i json_parse(1)\npop.v.v self.$v$\n" +
                      Show("push.v self.$v$\n", "array_length(1)") +
                      Show("push.i.e 19999\nconv.i.v\npush.v self.$v$\n", "array_get(2)\ncall.i json_stringify(1)");
    }
    const std::string text =
        "[game]\nname = jsongame\n\n[code c_create]\n" + Str("big.json") + "call.i buffer_load(1)\npop.v.v self.$b$\n" +
        Num(11) + "push.v self.$b$\ncall.i buffer_read(2)\npop.v.v self.$s$\n" + parseTwice +
        "call.i game_end(0)\npopz.v\n\n[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
    const fs::path game = dir / "game.win";
    ASSERT_TRUE(vtest::WriteFile(game.string(), vtest::BuildGame(text).bytes));
    const std::string out =
        vtest::RunCommand("cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' " + VORREL_APP +
                          " -windowless -frames 100 -game '" + game.string() + "' 2>&1");
    const std::string record = "\n20000\n{\"id\":19999.0,\"tags\":[\"a\",\"b\\/c\"],\"nested\":";
    const size_t first = out.find(record);
    ASSERT_NE(first, std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find(record, first + 1), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("###game_end###"), std::string::npos) << out.substr(0, 2000);
    fs::remove_all(dir);
}

// A game that starts forty zip_unzip_async of one archive and ends two
// frames later, long before the pipelines finish: the archive loads still
// queued, the unzip jobs the workers never took and the file writes not
// yet made are dropped with their jobs and archive buffers, so the run ends
// with status 0 and nothing leaked.
TEST(FilesGame, AGameThatEndsWhileArchivesUnzipLeaksNothing) {
    const fs::path dir = fs::path(::testing::TempDir()) / "vorrel_files_game_unzip_end";
    fs::remove_all(dir);
    const fs::path area = dir / "data" / "unzipend";
    fs::create_directories(area);
    const std::string py = "python3 -c '\nimport zipfile\nwith zipfile.ZipFile(\"" + (area / "big.zip").string() +
                           "\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                           "  for i in range(4): z.writestr(\"e%d.bin\" % i, bytes(1 << 20))\n'";
    ASSERT_EQ(std::system(py.c_str()), 0);
    std::string unzips;
    for (int i = 0; i < 40; ++i)
        unzips += Str("out" + std::to_string(i)) + Str("big.zip") + "call.i zip_unzip_async(2)\npopz.v\n";
    const std::string text =
        "[game]\nname = unzipend\n\n[code c_create]\n" + Num(0) + "pop.v.v self.$n$\n" + unzips +
        "\n[code c_step]\npush.v self.$n$\n" + Num(1) + "add.v.v\npop.v.v self.$n$\npush.v self.$n$\n" + Num(2) +
        "set.v.v ge\nbf done\ncall.i game_end(0)\npopz.v\ndone:\n"
        "\n[object o]\nevent create = c_create\nevent step 0 = c_step\n\n[room r0]\ninstance o 0 0\n";
    const fs::path game = dir / "game.win";
    ASSERT_TRUE(vtest::WriteFile(game.string(), vtest::BuildGame(text).bytes));
    int status = -1;
    const std::string out =
        vtest::RunCommand("cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' " + VORREL_APP +
                              " -windowless -frames 100 -game '" + game.string() + "' 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
    EXPECT_NE(out.find("###game_end###0"), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace

// Whole numbers at and past the ends of the 64-bit range, through the
// engine's own reader (plain JSON), json-c (a text with a comment) and
// json_decode: inside the range an integer keeps every digit, outside it
// the number is the nearest double, never the range's end.
TEST(FilesGame, IntegersPastTheSixtyFourBitRangeAreTheNearestDouble) {
    const fs::path dir = fs::path(::testing::TempDir()) / "vorrel_files_game_wide";
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        const char* number;
        const char* type;
        const char* shown;
    };
    const Case cases[] = {
        {"9223372036854775807", "int64", "9223372036854775807"},
        {"-9223372036854775808", "int64", "-9223372036854775808"},
        {"1234567890123456789", "int64", "1234567890123456789"},
        {"9223372036854775808", "number", "9223372036854775808.00"},
        {"18446744073709551615", "number", "18446744073709551616.00"},
        {"100000000000000000000", "number", "100000000000000000000.00"},
        // The nearest double is -2^63 itself: a number, not the int64.
        {"-9223372036854775809", "number", "-9223372036854775808"},
        {"-10000000000000000000", "number", "-10000000000000000000.00"},
    };
    std::string code;
    auto show = [&](const std::string& value) {
        code += value + "pop.v.v self.$v$\n" + Show("push.v self.$v$\n", "typeof(1)") +
                Show("push.v self.$v$\n", "string(1)");
    };
    for (const Case& c : cases) {
        const std::string n = c.number;
        show(Str(n) + "call.i json_parse(1)\n");
        show("push.i.e 0\nconv.i.v\n" + Str("/* c */ [" + n + "]") + "call.i json_parse(1)\ncall.i array_get(2)\n");
        show(Str("a") + Str("{\\\"a\\\":" + n + "}") + "call.i json_decode(1)\ncall.i ds_map_find_value(2)\n");
    }
    const std::string text = "[game]\nname = widegame\n\n[code c_create]\n" + code +
                             "call.i game_end(0)\npopz.v\n\n[object o]\nevent create = c_create\n\n"
                             "[room r0]\ninstance o 0 0\n";
    const fs::path game = dir / "game.win";
    ASSERT_TRUE(vtest::WriteFile(game.string(), vtest::BuildGame(text).bytes));
    const std::string out = vtest::RunCommand("cd '" + dir.string() + "' && " + VORREL_APP +
                                              " -windowless -frames 100 -game '" + game.string() + "' 2>&1");
    std::string expected;
    for (const Case& c : cases)
        for (int route = 0; route < 3; ++route) expected += std::string(c.type) + "\n" + c.shown + "\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    fs::remove_all(dir);
}
