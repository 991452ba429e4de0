/*
 * Gives each test its own randomly named folder tree and the file area settings that point into
 * it. SetUp installs the object and JSON hooks, makes the folders, then enters the program folder.
 * TearDown undoes this in an order that matters: it leaves the tree before deleting it.
 */
#include "FilesTestSupport.h"

#include <fstream>
#include <random>
#include <sstream>

#include "core/ObjectModelHooks.h"
#include "gamedata/GameHeader.h"
#include "io/FileArea.h"
#include "library/files/FileFormats.h"
#include "library/files/Json.h"
#include "vm/ObjectModelBuiltins.h"

namespace fs = std::filesystem;

void FilesTest::SetUp() {
    DsTest::SetUp();
    ObjectModel_InstallHooks();
    Json_InstallHooks();
    FileFormats_RegisterBuiltins();
    g_GameOptions.strictJson = true;
    std::random_device rd;
    root = fs::temp_directory_path() / ("vorrel-files-" + std::to_string(rd()));
    fs::create_directories(root / "bin");
    fs::create_directories(root / "save");
    fs::create_directories(root / "outside");
    // canonical needs an existing path, so it runs after the folders are made; bin and save then
    // derive from the resolved root.
    root = fs::canonical(root);
    bin = root / "bin";
    save = root / "save";
    m_savedCwd = fs::current_path();
    fs::current_path(bin);
    FileArea_Reset();
    FileArea_SetProgramDirectory((bin.string() + std::string(1, fs::path::preferred_separator)).c_str());
    FileArea_SetSaveDirectory((save.string() + std::string(1, fs::path::preferred_separator)).c_str());
}

void FilesTest::TearDown() {
    // Some platforms refuse to remove the current directory, so this comes before remove_all.
    fs::current_path(m_savedCwd);
    std::error_code ec;
    fs::remove_all(root, ec);
    FileArea_Reset();
    g_GameOptions.strictJson = true;
    ObjectModelHooks_Reset();
    DsTest::TearDown();
}

fs::path FilesTest::Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return path;
}

std::string FilesTest::Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
