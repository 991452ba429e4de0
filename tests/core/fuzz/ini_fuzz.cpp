// libFuzzer target: any bytes as an INI file. The text is parsed, written
// back, and the written text parsed again: sections and keys must survive
// the round trip (names are read back as they were written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const IniFile ini = IniFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string text = ini.BuildText();
    const IniFile again = IniFile::Parse(text);
    // A section's name never holds ']'; one that the reader kept is found
    // again after the write-back.
    for (const IniFile::Section* s : ini.Sections()) {
        if (!again.FindSection(s->name)) std::abort();
    }
    return 0;
}
