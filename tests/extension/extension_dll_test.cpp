// Which DLL a name loads (only a file inside the game's folder or its save
// area, whatever the name tries), why a file cannot be loaded (read from its
// headers), the alternative names and the load report.
#include <gtest/gtest.h>

#include <string>

#include "ExtensionTestFiles.h"
#include "core/DebugOutput.h"
#include "extension/ExtensionDll.h"
#include "extension/NativeCalls.h"
#include "io/FileArea.h"
#include "platform/Thread.h"

namespace {

using exttest::TempFolders;

// Each test gets fresh game and save folders, fills them with copied libraries or hand-built
// headers, and then asks ExtensionDll to resolve, explain or open a name. Results are checked
// through the returned path or handle, and through the load report left in the debug output
// capture. File mappings, working directory and capture belong to the whole process, so SetUp
// points them at the new folders before a test runs and TearDown undoes that.
class ExtensionDllTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        FileArea_Reset();
        FileArea_SetProgramDirectory(TempFolders::WithSeparator(m_folders.Game()).c_str());
        FileArea_SetSaveDirectory(TempFolders::WithSeparator(m_folders.Save()).c_str());
        // The working directory belongs to the process, so the old one is kept for TearDown. From
        // here on, a plain relative name starts at the game folder.
        m_oldCwd = exttest::fs::current_path();
        exttest::fs::current_path(m_folders.Game());
        // Emptied so that nothing remembered from an earlier test's folders can answer for this
        // one.
        ExtensionDll_ResetCache();
        NativeCalls_Reset();
        // Capture must be on before a test opens a library, because the load report is read back
        // from it. Clearing it lets a test compare the whole text, even with "".
        g_DebugOutputSinks.captureEnabled = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        // Leaves the game folder first: m_folders is destroyed after TearDown, and the process
        // should not still be standing inside it then.
        exttest::fs::current_path(m_oldCwd);
        g_DebugOutputSinks.captureEnabled = false;
        DebugOutput_ClearCapture();
        NativeCalls_Reset();
        FileArea_Reset();
    }
    std::string Captured() { return DebugOutput_CapturedText(); }

    TempFolders m_folders;
    exttest::fs::path m_oldCwd;
};

TEST_F(ExtensionDllTest, OnlyFilesInsideTheGameFolderOrSaveAreaResolve) {
    const auto game = m_folders.Game(), save = m_folders.Save(), root = m_folders.Root();
    exttest::fs::create_directories(game / "sub");
    exttest::Copy(EXT_CALLS_DLL, game / "ok.dll");
    exttest::Copy(EXT_CALLS_DLL, game / "sub" / "inner.dll");
    exttest::Copy(EXT_CALLS_DLL, save / "saved.dll");
    // A real copy rather than an absent name, so an empty result for it means a refusal and not
    // just a file that was not found.
    exttest::Copy(EXT_CALLS_DLL, root / "outside.dll");
    exttest::fs::create_directories(game / "folder.dll");
    // Creating a symbolic link can need a privilege on Windows. This overload stores the error
    // instead of throwing, and the link check below is skipped when it is set.
    std::error_code linkError;
    exttest::fs::create_symlink(root / "outside.dll", save / "link.dll", linkError);

    // make_preferred gives the platform's separators, so on Windows "sub/inner.dll" must come back
    // with backslashes. "saved.dll" shows that the save area is searched without any prefix in the
    // name.
    EXPECT_EQ(ExtensionDll::ResolvePath("ok.dll"), (game / "ok.dll").make_preferred().string());
    EXPECT_EQ(ExtensionDll::ResolvePath("sub/inner.dll"), (game / "sub" / "inner.dll").make_preferred().string());
    EXPECT_EQ(ExtensionDll::ResolvePath("saved.dll"), (save / "saved.dll").make_preferred().string());

    const std::string outside = (root / "outside.dll").make_preferred().string();
    const std::string hostile[] = {
        outside,                      // absolute, outside both folders
        "../outside.dll",             // up out of the game folder
        "sub/../../outside.dll",      // up through a folder
        "sub\\..\\..\\outside.dll",   // the same with the other separator
        "C:outside.dll",              // drive-relative
        "\\\\server\\share\\ok.dll",  // UNC
        "//server/share/ok.dll",      // UNC with forward slashes
        "\\\\?\\" + outside,          // the long-path prefix
        "NUL",                        // devices
        "CON.dll",
        "ok.dll:stream",  // a data stream
        "missing.dll",    // nowhere: never the system's search
        "kernel32.dll",   // a system DLL by bare name
        "folder.dll",     // a folder
        "",
    };
    for (const std::string& name : hostile) EXPECT_EQ(ExtensionDll::ResolvePath(name.c_str()), "") << name;
    if (!linkError) {
        EXPECT_EQ(ExtensionDll::ResolvePath("link.dll"), "") << "a link out of the save area";
    }

    // With the game's sandbox off the mappings let absolute paths through;
    // DLLs still come only from the two folders.
    FileArea_SetSandboxDisabled(true);
    EXPECT_EQ(ExtensionDll::ResolvePath(outside.c_str()), "");
    EXPECT_EQ(ExtensionDll::ResolvePath("../outside.dll"), "");
    FileArea_SetSandboxDisabled(false);

    // Nothing outside is ever opened: the report names the refused name.
    EXPECT_EQ(ExtensionDll::Open(outside.c_str(), nullptr), nullptr);
    // A refused name is quoted as it was given, with error code 0. A file that resolves but fails
    // to load is quoted by its full path, as x86.dll is in the next test.
    EXPECT_NE(Captured().find("LoadLibraryW(\"" + outside + "\") failed with error code 0"), std::string::npos)
        << Captured();
}

