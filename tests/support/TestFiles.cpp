/*
 * Reads and writes whole files in binary mode, so bytes and line ends stay as given, and builds a
 * small WAV file in memory.
 */
#include "TestFiles.h"

#include <fstream>
#include <sstream>

namespace vtest {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const std::string& text) {
    return WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string ToneWav(uint32_t samples) {
    std::string wav = "RIFF";
    auto u32 = [&wav](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&wav](uint16_t v) {
        wav += static_cast<char>(v & 0xFF);
        wav += static_cast<char>(v >> 8);
    };
    // The size leaves out the 8 bytes before "WAVE": 4 + 24 (format chunk) + 8 (data header) = 36,
    // so 100 samples give 136.
    u32(36 + samples);
    wav += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(8000);
    u16(1);
    u16(8);
    wav += "data";
    u32(samples);
    // The bytes swing evenly around 0x80, the silent level of unsigned 8-bit sound.
    for (uint32_t i = 0; i < samples; ++i) wav += static_cast<char>(i % 2 ? 0xC0 : 0x40);
    return wav;
}

}  // namespace vtest
