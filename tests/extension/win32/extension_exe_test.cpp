// Vorrel.exe under Wine on built games beside the MinGW test DLLs: every
// call kind from scripts, the interface table used by a DLL, the order of
// the initialiser, init and final calls, and the extension example end to
// end.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "ExtensionGames.h"
#include "ExtensionTestFiles.h"
#include "LoopbackHttp.h"
#include "SpriteAtlas.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "VorrelExeRun.h"

namespace {

using exttest::TempFolders;

struct ExeRun {
    std::string out;
    DWORD exitCode = 99;
};

// Line ends as the test host's program prints them.
std::string WithoutCarriageReturns(const std::string& out) {
    std::string text;
    for (char c : out)
        if (c != '\r') text += c;
    return text;
}

// Runs Vorrel.exe on the game in the folder until it ends itself (at most
// 60 s), with its output collected.
ExeRun RunExe(const TempFolders& folders, const std::vector<uint8_t>& image) {
    ExeRun run;
    const std::string game = (folders.Game() / "data.win").string();
    const std::string outPath = (folders.Root() / "out.txt").string();
    EXPECT_TRUE(vtest::WriteFile(game, image));
    PROCESS_INFORMATION process{};
    const bool started = VorrelExe_Start(VORREL_EXE, game, outPath, &process);
    EXPECT_TRUE(started);
    if (!started) return run;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.out = WithoutCarriageReturns(ReadAll(outPath));
    return run;
}

// The answer of a loopback HTTP server with one picture: "/strip.png", 24
// x 8 pixels of green; any other path answers 404.
LoopbackHttp::Answer PictureAnswer() {
    const std::vector<uint8_t> png = vorrel::builder::EncodePng(std::vector<uint32_t>(24 * 8, 0xFF00FF00u), 24, 8);
    return
        [body = std::string(png.begin(), png.end())](SOCKET c, const std::string& request, const std::atomic<bool>&) {
            const bool found = request.rfind("GET /strip.png ", 0) == 0;
            const std::string sent = found ? body : std::string("not here");
            LoopbackHttp::Send(c, std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                                      "\r\nContent-Length: " + std::to_string(sent.size()) +
                                      "\r\nConnection: close\r\n\r\n" + sent);
        };
}

TEST(ExtensionExe, ScriptsCallEveryKindOfExtensionFunctionInMinGWDlls) {
    TempFolders folders;
    exttest::Copy(EXT_CALLS_DLL, folders.Game() / "ext_calls.dll");
    exttest::Copy(EXT_CALLBACK_DLL, folders.Game() / "ext_callback.dll");
    std::string create;
    const auto cases = exttest::CallKindCases();
    for (const auto& c : cases) create += c.code;
    // The async event comes a frame later; the game ends itself after 20.
    const ExeRun r = RunExe(folders, vtest::BuildGame(exttest::ExtensionGame(create, false)).bytes);
    for (const auto& c : cases) {
        if (c.line.empty()) continue;
        const bool found = r.out.find("\n" + c.line + "\n") != std::string::npos ||
                           (!c.otherLine.empty() && r.out.find("\n" + c.otherLine + "\n") != std::string::npos);
        EXPECT_TRUE(found) << c.line << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("Could not find function \"missing_export\""), std::string::npos) << r.out;
    const size_t initialised = r.out.find("callback: initialised with 800 bytes");
    const size_t init = r.out.find("callback: init function");
    const size_t first = r.out.find("\nadd: 5.50\n");
    const size_t final = r.out.find("callback: final function");
    ASSERT_NE(initialised, std::string::npos) << r.out;
    ASSERT_NE(final, std::string::npos) << r.out;
    EXPECT_LT(initialised, init);
    EXPECT_LT(init, first);
    EXPECT_LT(first, final);
}

TEST(ExtensionExe, DllsOfAnotherMachineOrWithAMissingDependencyAreReported) {
    TempFolders folders;
    exttest::Write(folders.Game() / "ext_calls.dll", exttest::PeHeader(0x014C, 1024));
    exttest::Copy(EXT_NEEDS_DEP_DLL, folders.Game() / "ext_callback.dll");
    const ExeRun r =
        RunExe(folders,
               vtest::BuildGame(exttest::ExtensionGame(
                                    exttest::ShowCall("add", "add_numbers", {exttest::R("2"), exttest::R("3")}), true))
                   .bytes);
    EXPECT_NE(r.out.find("\nadd: 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Machine type mismatch - DLL is type 332 (x86/I386), game is type 34404 (x64/AMD64)."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ext_callback.dll\") failed with error code 126"), std::string::npos) << r.out;
}

TEST(ExtensionExe, TruncatedDllsAndLinuxLibrariesAreRefusedBeforeTheLoader) {
    // The first 4 KB of a real DLL, and the start of a Linux shared object
    // named as a DLL (once load error 998 and a hang): refused from their
    // headers, the game goes on and ends by itself.
    TempFolders folders;
    const std::string dll = vtest::ReadFile(EXT_CALLS_DLL);
    ASSERT_GT(dll.size(), 4096u);
    exttest::Write(folders.Game() / "ext_calls.dll", std::vector<uint8_t>(dll.begin(), dll.begin() + 4096));
    // A program of the machine Wine runs on, through its drive of the root.
    const std::string program = vtest::ReadFile("Z:\\usr\\bin\\true");
    ASSERT_GT(program.size(), 4096u);
    ASSERT_EQ(program.compare(0, 4,
                              "\x7F"
                              "ELF"),
              0);
    exttest::Write(folders.Game() / "ext_callback.dll", std::vector<uint8_t>(program.begin(), program.begin() + 4096));
    const ExeRun r =
        RunExe(folders,
               vtest::BuildGame(exttest::ExtensionGame(
                                    exttest::ShowCall("add", "add_numbers", {exttest::R("2"), exttest::R("3")}), true))
                   .bytes);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_NE(r.out.find("\nadd: 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ext_calls.dll\") failed with error code 193"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ext_callback.dll\") failed with error code 193"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Looks like a Mac/Linux binary (ELF)."), std::string::npos) << r.out;
}

TEST(ExtensionExe, ADllDownloadsASpriteThroughTheSpriteAddRecord) {
    LoopbackHttp server(PictureAnswer());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    TempFolders folders;
    exttest::Copy(EXT_CALLS_DLL, folders.Game() / "ext_calls.dll");
    exttest::Copy(EXT_CALLBACK_DLL, folders.Game() / "ext_callback.dll");
    using exttest::R;
    using exttest::S;
    const std::string create =
        exttest::ShowCall("sprite", "download_sprite",
                          {S(base + "/strip.png"), R("2"), R("1"), R("0"), R("5"), R("3")}) +
        exttest::ShowCall("missing", "download_sprite",
                          {S(base + "/missing.png"), R("1"), R("0"), R("1"), R("0"), R("0")}) +
        // The HTTP client takes http and https only: a file is never read.
        exttest::ShowCall("file", "download_sprite",
                          {S("file:///" + vtest::AsmEscaped((folders.Game() / "ext_calls.dll").string())), R("1"),
                           R("0"), R("0"), R("0"), R("0")});
    // 600 frames (10 s) for the three downloads; the game ends after their events.
    const ExeRun r = RunExe(folders, vtest::BuildGame(exttest::ExtensionGame(create, false, "", 600, 3)).bytes);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    EXPECT_NE(r.out.find(" 2 5 3 2 (sprite "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("image: " + base + "/strip.png 200 0 frames 2 width 12 xorigin 5"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("image: " + base + "/missing.png 404 0 frames 0 width 1 xorigin 0"), std::string::npos)
        << r.out;  // The file URL is refused before anything is opened (its event keeps
    // the request's first HTTP status).
    EXPECT_NE(r.out.find("HttpError:request refused: only http and https URLs are fetched"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ext_calls.dll 200 -1 frames 0 width 1 xorigin 0"), std::string::npos) << r.out;
}

TEST(ExtensionExe, AGameChangedToAnotherRunsItsFinalFunctionsAndTheNextGameItsInitFunctions) {
    TempFolders folders;
    exttest::Copy(EXT_CALLS_DLL, folders.Game() / "ext_calls.dll");
    exttest::Copy(EXT_CALLBACK_DLL, folders.Game() / "ext_callback.dll");
    // The next game runs in a child process with its own output file.
    const std::string next = (folders.Game() / "next.win").string();
    const std::string nextOut = (folders.Root() / "next.txt").string();
    ASSERT_TRUE(vtest::WriteFile(next, vtest::BuildGame(exttest::NextGame()).bytes));
    const std::string change = exttest::GameChangeCode("-game \"" + next + "\" -output \"" + nextOut + "\"");
    const ExeRun r = RunExe(folders, vtest::BuildGame(exttest::ExtensionGame(change, false)).bytes);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    const size_t init = r.out.find("callback: init function");
    const size_t final = r.out.find("callback: final function");
    ASSERT_NE(init, std::string::npos) << r.out;
    ASSERT_NE(final, std::string::npos) << r.out;
    EXPECT_LT(init, final) << r.out;
    EXPECT_EQ(r.out.find("callback: final function", final + 1), std::string::npos) << r.out;
    std::string second;
    for (int i = 0; i < 200 && second.find("callback: final function") == std::string::npos; ++i) {
        second = WithoutCarriageReturns(ReadAll(nextOut));
        Sleep(50);
    }
    size_t at = 0;
    for (const char* line : {"callback: initialised with 800 bytes", "callback: init function", "\nnext game: 3\n",
                             "callback: final function"}) {
        const size_t found = second.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << second;
        at = found + 1;
    }
}

TEST(ExtensionExe, TheExtensionExampleAddsJoinsAndPostsAnEvent) {
    TempFolders folders;
    exttest::Copy(EXAMPLE_ADDER_DLL, folders.Game() / "adder.dll");
    const std::string text = ReadAll(EXAMPLE_EXTENSION_GAME);
    ASSERT_FALSE(text.empty());
    const ExeRun r = RunExe(folders, vtest::BuildGame(text, "examples/extension/game.txt").bytes);
    EXPECT_EQ(r.exitCode, 0u) << r.out;
    for (const char* line :
         {"adder: loaded, 100 entries", "extension: 2 + 3.5 = 5.50", "extension: joined \"Hello, world\"",
          "extension: option \"Hello from the options\"", "extension: async event 42, \"from the DLL\""})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

}  // namespace
