// Whole files written and read by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

// Writes (replaces) a file; false when it cannot be written.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteFile(const std::string& path, const std::string& text);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A WAV file of an 8-bit mono tone at 8000 Hz, `samples` long.
std::string ToneWav(uint32_t samples);

}  // namespace vtest
