// The file sandbox against real folders: mapping for reading and writing,
// allowed lists, whole-file replacement, links, in-memory files.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "IoTestSupport.h"
#include "core/MemoryManager.h"
#include "io/FileArea.h"
#include "io/FileHost.h"
#include "io/buffer/Buffer.h"

namespace fs = std::filesystem;

namespace {

// The result is a string, not a character, so that it can be joined to paths with +.
std::string Sep() { return std::string(1, Path_PreferredSeparator(kHostPathStyle)); }

// A current directory holding the program, a separate save folder and a
// game file folder, all under one temporary folder.
class FileAreaTest : public IoTest {
protected:
    // The order matters: the folders must exist before one becomes the current directory, and bin
    // is read back only after that change. The save folder is passed with a separator at its end,
    // and the game folder is taken from the path of a data file inside it.
    void SetUp() override {
        IoTest::SetUp();
        m_saved = fs::current_path();
        root = fs::path(m_folder.Path());
        fs::create_directories(root / "bin");
        fs::create_directories(root / "save" / "Game");
        fs::create_directories(root / "games");
        fs::current_path(root / "bin");
        // Reading the directory back gives the path as the system reports it. That can differ from
        // the path set above when the temporary folder is reached through a link, and the tests
        // compare these strings exactly.
        bin = fs::current_path().string();
        save = (fs::path(fs::canonical(root / "save" / "Game"))).string() + Sep();
        FileArea_SetProgramDirectory(bin.c_str());
        FileArea_SetSaveDirectory(save.c_str());
        WorkingDirectory_Init(((fs::canonical(root / "games")) / "data.win").string().c_str());
    }
    // The current directory belongs to the whole process, so it is put back before anything else;
    // later tests would otherwise start inside this temporary folder.
    void TearDown() override {
        fs::current_path(m_saved);
        IoTest::TearDown();
    }
    // Binary mode keeps line ends as they are on disk. A missing file reads as an empty string, so
    // the tests check for an empty file by its size.
    std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempFolder m_folder;
    fs::path m_saved;
    fs::path root;
    // Only save ends with a separator; names under bin need Sep() in between.
    std::string bin, save;
};

// A refused write gives -1, while a read name outside the areas gives 0 with an empty result, so
// readers must check the name as well as the status. A null name gives -1 both ways.
TEST_F(FileAreaTest, MappingTable) {
    const std::string games = WorkingDirectory_Get();
    struct Case {
        bool write;
        std::string name;
        int32_t status;
        std::string out;
    };
    // Dot segments are resolved before the check, so "sub/../x.txt" stays inside and
    // "../../escape.txt" does not. Full names in the program or game folder are moved: a write to
    // either lands in the save folder, and a read from the game folder goes to the program folder.
    const Case cases[] = {
        {false, "data.txt", 0, bin + Sep() + "data.txt"},
        {true, "data.txt", 0, save + "data.txt"},
        {true, "sub/../x.txt", 0, save + "x.txt"},
        {true, "../../escape.txt", -1, ""},
        {true, save + "inside.txt", 0, save + "inside.txt"},
        {true, bin + Sep() + "local.txt", 0, save + "local.txt"},
        {true, games + "g.txt", 0, save + "g.txt"},
        {false, games + "g.txt", 0, bin + Sep() + "g.txt"},
        {false, "../outside.txt", 0, ""},
        {true, "", -1, ""},
        {false, "", 0, ""},
        // A sibling folder whose name starts with the save folder's name.
        {true, save.substr(0, save.size() - 1) + "Extra" + Sep() + "f.txt", -1, ""},
        // Drive and network names lie outside the areas in both programs.
        {true, "C:\\x.sav", -1, ""},
        {false, "C:\\x.sav", 0, ""},
        {true, "c:/x.sav", -1, ""},
        {true, "\\\\server\\share\\x.sav", -1, ""},
        {false, "\\\\server\\share\\x.sav", 0, ""},
        {true, "\\/server/share/x.sav", -1, ""},
    };
    for (const Case& c : cases) {
        // The old text shows that a refusal clears the output and does not leave it as it was.
        std::string out = "junk";
        const int32_t status = c.write ? File_MapToSaveArea(&out, c.name.c_str()) : File_MapToBundleArea(&out, c.name.c_str());
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    EXPECT_NE(Output().find("Error! not allowing file operation with filename"), std::string::npos);
    std::string out;
    EXPECT_EQ(File_MapToBundleArea(&out, nullptr), -1);
    EXPECT_EQ(File_MapToSaveArea(&out, nullptr), -1);
}

// A path outside the areas becomes writable once its folder is on the write list, and it is then
// returned unchanged. With the sandbox disabled, both mappings return a full path as it is, listed
// or not.
TEST_F(FileAreaTest, AllowedListsAndTheDisabledSandbox) {
    const std::string other = (root / "other").string();
    const std::string file = other + Sep() + "f.txt";
    std::string out;
    EXPECT_EQ(File_MapToSaveArea(&out, file.c_str()), -1);
    // The last argument makes this a prefix entry. The separator at its end is what keeps a
    // sibling such as "otherx" from matching.
    File_AddAllowedPath(AllowedList::Write, (other + Sep()).c_str(), true);
    EXPECT_EQ(File_MapToSaveArea(&out, file.c_str()), 0);
    EXPECT_EQ(out, file);
    // Prefix entries compare case-sensitively and by whole folder.
    EXPECT_FALSE(File_IsPathAllowed(AllowedList::Write, (other + "x" + Sep() + "f").c_str()));
    // Without the prefix flag, the entry matches one whole name and ignores case, so one extra
    // character at the end is enough to refuse it.
    File_AddAllowedPath(AllowedList::Read, "/Data/A.txt", false);
    EXPECT_TRUE(File_IsPathAllowed(AllowedList::Read, "/data/a.TXT"));
    EXPECT_FALSE(File_IsPathAllowed(AllowedList::Read, "/data/a.TXT2"));
    FileArea_SetSandboxDisabled(true);
    const std::string elsewhere = (root / "elsewhere.txt").string();
    EXPECT_EQ(File_MapToSaveArea(&out, elsewhere.c_str()), 0);
    EXPECT_EQ(out, elsewhere);
    EXPECT_EQ(File_MapToBundleArea(&out, elsewhere.c_str()), 0);
    EXPECT_EQ(out, elsewhere);
}

// A file on the read list (one chosen in the open dialog) is read where it
// lies, wherever that is: in the game's folder, which the mappings would
// take to the program folder (or to a file of the same name in the save
// area), or anywhere else. Its neighbours stay refused.
TEST_F(FileAreaTest, AFileOnTheReadListIsReadWhereItLies) {
    fs::create_directories(root / "chosen");
    const std::string folders[] = {WorkingDirectory_Get(), (root / "chosen").string() + Sep()};
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const std::string chosen = folder + "chosen.txt", neighbour = folder + "neighbour.txt";
        std::ofstream(chosen) << "chosen";
        std::ofstream(neighbour) << "neighbour";
        // This file of the same name is the wrong answer: the mapping for the game folder could
        // find it, so the text read below shows which of the two was opened.
        std::ofstream(save + "chosen.txt") << "save copy";
        std::string out;
        // The neighbour does exist on disk, so the refusal comes from the sandbox and not from a
        // missing file.
        EXPECT_FALSE(File_FindForReading(neighbour.c_str(), &out));
        File_AddAllowedPath(AllowedList::Read, chosen.c_str(), false);
        ASSERT_TRUE(File_FindForReading(chosen.c_str(), &out));
        EXPECT_EQ(out, chosen);
        // The text-file open that follows reads that file too.
        MemFile* file = MemFile_Open(out.c_str(), "rt");
        ASSERT_NE(file, nullptr);
        // The length has to come from the used size, because the buffer may be larger than the
        // text.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->buffer->m_data), file->buffer->m_usedSize), "chosen");
        MemFile_Close(file);
        // Asked again now that the chosen file is listed: the entry must open that file alone, not
        // its folder.
        EXPECT_FALSE(File_FindForReading(neighbour.c_str(), &out));
    }
}

// An empty save directory must not turn "a.txt" into a name relative to the current directory.
// That directory is bin here, so the last two checks look for the same stray file by its full and
// its relative name.
TEST_F(FileAreaTest, NoSaveFolderRefusesEveryWrite) {
    FileArea_SetSaveDirectory("");
    std::string out;
    EXPECT_EQ(File_MapToSaveArea(&out, "a.txt"), -1);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(File_WriteAll("a.txt", "x", 1));
    EXPECT_FALSE(fs::exists(root / "bin" / "a.txt"));
    EXPECT_FALSE(fs::exists(fs::path("a.txt")));
}

// A write creates the folders it needs and replaces the old contents completely, so "z" after
// "abc" leaves one byte. Null data is accepted with a length of 0 and makes an empty file.
TEST_F(FileAreaTest, WriteAllReplacesWholeFilesAndMakesFolders) {
    ASSERT_TRUE(File_WriteAll("deep/er/f.bin", "abc", 3));
    EXPECT_EQ(Read(fs::path(save) / "deep" / "er" / "f.bin"), "abc");
    ASSERT_TRUE(File_WriteAll("deep/er/f.bin", "z", 1));
    EXPECT_EQ(Read(fs::path(save) / "deep" / "er" / "f.bin"), "z");
    ASSERT_TRUE(File_WriteAll("empty.bin", nullptr, 0));
    EXPECT_EQ(fs::file_size(fs::path(save) / "empty.bin"), 0u);
    // No temporary file is left beside the target.
    int entries = 0;
    for (auto& e : fs::directory_iterator(fs::path(save) / "deep" / "er")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
    uint32_t size = 0;
    std::string mapped;
    File_MapToSaveArea(&mapped, "deep/er/f.bin");
    uint8_t* block = File_ReadAll(mapped.c_str(), &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 1u);
    // The block is one byte longer than the reported size and ends in 0, so text can be used as a
    // C string. The caller owns the block and frees it with MEM_FREE.
    EXPECT_EQ(block[1], 0);
    MEM_FREE(block);
    EXPECT_TRUE(File_Delete("deep/er/f.bin"));
    // The file is already gone, so a second delete reports false.
    EXPECT_FALSE(File_Delete("deep/er/f.bin"));
    // A batch whose sync is deferred: each file is whole under its name,
    // new or replaced, and the list names what the batch's sync covers.
    std::vector<std::string> batch;
    ASSERT_TRUE(File_WriteAll("batch/a.txt", "one", 3, &batch));
    ASSERT_TRUE(File_WriteAll("batch/a.txt", "two!", 4, &batch));
    ASSERT_TRUE(File_WriteAll("batch/b.txt", "three", 5, &batch));
    // The list gains one entry for a write, not for a file: a.txt was written twice and counts
    // twice.
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[2], (fs::path(save) / "batch" / "b.txt").string());
    // The files are whole before this call, but their sync is still owed; a batch that skips it
    // could lose them in a system crash.
    FileHost_SyncFiles(batch);
    EXPECT_EQ(Read(fs::path(save) / "batch" / "a.txt"), "two!");
    EXPECT_EQ(Read(fs::path(save) / "batch" / "b.txt"), "three");
    entries = 0;
    for (auto& e : fs::directory_iterator(fs::path(save) / "batch")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2);
}

// A link is refused both as a folder on the way and as the file itself. Deleting link.txt fails
// too, and the file outside keeps its text.
TEST_F(FileAreaTest, WritesAndDeletesNeverGoThroughLinks) {
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "victim.txt") << "keep";
    std::error_code ec;
    // The form with an error code does not throw, so a system or account that may not create links
    // skips the test and does not fail it.
    fs::create_directory_symlink(outside, fs::path(save) / "linkdir", ec);
    if (ec) GTEST_SKIP() << "links cannot be made here";
    fs::create_symlink(outside / "victim.txt", fs::path(save) / "link.txt", ec);
    EXPECT_FALSE(File_WriteAll("linkdir/victim.txt", "bad", 3));
    EXPECT_FALSE(File_Delete("linkdir/victim.txt"));
    EXPECT_FALSE(File_WriteAll("link.txt", "bad", 3));
    EXPECT_FALSE(File_Delete("link.txt"));
    EXPECT_EQ(Read(outside / "victim.txt"), "keep");
}

