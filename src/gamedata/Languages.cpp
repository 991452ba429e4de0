/*
 * Reads a table of texts by language and entry out of a chunk and answers lookups in it. LANG_Load
 * checks the total size first, fills local vectors and moves them into the file-wide ones only
 * when every string reference has resolved, so a failed load leaves the table empty. The vectors
 * belong together: the language records point into the shared text vector, and lookups check their
 * index against the sizes.
 */
#include "gamedata/Languages.h"

#include <vector>

#include "gamedata/GameDataImage.h"

namespace {

std::vector<const char*> g_entryNames;
std::vector<LanguageRecord> g_languages;
// Every language's texts, entry count apiece.
std::vector<const char*> g_texts;

}  // namespace

void LANG_Reset() {
    // Swapping with a temporary also gives the memory back, which clear() need not do.
    std::vector<const char*>().swap(g_entryNames);
    std::vector<LanguageRecord>().swap(g_languages);
    std::vector<const char*>().swap(g_texts);
}

bool LANG_Load(const GameChunk& chunk) {
    LANG_Reset();
    ChunkReader r(chunk);
    const uint64_t body = r.Body();
    if (!r.InChunk(body, 12, "language table header")) return false;
    const int32_t languages = GameImage_I32(body + 4);
    const int32_t entries = GameImage_I32(body + 8);
    // A table without languages or entries is accepted and stays empty; negative counts end here
    // too, before they are widened to unsigned.
    if (languages <= 0 || entries <= 0) return true;
    // 3 words, the entry names, then each language's two names and texts;
    // in 64 bits, so that no count can wrap the size into the chunk.
    const uint64_t words = 3 + uint64_t(entries) + uint64_t(languages) * (uint64_t(entries) + 2);
    if (words > chunk.length / 4) {
        return r.Fail(body, "%d languages of %d entries need %llu bytes, the chunk has %u", languages, entries,
                      static_cast<unsigned long long>(words * 4), chunk.length);
    }
    std::vector<const char*> names(static_cast<size_t>(entries), nullptr);
    std::vector<LanguageRecord> records(static_cast<size_t>(languages));
    std::vector<const char*> texts(size_t(languages) * size_t(entries), nullptr);
    for (int32_t e = 0; e < entries; ++e)
        if (!r.StringAt(body + 12 + uint64_t(e) * 4, &names[size_t(e)], "entry name")) return false;
    for (int32_t l = 0; l < languages; ++l) {
        // With 10 entries a language takes 12 words, so language 1 starts at word 3 + 10 + 12 =
        // 25, byte 100, and its texts at byte 108.
        const uint64_t at = body + (3 + uint64_t(entries) + uint64_t(l) * (uint64_t(entries) + 2)) * 4;
        LanguageRecord& record = records[size_t(l)];
        if (!r.StringAt(at, &record.name, "language name") || !r.StringAt(at + 4, &record.code, "language code"))
            return false;
        for (int32_t e = 0; e < entries; ++e) {
            const char** text = &texts[size_t(l) * size_t(entries) + size_t(e)];
            if (!r.StringAt(at + 8 + uint64_t(e) * 4, text, "language text")) return false;
        }
    }
    g_entryNames = std::move(names);
    g_texts = std::move(texts);
    g_languages = std::move(records);
    // Set after the move, when g_texts owns the buffer; growing g_texts later would leave these
    // pointers dangling.
    for (size_t l = 0; l < g_languages.size(); ++l) g_languages[l].texts = g_texts.data() + l * g_entryNames.size();
    return true;
}

int32_t Language_Count() { return static_cast<int32_t>(g_languages.size()); }
int32_t Language_EntryCount() { return g_languages.empty() ? 0 : static_cast<int32_t>(g_entryNames.size()); }

const char* Language_EntryName(int32_t entry) {
    return entry >= 0 && entry < Language_EntryCount() ? g_entryNames[size_t(entry)] : nullptr;
}

const LanguageRecord* Language_Get(int32_t language) {
    return language >= 0 && language < Language_Count() ? &g_languages[size_t(language)] : nullptr;
}
