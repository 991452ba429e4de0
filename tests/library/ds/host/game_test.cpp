// Built games that use the containers, run windowless by the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

std::string RunGame(const std::string& text, const std::string& name, const std::string& options = "") {
    const std::string path = ::testing::TempDir() + "/vorrel_ds_" + name + ".win";
    vtest::WriteFile(path, vtest::BuildGame(text).bytes);
    return vtest::RunCommand(std::string(VORREL_APP) + " -windowless " + options + " -game " + path + " 2>/dev/null");
}

TEST(DsGame, ScriptsBuildSortWriteAndLookUpContainers) {
    const std::string text =
        "[code c_create]\n"
        "call.i ds_list_create(0)\npop.v.v self.$l$\n"
        "push.d 2\nconv.d.v\npush.d 1\nconv.d.v\npush.d 3\nconv.d.v\npush.v self.$l$\ncall.i ds_list_add(4)\npopz.v\n"
        "push.i.e 1\nconv.i.v\npush.v self.$l$\ncall.i ds_list_sort(2)\npopz.v\n"
        "push.v self.$l$\ncall.i ds_list_write(1)\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i ds_map_create(0)\npop.v.v self.$m$\n"
        "push.v self.$l$\npush.s \"list\"\nconv.s.v\npush.v self.$m$\ncall.i ds_map_add_list(3)\npopz.v\n"
        "push.s \"found\"\nconv.s.v\npush.s \"k\"\nconv.s.v\npush.v self.$m$\ncall.i ds_map_add(3)\npopz.v\n"
        "push.s \"k\"\nconv.s.v\npush.v self.$m$\ncall.i ds_map_find_value(2)\ncall.i show_debug_message(1)\npopz.v\n"
        "push.v self.$m$\ncall.i ds_map_destroy(1)\npopz.v\n"
        "push.i.e 2\nconv.i.v\npush.v self.$l$\ncall.i ds_exists(2)\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n\n"
        "[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
    const std::string out = RunGame(text, "containers");
    // Header 303, count 3, then 1, 2 and 3 as numbers (kind word and double).
    EXPECT_NE(out.find("2F010000" "03000000" "00000000" "000000000000F03F" "00000000" "0000000000000040" "00000000"
                       "0000000000000840" "\nfound\n"),
              std::string::npos)
        << out;
    // The list the map owned went with the map.
    EXPECT_NE(out.find("found\n0\n"), std::string::npos) << out;
}

// An async event reads its payload map through async_load; the map is
// destroyed once the event has run.
TEST(DsGame, AsyncEventsReadTheirPayloadMap) {
    const std::string text =
        "[code c_create]\n"
        "call.i ds_map_create(0)\npop.v.v self.$m$\n"
        "push.s \"hello\"\nconv.s.v\npush.s \"greeting\"\nconv.s.v\npush.v self.$m$\ncall.i ds_map_add(3)\npopz.v\n"
        "push.v self.$m$\npush.i.e 75\nconv.i.v\ncall.i event_perform_async(2)\npopz.v\n\n"
        "[code c_async]\n"
        "push.s \"greeting\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\n"
        "call.i show_debug_message(1)\npopz.v\n\n"
        "[code c_step]\n"
        "push.i.e 1\nconv.i.v\npush.v self.$m$\ncall.i ds_exists(2)\ncall.i show_debug_message(1)\npopz.v\n\n"
        "[object o]\nevent create = c_create\nevent other 75 = c_async\nevent step 0 = c_step\n\n"
        "[room r0]\ninstance o 0 0\n";
    const std::string out = RunGame(text, "async", "-frames 2");
    const size_t hello = out.find("\nhello\n");
    ASSERT_NE(hello, std::string::npos) << out;
    // Once the event has run, its map no longer exists.
    EXPECT_NE(out.find("\n0\n", hello), std::string::npos) << out;
}

}  // namespace

namespace {

// A list holding an array nested 600 deep: the text keeps the first 512
// levels and says that it cut the rest.
TEST(DsGame, WritingTooDeepAnArrayReportsTheCut) {
    const std::string text =
        "[code c_create]\n"
        "push.i.e 0\nconv.i.v\npop.v.v self.$a$\n"
        "push.i.e 0\nconv.i.v\npop.v.v self.$n$\n"
        "nest:\n"
        "push.v self.$a$\npush.i.e 1\nconv.i.v\ncall.i array_create(2)\npop.v.v self.$a$\n"
        "push.v self.$n$\npush.i.e 1\nadd.i.v\npop.v.v self.$n$\n"
        "push.v self.$n$\npush.i.e 600\nset.i.v lt\nbt nest\n"
        "call.i ds_list_create(0)\npop.v.v self.$l$\n"
        "push.v self.$a$\npush.v self.$l$\ncall.i ds_list_add(2)\npopz.v\n"
        "push.v self.$l$\ncall.i ds_list_write(1)\ncall.i string_length(1)\ncall.i show_debug_message(1)\npopz.v\n"
        "call.i game_end(0)\npopz.v\n\n"
        "[object o]\nevent create = c_create\n\n[room r0]\ninstance o 0 0\n";
    const std::string out = RunGame(text, "deep");
    EXPECT_NE(out.find("Attempting to WriteValue for an array nested deeper than 512 levels\n"), std::string::npos)
        << out;
    // Header and count, then 512 arrays of one element and the cut one:
    // 8 + 512 x 8 + 8 bytes, two digits each.
    EXPECT_NE(out.find("\n8224\n"), std::string::npos) << out;
}

}  // namespace