TEST_F(FileAreaTest, BufferFilesRoundTrip) {
    CBuffer b(6, BUFFER_FIXED, 1);
    std::memcpy(b.m_data, "abcdef", 6);
    b.m_usedSize = 6;
    // Offset 2 and size 3 pick "cde" out of "abcdef".
    ASSERT_TRUE(b.SaveToFile("b.bin", 2, 3));
    EXPECT_EQ(Read(fs::path(save) / "b.bin"), "cde");
    b.m_usedSize = 10 - 10;
    // Size -1 goes by the used size and not by the six allocated bytes: nothing is in use, so the
    // file is empty, and saving it still succeeds.
    ASSERT_TRUE(b.SaveToFile("empty.bin", 0, -1));
    EXPECT_EQ(fs::file_size(fs::path(save) / "empty.bin"), 0u);
    // Loading: from the save area, else from the program folder.
    std::ofstream(fs::path(bin) / "prog.bin", std::ios::binary) << "0123456789";
    CBuffer grow(0, BUFFER_GROW, 1);
    // The arguments are file offset 2, size 4 and buffer offset 1. Bytes "2345" go to offsets 1 to
    // 4, so the buffer grows to 5, and the cursor stays at 0.
    ASSERT_TRUE(grow.LoadFromFile("prog.bin", 2, 4, 1));
    EXPECT_EQ(grow.m_size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(grow.m_data) + 1, 4), "2345");
    EXPECT_EQ(grow.m_cursor, 0u);
    EXPECT_FALSE(grow.LoadFromFile("missing.bin", 0, -1, 0));
    EXPECT_FALSE(grow.LoadFromFile("http://example.invalid/x", 0, -1, 0));
}