TEST_F(ExtensionDllTest, LoadFailuresAreExplainedFromTheFileHeaders) {
    const auto game = m_folders.Game();
    // Gives a zero-filled file of `size` bytes that begins with `start`; `start` must not be
    // longer than `size`, or the copy runs past the end.
    auto bytes = [](std::initializer_list<uint8_t> start, size_t size) {
        std::vector<uint8_t> b(size, 0);
        std::copy(start.begin(), start.end(), b.begin());
        return b;
    };
    std::vector<uint8_t> badOffset = exttest::PeHeader(0x8664, 200);
    // Byte 60 is the low byte of the DOS header's offset to the PE header. The value 250 fits in
    // that byte, and a 200-byte file cannot hold a header there.
    badOffset[60] = 250;  // past the end
    std::vector<uint8_t> badSignature = exttest::PeHeader(0x8664, 200);
    // The PE header starts at 128 with 'P' (0x50). Changing it to 'X' (0x58) turns the
    // little-endian value 0x00004550 into 0x00004558.
    badSignature[128] = 'X';
    // The rows get further into the file one after another: size, first two bytes, PE offset, PE
    // signature, machine type. The first two bytes are read little-endian, so 'h' 'i' (0x68 0x69)
    // is reported as 0x6968. Machine types are printed in decimal: 0x014C is 332 and 0x8664 is
    // 34404, the type these tests expect of the game itself.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string explanation;
    } cases[] = {
        {"empty.dll", {}, "The file is empty."},
        {"tiny.dll", bytes({'M', 'Z'}, 64), "The file is too small to be a valid DLL."},
        {"elf.dll", bytes({0x7F, 'E', 'L', 'F'}, 100),
         "The file is not a valid DLL (expected a 0x5a4d signature, got 0x457f). Looks like a Mac/Linux binary (ELF)."},
        {"mac.dll", bytes({0xCF, 0xFA, 0xED, 0xFE}, 100),
         "The file is not a valid DLL (expected a 0x5a4d signature, got 0xfacf). Looks like a Mac binary (DyLib)."},
        {"text.dll", bytes({'h', 'i'}, 100), "The file is not a valid DLL (expected a 0x5a4d signature, got 0x6968)."},
        {"offset.dll", badOffset,
         "The file is not a valid DLL (file size of 200B is too small to fit a PE header at reported offset 250)."},
        {"signature.dll", badSignature,
         "The file is not a valid DLL (expected PE header at offset 128 to start with 0x00004550, got 0x00004558)."},
        {"x86.dll", exttest::PeHeader(0x014C),
         "Machine type mismatch - DLL is type 332 (x86/I386), game is type 34404 (x64/AMD64)."},
        {"arm64.dll", exttest::PeHeader(0xAA64),
         "Machine type mismatch - DLL is type 43620 (ARM64), game is type 34404 (x64/AMD64)."},
        {"thumb.dll", exttest::PeHeader(0x01C2),
         "Possible machine type mismatch - DLL is type 450 (THUMB), game is type 34404 (x64/AMD64)."},
        {"odd.dll", exttest::PeHeader(0x1234),
         "Possible machine type mismatch - DLL is type 4660 (Unknown), game is type 34404 (x64/AMD64)."},
        {"amd64.dll", exttest::PeHeader(0x8664), ""},
    };
    // The last case expects an empty text: the headers give no reason for a failure. That does not
    // mean the file would load, as it is only a header.
    for (const auto& c : cases) {
        exttest::Write(game / c.name, c.bytes);
        EXPECT_EQ(ExtensionDll::DescribeLoadFailure((game / c.name).make_preferred().string()), c.explanation)
            << c.name;
    }
    exttest::fs::create_directories(game / "folder");
    EXPECT_EQ(ExtensionDll::DescribeLoadFailure((game / "folder").make_preferred().string()),
              "Path points to a directory, not a file.");
    EXPECT_EQ(ExtensionDll::DescribeLoadFailure((game / "none.dll").make_preferred().string()), "File doesn't exist.");

    // A failed load prints the system's text and the explanation once.
    EXPECT_EQ(ExtensionDll::Open("x86.dll", nullptr), nullptr);
    const std::string report = Captured();
    EXPECT_NE(
        report.find("LoadLibraryW(\"" + (game / "x86.dll").make_preferred().string() + "\") failed with error code"),
        std::string::npos)
        << report;
    // The leading quote and bracket close the system's own text, so a match also proves that the
    // explanation follows it directly.
    EXPECT_NE(report.find("\"). Machine type mismatch - DLL is type 332 (x86/I386)"), std::string::npos) << report;
}

