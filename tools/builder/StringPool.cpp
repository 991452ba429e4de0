/*
 * Numbers texts in order of first use, and ref answers 1 until setOffsets supplies the real
 * offsets; a text whose index has no offset then throws, so the sizing pass must meet every text
 * the final pass refers to.
 */
#include "StringPool.h"

#include "BuildError.h"

namespace vorrel::builder {

uint32_t StringPool::index(std::string_view text) {
    auto it = m_index.find(std::string(text));
    if (it != m_index.end()) return it->second;
    auto i = static_cast<uint32_t>(m_texts.size());
    m_texts.emplace_back(text);
    m_index.emplace(m_texts.back(), i);
    return i;
}

uint32_t StringPool::ref(std::string_view text) {
    uint32_t i = index(text);
    if (!m_placed) return 1;
    if (i >= m_offsets.size())
        throw BuildError("internal error: text '" + std::string(text) + "' was not placed in the string chunk");
    return m_offsets[i];
}

void StringPool::setOffsets(std::vector<uint32_t> offsets) {
    m_offsets = std::move(offsets);
    m_placed = true;
}

}  // namespace vorrel::builder
