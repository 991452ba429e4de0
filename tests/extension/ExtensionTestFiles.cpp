/*
 * Gives each test its own temporary folders and fills them with copied, written or made-up files.
 * TempFolders creates the folders when constructed and deletes them with everything inside when
 * destroyed.
 */
#include "ExtensionTestFiles.h"

#include <fstream>
#include <random>

namespace exttest {

TempFolders::TempFolders() {
    std::random_device random;
    m_root = fs::temp_directory_path() / ("vorrel_ext_" + std::to_string(random()));
    fs::create_directories(Game());
    fs::create_directories(Save());
}

TempFolders::~TempFolders() {
    // Taking an error code keeps remove_all from throwing out of the destructor; a folder that
    // cannot be deleted is left behind.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

std::string TempFolders::WithSeparator(const fs::path& dir) { return (dir / "").make_preferred().string(); }

void Copy(const std::string& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void Write(const fs::path& to, const std::vector<uint8_t>& bytes) {
    std::ofstream out(to, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The size must be at least 134, as the last byte written is at 133. Machine 0x8664 is stored low
// byte first: 0x64 at 132, 0x86 at 133.
std::vector<uint8_t> PeHeader(uint16_t machine, uint32_t size) {
    std::vector<uint8_t> b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    const uint32_t offset = 128;
    b[60] = static_cast<uint8_t>(offset);
    b[offset] = 'P';
    b[offset + 1] = 'E';
    b[offset + 4] = static_cast<uint8_t>(machine & 0xFF);
    b[offset + 5] = static_cast<uint8_t>(machine >> 8);
    return b;
}

}  // namespace exttest