TEST_F(ExtensionDllTest, AnAlternativeNameLoadsWhenTheNamedFileDoesNot) {
    const auto game = m_folders.Game();
    // An x86 header resolves as a file but cannot be loaded by an x64 game, which is what sends
    // Open on to the alternatives.
    exttest::Write(game / "foo.dll", exttest::PeHeader(0x014C));
    // The alternative found here wraps "foo" in a "lib" prefix and an "_x64" suffix.
    exttest::Copy(EXT_CALLS_DLL, game / "libfoo_x64.dll");
    std::string path;
    NativeLibraryHandle module = ExtensionDll::Open("foo.dll", &path);
    ASSERT_NE(module, nullptr) << Captured();
    // The path handed back is that of the file asked for, although the module came from
    // libfoo_x64.dll.
    EXPECT_EQ(path, (game / "foo.dll").make_preferred().string());
    EXPECT_NE(NativeLibrary_Symbol(module, "add_numbers"), nullptr);
    // The failed first attempt prints nothing once an alternative has loaded.
    EXPECT_EQ(Captured(), "");
    // A name without '.' gets no alternatives.
    exttest::Copy(EXT_CALLS_DLL, game / "libbar.dll");
    EXPECT_EQ(ExtensionDll::Open("bar", nullptr), nullptr);
}

TEST_F(ExtensionDllTest, AMissingDependencyFailsTheLoadWithTheSystemsText) {
    exttest::Copy(EXT_NEEDS_DEP_DLL, m_folders.Game() / "needs.dll");
    EXPECT_EQ(ExtensionDll::Open("needs.dll", nullptr), nullptr);
    const std::string report = Captured();
    EXPECT_NE(report.find("failed with error code"), std::string::npos) << report;
    // ("?") would stand where the system's text belongs, so its absence shows that a real message
    // was printed.
    EXPECT_EQ(report.find("(\"?\")"), std::string::npos) << "the system's text is there: " << report;
}

TEST(PeMachineName, NamesTheKnownMachineTypes) {
    EXPECT_STREQ(Pe_MachineName(0x8664), "x64/AMD64");
    EXPECT_STREQ(Pe_MachineName(0x014C), "x86/I386");
    EXPECT_STREQ(Pe_MachineName(0xAA64), "ARM64");
    EXPECT_STREQ(Pe_MachineName(0x0EBC), "EBC");
    EXPECT_STREQ(Pe_MachineName(0x0002), "Unknown");
}

}  // namespace
