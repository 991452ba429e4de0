// Built games that call the test DLLs, run by the test host's program: every
// call kind from scripts, the interface table used by a DLL, the order of
// the initialiser, init and final calls, load failures and broken EXTN chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../network/PeerSupport.h"
#include "ExtensionGames.h"
#include "ExtensionTestFiles.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace {

using exttest::TempFolders;

struct GameRun {
    std::string out;
    int status = -1;
};

// Builds the game into the folder, copies the DLLs that `withCallback` and
// `withCalls` ask for, and runs it.
GameRun RunGame(const TempFolders& folders, const std::string& text, bool withCalls = true, bool withCallback = true,
                const std::string& options = "-windowless -frames 30", const std::string& environment = "") {
    const std::string game = (folders.Game() / "data.win").string();
    EXPECT_TRUE(vtest::WriteFile(game, vtest::BuildGame(text).bytes));
    if (withCalls) exttest::Copy(EXT_CALLS_DLL, folders.Game() / "ext_calls.dll");
    if (withCallback) exttest::Copy(EXT_CALLBACK_DLL, folders.Game() / "ext_callback.dll");
    GameRun r;
    r.out =
        vtest::RunCommand("cd '" + folders.Root().string() + "' && " + environment + "XDG_DATA_HOME='" +
                              folders.Save().string() + "' " + VORREL_APP + " " + options + " -game " + game + " 2>&1",
                          &r.status);
    return r;
}

size_t Find(const std::string& out, const std::string& text) { return out.find(text); }

TEST(ExtensionRun, ScriptsCallEveryKindOfExtensionFunction) {
    TempFolders folders;
    std::string create;
    const auto cases = exttest::CallKindCases();
    for (const auto& c : cases) create += c.code;
    const GameRun r = RunGame(folders, exttest::ExtensionGame(create, false));
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto& c : cases) {
        if (c.line.empty()) continue;
        const bool found = Find(r.out, "\n" + c.line + "\n") != std::string::npos ||
                           (!c.otherLine.empty() && Find(r.out, "\n" + c.otherLine + "\n") != std::string::npos);
        EXPECT_TRUE(found) << c.line << "\n" << r.out;
    }
    // The declared function without an export is reported once, with its types.
    EXPECT_NE(Find(r.out, "Could not find function \"missing_export\" in \""), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "with argument types [1, 0]."), std::string::npos) << r.out;
    // The DLL's async event reaches the game with its map.
    EXPECT_NE(Find(r.out, "\nasync: hi 5\n"), std::string::npos) << r.out;
    // The initialiser at load, the init function at game start, the final
    // function at game end.
    const size_t initialised = Find(r.out, "callback: initialised with 800 bytes");
    const size_t init = Find(r.out, "callback: init function");
    const size_t first = Find(r.out, "\nadd: 5.50\n");
    const size_t final = Find(r.out, "callback: final function");
    ASSERT_NE(initialised, std::string::npos) << r.out;
    ASSERT_NE(final, std::string::npos) << r.out;
    EXPECT_LT(initialised, init);
    EXPECT_LT(init, first);
    EXPECT_LT(first, final);
    EXPECT_EQ(r.out.find("callback: init function", init + 1), std::string::npos) << "one init call: " << r.out;
}

TEST(ExtensionRun, AnExtensionFunctionIsCallableByReference) {
    TempFolders folders;
    // is_callable(add_numbers), method(undefined, add_numbers)(4, 5) and
    // is_callable of an index past every extension function.
    const std::string create = R"(push.i @add_numbers
conv.i.v
call.i is_callable(1)
push.s "callable: {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i @add_numbers
conv.i.v
call.i @@NullObject@@(0)
call.i method(2)
pop.v.v global.$m$
push.d 4
conv.d.v
push.d 5
conv.d.v
push.d -1
conv.d.v
push.v global.$m$
call.v 2
push.s "method: {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i 1000000
conv.i.v
call.i is_callable(1)
push.s "not an extension function: {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
)";
    const GameRun r = RunGame(folders, exttest::ExtensionGame(create, true), true, true, "-windowless -frames 3");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* line : {"\ncallable: 1\n", "\nmethod: 9\n", "\nnot an extension function: 0\n"})
        EXPECT_NE(Find(r.out, line), std::string::npos) << line << r.out;
}

