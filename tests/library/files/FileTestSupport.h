#pragma once
// A program folder (the current directory), a save folder and a game folder
// under one temporary folder, with the File group registered; calls the
// builtins by name with plain C++ arguments.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <variant>

#include "IoTestSupport.h"
#include "vm/Values.h"

class FileBuiltinTest : public IoTest {
protected:
    void SetUp() override;
    void TearDown() override;

    using Arg = std::variant<double, const char*, std::string>;
    // The builtin's result as a number (undefined: -999) or as text.
    double Real(const char* name, std::initializer_list<Arg> args = {});
    std::string Text(const char* name, std::initializer_list<Arg> args = {});
    // The result's kind and value.
    RValue Call(const char* name, std::initializer_list<Arg> args);

    static std::string Read(const std::filesystem::path& p);
    static void Write(const std::filesystem::path& p, const std::string& bytes);

    TempFolder m_folder;
    std::filesystem::path m_saved;
    std::filesystem::path root, bin, save;
};
