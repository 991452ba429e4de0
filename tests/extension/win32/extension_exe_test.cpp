// Vorrel.exe under Wine on built games beside the MinGW test DLLs: every
// call kind from scripts, the interface table used by a DLL, the order of
// the initialiser, init and final calls, and the extension example end to
// end.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ExtensionGames.h"
#include "ExtensionTestFiles.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "VorrelExeRun.h"

namespace {

using exttest::TempFolders;

struct ExeRun {
    std::string out;
    DWORD exitCode = 99;
};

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
    run.out = ReadAll(outPath);
    // Line ends as the test host's program prints them.
    std::string text;
    for (char c : run.out)
        if (c != '\r') text += c;
    run.out = text;
    return run;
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
