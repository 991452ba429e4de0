// Text and binary file handles as scripts use them.
#include "FileTestSupport.h"
#include "io/files/FileHandles.h"

namespace fs = std::filesystem;

namespace {

using FileHandlesTest = FileBuiltinTest;

// Written text stays in memory until the close. Closing returns 1 when it wrote a file and 0 when
// there was nothing to write.
TEST_F(FileHandlesTest, TextWrittenAndReadBack) {
    const double h = Real("file_text_open_write", {"out/t.txt"});
    ASSERT_EQ(h, 1);
    Real("file_text_write_real", {h, 1.5});
    Real("file_text_writeln", {h});
    Real("file_text_write_string", {h, "abc"});
    EXPECT_FALSE(fs::exists(save / "out" / "t.txt")) << "nothing reaches the disk before the close";
    EXPECT_EQ(Real("file_text_close", {h}), 1);
    // A real is followed by a space, and the line end is written as CR LF on each platform.
    EXPECT_EQ(Read(save / "out" / "t.txt"), "1.5 \r\nabc");

    const double r = Real("file_text_open_read", {"out/t.txt"});
    ASSERT_GE(r, 1);
    EXPECT_EQ(Real("file_text_read_real", {r}), 1.5);
    // The real read stops right after "1.5", so the rest of the line is the space and its line
    // break, which readln includes.
    EXPECT_EQ(Text("file_text_readln", {r}), " \r\n");
    EXPECT_EQ(Real("file_text_eoln", {r}), 0);
    EXPECT_EQ(Text("file_text_read_string", {r}), "abc");
    EXPECT_EQ(Real("file_text_eof", {r}), 1);
    // Reading past the end gives an empty string and raises no error.
    EXPECT_EQ(Text("file_text_readln", {r}), "");
    EXPECT_EQ(Real("file_text_close", {r}), 0) << "a file read is not written back";

    const double big = Real("file_text_open_write", {"n.txt"});
    Real("file_text_write_real", {big, 1234567.0});
    Real("file_text_close", {big});
    EXPECT_EQ(Read(save / "n.txt"), "1.23457e+06 ");
    EXPECT_TRUE(raised.empty());
}

TEST_F(FileHandlesTest, TextReadingRules) {
    // The byte-order mark must be skipped, or the first number would not parse.
    Write(bin / "lines.txt",
          "\xEF\xBB\xBF"
          "12 -3.5e1\n\n  x y\r\nlast");
    const double h = Real("file_text_open_read", {"lines.txt"});
    EXPECT_EQ(Real("file_text_read_real", {h}), 12);
    EXPECT_EQ(Real("file_text_read_real", {h}), -35);
    EXPECT_EQ(Text("file_text_read_string", {h}), "") << "stops before the line break";
    EXPECT_EQ(Real("file_text_eoln", {h}), 1);
    EXPECT_EQ(Text("file_text_readln", {h}), "\n");
    // This read passes the empty line and the two spaces before it meets the "x", so the string
    // read next starts with "x y".
    EXPECT_EQ(Real("file_text_read_real", {h}), 0) << "no number: 0, the cursor on the x";
    EXPECT_EQ(Text("file_text_read_string", {h}), "x y");
    EXPECT_EQ(Text("file_text_readln", {h}), "\r\n");
    // The last line has no line break, so readln returns it without one and the cursor is at the
    // end.
    EXPECT_EQ(Text("file_text_readln", {h}), "last");
    EXPECT_EQ(Real("file_text_eof", {h}), 1);
    Real("file_text_close", {h});

    const double s = Real("file_text_open_from_string", {"7\n8"});
    // C++ does not fix which of the two reads runs first, but the sum is 15 either way. The second
    // read crosses the line break to find its number.
    EXPECT_EQ(Real("file_text_read_real", {s}) + Real("file_text_read_real", {s}), 15);
    EXPECT_EQ(Real("file_text_close", {s}), 0);
    EXPECT_EQ(Real("file_text_open_from_string", {3.0}), -1);
    EXPECT_NE(Output().find("ERROR!!! :: wrong type for filename\n"), std::string::npos);

    Write(bin / "empty.txt", "");
    // An empty file is at its end as soon as it is opened.
    const double e = Real("file_text_open_read", {"empty.txt"});
    EXPECT_EQ(Text("file_text_readln", {e}), "");
    EXPECT_EQ(Real("file_text_eof", {e}), 1);
}

// Reads prefer the save area's copy. An append starts from the program folder's text when the save
// area has none, but writes the joined result to the save area.
TEST_F(FileHandlesTest, SaveAreaFirstAndAppendLeavesTheProgramFolderAlone) {
    Write(bin / "both.txt", "beside");
    Write(save / "both.txt", "saved");
    const double r = Real("file_text_open_read", {"both.txt"});
    EXPECT_EQ(Text("file_text_read_string", {r}), "saved");

    Write(bin / "log.txt", "old\r\n");
    const double a = Real("file_text_open_append", {"log.txt"});
    // The "\n" in the string becomes "\r\n" in the file.
    Real("file_text_write_string", {a, "new\n"});
    EXPECT_EQ(Real("file_text_close", {a}), 1);
    EXPECT_EQ(Read(save / "log.txt"), "old\r\nnew\r\n");
    EXPECT_EQ(Read(bin / "log.txt"), "old\r\n");

    EXPECT_EQ(Real("file_text_open_read", {"missing.txt"}), -1);
    EXPECT_NE(Output().find("ERROR!!! :: Failed to open file: missing.txt\n"), std::string::npos);
}

TEST_F(FileHandlesTest, ThirtyOneHandlesOfEachKind) {
    // Opening one of each kind per round shows that text and binary handles are numbered
    // separately, both from 1 to 31.
    for (int i = 1; i <= 31; ++i) {
        ASSERT_EQ(Real("file_text_open_from_string", {"x"}), i);
        ASSERT_EQ(Real("file_bin_open", {"b" + std::to_string(i), 1.0}), i);
    }
    EXPECT_EQ(Real("file_text_open_from_string", {"x"}), -1);
    EXPECT_EQ(Real("file_bin_open", {"b32", 1.0}), -1);
    // One message from each kind: the 32nd open fails with -1 and also raises an error.
    EXPECT_EQ(raised, std::vector<std::string>(2, "Cannot open another file (maximum exceeded)."));
    Real("file_text_close", {5.0});
    EXPECT_EQ(Real("file_text_open_from_string", {"y"}), 5) << "the lowest free handle";
}

TEST_F(FileHandlesTest, HandleErrors) {
    struct Case {
        const char* builtin;
        double handle;
        const char* error;
    };
    // Kept open so that readln on it fails for being a write handle, not for being closed.
    const double w = Real("file_text_open_write", {"w.txt"});
    // Valid handles run from 1 to 31, so 0 and 32 fall just outside the range.
    const Case cases[] = {
        {"file_text_close", 0, "Trying to close text file that has not been opened."},
        {"file_text_close", 32, "Trying to close text file that has not been opened."},
        {"file_text_eof", 9, "File is not opened for reading."},
        {"file_text_readln", w, "File is not opened for reading."},
        {"file_text_writeln", 9, "File not opened for writing."},
        {"file_bin_close", 3, "Trying to close unopened file."},
        {"file_bin_rewrite", -1, "Trying to rewrite unopened file."},
        {"file_bin_size", 31, "File is not opened."},
        {"file_bin_read_byte", 1, "File is not opened."},
    };
    for (const Case& c : cases) {
        // Cleared per case, so the comparison also shows that each call raises exactly one error.
        raised.clear();
        RValue r = Call(c.builtin, {c.handle});
        RValue_Free(&r);
        EXPECT_EQ(raised, std::vector<std::string>{c.error}) << c.builtin << " " << c.handle;
    }
    raised.clear();
    // Unlike file_bin_close, which raises an error for the free handle 3, the text close just
    // returns 0 as long as the number is in range.
    EXPECT_EQ(Real("file_text_close", {7.0}), 0) << "a free handle in range closes quietly";
    EXPECT_TRUE(raised.empty());
}

// Goes through the open modes: 0 does not create a missing file, 1 takes writes and refuses reads,
// 2 does both, and 3 refuses reads and drops writes.
TEST_F(FileHandlesTest, BinaryModes) {
    EXPECT_EQ(Real("file_bin_open", {"none.bin", 0.0}), -1);
    EXPECT_NE(Output().find("Error opening binary file none.bin\n"), std::string::npos);

    const double w = Real("file_bin_open", {"d/new.bin", 1.0});
    ASSERT_GE(w, 1);
    for (int i = 0; i < 9; ++i) Real("file_bin_write_byte", {w, double(i)});
    // Just the low byte is stored: 300 - 256 = 44, checked below as the tenth byte.
    Real("file_bin_write_byte", {w, 300.0});
    EXPECT_EQ(Real("file_bin_size", {w}), 10);
    EXPECT_EQ(Real("file_bin_read_byte", {w}), 0);
    EXPECT_EQ(raised, std::vector<std::string>{"Error reading byte."});
    EXPECT_EQ(Real("file_bin_close", {w}), 1);
    const std::string written = Read(save / "d" / "new.bin");
    ASSERT_EQ(written.size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>(written[9]), 44);

    raised.clear();
    const double k = Real("file_bin_open", {"d/new.bin", 3.0});
    EXPECT_EQ(Real("file_bin_read_byte", {k}), 0);
    Real("file_bin_write_byte", {k, 1.0});
    // The one error comes from the read; the dropped write raises nothing.
    EXPECT_EQ(raised, std::vector<std::string>{"Error reading byte."});
    EXPECT_EQ(Real("file_bin_close", {k}), 1);
    EXPECT_EQ(Read(save / "d" / "new.bin"), written) << "mode 3 writes the contents back unchanged";

    const double rw = Real("file_bin_open", {"d/new.bin", 2.0});
    // The file has 10 bytes, so writing at 12 leaves two zero bytes at 10 and 11 and makes it 13
    // long.
    Real("file_bin_seek", {rw, 12.0});
    Real("file_bin_write_byte", {rw, 7.0});
    // A negative position is clamped to 0, so the next two reads give the first bytes, 0 and 1.
    Real("file_bin_seek", {rw, -4.0});
    EXPECT_EQ(Real("file_bin_position", {rw}), 0);
    EXPECT_EQ(Real("file_bin_read_byte", {rw}), 0);
    EXPECT_EQ(Real("file_bin_read_byte", {rw}), 1);
    Real("file_bin_close", {rw});
    EXPECT_EQ(Read(save / "d" / "new.bin"), written + std::string(2, '\0') + "\x07");

    const double rr = Real("file_bin_open", {"d/new.bin", 2.0});
    // Empties the contents, so the read finds no byte: it raises an error and returns 0. The close
    // then writes an empty file.
    Real("file_bin_rewrite", {rr});
    raised.clear();
    EXPECT_EQ(Real("file_bin_read_byte", {rr}), 0);
    EXPECT_EQ(raised, std::vector<std::string>{"Error reading byte."});
    EXPECT_EQ(Real("file_bin_size", {rr}), 0);
    Real("file_bin_close", {rr});
    EXPECT_EQ(Read(save / "d" / "new.bin"), "");
}

TEST_F(FileHandlesTest, ReadOnlyOpenNeverWritesAndCloseAllWritesBinaryFiles) {
    Write(bin / "asset.bin", "AB");
    const double r = Real("file_bin_open", {"asset.bin", 0.0});
    EXPECT_EQ(Real("file_bin_read_byte", {r}), 'A');
    // A mode 0 close returns 0 and makes no copy in the save area.
    EXPECT_EQ(Real("file_bin_close", {r}), 0);
    EXPECT_FALSE(fs::exists(save / "asset.bin"));

    const double w = Real("file_bin_open", {"late.bin", 1.0});
    Real("file_bin_write_byte", {w, 65.0});
    const double t = Real("file_text_open_write", {"late.txt"});
    Real("file_text_write_string", {t, "lost"});
    // Closing everything treats the two kinds differently: binary contents are written out, text
    // is dropped.
    File_CloseAll();
    EXPECT_EQ(Read(save / "late.bin"), "A");
    EXPECT_FALSE(fs::exists(save / "late.txt")) << "text files open at shutdown are not written";
}

}  // namespace