TEST(ExtensionRun, ExternalDefineCallsAndFreesADllOfTheGameFolder) {
    TempFolders folders;
    const std::string create =
        // external_define("ext_calls.dll", "add_numbers", 0 cdecl, 0 real result, 2, 0, 0)
        "push.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 2\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\n"
        "push.s \"add_numbers\"\nconv.s.v\npush.s \"ext_calls.dll\"\nconv.s.v\ncall.i external_define(7)\n"
        "pop.v.v global.$f$\n"
        "push.d 5\nconv.d.v\npush.d 4\nconv.d.v\npush.v global.$f$\ncall.i external_call(3)\n"
        "push.s \"external: {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
        "push.s \"ext_calls.dll\"\nconv.s.v\ncall.i external_free(1)\npopz.v\n"
        "push.d 5\nconv.d.v\npush.d 4\nconv.d.v\npush.v global.$f$\ncall.i external_call(3)\n"
        "push.s \"after free: {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
        // An id past the native table calls nothing and gives 0; only a
        // negative one gives -1.
        "push.d 1000\nconv.d.v\ncall.i external_call(1)\n"
        "push.s \"past the table: {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
        "push.d -1\nconv.d.v\ncall.i external_call(1)\n"
        "push.s \"negative: {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
        // Defined again, the function is called from the DLL loaded again.
        "push.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 2\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\n"
        "push.s \"add_numbers\"\nconv.s.v\npush.s \"ext_calls.dll\"\nconv.s.v\ncall.i external_define(7)\n"
        "pop.v.v global.$g$\n"
        "push.d 5\nconv.d.v\npush.d 1\nconv.d.v\npush.v global.$g$\ncall.i external_call(3)\n"
        "push.s \"defined again: {0}\"\nconv.s.v\ncall.i show_debug_message(2)\npopz.v\n"
        // A DLL outside the game's folder is never loaded.
        "push.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 0\nconv.i.v\n"
        "push.s \"no_arguments\"\nconv.s.v\npush.s \"../outside.dll\"\nconv.s.v\ncall.i external_define(5)\n"
        "popz.v\n";
    exttest::Copy(EXT_CALLS_DLL, folders.Root() / "outside.dll");
    const GameRun r = RunGame(folders, exttest::ExtensionGame(create, true), true, true, "-windowless -frames 3");
    EXPECT_NE(Find(r.out, "\nexternal: 9\n"), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "\nafter free: 0\n"), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "\npast the table: 0\n"), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "\nnegative: -1\n"), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "\ndefined again: 6\n"), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "LoadLibraryW(\"../outside.dll\") failed"), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "Error defining an external function."), std::string::npos) << r.out;
}

TEST(ExtensionRun, AMissingDllLeavesItsFunctionsReturningZero) {
    TempFolders folders;
    const GameRun r = RunGame(
        folders,
        exttest::ExtensionGame(exttest::ShowCall("add", "add_numbers", {exttest::R("2"), exttest::R("3")}), true),
        false, true, "-windowless -frames 3");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(Find(r.out, "LoadLibraryW(\"ext_calls.dll\") failed with error code 0"), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "\nadd: 0\n"), std::string::npos) << r.out;
}

