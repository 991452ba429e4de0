// Zip archives: extraction (Python-made and libzip-made archives), entries
// that try to leave the destination, the zip file object's argument rules,
// and the two background pipelines with their single Save-Load event;
// archives the engine writes are checked with `unzip -t`.
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "AsyncTestSupport.h"
#include "core/DebugOutput.h"
#include "library/files/ZipArchive.h"
#include "library/files/ZipFile.h"

namespace fs = std::filesystem;

namespace {

// Writes an archive with libzip, entries named exactly as given (stored).
void MakeArchive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(path.parent_path());
    int error = 0;
    // ZIP_TRUNCATE drops the contents of an archive already at this path, so only the given
    // entries end up in it.
    zip* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, bytes] : entries) {
        // libzip reads a buffer source only when the archive is closed, so each entry gets its own
        // heap copy. The last argument of zip_source_buffer, 1, hands that copy to libzip to free;
        // an empty entry passes null, length 0 and nothing to free.
        void* copy = bytes.empty() ? nullptr : std::malloc(bytes.size());
        if (copy) std::memcpy(copy, bytes.data(), bytes.size());
        zip_source_t* s = zip_source_buffer(z, copy, bytes.size(), copy ? 1 : 0);
        ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_RAW), 0) << name;
    }
    // The archive reaches the disk here. A failed ASSERT in this helper leaves only the helper,
    // and the calling test runs on.
    ASSERT_EQ(zip_close(z), 0);
}

// Takes its whole setup from AsyncFilesTest. The tests put archives and source files mostly in
// bin, look for output in save, and read the results of background jobs from events after pumping.
class ZipTest : public AsyncFilesTest {};

// Checks the name rules as pure text, with no file touched. Both slash kinds separate parts, and
// empty and "." parts drop out, so "./a//b.txt" becomes "a/b.txt". A ".." part refuses the name
// even where it would stay inside, as in "a/..", but dots within a name such as "a..b.txt" are
// fine. A colon anywhere, a leading slash, or a name with nothing left is refused.
TEST_F(ZipTest, EntryPathsStayUnderTheDestination) {
#if defined(_WIN32)
    const std::string d = "C:\\save\\dest";
#else
    const std::string d = "/save/dest";
#endif
    struct Case {
        const char* name;
        const char* out;  // after the destination and "/"; null: refused
    } cases[] = {
        {"a.txt", "a.txt"},
        {"dir/file.txt", "dir/file.txt"},
        {"dir\\file.txt", "dir/file.txt"},
        {"./a//b.txt", "a/b.txt"},
        {"a..b.txt", "a..b.txt"},
        {"dir/", "dir"},
        {"../evil.txt", nullptr},
        {"..\\evil.txt", nullptr},
        {"a/../../evil.txt", nullptr},
        {"a\\..\\..\\evil.txt", nullptr},
        {"a/..\\evil.txt", nullptr},
        {"a/..", nullptr},
        {"/abs.txt", nullptr},
        {"\\abs.txt", nullptr},
        {"\\\\server\\share\\x", nullptr},
        {"C:evil.txt", nullptr},
        {"C:/evil.txt", nullptr},
        {"a.txt:stream", nullptr},
        {"", nullptr},
        {"./", nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Zip_EntryOutputPath(d, c.name, &out), c.out != nullptr) << c.name;
        if (c.out) {
            EXPECT_EQ(out, d + "/" + c.out) << c.name;
        }
    }
    std::string out;
    EXPECT_FALSE(Zip_EntryOutputPath(d, std::string(1100, 'n').c_str(), &out));  // refused, not cut
    // The path is 1100 characters plus the destination and a slash. The function returns false yet
    // leaves the overlong text in out, which shows that it did not shorten the name to fit.
    EXPECT_GT(out.size(), ZIP_MAX_OUTPUT_PATH);
    // An empty destination refuses even a harmless name; otherwise the result would be "/a.txt",
    // at the root.
    EXPECT_FALSE(Zip_EntryOutputPath("", "a.txt", &out));
}

