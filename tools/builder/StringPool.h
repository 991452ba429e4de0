// The texts of the STRG chunk, shared by every chunk of the file. A text is
// stored once; string references anywhere in the file point at it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorrel::builder {

class StringPool {
public:
    // Index of a text in the string chunk; the text is added when new.
    uint32_t index(std::string_view text);
    // File offset of the first character of a text (the place a string
    // reference holds). While the file is being sized the offsets are not
    // known yet and this returns a stand-in that is not 0; once they are
    // known a text that was not placed is an error.
    uint32_t ref(std::string_view text);
    // As ref(), but 0 ("none") for an empty text.
    uint32_t optRef(std::string_view text) { return text.empty() ? 0 : ref(text); }

    const std::vector<std::string>& texts() const { return m_texts; }
    // Offsets of the texts, index for index, once the layout is known.
    void setOffsets(std::vector<uint32_t> offsets);
    const std::vector<uint32_t>& offsets() const { return m_offsets; }

private:
    std::vector<std::string> m_texts;
    std::unordered_map<std::string, uint32_t> m_index;
    std::vector<uint32_t> m_offsets;
    bool m_placed = false;
};

}  // namespace vorrel::builder