TEST(ExtensionRun, ATruncatedLibraryIsRefusedBeforeTheLoaderSeesIt) {
    // The first 4 KB of a library: its headers name parts the file lacks.
    // The loader is never handed it; the game goes on without the DLL.
    TempFolders folders;
    const std::string program = vtest::ReadFile(EXT_CALLS_DLL);
    ASSERT_GT(program.size(), 4096u);
    const std::string text =
        exttest::ExtensionGame(exttest::ShowCall("add", "add_numbers", {exttest::R("2"), exttest::R("3")}), true);
    const std::string game = (folders.Game() / "data.win").string();
    ASSERT_TRUE(vtest::WriteFile(game, vtest::BuildGame(text).bytes));
    exttest::Write(folders.Game() / "ext_calls.dll", std::vector<uint8_t>(program.begin(), program.begin() + 4096));

    int status = -1;
    const std::string out =
        vtest::RunCommand("cd '" + folders.Root().string() + "' && XDG_DATA_HOME='" + folders.Save().string() + "' " +
                              VORREL_APP + " -windowless -frames 3 -game " + game + " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(Find(out, "LoadLibraryW(\"" + (folders.Game() / "ext_calls.dll").string() + "\") failed"),
              std::string::npos)
        << out;
    EXPECT_NE(Find(out, "\nadd: 0\n"), std::string::npos) << out;
}

TEST(ExtensionRun, AFunctionIdAtTheTopOfTheRangeIsCalledWithoutTablesOfThatSize) {
    // One id near 2^31 once sized two per-id tables by it (16 GB at start-up).
    // The largest id a call can name: the extension index space begins at
    // FUNCTION_INDEX_EXTENSION_BASE (500000).
    TempFolders folders;
    std::string text =
        exttest::ExtensionGame(exttest::ShowCall("add", "add_numbers", {exttest::R("2"), exttest::R("3")}), true);
    // Every function gets an id of its own, add_numbers the largest.
    std::string withIds;
    int nextId = 1;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (line.rfind("function = ", 0) == 0)
            line +=
                line.rfind("function = add_numbers ", 0) == 0 ? " id=2146983647" : " id=" + std::to_string(nextId++);
        withIds += line + "\n";
        at = end + 1;
    }
    text = withIds;
    // No single allocation of the run may pass 1 GB.
    const GameRun r = RunGame(folders, text, true, true, "-windowless -frames 3",
                              "ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=1024\" ");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(Find(r.out, "\nadd: 5\n"), std::string::npos) << r.out;
}

TEST(ExtensionRun, InitAndFinalFunctionsRunInFileOrderAndStopAtTheFirstFailure) {
    TempFolders folders;
    // A script init function wins over the DLL's function of that name; a
    // missing one stops the game start with its error.
    const std::string extra = R"(
[extension order]
file = first.js init=greeting final=callback_final
file = second.js init=absent

[code greeting_body]
push.s "script init"
conv.s.v
call.i show_debug_message(1)
popz.v
push.i.e 0
ret.i

[script lkl_Script_greeting]
code = greeting_body
)";
    const GameRun r = RunGame(folders, exttest::ExtensionGame("", true, extra), true, true, "-windowless -frames 3");
    EXPECT_NE(Find(r.out, "script init"), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "Could not locate initialization function absent"), std::string::npos) << r.out;
    EXPECT_LT(Find(r.out, "callback: init function"), Find(r.out, "script init")) << r.out;
}

TEST(ExtensionRun, InitFunctionsRunOnAnInternalInstanceAndFinalFunctionsOnOneOfObjectZero) {
    TempFolders folders;
    const std::string extra = R"(
[extension order]
file = first.js init=hello final=farewell

[code hello_body]
push.v self.$object_index$
push.s "init object: {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i.e 0
ret.i

[script lkl_Script_hello]
code = hello_body

[code farewell_body]
push.v self.$object_index$
push.s "final object: {0}"
conv.s.v
call.i show_debug_message(2)
popz.v
push.i.e 0
ret.i

[script lkl_Script_farewell]
code = farewell_body
)";
    const GameRun r = RunGame(folders, exttest::ExtensionGame("", true, extra), true, true, "-windowless -frames 3");
    EXPECT_EQ(r.status, 0) << r.out;
    // The game's one object is obj (object 0).
    EXPECT_NE(Find(r.out, "\ninit object: ref object __ZBInternalObject__"), std::string::npos) << r.out;
    EXPECT_NE(Find(r.out, "\nfinal object: ref object obj\n"), std::string::npos) << r.out;
}

