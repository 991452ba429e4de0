// Folders and files of the extension tests: a fresh game folder and save
// folder per test, the test DLLs copied in under the names a game uses, and
// headers of DLLs of other machines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace exttest {

namespace fs = std::filesystem;

// A temporary root with "game/" and "save/" below it, removed at the end.
class TempFolders {
public:
    TempFolders();
    ~TempFolders();
    TempFolders(const TempFolders&) = delete;
    TempFolders& operator=(const TempFolders&) = delete;
    const fs::path& Root() const { return m_root; }
    fs::path Game() const { return m_root / "game"; }
    fs::path Save() const { return m_root / "save"; }
    // "dir/" with this build's separator at the end.
    static std::string WithSeparator(const fs::path& dir);

private:
    fs::path m_root;
};

void Copy(const std::string& from, const fs::path& to);
void Write(const fs::path& to, const std::vector<uint8_t>& bytes);
// A file that starts like a DLL of the given machine (a DOS header whose
// offset 60 points at a PE signature and that machine field), padded to
// `size` bytes.
std::vector<uint8_t> PeHeader(uint16_t machine, uint32_t size = 512);

}  // namespace exttest