TEST_F(ZipTest, UnzipWritesSafeEntriesAndSkipsHostileOnes) {
    Put(root / "outside" / "canary.txt", "canary");
    std::error_code ec;
    fs::create_directories(save / "dest");
    // "link/canary.txt" looks harmless as text, so the name rules alone would let it through. Only
    // a look at the real folders shows that it leads out of the destination.
    fs::create_directory_symlink(root / "outside", save / "dest" / "link", ec);
    (void)ec;  // without links the entry is refused all the same
    MakeArchive(bin / "pack.zip", {
                                      {"top.txt", "top"},
                                      {"sub/inner.txt", "inner"},
                                      {"folder/", ""},
                                      {"empty.txt", ""},
                                      {"../canary.txt", "overwritten"},
                                      {"sub/../../canary.txt", "overwritten"},
                                      {"..\\..\\outside\\canary.txt", "overwritten"},
                                      {"/tmp/abs.txt", "overwritten"},
                                      {"C:evil.txt", "overwritten"},
                                      {"link/canary.txt", "overwritten"},
                                      {std::string(1100, 'n'), "long"},
                                  });
    const std::string before = Slurp(root / "outside" / "canary.txt");
    // The result counts the archive's entries, not the files written: four ordinary ones and seven
    // hostile ones make 11, though only two files appear.
    EXPECT_EQ(Call("zip_unzip", {Val("pack.zip"), Val("dest")}).Real(), 11);
    EXPECT_EQ(Slurp(save / "dest" / "top.txt"), "top");
    EXPECT_EQ(Slurp(save / "dest" / "sub" / "inner.txt"), "inner");
    // Entries without bytes create nothing, neither an empty file nor a folder.
    EXPECT_FALSE(fs::exists(save / "dest" / "empty.txt"));
    EXPECT_FALSE(fs::exists(save / "dest" / "folder"));
    EXPECT_EQ(Slurp(root / "outside" / "canary.txt"), before);
    // Both "../canary.txt" and "sub/../../canary.txt" would land here, one level above dest.
    EXPECT_FALSE(fs::exists(save / "canary.txt"));
    EXPECT_FALSE(fs::exists(save / "dest" / "evil.txt"));
    const std::string log = DebugOutput_CapturedText();
    EXPECT_NE(log.find("UNZIP: Suspicious zip entry file will be ignored: "), std::string::npos);
    // Skipped entries show up in the debug log only; the script sees no error.
    EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(ZipTest, UnzipOfMissingOrBrokenArchivesGivesZero) {
    EXPECT_EQ(Call("zip_unzip", {Val("none.zip"), Val("d")}).Real(), 0);
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("Unable to open "), std::string::npos);
    Put(bin / "junk.zip", "PK\x03\x04 this is not an archive");
    EXPECT_EQ(Call("zip_unzip", {Val("junk.zip"), Val("d")}).Real(), 0);
    // An archive cut inside its data: the entry fails, nothing is written.
    std::string noise(5000, ' ');
    // Random bytes do not compress, so the archive stays large enough for the cut below, and the
    // fixed seed repeats the same bytes on each run.
    std::mt19937 random(5);
    for (char& c : noise) c = char(random());
    MakeArchive(bin / "whole.zip", {{"big.txt", noise}});
    std::string bytes = Slurp(bin / "whole.zip");
    ASSERT_GT(bytes.size(), 4100u);
    // Removes bytes 100 to 3099, which lie in the entry's data, and keeps the start and the
    // directory at the end. The return value is left unchecked; what matters is that no partial
    // big.txt stays behind.
    Put(bin / "cut.zip", bytes.substr(0, 100) + bytes.substr(100 + 3000));
    Call("zip_unzip", {Val("cut.zip"), Val("d")});
    EXPECT_FALSE(fs::exists(save / "d" / "big.txt"));
}

#if !defined(_WIN32)
// Uses Python's zipfile as an independent writer and reader, so a mistake shared by the engine and
// libzip would still show. It needs python3 on the path.
TEST_F(ZipTest, PythonMadeArchivesExtractByteForByte) {
    const std::string script =
        "python3 -c '\n"
        "import zipfile, random\n"
        "random.seed(3)\n"
        "with zipfile.ZipFile(\"" +
        (bin / "py.zip").string() +
        "\", \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        "  for i in range(40):\n"
        "    data = bytes(random.randrange(256) for j in range(random.randrange(3000)))\n"
        "    z.writestr(\"d%d/f%d.bin\" % (i % 4, i), data)\n"
        "  z.writestr(\"dir/\", b\"\")\n"
        "  z.writestr(\"../slip.bin\", b\"x\")\n"
        "'";
    ASSERT_EQ(std::system(script.c_str()), 0);
    // 40 data files, "dir/" and "../slip.bin" make 42; the last two are counted though they leave
    // no file.
    EXPECT_EQ(Call("zip_unzip", {Val("py.zip"), Val("out")}).Real(), 42);
    // Reads the archive again with zipfile and compares each extracted file byte for byte. The
    // folder and the ".." entry are passed over because neither is extracted, and a difference or
    // a missing file gives a non-zero exit code.
    const std::string check =
        "python3 -c '\n"
        "import zipfile, sys, os\n"
        "z = zipfile.ZipFile(\"" +
        (bin / "py.zip").string() +
        "\")\n"
        "for n in z.namelist():\n"
        "  if n.endswith(\"/\") or n.startswith(\"..\"): continue\n"
        "  p = os.path.join(\"" +
        (save / "out").string() +
        "\", n)\n"
        "  if z.read(n) != open(p, \"rb\").read(): sys.exit(1)\n"
        "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
    EXPECT_FALSE(fs::exists(save / "slip.bin"));
}
#endif