TEST_F(FileAreaTest, MemFiles) {
    // The file holds the three bytes of a UTF-8 byte order mark and nothing else. Text mode starts
    // after them, at 3; plain "r" starts at 0 and leaves them to the caller.
    std::ofstream(fs::path(save) / "bom.txt", std::ios::binary) << "\xEF\xBB\xBF";
    MemFile* text = MemFile_Open("bom.txt", "rt");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->buffer->m_cursor, 3u);
    // Close returns true only where it saved something; this file was opened for reading.
    EXPECT_FALSE(MemFile_Close(text));
    MemFile* raw = MemFile_Open("bom.txt", "r");
    EXPECT_EQ(raw->buffer->m_cursor, 0u);
    MemFile_Close(raw);
    EXPECT_EQ(MemFile_Open("absent.txt", "r"), nullptr);
    MemFile* w = MemFile_Open("out.txt", "w");
    // The lone line feed becomes a carriage return and line feed, while the existing pair is kept.
    // Six characters become seven, and the return value counts what was stored.
    EXPECT_EQ(MemFile_WriteText(w, "a\nb\r\nc"), 7);
    EXPECT_TRUE(MemFile_Close(w));
    EXPECT_EQ(Read(fs::path(save) / "out.txt"), "a\r\nb\r\nc");
    // Append mode loads the old text and writes after it, so the close saves both.
    MemFile* a = MemFile_Open("out.txt", "a");
    MemFile_WriteText(a, "!");
    MemFile_Close(a);
    EXPECT_EQ(Read(fs::path(save) / "out.txt"), "a\r\nb\r\nc!");
    // Opening with "w" and closing without a write still empties the file.
    MemFile_Close(MemFile_Open("out.txt", "w"));
    EXPECT_EQ(fs::file_size(fs::path(save) / "out.txt"), 0u);
}

