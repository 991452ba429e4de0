// The file-system and path builtins against the program and save folders.
#include <algorithm>
#include <cstdlib>

#include "FileTestSupport.h"
#include "io/FileArea.h"
#include "platform/CommandLine.h"

namespace fs = std::filesystem;

namespace {

using FileSystemTest = FileBuiltinTest;

// Lookups see both folders, but deleting and renaming work in the save area alone: the file in the
// program folder stays where it is.
TEST_F(FileSystemTest, ExistenceDeletionAndRenaming) {
    fs::create_directories(save / "folder");
    Write(save / "f.txt", "s");
    Write(bin / "beside.txt", "b");
    EXPECT_EQ(Real("file_exists", {"f.txt"}), 1);
    EXPECT_EQ(Real("file_exists", {"beside.txt"}), 1);
    EXPECT_EQ(Real("file_exists", {"folder"}), 0);
    EXPECT_EQ(Real("directory_exists", {"folder"}), 1);
    EXPECT_EQ(Real("directory_exists", {"f.txt"}), 0);

    // Uses Call, since Real would hide that the result is a boolean and not a number.
    RValue gone = Call("file_delete", {"beside.txt"});
    EXPECT_EQ(RValue_GetKind(&gone), VALUE_BOOL);
    EXPECT_EQ(gone.real, 0);
    EXPECT_TRUE(fs::exists(bin / "beside.txt"));

    Write(save / "taken.txt", "t");
    EXPECT_EQ(Real("file_rename", {"f.txt", "taken.txt"}), 0) << "never over an existing file";
    EXPECT_EQ(Real("file_rename", {"f.txt", "g.txt"}), 1);
    EXPECT_EQ(Read(save / "g.txt"), "s");
    EXPECT_EQ(Real("file_rename", {"beside.txt", "h.txt"}), 0);
    EXPECT_EQ(Real("file_delete", {"g.txt"}), 1);
    EXPECT_FALSE(fs::exists(save / "g.txt"));
    // Deleting a file that is already gone gives 0.
    EXPECT_EQ(Real("file_delete", {"g.txt"}), 0);
}

// file_copy returns 0 for success and -1 for failure, the reverse of what the neighbouring
// builtins might suggest. It makes the destination's folders itself.
TEST_F(FileSystemTest, CopyAndFolders) {
    Write(bin / "src.txt", "payload");
    EXPECT_EQ(Real("file_copy", {"src.txt", "a/b/copy.txt"}), 0);
    EXPECT_EQ(Read(save / "a" / "b" / "copy.txt"), "payload");
    // The old content has 16 bytes and the new one 7, so a copy that did not replace the whole
    // file would leave a tail.
    Write(save / "a" / "b" / "copy.txt", "older and longer");
    EXPECT_EQ(Real("file_copy", {"src.txt", "a/b/copy.txt"}), 0);
    EXPECT_EQ(Read(save / "a" / "b" / "copy.txt"), "payload");
    EXPECT_EQ(Real("file_copy", {"nothing.txt", "x.txt"}), -1);
    EXPECT_NE(Output().find("Unable to open source file nothing.txt\n"), std::string::npos);
    EXPECT_EQ(Real("file_copy", {"src.txt", ""}), -1);
    EXPECT_NE(Output().find("Unable to open destination file \n"), std::string::npos);
    int entries = 0;
    for (auto& e : fs::directory_iterator(save / "a" / "b")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";

    EXPECT_EQ(Real("directory_create", {"p/q/r"}), 1);
    EXPECT_TRUE(fs::is_directory(save / "p" / "q" / "r"));
    // A folder that already exists counts as success.
    EXPECT_EQ(Real("directory_create", {"p/q/r"}), 1);
    Write(save / "p" / "q" / "r" / "f", "x");
    // The folder is not empty: everything under it goes with it.
    Real("directory_destroy", {"p"});
    EXPECT_FALSE(fs::exists(save / "p"));
}

// The same name sits in both folders, a folder matches the mask and one file is read-only, so a
// single mask covers merging and attributes.
TEST_F(FileSystemTest, FindListsNamesOnceSaveAreaFirst) {
    Write(save / "a.dat", "");
    Write(save / "b.dat", "");
    Write(bin / "b.dat", "");
    Write(bin / "c.dat", "");
    Write(bin / "c.txt", "");
    fs::create_directories(save / "d.dat");
    Write(save / "ro.dat", "");
    fs::permissions(save / "ro.dat", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);

    // Walks the search until the empty name that marks its end. The names are sorted because
    // directories list their entries in no fixed order.
    auto list = [&](const char* mask, double attributes) {
        std::vector<std::string> names;
        for (std::string n = Text("file_find_first", {mask, attributes}); !n.empty(); n = Text("file_find_next"))
            names.push_back(n);
        std::sort(names.begin(), names.end());
        return names;
    };
    using V = std::vector<std::string>;
    // b.dat appears once though both folders have it, and the folder d.dat is left out until the
    // attributes include 16, which adds folders to the files.
    EXPECT_EQ(list("*.dat", 0), (V{"a.dat", "b.dat", "c.dat", "ro.dat"}));
    EXPECT_EQ(list("*.dat", 16), (V{"a.dat", "b.dat", "c.dat", "d.dat", "ro.dat"}));
    // (A superuser may write anything: the file is then not read-only.)
    if (File_GetAttributes("ro.dat") & 1) {
        // With 1 the result narrows to the read-only file, whereas 16 widened it.
        EXPECT_EQ(list("*.dat", 1), (V{"ro.dat"}));
    }
    // Masks ignore case: "?.TXT" finds c.txt.
    EXPECT_EQ(list("?.TXT", 0), (V{"c.txt"}));
    EXPECT_EQ(list("zzz*", 0), V{});

    // This mask has one match, taken here, so the next call already finds the end.
    Text("file_find_first", {"*.txt", 0.0});
    EXPECT_EQ(Text("file_find_next"), "");
    EXPECT_EQ(Text("file_find_next"), "") << "stays exhausted";
    Real("file_find_close");
    EXPECT_EQ(Text("file_find_next"), "");
    // Gives the write permission back, since some platforms refuse to delete a read-only file when
    // the temporary folder is removed.
    fs::permissions(save / "ro.dat", fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(FileSystemTest, FileNameParts) {
    struct Case {
        const char* builtin;
        const char* path;
        const char* ext;  // second argument or null
        const char* expected;
    };
    // The extension starts at a dot even when that dot is in a folder name, as in "dir.d/file".
    // When a path has an extension, the new one replaces it exactly as given, so "png" turns
    // "b.txt" into "bpng". When it has none, a missing dot is added: "name" becomes "name.png".
    const Case cases[] = {
        {"filename_name", "C:\\a\\b.txt", nullptr, "b.txt"},
        {"filename_name", "dir/", nullptr, ""},
        {"filename_name", "plain", nullptr, "plain"},
        {"filename_path", "C:\\a\\b.txt", nullptr, "C:\\a\\"},
        {"filename_dir", "C:\\a\\b.txt", nullptr, "C:\\a"},
        {"filename_ext", "C:\\a\\b.txt", nullptr, ".txt"},
        {"filename_ext", "dir.d/file", nullptr, ".d/file"},
        {"filename_ext", "noext", nullptr, ""},
        {"filename_drive", "C:\\a\\b.txt", nullptr, "C:"},
        {"filename_drive", "/a/b", nullptr, ""},
        {"filename_change_ext", "C:\\a\\b.txt", ".png", "C:\\a\\b.png"},
        {"filename_change_ext", "C:\\a\\b.txt", "png", "C:\\a\\bpng"},
        {"filename_change_ext", "name", "png", "name.png"},
        {"filename_change_ext", "name", ".png", "name.png"},
        {"filename_change_ext", "name", "", "name"},
        {"filename_path", "", nullptr, ""},
        {"filename_path", "unknown.txt", nullptr, ""},
    };
    for (const Case& c : cases) {
        const std::string got = c.ext ? Text(c.builtin, {c.path, c.ext}) : Text(c.builtin, {c.path});
        EXPECT_EQ(got, c.expected) << c.builtin << "(" << c.path << ")";
    }
    Write(save / "saved.txt", "");
    const std::string& saveDir = FileArea_SaveDirectory();
    // A bare name that exists is answered with the folder it was found in, where "unknown.txt"
    // above gave an empty string. filename_path keeps the trailing separator and filename_dir
    // drops it.
    EXPECT_EQ(Text("filename_path", {"saved.txt"}), saveDir);
    EXPECT_EQ(Text("filename_dir", {"saved.txt"}), saveDir.substr(0, saveDir.size() - 1));
    Write(bin / "here.txt", "");
    EXPECT_EQ(Text("filename_path", {"here.txt"}), FileArea_ProgramDirectory());
}

TEST_F(FileSystemTest, CommandLineAndEnvironment) {
    CommandLine_Parse("prog.exe -game \"my game.win\"");
    // The quoted part is one argument and loses its quotes. The program name counts too and has
    // index 0, so 3 is just past the end and, like -1, gives an empty string.
    EXPECT_EQ(Real("parameter_count"), 3);
    EXPECT_EQ(Text("parameter_string", {0.0}), "prog.exe");
    EXPECT_EQ(Text("parameter_string", {2.0}), "my game.win");
    EXPECT_EQ(Text("parameter_string", {3.0}), "");
    EXPECT_EQ(Text("parameter_string", {-1.0}), "");
    // The parsed command line is shared state and would otherwise reach later tests.
    CommandLine_Reset();
    const char* path = std::getenv("PATH");
    // A std::string cannot be compared with a null pointer, so the test stops here if PATH is
    // unset.
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(Text("environment_get_variable", {"PATH"}), path);
    EXPECT_EQ(Text("environment_get_variable", {"VORREL_NO_SUCH_VARIABLE_5e1f"}), "");
}

}  // namespace
