// Folder trees, temporary folders and folder moves on the test host's file
// system.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Directories.h"

namespace {

// Runs the folder functions on real files: each test builds a small tree in a fresh scratch
// folder, calls the function and then looks at what is left on disk. The fixture cleans up with
// Directory_DeleteRecursive, which is itself under test here. Existence is checked with lstat, so
// a link counts as present even if its target is gone.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

void Touch(const std::string& path, const char* text = "x") { std::ofstream(path) << text; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array. If it fails, root stays empty and TearDown passes "", which
        // Directory_DeleteRecursive refuses.
        char pattern[] = "/tmp/vorrel_dirs_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { Directory_DeleteRecursive(root); }
    std::string root;
};

TEST_F(ScratchFolder, FolderMovesNeverOverwriteAndLeaveHiddenFilesAlone) {
    Touch(root + "/sub@one.txt", "new");
    Touch(root + "/sub@two.txt", "moved");
    mkdir((root + "/sub").c_str(), 0755);
    Touch(root + "/sub/one.txt", "old");
    Touch(root + "/.hidden@x");
    Touch(root + "/..@escape.txt");
    EXPECT_EQ(FolderMove_Apply(root), 1);
    EXPECT_EQ(ReadAll(root + "/sub/one.txt"), "old");
    EXPECT_TRUE(Exists(root + "/sub@one.txt"));
    EXPECT_EQ(ReadAll(root + "/sub/two.txt"), "moved");
    EXPECT_TRUE(Exists(root + "/.hidden@x"));
    EXPECT_TRUE(Exists(root + "/..@escape.txt"));
    EXPECT_FALSE(Exists(root + "/../escape.txt"));
}

// A link inside the tree is removed itself; what it points at survives.
TEST_F(ScratchFolder, DeletingATreeRemovesReadOnlyFilesAndNeverFollowsLinks) {
    const std::string outside = root + "/outside";
    const std::string tree = root + "/tree";
    mkdir(outside.c_str(), 0755);
    Touch(outside + "/keep.txt");
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/deeper").c_str(), 0755);
    Touch(tree + "/deeper/ro.txt");
    chmod((tree + "/deeper/ro.txt").c_str(), 0444);
    Touch(tree + "/..x");  // a name that only starts with dots is an ordinary entry
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    // The trailing separator is accepted. The link goes with the tree, while keep.txt behind it
    // must survive.
    EXPECT_TRUE(Directory_DeleteRecursive(tree + "/"));
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(Exists(outside + "/keep.txt"));
    EXPECT_FALSE(Directory_DeleteRecursive(root + "/missing"));
    EXPECT_FALSE(Directory_DeleteRecursive(""));
}

TEST_F(ScratchFolder, TemporaryFoldersOfTwoRunsInOneSecondDifferAndGoAway) {
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", root.c_str(), 1);
    const std::string first = TempDirectory_Create("Gämé");
    const std::string firstPath = first;
    const std::string second = TempDirectory_Create("Gämé");
    // Restored before the assertions, since a failing ASSERT leaves the test and later tests would
    // see the changed TMPDIR.
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    EXPECT_NE(first.find("Gämé."), std::string::npos);
    EXPECT_TRUE(Exists(firstPath));
    EXPECT_EQ(TempDirectory_Path(), second);
    TempDirectory_Delete();
    EXPECT_FALSE(Exists(second));
    EXPECT_TRUE(TempDirectory_Path().empty());
    // Only the latest folder is remembered, so TempDirectory_Delete left the first one for this
    // call.
    Directory_DeleteRecursive(firstPath);
}

}  // namespace
