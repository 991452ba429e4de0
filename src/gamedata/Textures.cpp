/*
 * Turns the texture chunks of the game data into two tables, page records and texture groups,
 * whose indices are the runtime ids. TGIN_Load copies the groups with their file page numbers and
 * TPAG_Keep holds on to the item chunk; TXTR_Load then makes the pages and, through g_remap,
 * replaces file numbers by runtime ids in both. TXTR_Load therefore comes last: it refuses to run
 * without a kept TPAG chunk, and groups read after it would keep file numbers.
 */
#include "gamedata/Textures.h"

#include <cstring>

#include "core/AsciiCase.h"

namespace {

// The slot index is the runtime texture id. Growing the table may move the records, so a reference
// to one does not outlive the next AllocPage.
std::vector<GameTexturePage> g_pages;
std::vector<GameTextureGroup> g_groups;
// Ids handed out next, from position g_groupsUsed on.
std::vector<int32_t> g_groupFreeIds;
// Positions below this one are handed out and their stored values are never read; a release steps
// back and writes its id there.
size_t g_groupsUsed = 0;
std::vector<int32_t> g_remap;
GameChunk g_tpag;
bool g_haveTpag = false;
uint32_t g_remappedGeneration = 0;  // image whose TPAG items hold runtime ids

// The lowest free slot (pages made at run time share the table).
int32_t AllocPage() {
    // The slot is not marked here: the caller sets inUse before the next call, or the same slot
    // comes back. With slots 0 and 2 in use and 1 free the result is 1.
    for (size_t i = 0; i < g_pages.size(); ++i)
        if (!g_pages[i].inUse) {
            g_pages[i] = GameTexturePage{};
            return static_cast<int32_t>(i);
        }
    g_pages.emplace_back();
    return static_cast<int32_t>(g_pages.size() - 1);
}

}  // namespace

std::vector<GameTexturePage>& TexturePages() { return g_pages; }
std::vector<GameTextureGroup>& TextureGroups() { return g_groups; }
const std::vector<int32_t>& Texture_Remap() { return g_remap; }

// Pages of the previous game data go; pages made at run time (the primitives'
// white page among them) keep their slots.
void Textures_Reset() {
    // A txtrIndex of -1 marks a page made at run time. Only free slots at the end are removed, so
    // surviving ids do not shift: with file pages in 0 to 3 and a run-time page in 4, the table
    // keeps five slots and the next load fills 0 to 3.
    for (GameTexturePage& p : g_pages)
        if (p.txtrIndex != -1) p = GameTexturePage{};
    while (!g_pages.empty() && !g_pages.back().inUse) g_pages.pop_back();
    g_groups.clear();
    g_groupFreeIds.clear();
    g_groupsUsed = 0;
    g_remap.clear();
    // Makes TXTR_Load fail until TPAG_Keep has run again. g_remappedGeneration is left alone,
    // because the image it names still holds rewritten items.
    g_haveTpag = false;
}

// ---- texture groups ------------------------------------------------------------------

