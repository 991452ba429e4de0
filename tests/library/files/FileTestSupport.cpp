/*
 * Builds the folders a file test runs in and restores the process afterwards. SetUp makes the
 * program folder current and hands it, the save folder and a game path to the file area; TearDown
 * closes what was left open and goes back to the old directory. Call turns C++ arguments into
 * script values and runs a builtin by name, and Real and Text reduce its result to a number or a
 * string.
 */
#include "FileTestSupport.h"

#include <fstream>
#include <vector>

#include "io/FileArea.h"
#include "io/FileHost.h"
#include "io/files/IniBuiltins.h"
#include "library/files/FileBuiltins.h"

namespace fs = std::filesystem;

void FileBuiltinTest::SetUp() {
    IoTest::SetUp();
    File_RegisterBuiltins();
    // Must be read before the directory changes below, since TearDown returns to it.
    m_saved = fs::current_path();
    root = fs::canonical(fs::path(m_folder.Path()));
    fs::create_directories(root / "bin");
    fs::create_directories(root / "save" / "Game");
    fs::create_directories(root / "games");
    fs::current_path(root / "bin");
    bin = root / "bin";
    save = root / "save" / "Game";
    FileArea_SetProgramDirectory(bin.string().c_str());
    FileArea_SetSaveDirectory((save.string() + "/").c_str());
    WorkingDirectory_Init((root / "games" / "data.win").string().c_str());
}

void FileBuiltinTest::TearDown() {
    Ini_Reset();
    File_RegisterBuiltins();  // drops what a test left open
    fs::current_path(m_saved);
    IoTest::TearDown();
}

RValue FileBuiltinTest::Call(const char* name, std::initializer_list<Arg> args) {
    std::vector<RValue> values;
    for (const Arg& a : args) {
        RValue v = RValue_MakeUndefined();
        if (const double* d = std::get_if<double>(&a)) v = RValue_MakeReal(*d);
        else if (const char* const* s = std::get_if<const char*>(&a)) RValue_InitString(&v, *s), v.flags = 0;
        else RValue_InitString(&v, std::get<std::string>(a).c_str()), v.flags = 0;
        values.push_back(v);
    }
    RValue result = RValue_MakeUndefined();
    CallBuiltin(name, result, values);
    // Frees the arguments but not the result: a test that uses Call directly frees that itself, as
    // Real and Text do.
    for (RValue& v : values) RValue_Free(&v);
    return result;
}

double FileBuiltinTest::Real(const char* name, std::initializer_list<Arg> args) {
    RValue r = Call(name, args);
    // -999 keeps an undefined result apart from the 0 and -1 that builtins return on failure.
    const double d = RValue_GetKind(&r) == VALUE_UNDEFINED ? -999 : RValue_ToReal(&r);
    RValue_Free(&r);
    return d;
}

std::string FileBuiltinTest::Text(const char* name, std::initializer_list<Arg> args) {
    RValue r = Call(name, args);
    std::string s = RValue_GetKind(&r) == VALUE_STRING ? RValue_GetStringText(&r) : "<not a string>";
    RValue_Free(&r);
    return s;
}

std::string FileBuiltinTest::Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void FileBuiltinTest::Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}