TEST_F(ZipTest, ZipFileObjectArgumentRules) {
    Val z = Call("zip_create", {Val(12)});
    ASSERT_NE(ZipFile_FromValue(&z.v), nullptr);
    // Level 12 is out of range: the object is still created, but with level 0 and a logged
    // message.
    EXPECT_EQ(ZipFile_FromValue(&z.v)->m_level, 0);
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("compression level must be between 0 and 9"),
              std::string::npos);
    struct Case {
        const char* builtin;
        std::vector<Val> args;
        const char* error;
    } cases[] = {
        {"zip_add_file", {z, Val("a")}, "zip_add_file() - wrong number of arguments passed to function"},
        {"zip_add_file", {Val(3), Val("a"), Val("b")}, "zip_add_file() - first argument should be zip file object"},
        {"zip_add_file",
         {z, Val(1), Val("b")},
         "zip_add_file() - second argument should be path to destination location in zip file"},
        {"zip_add_file", {z, Val("a"), Val(2)}, "zip_add_file() - third argument should be path to source file"},
        {"zip_save", {z}, "zip_save() - wrong number of arguments passed to function"},
        {"zip_save", {Val(1), Val("o.zip")}, "zip_save() - first argument should be zip file object"},
        {"zip_save", {z, Val(4)}, "zip_save() - second argument should be output path"},
    };
    for (const Case& c : cases) {
        int32_t index = -1;
        ASSERT_TRUE(Function_Find(c.builtin, &index));
        Val result;
        std::vector<RValue> argv;
        for (const Val& a : c.args) argv.push_back(a.v);
        CurrentBuiltinScope scope(Function_GetEntry(index));
        // Goes through the table entry with the exact argument count, so the two lists that are
        // one argument short reach the builtin's own count check.
        Function_GetEntry(index)->function(result.v, nullptr, nullptr, int(argv.size()), argv.data());
        EXPECT_EQ(result.Real(), -1) << c.error;
        // Exactly one error per call is expected, so each round depends on TakeErrors emptying the
        // list.
        EXPECT_EQ(TakeErrors(), std::vector<std::string>{c.error});
    }
    // No entries: -1 and no event.
    EXPECT_EQ(Call("zip_save", {z, Val("o.zip")}).Real(), -1);
    // Pumps for a while so that an event posted by mistake would have time to arrive.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(events.empty());
}

// One source lies beside the game and the other in the save area, so the save has to find files in
// both places.
TEST_F(ZipTest, SaveBuildsAnArchiveThatUnzipAccepts) {
    Put(bin / "one.txt", "first file");
    Put(save / "two.bin", std::string(20000, 'z'));
    Val z = Call("zip_create");
    EXPECT_EQ(Call("zip_add_file", {z, Val("a/one.txt"), Val("one.txt")}).Real(), 0);
    EXPECT_EQ(Call("zip_add_file", {z, Val("two.bin"), Val("two.bin")}).Real(), 0);
    const double id = Call("zip_save", {z, Val("made.zip")}).Real();
    ASSERT_GE(id, 0);
    // These two calls must be refused however fast the background work is, so the object has to
    // count as being saved until events are pumped.
    Call("zip_add_file", {z, Val("c"), Val("c")});
    Call("zip_save", {z, Val("again.zip")});
    EXPECT_EQ(TakeErrors(),
              (std::vector<std::string>{
                  "zip_add_file() - can't add new file as specified zip file is currently being saved",
                  "zip_save() - can't trigger save as a save of the specified zip file is currently in progress"}));
    ASSERT_TRUE(PumpUntil(1));
    // The event carries the id that zip_save returned, with status 0 for success.
    EXPECT_EQ(events, (std::vector<Event>{{int32_t(id), 0}}));
    ASSERT_TRUE(fs::exists(save / "made.zip"));
#if !defined(_WIN32)
    const std::string test = "unzip -tq '" + (save / "made.zip").string() + "' >/dev/null";
    EXPECT_EQ(std::system(test.c_str()), 0);
#endif
    // Reading the archive back through the engine's own unzip checks both names and contents,
    // including the "a/" folder.
    EXPECT_EQ(Call("zip_unzip", {Val("made.zip"), Val("back")}).Real(), 2);
    EXPECT_EQ(Slurp(save / "back" / "a" / "one.txt"), "first file");
    EXPECT_EQ(Slurp(save / "back" / "two.bin"), std::string(20000, 'z'));
    // Saving is over: entries may be added again.
    EXPECT_EQ(Call("zip_add_file", {z, Val("b"), Val("b")}).Real(), 0);
}