bool TGIN_Load(const GameChunk& chunk) {
    ChunkReader r(chunk);
    if (!r.InChunk(chunk.body, 8, "texture group header")) return false;
    if (GameImage_I32(chunk.body) > 1)
        return r.Fail(chunk.body, "texture group version %d is newer than this runtime reads",
                      GameImage_I32(chunk.body));
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body + 4, &n, &array, "texture group list")) return false;
    // Everything is read into this local table and moved over at the end, so a failure half way
    // leaves the current groups as they were.
    std::vector<GameTextureGroup> groups(n);
    // An id list: a count, then that many values inside the image.
    auto list = [&](uint32_t offset, std::vector<int32_t>* out, const char* what) {
        if (offset == 0) return true;
        if (!r.InImage(offset, 4, what)) return false;
        const uint32_t count = GameImage_U32(offset);
        // Computed in 64 bits, since a count of 0x40000000 times 4 would wrap to 0 in 32 bits. The
        // check comes before the resize, so a broken count cannot ask for a huge list.
        if (!r.InImage(uint64_t{offset} + 4, uint64_t{count} * 4, what)) return false;
        out->resize(count);
        for (uint32_t i = 0; i < count; ++i) (*out)[i] = GameImage_I32(uint64_t{offset} + 4 + uint64_t{i} * 4);
        return true;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, 32, &entry, "texture group")) return false;
        GameTextureGroup& g = groups[i];
        // An absent entry stays as an invalid group, which keeps the ids of the groups after it
        // equal to their file positions.
        if (entry == 0) continue;
        if (!r.StringAt(entry, &g.name, "texture group name") ||
            !r.StringAt(uint64_t{entry} + 4, &g.directory, "texture group directory") ||
            !r.StringAt(uint64_t{entry} + 8, &g.extension, "texture group extension"))
            return false;
        g.loadType = GameImage_I32(uint64_t{entry} + 12);
        if (!list(GameImage_U32(uint64_t{entry} + 16), &g.pages, "texture group page list") ||
            !list(GameImage_U32(uint64_t{entry} + 20), &g.sprites, "texture group sprite list") ||
            !list(GameImage_U32(uint64_t{entry} + 24), &g.fonts, "texture group font list") ||
            !list(GameImage_U32(uint64_t{entry} + 28), &g.tilesets, "texture group tileset list"))
            return false;
        g.valid = true;
        g.loaded = g.loadType == TEXTUREGROUP_DEFAULT;
    }
    g_groups = std::move(groups);
    // The zeros are placeholders: all n positions count as used, and a release writes a real id
    // before one is read.
    g_groupFreeIds.assign(n, 0);
    g_groupsUsed = n;
    return true;
}

int32_t TextureGroup_AllocSlot() {
    // After loading 3 groups the first call grows both tables to 8, stores ids 3 to 7 and returns
    // 3. Pointers from TextureGroup_Get do not survive this growth.
    if (g_groupsUsed >= g_groupFreeIds.size()) {
        const size_t count = g_groupFreeIds.size();
        g_groupFreeIds.resize(count + 5);
        g_groups.resize(count + 5);
        for (size_t i = g_groupsUsed; i < count + 5; ++i) g_groupFreeIds[i] = int32_t(i);
    }
    const int32_t id = g_groupFreeIds[g_groupsUsed++];
    if (g_groups[size_t(id)].valid)
        GameData_Log(LogChannel::Debug, "Trying to reuse texture group ID %d which is still in use!\n", id);
    g_groups[size_t(id)] = GameTextureGroup{};
    g_groups[size_t(id)].valid = true;
    return id;
}

void TextureGroup_ReleaseSlot(int32_t id) {
    // The record is not touched: the caller clears it, or TextureGroup_Get still returns it and
    // the next allocation logs it as in use. An id must be released once only, as a second release
    // would hand it out twice.
    if (g_groupsUsed == 0 || id < 0 || size_t(id) >= g_groups.size()) return;
    g_groupFreeIds[--g_groupsUsed] = id;
}

int32_t TextureGroup_Count() { return int32_t(g_groups.size()); }

GameTextureGroup* TextureGroup_Get(int32_t id) {
    return id >= 0 && size_t(id) < g_groups.size() && g_groups[size_t(id)].valid ? &g_groups[size_t(id)] : nullptr;
}

int32_t TextureGroup_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < TextureGroup_Count(); ++i)
        if (const GameTextureGroup* g = TextureGroup_Get(i); g && Ascii_EqualNoCase(g->name, name)) return i;
    return -1;
}

bool TPAG_Keep(const GameChunk& chunk) {
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "texture-page item list") ||
        !r.CheckEntries(array, n, 22, "texture-page item", true))
        return false;
    g_tpag = chunk;
    g_haveTpag = true;
    return true;
}

