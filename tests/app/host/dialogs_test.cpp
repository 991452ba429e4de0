// The game's dialogs on the test host: asynchronous dialogs answered from
// the scripted queue in the order they were asked for, each answer reaching
// the game as an asynchronous dialog event with its map; modal dialogs and
// the file dialogs with their allowed-path entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestGames.h"
#include "app/GameHost.h"
#include "io/FileArea.h"
#include "platform/CommandLine.h"
#include "platform/Dialog.h"
#include "runtime/MainLoop.h"
#include "vm/Function.h"

namespace {

std::string Call(const char* name, std::vector<std::string> args) {
    std::string s;
    for (auto it = args.rbegin(); it != args.rend(); ++it) s += "push.s \"" + *it + "\"\nconv.s.v\n";
    return s + "call.i " + name + "(" + std::to_string(args.size()) + ")\npopz.v\n";
}

std::string ShowKey(const char* key) {
    return std::string("push.s \"") + key +
           "\"\nconv.s.v\npush.v builtin.$async_load$\ncall.i ds_map_find_value(2)\ncall.i "
           "show_debug_message(1)\npopz.v\n";
}

std::string Game() {
    std::string g =
        "[game]\nname = dialogs\nformat_version = 17\n\n[object o_d]\nevent create = c_create\n"
        "event other 63 = c_async\n\n[code c_create]\n";
    g += Call("show_question_async", {"Q1"}) + Call("show_question_async", {"Q2"}) +
         Call("get_integer_async", {"n?", "5"}) + Call("get_string_async", {"s?", "d"}) +
         Call("get_login_async", {"bob", "pw"}) + Call("get_login_async", {"", ""}) + Call("show_message_async", {"m"});
    g += "\n[code c_async]\npush.s \"event\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
    for (const char* k : {"status", "result", "value", "username", "password"}) g += ShowKey(k);
    g += "\n[room rm]\ninstance o_d 0 0\n";
    return g;
}

// The lines after each "event" line, one event per entry.
std::vector<std::string> Events(const std::string& output) {
    std::vector<std::string> events;
    size_t at = 0;
    while ((at = output.find("event\n", at)) != std::string::npos) {
        at += 6;
        std::string e;
        for (int i = 0; i < 5; ++i) {
            const size_t end = output.find('\n', at);
            if (end == std::string::npos) break;
            e += (i ? "|" : "") + output.substr(at, end - at);
            at = end + 1;
        }
        events.push_back(e);
    }
    return events;
}

TEST(GameDialogs, AsyncAnswersArriveInOrderWithTheirMaps) {
    const std::string path = ::testing::TempDir() + "/vorrel_dialogs.win";
    ASSERT_TRUE(vtest::WriteFile(path, vtest::BuildGame(Game()).bytes));
    CommandLine_Reset();
    CommandLine_Parse("vorrel");
    Host_ApplyCommandLine();
    for (const GameDialogAnswer& a : std::vector<GameDialogAnswer>{
             {true, "", ""},           // Q1: Yes
             {false, "", ""},          // Q2: No
             {true, "12abc", ""},      // n?: "12abc"
             {false, "typed", ""},     // s?: Cancel
             {true, "ann", "secret"},  // login OK
             {true, "", "only"},       // login without a user name
         })
        PlatformDialog_QueueGameAnswer(a);
    ::testing::internal::CaptureStdout();
    std::string error;
    ASSERT_TRUE(Host_LoadGame(path, &error)) << error;
    ASSERT_TRUE(Host_StartGame());
    for (int i = 0; i < 4; ++i) MainLoop_Tick();
    Host_EndGame();
    const std::string output = ::testing::internal::GetCapturedStdout();
    CommandLine_Reset();
    const std::vector<std::string> expected = {
        "1|1|1|undefined|undefined",                  // question, Yes
        "0||0|undefined|undefined",                   // question, No
        "1|12abc|12|undefined|undefined",             // get_integer_async: atof
        "0||0|undefined|undefined",                   // get_string_async, Cancel
        "4|undefined|undefined|ann|secret",           // login: user name length + 1
        "0|undefined|undefined||only",                // login without a user name
        "1|undefined|undefined|undefined|undefined",  // message
    };
    EXPECT_EQ(Events(output), expected) << output;
}

TEST(GameDialogs, FileDialogsAllowExactlyTheChosenFile) {
    const std::string dir = ::testing::TempDir() + "/vorrel_chosen";
    std::filesystem::create_directories(dir);
    const std::string chosen = dir + "/chosen.txt", neighbour = dir + "/neighbour.txt";
    vtest::WriteFile(chosen, std::string("x"));
    vtest::WriteFile(neighbour, std::string("y"));
    Host_RegisterBuiltins();
    int32_t open = -1;
    ASSERT_TRUE(Function_Find("get_open_filename", &open));
    PlatformDialog_QueueGameAnswer({true, chosen, ""});
    RValue args[2];
    RValue_InitString(&args[0], "Text|*.txt");
    RValue_InitString(&args[1], "");
    RValue result = RValue_MakeUndefined();
    Function_Call(open, nullptr, nullptr, 2, args, result);
    EXPECT_STREQ(RValue_GetStringText(&result), chosen.c_str());
    EXPECT_TRUE(File_IsPathAllowed(AllowedList::Read, chosen.c_str()));
    EXPECT_FALSE(File_IsPathAllowed(AllowedList::Read, neighbour.c_str()));
    EXPECT_FALSE(File_IsPathAllowed(AllowedList::Write, chosen.c_str())) << "opened, not saved";
    // Cancelled (the queue is empty): an empty string, nothing allowed.
    Function_Call(open, nullptr, nullptr, 2, args, result);
    EXPECT_STREQ(RValue_GetStringText(&result), "");
    RValue_Free(&result);
    for (RValue& a : args) RValue_Free(&a);
}

}  // namespace
