// The file builtins in a built game run by Vorrel.exe under Wine: hostile
// names leave everything outside the save area as it was, an INI beside the
// game is changed into the save area, damaged saves are refused while the
// game goes on.
#include <gtest/gtest.h>
#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "FileGame.h"
#include "TestGames.h"

namespace fs = std::filesystem;

namespace {

// A path of the build machine as Wine sees it (its Z: drive is /).
std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& save) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == save) {
            it.disable_recursion_pending();
            continue;
        }
        seen[it->path().string()] = it->is_regular_file() ? Read(it->path()) : "<dir>";
    }
    return seen;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs Vorrel.exe in `folder` with the output in `outPath`; its exit code.
DWORD RunVorrel(const std::wstring& arguments, const fs::path& folder, const fs::path& outPath, std::string* out) {
    SetEnvironmentVariableW(L"VORREL_DIALOGS", L"log");
    const std::wstring program = HostPath(VORREL_EXE);
    PROCESS_INFORMATION process;
    DWORD code = 0xFFFFFFFF;
    if (StartWithOutput(program, L"\"" + program + L"\" " + arguments, outPath.string(), &process, folder.wstring()))
        code = VorrelExe_Wait(process, 120000);
    *out = Read(outPath);
    std::error_code ec;
    fs::remove(outPath, ec);
    return code;
}

fs::path TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    return fs::path(temp);
}

// Runs game/data.win in `game` with the save folder under `appdata` (it
// follows the local application-data folder); its exit code.
DWORD RunGame(const fs::path& game, const fs::path& appdata, const fs::path& outPath, std::string* out) {
    wchar_t oldLocal[MAX_PATH + 1] = {};
    const DWORD hadLocal = GetEnvironmentVariableW(L"LOCALAPPDATA", oldLocal, MAX_PATH + 1);
    SetEnvironmentVariableW(L"LOCALAPPDATA", appdata.wstring().c_str());
    const DWORD code = RunVorrel(L"-game \"" + (game / "data.win").wstring() + L"\"", game, outPath, out);
    SetEnvironmentVariableW(L"LOCALAPPDATA", hadLocal ? oldLocal : nullptr);
    return code;
}

TEST(FileGame, HostileNamesIniAndDamagedSavesInVorrelExe) {
    const fs::path temp = TempFolder(), root = temp / "vorrel_file_game";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path game = root / "game", appdata = root / "appdata", save = appdata / "filegame";
    Write(root / "canary.txt", "canary");
    Write(root / "outside" / "victim.txt", "victim");
    fs::create_directories(save);

    const auto image = vtest::BuildGame(filegame::GameText((root / "canary.txt").string()));
    Write(game / "data.win", std::string(image.bytes.begin(), image.bytes.end()));
    for (const auto& [name, bytes] : image.dataFiles) Write(game / name, std::string(bytes.begin(), bytes.end()));
    const auto before = Snapshot(root, save);

    std::string out;
    const DWORD code = RunGame(game, appdata, temp / "vorrel_file_game.txt", &out);

    EXPECT_EQ(code, 0u) << out;
    EXPECT_EQ(Snapshot(root, save), before) << out;
    std::string lines = out;
    std::erase(lines, '\r');
    EXPECT_NE(lines.find("hostile names done\n3\nplayer one\n900150983cd24fb0d6963f7d28e17f72\n"), std::string::npos)
        << out;
    EXPECT_EQ(Read(save / "cfg.ini"), "[main]\r\nvolume=\"3\"\r\nname=\"player one\"\r\n");
    EXPECT_EQ(Count(out, "WARNING: Game load failed, the saved game is damaged or incomplete"), 2u) << out;
    EXPECT_EQ(out.find("Unexisting room number"), std::string::npos) << out;
    EXPECT_EQ(Count(lines, "\nstep\n"), 5u) << out;
    fs::remove_all(root, ec);
}

// zip_unzip and zip_unzip_async into a destination the save area refuses:
// nothing is written outside it, the entry is a failed write for both, and
// the background unzip ends with status -1.
TEST(FileGame, UnzipIntoARefusedDestinationFailsInVorrelExe) {
    const fs::path temp = TempFolder(), root = temp / "vorrel_zip_game";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path game = root / "game", appdata = root / "appdata";
    const auto image = vtest::BuildGame(filegame::ZipGameText());
    Write(game / "data.win", std::string(image.bytes.begin(), image.bytes.end()));
    fs::create_directories(appdata);
    std::string out;
    const DWORD code = RunGame(game, appdata, temp / "vorrel_zip_game.txt", &out);
    std::string lines = out;
    std::erase(lines, '\r');
    EXPECT_EQ(code, 0u) << out;
    EXPECT_NE(lines.find("UNZIP: Failed to write compressed file entry :o\n1\n", lines.find("saved\n")),
              std::string::npos)
        << out;
    EXPECT_NE(lines.find("Couldn't write file: ../out/in/seed.txt\n"), std::string::npos) << out;
    EXPECT_NE(lines.find("unzip status\n-1\n"), std::string::npos) << out;
    EXPECT_EQ(lines.find("Suspicious"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(appdata / "out")) << out;
    EXPECT_FALSE(fs::exists(root / "out")) << out;
    fs::remove_all(root, ec);
}

}  // namespace
