/*
 * Turns the BGND chunk into a table of tileset records, and draws, textures and releases those
 * records. BGND_Load bounds-checks each entry before reading it and publishes the table only when
 * the whole list has passed, so a refused chunk leaves it empty. Loaded records borrow their page
 * entry and tile frames from the game image, which must therefore outlive them. For a record with
 * its own bitmap, CreateTexture has to run before CreateTexturePageItem, because the entry copies
 * the texture number.
 */
#include "assets/Background.h"

#include <string>

#include "assets/Bitmap.h"
#include "core/MemoryManager.h"
#include "gamedata/GameDataImage.h"
#include "graphics/QuadDraw.h"
#include "graphics/Texture.h"

std::vector<CBackground*> g_Backgrounds;

namespace {

std::vector<CBackground*> g_loaded;  // the records as the data file gave them
std::vector<std::string> g_names;    // one per slot ("" for an empty slot)
// Tells an empty slot from a record whose name is empty, since both have "" in g_names.
std::vector<bool> g_named;

constexpr uint64_t kEntryHead = 24;   // name .. tileset block version
// The 8-byte frame length starts at 64, so the block ends at 72 and the frame table follows it
// directly.
constexpr uint64_t kEntryTiles = 72;  // with the tile fields and the frame length
// Separators wider than any texture page are refused: tile positions are
// sums and products of these fields.
constexpr int32_t kMaxTileSeparation = 65536;

}  // namespace

CBackground::~CBackground() { Free(); }

void CBackground::CreateTexture() {
    // The earlier page goes first, so a repeated call does not leak it; without usable pixels the
    // texture then stays -1.
    if (texture >= 0) {
        TexturePage_Free(texture);
        texture = -1;
    }
    if (bitmap && bitmap->valid && bitmap->pixels)
        texture = TexturePage_CreateFromPixels(bitmap->width, bitmap->height, TEXTURE_FORMAT_RGBA8, bitmap->pixels);
    // A preloaded page is made resident now (TexturePage_Get lends a
    // fallback when it cannot be).
    if (preload && texture >= 0) (void)TexturePage_Get(texture);
}

void CBackground::CreateTexturePageItem() {
    // An entry borrowed from the game image is kept as it is. An owned one is rebuilt, so that its
    // size and texture number follow the current bitmap.
    if (entry && !ownsEntry) return;
    if (entry && ownsEntry) {
        TexturePageEntry_Unregister(entry);
        delete entry;
        entry = nullptr;
        ownsEntry = 0;
    }
    if (!bitmap) return;
    auto* e = new TexturePageEntry{};
    // Crop and original size both equal the bitmap's, so the entry shows the whole image without
    // trimming.
    e->w = e->crop_width = e->original_width = static_cast<int16_t>(bitmap->width);
    e->h = e->crop_height = e->original_height = static_cast<int16_t>(bitmap->height);
    e->texture = static_cast<int16_t>(texture);
    entry = e;
    ownsEntry = 1;
    TexturePageEntry_Register(e);
}

