// The ini_ builtins: reading, changing and writing back INI files.
#include "FileTestSupport.h"

namespace fs = std::filesystem;

namespace {

using IniBuiltinsTest = FileBuiltinTest;

// Runs the ini builtins on files in the save and program folders and on text handed in, checking
// the values read, the bytes written and the errors raised. One INI is open at a time: reads and
// writes go to it, ini_close returns its text and writes a changed file back, and opening another
// INI closes it first. A write puts the whole text in one form, with quoted values, CRLF line ends
// and no spaces or notes, which is why the expected texts differ from the input.
TEST_F(IniBuiltinsTest, UnchangedIsNotWrittenAndChangesWriteBackByteForByte) {
    Write(save / "s.ini", "[a]\r\nx = 1\r\ny = \"two words\" ; note\r\n");
    Real("ini_open", {"s.ini"});
    EXPECT_EQ(Text("ini_read_string", {"a", "x", ""}), "1");
    EXPECT_EQ(Text("ini_read_string", {"a", "y", ""}), "two words");
    // Equal bytes alone would not reveal a rewrite with the same contents; the time would.
    const auto before = fs::last_write_time(save / "s.ini");
    Text("ini_close");
    EXPECT_EQ(Read(save / "s.ini"), "[a]\r\nx = 1\r\ny = \"two words\" ; note\r\n") << "unchanged: not written";
    EXPECT_EQ(fs::last_write_time(save / "s.ini"), before);

    Real("ini_open", {"s.ini"});
    Real("ini_write_real", {"a", "z", 3.0});
    // Only z was set, yet x and y are rendered anew and the note after y is gone. The real 3.0 is
    // stored with six decimals.
    const std::string expected = "[a]\r\nx=\"1\"\r\ny=\"two words\"\r\nz=\"3.000000\"\r\n";
    EXPECT_EQ(Text("ini_close"), expected);
    EXPECT_EQ(Read(save / "s.ini"), expected);
    EXPECT_TRUE(raised.empty());
}

TEST_F(IniBuiltinsTest, ReadsDefaultsExistenceAndDeletion) {
    Real("ini_open_from_string", {"[s]\nk=abc\nn=2.5e1x\n[A]\nq=1\n"});
    // A number given as default comes back as text: whole ones without decimals, others with two,
    // so 2.5 gives 2.50.
    EXPECT_EQ(Text("ini_read_string", {"s", "missing", 5.0}), "5");
    EXPECT_EQ(Text("ini_read_string", {"s", "missing", 2.5}), "2.50");
    // The default serves missing keys only. A key whose text is no number reads as 0, and 2.5e1x
    // reads as 25 because the number at its start is used and the x ignored.
    EXPECT_EQ(Real("ini_read_real", {"s", "k", 9.0}), 0);
    EXPECT_EQ(Real("ini_read_real", {"s", "n", 9.0}), 25);
    EXPECT_EQ(Real("ini_read_real", {"s", "none", 9.0}), 9);
    EXPECT_EQ(Real("ini_section_exists", {"a"}), 0) << "names are case-sensitive";
    EXPECT_EQ(Real("ini_section_exists", {"A"}), 1);
    EXPECT_EQ(Real("ini_key_exists", {"s", "k"}), 1);
    Real("ini_key_delete", {"s", "k"});
    EXPECT_EQ(Real("ini_key_exists", {"s", "k"}), 0);
    Real("ini_section_delete", {"A"});
    EXPECT_EQ(Text("ini_close"), "[s]\r\nn=\"2.5e1x\"\r\n");
    EXPECT_TRUE(raised.empty());
}

TEST_F(IniBuiltinsTest, WithoutAnOpenIni) {
    EXPECT_EQ(Text("ini_close"), "");
    struct Case {
        const char* builtin;
        std::initializer_list<Arg> args;
        const char* error;
    };
    // Case has to stay an aggregate: the arrays behind its initializer_list members then live as
    // long as cases does. With a constructor they would be gone before the loop.
    const Case cases[] = {
        {"ini_read_string", {"s", "k", "d"}, "Trying to read from undefined INI file"},
        {"ini_read_real", {"s", "k", 4.0}, "Trying to read from undefined INI file"},
        {"ini_key_exists", {"s", "k"}, "Trying to read from undefined INI file"},
        {"ini_section_exists", {"s"}, "Trying to read from undefined INI file"},
        {"ini_write_string", {"s", "k", "v"}, "Trying to write to undefined INI file"},
        {"ini_write_real", {"s", "k", 1.0}, "Trying to write to undefined INI file"},
        {"ini_key_delete", {"s", "k"}, "Trying to change undefined INI file"},
        {"ini_section_delete", {"s"}, "Trying to change undefined INI file"},
    };
    for (const Case& c : cases) {
        raised.clear();
        RValue r = Call(c.builtin, c.args);
        RValue_Free(&r);
        EXPECT_EQ(raised, std::vector<std::string>{c.error}) << c.builtin;
    }
    EXPECT_EQ(Real("ini_read_real", {"s", "k", 4.0}), 4) << "the default after the error";
}

TEST_F(IniBuiltinsTest, FlushCommandProgramFolderCopyAndStringsNeverWritten) {
    Write(bin / "cfg.ini", "[v]\nk=1\n");
    // The file exists in the program folder only, so the open has to find it there, while the
    // flush below writes to the save area.
    Real("ini_open", {"cfg.ini"});
    EXPECT_EQ(Text("ini_read_string", {"v", "k", ""}), "1");
    // This section and key act as a command and are not stored. It writes even though nothing was
    // changed since the open.
    Real("ini_write_string", {"SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"});
    EXPECT_EQ(Read(save / "cfg.ini"), "[v]\r\nk=\"1\"\r\n") << "written at once, into the save area";
    EXPECT_EQ(Real("ini_section_exists", {"SYSTEM_COMMAND"}), 0);
    EXPECT_EQ(Read(bin / "cfg.ini"), "[v]\nk=1\n");
    Real("ini_open", {""});
    EXPECT_EQ(Real("ini_key_exists", {"v", "k"}), 1) << "an empty name changes nothing";

    Real("ini_open_from_string", {"[m]\nk=1\n"});
    Real("ini_write_string", {"m", "k", "2"});
    Real("ini_write_string", {"SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"});
    EXPECT_EQ(Text("ini_close"), "[m]\r\nk=\"2\"\r\n");
    // The one file is cfg.ini from the flush above; the INI opened from a string adds none,
    // neither by flush nor by close.
    int files = 0;
    for (auto& e : fs::directory_iterator(save)) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "a nameless INI is never written";

    // The folder fresh does not exist yet, so writing the file has to create it.
    Real("ini_open", {"fresh/new.ini"});
    Real("ini_write_string", {"x", "y", "z"});
    Real("ini_open", {"other.ini"});  // closes the first, writing it
    EXPECT_EQ(Read(save / "fresh" / "new.ini"), "[x]\r\ny=\"z\"\r\n");
}

}  // namespace
