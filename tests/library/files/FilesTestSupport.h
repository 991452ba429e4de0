#pragma once
// The JSON, CSV and zip builtins over a temporary program folder and save
// area, with the ds builtins registered and script errors recorded.

#include <filesystem>
#include <string>

#include "DsTestSupport.h"

class FilesTest : public DsTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file (folders made) and returns its path.
    std::filesystem::path Put(const std::filesystem::path& path, const std::string& bytes);
    static std::string Slurp(const std::filesystem::path& path);

    std::filesystem::path root;  // holds bin/, save/ and outside/
    std::filesystem::path bin;   // the program folder
    std::filesystem::path save;  // the save area

private:
    std::filesystem::path m_savedCwd;
};