void CBackground::Draw(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                       float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const {
    // The draw calls take radians: 90 degrees becomes about 1.5708.
    const float radians = angle * 3.1415927f / 180.0f;
    if (entry) TPE_DrawGeneral(entry, left, top, w, h, x, y, xscale, yscale, radians, c1, c2, c3, c4, alpha);
    else TexturePage_DrawGeneral(texture, left, top, w, h, x, y, xscale, yscale, radians, c1, c2, c3, c4, alpha);
}

void CBackground::Free() {
    delete bitmap;
    bitmap = nullptr;
    width = height = 0;
    flag1 = flag2 = preload = 0;
    spriteIndex = -1;
    // Borrowed entries are unregistered too, because BGND_Load registers them, but only an owned
    // entry is deleted. The pointers are then cleared, so the destructor finds nothing left after
    // an explicit Free.
    if (entry) TexturePageEntry_Unregister(entry);
    if (ownsEntry) delete entry;
    entry = nullptr;
    ownsEntry = 0;
    if (texture >= 0) TexturePage_Free(texture);
    texture = -1;
    tileWidth = tileHeight = tileSeparationX = tileSeparationY = tileBorderX = tileBorderY = tileColumns = 0;
}

int32_t Background_Count() { return static_cast<int32_t>(g_Backgrounds.size()); }

CBackground* Background_Get(int32_t index) {
    if (index < 0 || index >= Background_Count()) return nullptr;
    return g_Backgrounds[size_t(index)];
}

const char* Background_GetName(int32_t index) {
    // The size test covers a table that has grown past the loaded names. The returned text lives
    // until the table is freed or loaded again.
    if (!Background_Get(index) || size_t(index) >= g_names.size() || !g_named[size_t(index)]) return "<undefined>";
    return g_names[size_t(index)].c_str();
}

bool BGND_Load(const uint8_t* body, uint32_t length, const uint8_t* imageStart, uint64_t imageSize) {
    Background_FreeAll();
    GameChunk chunk;
    chunk.tag = ChunkTag("BGND");
    // Positions are offsets from the start of the image, not from the chunk.
    chunk.body = uint64_t(body - imageStart);
    chunk.length = length;
    chunk.name = ChunkTag_Text(chunk.tag);
    const ChunkReader r(chunk);
    const GameImageView img{imageStart, imageSize};
    if (length == 0) return true;
    uint32_t n = 0;
    uint64_t array = 0;
    if (!r.OffsetList(chunk.body, &n, &array, "tileset list")) return false;
    std::vector<CBackground*> records(n, nullptr);
    std::vector<std::string> names(n);
    std::vector<bool> named(n, false);
    // Deletes the records made so far; each destructor also unregisters its entry, and null slots
    // are skipped by delete.
    auto refuse = [&] {
        for (CBackground* b : records) delete b;
        return false;
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = 0;
        if (!r.ListEntry(array, i, kEntryHead, &at, "tileset")) return refuse();
        // A zero offset is an empty slot: it stays null so that later records keep their index.
        if (at == 0) continue;
        const char* name = nullptr;
        if (!r.StringAt(at, &name, "tileset name")) return refuse();
        auto* b = new CBackground();
        // Stored before the remaining checks so that refuse() can find and delete it.
        records[i] = b;
        b->flag1 = img.U32(at + 4) != 0;
        b->flag2 = img.U32(at + 8) != 0;
        b->preload = img.U32(at + 12) != 0;
        const uint32_t tpe = img.U32(at + 16);
        if (tpe != 0) {
            if (!img.Has(tpe, sizeof(TexturePageEntry))) {
                r.Fail(at + 16, "tileset %u texture entry %u is not inside the file", i, tpe);
                return refuse();
            }
            // The entry is used in place inside the image, so ownsEntry stays 0.
            b->entry = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(imageStart) + tpe);
            TexturePageEntry_Register(b->entry);
            b->width = b->entry->original_width;
            b->height = b->entry->original_height;
        }
        // Entries with a block version below 2 have no tile fields, and the record keeps its
        // defaults.
        if (img.I32(at + 20) >= 2) {
            if (!r.InImage(at, kEntryTiles, "tileset tile block")) return refuse();
            b->tileWidth = img.I32(at + 24);
            b->tileHeight = img.I32(at + 28);
            b->tileSeparationX = img.I32(at + 32);
            b->tileSeparationY = img.I32(at + 36);
            b->tileBorderX = img.I32(at + 40);
            b->tileBorderY = img.I32(at + 44);
            b->tileColumns = img.I32(at + 48);
            b->frameCount = img.I32(at + 52);
            b->tileCount = img.I32(at + 56);
            b->spriteIndex = img.I32(at + 60);
            std::memcpy(&b->frameLength, imageStart + at + 64, 8);
            auto separationFits = [](int32_t v) { return v >= 0 && v <= kMaxTileSeparation; };
            if (!separationFits(b->tileSeparationX) || !separationFits(b->tileSeparationY)) {
                r.Fail(at + 32, "tileset %u has tile separations %d and %d", i, b->tileSeparationX, b->tileSeparationY);
                return refuse();
            }
            // Checked before the product below, where a negative count would turn into a huge
            // unsigned number.
            if (b->frameCount < 0 || b->tileCount < 0) {
                r.Fail(at + 52, "tileset %u has %d tiles of %d frames", i, b->tileCount, b->frameCount);
                return refuse();
            }
            // Four bytes per frame id: 10 tiles of 3 frames take 120 bytes. Two non-negative int32
            // counts times 4 still fit in 64 bits.
            const uint64_t frames = uint64_t(b->tileCount) * uint64_t(b->frameCount) * 4;
            if (!r.InImage(at + kEntryTiles, frames, "tileset tile frames")) return refuse();
            b->tileFrames = imageStart + at + kEntryTiles;
        }
        names[i] = name ? name : "";
        named[i] = true;
    }
    // Copied before the move on the next line, which empties the local vector.
    g_Backgrounds = records;
    g_loaded = std::move(records);
    g_names = std::move(names);
    g_named = std::move(named);
    return true;
}

void Background_FreeAll() {
    // A slot replaced at run time holds a record the loaded array does not.
    for (size_t i = 0; i < g_Backgrounds.size(); ++i)
        if (i >= g_loaded.size() || g_Backgrounds[i] != g_loaded[i]) delete g_Backgrounds[i];
    // Reaches the loaded records through their own array, so one whose slot was replaced is still
    // deleted, and once.
    for (CBackground* b : g_loaded) delete b;
    g_Backgrounds.clear();
    g_loaded.clear();
    g_names.clear();
    g_named.clear();
}