// A missing source does not stop zip_save from starting: the failure arrives later as status -1.
// No archive may remain, even though the first entry could be read.
TEST_F(ZipTest, SaveWithAMissingSourceFailsWithOneEvent) {
    Put(bin / "one.txt", "x");
    Val z = Call("zip_create");
    Call("zip_add_file", {z, Val("one.txt"), Val("one.txt")});
    Call("zip_add_file", {z, Val("gone.txt"), Val("gone.txt")});
    const double id = Call("zip_save", {z, Val("fail.zip")}).Real();
    ASSERT_TRUE(PumpUntil(1));
    // PumpUntil returns once one event is there; the extra time would reveal a second one.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(events, (std::vector<Event>{{int32_t(id), -1}}));
    EXPECT_FALSE(fs::exists(save / "fail.zip"));
}

TEST_F(ZipTest, AsyncUnzipPostsExactlyOneEvent) {
    Put(root / "outside" / "canary.txt", "canary");
    MakeArchive(bin / "a.zip", {{"x/1.txt", "one"}, {"2.txt", "two"}, {"../../outside/canary.txt", "bad"}});
    // Holds a folder and a refused name, so nothing gets written. The status is still 0, since
    // skipped entries are not failures.
    MakeArchive(bin / "nothing.zip", {{"dir/", ""}, {"../slip.txt", "bad"}});
    struct Case {
        const char* archive;
        int32_t status;
    } cases[] = {{"a.zip", 0}, {"nothing.zip", 0}, {"missing.zip", -1}};
    for (const Case& c : cases) {
        // Cleared each round so that the comparison sees only the event of this archive.
        events.clear();
        const double id = Call("zip_unzip_async", {Val(c.archive), Val("un")}).Real();
        // Even the missing archive gets a valid id; its failure is told only by the event.
        ASSERT_GE(id, 0) << c.archive;
        ASSERT_TRUE(PumpUntil(1)) << c.archive;
        PumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(events, (std::vector<Event>{{int32_t(id), c.status}})) << c.archive;
    }
    EXPECT_EQ(Slurp(save / "un" / "x" / "1.txt"), "one");
    EXPECT_EQ(Slurp(save / "un" / "2.txt"), "two");
    EXPECT_EQ(Slurp(root / "outside" / "canary.txt"), "canary");
    // "../slip.txt" unpacked into "un" would land here.
    EXPECT_FALSE(fs::exists(save / "slip.txt"));
    // A destination the save area refuses takes no file: each entry with
    // bytes is a failed write, and both forms report it.
    events.clear();
    // The rounds above unpacked hostile entries, and their log lines would spoil the counts and
    // the "Suspicious" check below.
    DebugOutput_ClearCapture();
    // All three entries are counted although none can be written.
    EXPECT_EQ(Call("zip_unzip", {Val("a.zip"), Val("../refused")}).Real(), 3);
    const double id = Call("zip_unzip_async", {Val("a.zip"), Val("../refused")}).Real();
    ASSERT_GE(id, 0);
    ASSERT_TRUE(PumpUntil(1));
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(events, (std::vector<Event>{{int32_t(id), -1}}));
    const std::string log = DebugOutput_CapturedText();
    size_t failed = 0;
    // Counts the message over the combined log of the direct and the background unzip; moving on
    // by one character finds each occurrence once.
    for (size_t at = log.find("UNZIP: Failed to write compressed file entry :o"); at != std::string::npos;
         at = log.find("UNZIP: Failed to write compressed file entry :o", at + 1))
        ++failed;
    EXPECT_EQ(failed, 3u) << log;
    EXPECT_NE(log.find("Couldn't write file: ../refused/x/1.txt\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Couldn't write file: ../refused/2.txt\n"), std::string::npos) << log;
    // The destination itself is refused here, so even the entry with the hostile name must not be
    // logged as suspicious.
    EXPECT_EQ(log.find("Suspicious"), std::string::npos) << log;
    // "../refused" seen from the save area is this folder beside it.
    EXPECT_FALSE(fs::exists(save.parent_path() / "refused"));
    // Inside an async group the pipeline does not start.
    Call("buffer_async_group_begin", {Val("g")});
    // The refusal is immediate, with -1 in place of an id and one raised error.
    EXPECT_EQ(Call("zip_unzip_async", {Val("a.zip"), Val("un")}).Real(), -1);
    EXPECT_EQ(TakeErrors().size(), 1u);
}

}  // namespace