bool TXTR_Load(const GameChunk& chunk) {
    ChunkReader r(chunk);
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "texture list")) return false;
    if (!g_haveTpag) return r.Fail(chunk.body, "texture pages come before the texture-page items (TPAG)");
    // Every entry is checked before any page is made.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t entry = 0;
        if (!r.ListEntry(array, i, 28, &entry, "texture entry")) return false;
        // Unlike a texture group, a texture entry may not be absent.
        if (entry == 0) return r.Fail(array + uint64_t{i} * 4, "texture entry %u is absent", i);
        const uint32_t data = GameImage_U32(uint64_t{entry} + 24);
        if (data != 0 && !r.InImage(data, GameImage_U32(uint64_t{entry} + 8), "embedded texture data")) return false;
    }

    g_remap.assign(n, -1);
    for (uint32_t i = 0; i < n; ++i) {
        // Read without a check: the first pass covered these entries and the image is not written
        // to before the item loop below.
        const uint64_t entry = GameImage_U32(array + uint64_t{i} * 4);
        const uint32_t data = GameImage_U32(entry + 24);
        // Run-time pages can shift the numbering: with one in slot 0, entry 0 gets id 1 and entry
        // 1 gets id 2.
        const int32_t id = AllocPage();
        GameTexturePage& page = g_pages[size_t(id)];
        if (data != 0) {
            page.data = g_GameImage.start + data;
            page.dataLength = GameImage_U32(entry + 8);
            page.loaderFlag = GameImage_U32(entry) & 1u;
        } else {
            page.width = page.height = 1;
            page.texelWidth = page.texelHeight = 1.0f;
            page.deviceWidth = page.deviceHeight = 1;
        }
        page.inUse = true;
        g_remap[i] = id;
        page.txtrIndex = static_cast<int32_t>(i);
        page.indexInGroup = GameImage_I32(entry + 20);
        page.mipCount = GameImage_U32(entry + 4);
        if (!page.texture) {
            // Only the low 16 bits of each size field count. A width of 2048 gives a texelWidth of
            // 1/2048.
            const int16_t w = static_cast<int16_t>(GameImage_U32(entry + 12) & 0xFFFF);
            const int16_t h = static_cast<int16_t>(GameImage_U32(entry + 16) & 0xFFFF);
            page.width = page.deviceWidth = w;
            page.height = page.deviceHeight = h;
            // A zero size would give infinite texel sizes: they stay 0.
            page.texelWidth = w != 0 ? 1.0f / static_cast<float>(w) : 0.0f;
            page.texelHeight = h != 0 ? 1.0f / static_cast<float>(h) : 0.0f;
        }
    }

    // TPAG items: the texture index at +20 becomes the runtime id, once per
    // image (the items are rewritten in place).
    const bool rewriteItems = g_remappedGeneration != g_GameImageGeneration;
    // A second rewrite would take runtime ids for file numbers: with a remap of 0 to 1 and 1 to 2,
    // an item of page 0 would become 1 and then 2.
    g_remappedGeneration = g_GameImageGeneration;
    uint32_t items = 0;
    uint64_t itemArray = 0;
    ChunkReader tpag(g_tpag);
    if (!tpag.OffsetList(g_tpag.body, &items, &itemArray, "texture-page item list")) return false;
    if (!rewriteItems) items = 0;
    for (uint32_t i = 0; i < items; ++i) {
        const uint64_t item = GameImage_U32(itemArray + uint64_t{i} * 4);
        // Checked again: an item that overlaps the offset list has rewritten
        // the offsets after it.
        if (item == 0 || !GameImage_Contains(item, 22)) continue;
        // Copied bytewise because an item need not be aligned in the image.
        int16_t t;
        std::memcpy(&t, g_GameImage.start + item + 20, 2);
        if (t >= 0 && static_cast<uint32_t>(t) < n) {
            const uint16_t id = static_cast<uint16_t>(g_remap[size_t(t)] & 0xFFFF);
            std::memcpy(g_GameImage.start + item + 20, &id, 2);
        } else {
            // An index that is negative or beyond the texture list leaves the item unchanged.
            GameData_Log(LogChannel::Debug, "what!!!!\n");
        }
    }

    // No generation guard here: the lists are copies made by TGIN_Load, so each further run of
    // TXTR_Load needs groups freshly read.
    for (GameTextureGroup& g : g_groups) {
        if (!g.valid) continue;
        for (int32_t& p : g.pages)
            if (p >= 0 && static_cast<uint32_t>(p) < n) p = g_remap[size_t(p)];
    }
    for (size_t gi = 0; gi < g_groups.size(); ++gi) {
        GameTextureGroup& g = g_groups[gi];
        if (!g.valid) continue;
        const bool internal = g.name && std::strncmp(g.name, "__ZB__", 6) == 0;
        // A page listed by several groups ends up with the index and internal flag of the last
        // one.
        for (int32_t p : g.pages) {
            if (p < 0 || static_cast<size_t>(p) >= g_pages.size()) continue;
            g_pages[size_t(p)].groupIndex = static_cast<int32_t>(gi);
            g_pages[size_t(p)].internal = internal;
        }
    }
    return true;
}