TEST(ExtensionRun, OptionsIniNamesAPreGraphicsDllCalledWithItsArgument) {
    const struct {
        const char* files;
        const char* expected;
    } cases[] = {
        // Empty names are skipped; the first file that exists is taken.
        {"|missing.dll||ext_calls.dll|ext_callback.dll", "pre-graphics: hello there"},
        {"missing.dll|other.dll", "Failed to initialized extension, tried files: missing.dll|other.dll."},
        // A DLL without the export is reported.
        {"ext_callback.dll", "Could not find function \"PreGraphicsInitialisation\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        TempFolders folders;
        ASSERT_TRUE(vtest::WriteFile((folders.Game() / "options.ini").string(),
                                     std::string("[Extensions]\nPreGraphicsInitFile=") + c.files +
                                         "\nPreGraphicsInitArg=hello there\n"));
        const GameRun r = RunGame(folders, exttest::ExtensionGame("", true), true, true, "-headless");
        EXPECT_NE(Find(r.out, c.expected), std::string::npos) << r.out;
        // Before the packages' DLLs are loaded.
        EXPECT_LT(Find(r.out, c.expected), Find(r.out, "callback: initialised")) << r.out;
    }
}

TEST(ExtensionRun, ADllDownloadsASpriteThroughTheSpriteAddRecord) {
    nettest::Peer server;
    ASSERT_TRUE(server.Start({"http"}));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    using exttest::R;
    using exttest::S;
    TempFolders folders;
    // download_sprite(url, frames, remove back, smooth, x origin, y origin),
    // as sprite_add takes them: a strip of two frames, a 404 and a file.
    const std::string create =
        exttest::ShowCall("sprite", "download_sprite",
                          {S(base + "/png/24/8/00ff00ff"), R("2"), R("1"), R("0"), R("5"), R("3")}) +
        exttest::ShowCall("missing", "download_sprite",
                          {S(base + "/missing.png"), R("1"), R("0"), R("1"), R("0"), R("0")}) +
        // The HTTP client takes http and https only: a file is never read.
        exttest::ShowCall(
            "file", "download_sprite",
            {S("file://" + folders.Game().string() + "/ext_calls.dll"), R("1"), R("0"), R("0"), R("0"), R("0")});
    // Paced, 600 frames are 10 s for the three downloads.
    const GameRun r =
        RunGame(folders, exttest::ExtensionGame(create, false, "", 600, 3), true, true, "-windowless -paced");
    EXPECT_EQ(r.status, 0) << r.out;
    // The new empty sprite at once, with the record the completion reads.
    const size_t shown = Find(r.out, "\nsprite: ");
    ASSERT_NE(shown, std::string::npos) << r.out;
    const std::string sprite = r.out.substr(shown + 9, r.out.find('\n', shown + 1) - shown - 9);
    EXPECT_NE(Find(r.out, "callback: download record " + sprite + " 2 5 3 2 (sprite " + sprite + ")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(Find(r.out, " 1 0 0 4 (sprite "), std::string::npos) << r.out;
    // Each download ends in sprite_add's Image Loaded event, the sprite
    // filled before it: two frames of 12 pixels with the x origin 5; the
    // 404 leaves its sprite empty.
    EXPECT_NE(Find(r.out, "image: " + base + "/png/24/8/00ff00ff 200 0 frames 2 width 12 xorigin 5"), std::string::npos)
        << r.out;
    EXPECT_NE(Find(r.out, "image: " + base + "/missing.png 404 0 frames 0 width 1 xorigin 0"), std::string::npos)
        << r.out;
    EXPECT_NE(Find(r.out, "/ext_calls.dll 0 -1 frames 0 width 1 xorigin 0"), std::string::npos) << r.out;
}

TEST(ExtensionRun, AGameChangedToAnotherRunsItsFinalFunctionsBeforeTheNextGameLoads) {
    TempFolders folders;
    // The next game: the same packages, its own file beside the first.
    const std::string next = (folders.Game() / "next.win").string();
    ASSERT_TRUE(vtest::WriteFile(next, vtest::BuildGame(exttest::NextGame()).bytes));
    const std::string change = exttest::GameChangeCode("-game " + next);
    const GameRun r = RunGame(folders, exttest::ExtensionGame(change, false), true, true, "-windowless -frames 60");
    EXPECT_EQ(r.status, 0) << r.out;
    // Initialiser, init, final of the first game; then the second game's
    // initialiser, init, its call and its final.
    size_t at = 0;
    for (const char* line : {"callback: initialised with 800 bytes", "callback: init function",
                             "callback: final function", "callback: initialised with 800 bytes",
                             "callback: init function", "\nnext game: 3\n", "callback: final function"}) {
        const size_t found = Find(r.out.substr(at), line);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r.out;
        at += found + 1;
    }
    EXPECT_EQ(Find(r.out.substr(at), "callback: final function"), std::string::npos) << "one final each: " << r.out;
}

TEST(ExtensionRun, FinalFunctionsRunWhenTheGameEndsByAnError) {
    TempFolders folders;
    const GameRun r = RunGame(folders,
                              exttest::ExtensionGame("push.i 1\nconv.i.v\npush.i 0\nconv.i.v\ncall.i "
                                                     "array_get(2)\npopz.v\n",
                                                     true),
                              true, true, "-windowless -frames 3");
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(Find(r.out, "callback: final function"), std::string::npos) << r.out;
}

}  // namespace

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void SetU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
size_t ExtnBody(const std::vector<uint8_t>& b) {
    for (size_t i = 8; i + 8 < b.size(); ++i)
        if (b[i] == 'E' && b[i + 1] == 'X' && b[i + 2] == 'T' && b[i + 3] == 'N') return i + 8;
    return 0;
}

TEST(ExtensionRun, ABrokenExtnChunkRefusesTheFileNamingTheChunk) {
    const std::vector<uint8_t> good = vtest::BuildGame(exttest::ExtensionGame("", true)).bytes;
    const size_t body = ExtnBody(good);
    ASSERT_NE(body, 0u);
    const uint32_t package = U32(good, body + 4);
    const uint32_t files = U32(good, package + 16);
    const uint32_t file = U32(good, files + 4);
    const uint32_t function = U32(good, file + 20);
    const uint32_t options = U32(good, package + 20);
    const uint32_t size = static_cast<uint32_t>(good.size());
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"package count past the chunk", body, 0x00FFFFFF},
        {"package offset outside the file", body + 4, size + 100},
        {"package name outside the file", package + 4, size + 4},
        {"file list outside the file", package + 16, size - 2},
        {"file list count past the file", files, 0x40000000},
        {"file record outside the file", files + 4, size - 8},
        {"function count past the file", file + 16, 0x3FFFFFFF},
        {"function record outside the file", file + 20, size},
        {"argument count past the file", function + 20, 0x10000000},
        {"negative argument count", function + 20, 0xFFFFFFFF},
        {"external name outside the file", function + 16, 0xFFFFFFF0},
        {"option list count past the file", options, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolders folders;
        std::vector<uint8_t> bytes = good;
        SetU32(bytes, c.at, c.value);
        const std::string game = (folders.Game() / "data.win").string();
        ASSERT_TRUE(vtest::WriteFile(game, bytes));
        int status = -1;
        const std::string out =
            vtest::RunCommand(std::string(VORREL_APP) + " -headless -game " + game + " 2>&1", &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("Malformed game data: chunk EXTN"), std::string::npos) << out;
    }
}

}  // namespace
