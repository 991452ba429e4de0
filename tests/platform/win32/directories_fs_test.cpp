// Folder trees, temporary folders and folder moves through the
// wide-character APIs: names outside ASCII, read-only files, no overwrite.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/Directories.h"

namespace {

// A length of -1 makes the call count the terminator too: "abc" gives n = 4 and the result is cut
// back to 3. If the conversion fails, n is 0 and the result is empty; the buffer still gets one
// element.
std::wstring Widen(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    out.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return out;
}

// Asks for attributes instead of opening the path, so it answers for folders and for hidden or
// read-only files alike.
bool Exists(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void Touch(const std::string& path, const char* text = "x") {
    HANDLE f = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(f, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(f);
}

std::string ReadAll(const std::string& path) {
    HANDLE f = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Holds at most 63 bytes of content, enough for the short words these tests write.
    char buffer[64] = {};
    DWORD read = 0;
    ReadFile(f, buffer, sizeof buffer - 1, &read, nullptr);
    CloseHandle(f);
    return std::string(buffer, read);
}

// Gives each test an empty folder whose name is not ASCII, so every path below it needs the
// wide-character calls. The process id keeps test programs running at the same time apart.
class WideFolder : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit always hold the path.
        char narrow[4 * MAX_PATH];
        WideCharToMultiByte(CP_UTF8, 0, temp, -1, narrow, sizeof narrow, nullptr, nullptr);
        root = std::string(narrow) + "vorrel_dirs_\xc3\xbc\xc3\xb1\xc3\xaf_" + std::to_string(GetCurrentProcessId());
        // A folder left by an aborted run with the same process id would make the creation below
        // fail.
        Directory_DeleteRecursive(root);
        ASSERT_TRUE(CreateDirectoryW(Widen(root).c_str(), nullptr));
    }
    void TearDown() override { Directory_DeleteRecursive(root); }
    std::string root;
};

TEST_F(WideFolder, DeletingATreeWithNonAsciiNamesAndReadOnlyFiles) {
    const std::string tree = root + "\\\xd0\xb8\xd0\xb3\xd1\x80\xd0\xb0";  // Cyrillic
    ASSERT_TRUE(CreateDirectoryW(Widen(tree).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Widen(tree + "\\deeper").c_str(), nullptr));
    Touch(tree + "\\deeper\\\xe6\x96\x87.txt");
    // Windows refuses to delete a read-only file, so the attribute has to be cleared on the way.
    SetFileAttributesW(Widen(tree + "\\deeper\\\xe6\x96\x87.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // The name begins like the parent entry "..". Skipping entries by that prefix would leave this
    // file behind and its folder could not be removed.
    Touch(tree + "\\..x");
    EXPECT_TRUE(Directory_DeleteRecursive(tree));
    EXPECT_FALSE(Exists(tree));
    EXPECT_FALSE(Directory_DeleteRecursive(root + "\\missing"));
}

TEST_F(WideFolder, FolderMovesNeverOverwrite) {
    Touch(root + "\\sub@one.txt", "new");
    Touch(root + "\\sub@\xc3\xa9t\xc3\xa9.txt", "moved");
    CreateDirectoryW(Widen(root + "\\sub").c_str(), nullptr);
    Touch(root + "\\sub\\one.txt", "old");
    Touch(root + "\\hidden@x");
    SetFileAttributesW(Widen(root + "\\hidden@x").c_str(), FILE_ATTRIBUTE_HIDDEN);
    // Counts the files moved. Of the three candidates only the accented one goes; the one with a
    // taken target and the hidden one stay.
    EXPECT_EQ(FolderMove_Apply(root), 1);
    EXPECT_EQ(ReadAll(root + "\\sub\\one.txt"), "old");
    EXPECT_TRUE(Exists(root + "\\sub@one.txt"));
    EXPECT_EQ(ReadAll(root + "\\sub\\\xc3\xa9t\xc3\xa9.txt"), "moved");
    EXPECT_TRUE(Exists(root + "\\hidden@x"));
}

TEST(WideTemporaryFolder, NonAsciiProjectNameAndTwoRunsInOneSecond) {
    const std::string first = TempDirectory_Create("G\xc3\xa4m\xc3\xa9");
    const std::string firstPath = first;
    // Asked for again at once with the same name, so a folder name built only from the project and
    // the second would repeat.
    const std::string second = TempDirectory_Create("G\xc3\xa4m\xc3\xa9");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(Exists(firstPath));
    EXPECT_TRUE(Exists(second));
    // Takes no path, and the test relies only on the latest folder going. The first one is
    // therefore removed by its own path below.
    TempDirectory_Delete();
    EXPECT_FALSE(Exists(second));
    Directory_DeleteRecursive(firstPath);
    EXPECT_FALSE(Exists(firstPath));
}

}  // namespace