TEST_F(FileAreaTest, DirectoriesAndSmallOperations) {
    const std::string deep = save + "a" + Sep() + "b" + Sep() + "c";
    EXPECT_TRUE(Directory_Create(deep.c_str()));
    EXPECT_TRUE(Directory_Exists(deep.c_str()));
    EXPECT_FALSE(Directory_Create(""));
    // The search takes the last dot of the whole string and does not stop at a separator, so a dot
    // in a folder name gives an "extension" that contains a slash.
    EXPECT_EQ(Path_GetExtension("dir.v2/name"), ".v2/name");
    EXPECT_EQ(Path_GetExtension("name"), "");
    EXPECT_EQ(File_GetDirectory("a/b/c.txt", false), "a/b");
    // The flag keeps the separator at the end, so a file name can be added directly.
    EXPECT_EQ(File_GetDirectory("a/b/c.txt", true), "a/b/");
    // The relative name is found in the save folder, where the first line of the test created it.
    // A folder has bit 16 set; a missing name gives 0 and not an error code.
    EXPECT_EQ(File_GetAttributes("a") & 16u, 16u);
    EXPECT_EQ(File_GetAttributes("none"), 0u);
}

// The project name becomes part of a path, so separators turn into underscores and no ".." may
// remain: "../Evil/.." comes out with "_Evil_" in it.
TEST_F(FileAreaTest, ProjectNameIsSanitisedIntoTheSaveAndCacheFolders) {
    FileArea_SetProjectName("../Evil/..", false);
    const std::string& dir = FileArea_SaveDirectory();
    if (!dir.empty()) {
        EXPECT_EQ(dir.find(".."), std::string::npos) << dir;
        EXPECT_NE(dir.find("_Evil_"), std::string::npos) << dir;
    }
    // Nothing usable is left of this name, so the save and cache folders both become empty, and an
    // empty save folder refuses writes.
    FileArea_SetProjectName("..", false);
    EXPECT_EQ(FileArea_SaveDirectory(), "");
    std::string out;
    EXPECT_EQ(File_MapToSaveArea(&out, "x.txt"), -1);
    EXPECT_EQ(CacheDirectory_Get(), "");
}

}  // namespace
