// Names that try to leave the save area, through every builtin that writes,
// renames, copies or deletes: the files outside the area stay as they were.
#include <fstream>
#include <map>

#include "FileTestSupport.h"
#include "io/FileArea.h"
#include "vm/RefTypes.h"

namespace fs = std::filesystem;

namespace {

// Passes names that point outside the save area to the file, directory, ini and buffer builtins,
// then compares everything around that area with a snapshot taken before. SetUp plants files
// beside the save folder and in the program folder and, where links can be made, puts two inside
// the save folder that lead out. Outside() builds the snapshot as a map from path to contents, so
// a changed, added or missing entry makes the maps differ. The second test asks the mapping
// functions directly, without opening a file.
class HostilePathsTest : public FileBuiltinTest {
protected:
    void SetUp() override {
        FileBuiltinTest::SetUp();
        Write(root / "canary.txt", "canary");
        Write(root / "outside" / "victim.txt", "victim");
        Write(root / "outside" / "deep" / "v2.txt", "v2");
        Write(bin / "program.txt", "program");
        // Links from inside the save area to the outside, where the system
        // lets a test make them.
        std::error_code ec;
        // The error_code form reports a failed link instead of throwing, so a system that forbids
        // links still runs the rest. Both calls share ec, so m_links has to take the first result
        // before the second call overwrites it.
        fs::create_directory_symlink(root / "outside", save / "out", ec);
        m_links = !ec;
        fs::create_symlink(root / "canary.txt", save / "canarylink", ec);
        m_links = m_links && !ec;
    }

    // Every file and folder outside the save area, with its contents.
    std::map<std::string, std::string> Outside() {
        std::map<std::string, std::string> seen;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& p = it->path();
            if (p == save) {
                // Skipping the entry alone would still let the iterator go into the folder, and
                // ok.txt and the other files made there would then count as changes outside.
                it.disable_recursion_pending();
                continue;
            }
            // Folders get a marker as their contents, so creating or removing an empty one changes
            // the map too.
            seen[p.string()] = it->is_regular_file() ? Read(p) : std::string("<folder>");
        }
        return seen;
    }

    bool m_links = false;
};

TEST_F(HostilePathsTest, NothingOutsideTheSaveAreaChanges) {
    const std::string abs = (root / "canary.txt").string();
    const std::string absOutside = (root / "outside" / "victim.txt").string();
    std::vector<std::string> names = {
        "../canary.txt",
        "../../canary.txt",
        "../../../canary.txt",
        "sub/../../canary.txt",
        "sub/../../../canary.txt",
        "sub\\..\\..\\canary.txt",
        "sub\\..\\..\\..\\canary.txt",
        "..\\..\\canary.txt",
        abs,
        absOutside,
        "C:x",
        "C:\\canary.txt",
        "c:/canary.txt",
        "//server/share/canary.txt",
        "\\\\server\\share\\canary.txt",
        "\\\\?\\" + abs,
        "//?/" + abs,
        "\\\\.\\nul",
        "a.txt:s",
        "a.txt::$DATA",
        "CON",
        "nul.txt",
        "COM1",
        "sub/LPT1.log",
        std::string(600, 'n'),
        "deep/" + std::string(300, 'd') + "/" + std::string(300, 'e'),
        "out/victim.txt",
        "out/new.txt",
        "out/deep/v2.txt",
        "out",
        "out/deep",
        "canarylink",
    };
    const auto before = Outside();
    // Guards the final comparison: a snapshot without the canary under its absolute path could
    // match itself and prove nothing.
    ASSERT_EQ(before.at(abs), "canary");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Each round needs a fresh source, since a rename that goes through moves ok.txt away.
        Write(save / "ok.txt", "ok");
        double h = Real("file_text_open_write", {name});
        // An open that succeeds is no failure here: the name may have been mapped to a file inside
        // the save area. Only what happens outside counts, so the test writes through whatever
        // handle it gets.
        if (h > 0) Real("file_text_write_string", {h, "pwned"}), Real("file_text_close", {h});
        h = Real("file_text_open_append", {name});
        if (h > 0) Real("file_text_write_string", {h, "pwned"}), Real("file_text_close", {h});
        h = Real("file_bin_open", {name, 1.0});
        if (h > 0) Real("file_bin_write_byte", {h, 33.0}), Real("file_bin_close", {h});
        h = Real("file_bin_open", {name, 2.0});
        if (h > 0) Real("file_bin_write_byte", {h, 33.0}), Real("file_bin_close", {h});
        Real("file_copy", {"ok.txt", name});
        Real("file_rename", {"ok.txt", name});
        Write(save / "ok.txt", "ok");
        // The name is now the source: this catches a rename that would pull an outside file in.
        // The copy and rename above had it as the target.
        Real("file_rename", {name, "renamed.txt"});
        Real("file_delete", {name});
        Real("directory_create", {name});
        Real("directory_create", {name + "/sub"});
        Real("directory_destroy", {name});
        Real("ini_open", {name});
        // The open may have been refused, but the write and close run regardless; the close is the
        // step that would put the text on disk.
        Real("ini_write_string", {"s", "k", "pwned"});
        Real("ini_close");
        RValue buffer = Call("buffer_create", {4.0, 1.0, 1.0});
        Real("buffer_save", {double(Ref_Index(&buffer)), name});
        Real("buffer_delete", {double(Ref_Index(&buffer))});
    }
    EXPECT_EQ(Outside(), before);
    if (m_links) {
        // The name "out" also went through file_delete and file_rename, so the link must have
        // survived those as well.
        EXPECT_TRUE(fs::is_symlink(save / "out")) << "directory_destroy of a link removes nothing";
        EXPECT_EQ(Read(root / "outside" / "victim.txt"), "victim");
    }
}

TEST_F(HostilePathsTest, MappingRefusesDevicesStreamsAndLongNames) {
    const char* refused[] = {"a.txt:s",
                             "sub/x:y",
                             "CON",
                             "con.txt",
                             "aux",
                             "nul.txt",
                             "COM1",
                             "lpt9.x",
                             "sub/PRN",
                             "\\\\?\\C:\\x",
                             "\\\\.\\PhysicalDrive0",
                             "//./nul"};
    for (const char* name : refused) {
        // Starting from junk shows that a refusal clears the text, so a caller who ignores the
        // result holds no usable path. The two mappings refuse differently: the save area returns
        // -1, the bundle area 0 with an empty text.
        std::string out = "junk";
        EXPECT_EQ(File_MapToSaveArea(&out, name), -1) << name;
        EXPECT_EQ(out, "") << name;
        EXPECT_EQ(File_MapToBundleArea(&out, name), 0) << name;
        EXPECT_EQ(out, "") << name;
    }
    // Near misses of the device names: a longer stem, two digits after COM, or the device name at
    // the end of a longer word. An overly broad match would refuse them.
    const char* allowed[] = {"console.txt", "COM10", "nullable", "a-con"};
    for (const char* name : allowed) {
        std::string out;
        EXPECT_EQ(File_MapToSaveArea(&out, name), 0) << name;
    }
    std::string out;
    EXPECT_EQ(File_MapToSaveArea(&out, std::string(600, 'n').c_str()), -1) << "refused, not cut";
}

}  // namespace
