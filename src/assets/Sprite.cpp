// The sprite record, the sprite table and the SPRT chunk reader.
#include "assets/Sprite.h"
#include "assets/SkeletonSpriteHooks.h"
#include "assets/SpriteInfo.h"
#include "assets/VectorSprite.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/MemoryManager.h"
#include "core/ObjectTable.h"
#include "core/RootSet.h"
#include "gamedata/GameData.h"

// Slots are null for sprites that are missing or broken, so an index from the game data keeps its
// meaning.
std::vector<CSprite*> g_Sprites;
std::deque<std::string> g_SpriteNames;
int32_t g_SpriteDataCount = 0;
std::vector<CSprite*> g_SpriteOriginals;
std::unordered_map<std::string, int32_t> g_SpriteNameMap;

namespace {

// Bounds-checked little-endian reads inside the game data image.
struct ImageView {
    const uint8_t* base;
    uint64_t size;
    // Compares against what is left instead of adding, so a huge offset cannot wrap round. With
    // size 100, offset 96 and 8 bytes, 8 <= 4 fails.
    bool Has(uint64_t offset, uint64_t bytes) const { return offset <= size && bytes <= size - offset; }
    // Does no check of its own: call Has for the same 4 bytes first. The memcpy allows any
    // alignment.
    uint32_t U32(uint64_t offset) const {
        uint32_t v;
        std::memcpy(&v, base + offset, 4);
        return v;
    }
    int32_t I32(uint64_t offset) const { return int32_t(U32(offset)); }
};

}  // namespace

CSprite::~CSprite() { Free(); }

// Entries of the game data lie inside the image and are only unregistered; entries the sprite
// allocated are deleted as well. Unregistering comes first, while the entry still exists.
void CSprite::DropOwnedTpes() {
    for (TexturePageEntry* e : m_tpes) {
        TexturePageEntry_Unregister(e);
        if (m_ownsTpes) delete e;
    }
    m_tpes.clear();
    m_ownsTpes = false;
}

// Releases what the sprite holds and resets its fields for a new load. Index and name are cleared
// too, so whoever reloads a table sprite must set both again, as SPRT_Load does after
// LoadFromData. The skeleton goes before the page entries because it was built over them.
void CSprite::Free() {
    VectorSprite_Free(this);
    if (m_skeleton) g_SkeletonSpriteHooks.free(m_skeleton);
    m_skeleton = nullptr;
    DropOwnedTpes();
    for (CRGBABitmap* b : m_bitmaps) delete b;
    m_bitmaps.clear();
    m_hasSequence = false;
    // The sequence is the collector's object: the sprite only unpins it, and only while a root set
    // exists to unpin it from.
    if (m_sequence && GC_CurrentRootSet()) GC_RemoveRoot(m_sequence);
    m_sequence = nullptr;
    SetNineSlice(nullptr);
    FreeFrameTextures();
    m_textures.clear();
    m_numFrames = 0;
    m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
    m_width = m_height = 1;
    m_xOrigin = m_yOrigin = 0;
    m_transparent = true;
    m_smooth = false;
    m_preload = true;
    m_bboxMode = 0;
    m_maskType = 1;
    FreeMasks();
    m_name = nullptr;
    m_index = 0;
    m_kind = 0;
}

// The sprite is not itself a collected object, so the nine-slice stays alive through a rooted
// holder that refers to it. One holder serves the sprite until the nine-slice is detached;
// replacing one nine-slice by another reuses it.
void CSprite::SetNineSlice(CNineSlice* nineSlice) {
    m_nineSlice = nineSlice;
    if (!nineSlice) {
        if (m_gcHolder) {
            // Cut the link back first: the holder may outlive this call until the next collection
            // and must not point at a sprite that could be gone.
            m_gcHolder->m_sprite = nullptr;
            GC_RemoveRoot(m_gcHolder);
            m_gcHolder = nullptr;
        }
        return;
    }
    if (!m_gcHolder) {
        m_gcHolder = CSpriteGCHolder::Create(this);
        if (!m_gcHolder) {
            // Nothing could keep it alive: the sprite goes without.
            m_nineSlice = nullptr;
            return;
        }
        GC_AddRoot(m_gcHolder);
    }
    GC_CheckMainThread("You are copying a struct/array to another struct/array or a data structure on a thread");
    // The collector has to be told of the new reference from a holder that may already be rooted
    // from an earlier nine-slice.
    GC_WriteBarrier(m_gcHolder, nineSlice);
}

// Reads the fixed 60-byte head, then the optional extended head, then the body for the sprite's
// kind, and last the sequence and nine-slice found by offset. `body` is the running read position,
// and each step checks its bytes before reading. On false the sprite may be half filled, so the
// caller must discard it.
bool CSprite::LoadFromData(const uint8_t* record, const uint8_t* base, uint64_t imageSize) {
    Free();
    const ImageView img{base, imageSize};
    const uint64_t r = uint64_t(record - base);
    if (!img.Has(r, 60)) return false;
    m_width = img.I32(r + 4);
    m_height = img.I32(r + 8);
    // The box is stored in the order left, right, bottom, top, unlike the order of the fields in
    // the class.
    m_bboxLeft = float(img.I32(r + 12));
    m_bboxRight = float(img.I32(r + 16));
    m_bboxBottom = float(img.I32(r + 20));
    m_bboxTop = float(img.I32(r + 24));
    m_transparent = img.U32(r + 28) != 0;
    m_smooth = img.U32(r + 32) != 0;
    m_preload = img.U32(r + 36) != 0;
    m_bboxMode = img.I32(r + 40);
    m_maskType = img.I32(r + 44);
    m_xOrigin = img.I32(r + 48);
    m_yOrigin = img.I32(r + 52);
    m_fromGameData = true;

    // This word selects the layout: -1 announces the extended head, 0 says the frame count is in
    // the next word, and another value is the count itself. For an extended bitmap record of
    // version 3 at offset 1000, the version is at 1060, the kind at 1064, the sequence offset at
    // 1076, the nine-slice offset at 1080, the frame count at 1084 and the entry offsets from
    // 1088.
    const int32_t stored = img.I32(r + 56);
    uint64_t body = r + 60;
    int32_t version = 0, kind = SPRITE_BITMAP;
    uint32_t sequenceOffset = 0, nineSliceOffset = 0;
    int64_t frames = 0;
    if (stored == -1) {
        if (!img.Has(r + 60, 16)) return false;
        version = img.I32(r + 60);
        kind = img.I32(r + 64);
        float speed;
        std::memcpy(&speed, base + r + 68, 4);
        m_playbackSpeed = speed;
        m_playbackSpeedType = img.I32(r + 72);
        body = r + 76;
        if (version > 1) {
            if (!img.Has(body, 4)) return false;
            sequenceOffset = img.U32(body);
            body += 4;
        }
        if (version > 2) {
            if (!img.Has(body, 4)) return false;
            nineSliceOffset = img.U32(body);
            body += 4;
        }
        m_kind = kind;
        if (kind == SPRITE_BITMAP) {
            if (!img.Has(body, 4)) return false;
            frames = img.I32(body);
            body += 4;
        }
    } else {
        frames = stored;
        if (stored == 0) {
            if (!img.Has(body, 4)) return false;
            frames = img.I32(body);
            body += 4;
        }
    }

    // Reads `count` entry offsets and leaves `body` just past them. A missing entry keeps its null
    // slot, so frame numbers still match positions in m_tpes. A negative count is refused here,
    // which also covers a bad frame count from the head.
    auto readEntries = [&](int64_t count) -> bool {
        if (count < 0 || !img.Has(body, uint64_t(count) * 4)) return false;
        m_tpes.assign(size_t(count), nullptr);
        for (int64_t i = 0; i < count; ++i, body += 4) {
            const uint32_t off = img.U32(body);
            // An entry outside the image is treated as a missing one.
            if (off == 0 || !img.Has(off, sizeof(TexturePageEntry))) continue;
            auto* e = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(base) + off);
            // The entry is used in place, so the image must outlive the sprite; m_ownsTpes stays
            // false and the entry is never deleted.
            m_tpes[size_t(i)] = e;
            TexturePageEntry_Register(e);
        }
        return true;
    };

    if (kind == SPRITE_BITMAP) {
        if (!readEntries(frames)) return false;
        m_numFrames = int32_t(frames);
        if (img.Has(body, 4)) {
            const int32_t masks = img.I32(body);
            body += 4;
            // Stored masks are only used when all of them lie in the image.
            const int64_t rowBytes = (int64_t(std::trunc(m_bboxRight - m_bboxLeft + 1)) + 7) >> 3;
            const int64_t rows = int64_t(std::trunc(m_bboxBottom - m_bboxTop + 1));
            // One bit per pixel, with rows padded to whole bytes. A box from 0 to 15 across and 0
            // to 9 down is 16 by 10 pixels: 2 bytes a row, 10 rows, 20 bytes a mask. An empty or
            // inverted box gives 0 and so no stored masks.
            const int64_t each = rowBytes > 0 && rows > 0 ? rowBytes * rows : 0;
            // The count is tested by division first, so the product in the last test cannot
            // overflow.
            if (masks > 0 && each > 0 && uint64_t(each) <= imageSize &&
                uint64_t(masks) <= imageSize / uint64_t(each) && img.Has(body, uint64_t(masks) * uint64_t(each))) {
                m_numDataMasks = masks;
                // One mask for each frame means they are separate; with another count the frames
                // do not have a mask each.
                m_separateMasks = masks == m_numFrames;
                m_dataMasks = base + body;
                m_dataMaskBytes = uint32_t(each);
            } else {
                m_numDataMasks = 0;
                m_dataMasks = nullptr;
            }
        }
        UpdateCullRadius();
    } else if (kind == SPRITE_SWF || kind == SPRITE_SVG) {
        // The version word, the data's page entries, then the vector data.
        if (!img.Has(body, 4)) return false;
        // The two vector kinds use this word differently: SWF data has page entries above 7, SVG
        // data above 0, and the SVG loader also receives the word itself.
        const int32_t word = img.I32(body);
        body += 4;
        const bool entries = kind == SPRITE_SWF ? word > 7 : word > 0;
        if (entries) {
            if (!img.Has(body, 4)) return false;
            const int32_t n = img.I32(body);
            body += 4;
            if (!readEntries(n)) return false;
        }
        // No length is read for the vector data, so the loader is given everything up to the end
        // of the image as its limit.
        const uint64_t start = body;
        std::string error;
        const bool ok =
            kind == SPRITE_SWF
                ? VectorSprite_LoadSwf(this, base + start, imageSize - start, m_xOrigin, m_yOrigin, &error)
                : VectorSprite_LoadSvg(this, base + start, imageSize - start, m_xOrigin, m_yOrigin, word, &error);
        if (!ok) {
            g_OutputChannel.Printf("SPRT: vector sprite data is malformed: %s\n", error.c_str());
            return false;
        }
    } else if (kind == SPRITE_SKELETON) {
        // The atlas pages' entries, then the skeleton body.
        if (!img.Has(body, 4)) return false;
        const int32_t n = img.I32(body);
        body += 4;
        if (!readEntries(n)) return false;
        // The record's name, for the report of data the kit cannot read.
        std::string name;
        // m_name is still null at this point, so the name is read from the record, and strnlen
        // stops at the image's end if no terminator comes before it.
        const uint32_t nameOff = img.U32(r);
        if (nameOff != 0 && nameOff < imageSize) {
            const auto* start = reinterpret_cast<const char*>(base + nameOff);
            name.assign(start, strnlen(start, size_t(imageSize - nameOff)));
        }
        std::string error;
        if (!g_SkeletonSpriteHooks.loadFromGameData(this, name.c_str(), base + body, imageSize - body, &m_skeleton,
                                                    &error)) {
            g_OutputChannel.Printf("SPRT: skeleton sprite data is malformed: %s\n", error.c_str());
            return false;
        }
        // A skeleton has no frame list. The large count gets it past the tests for a sprite
        // without frames and leaves ordinary image indices unwrapped.
        m_numFrames = INT32_MAX;
    }
    if (sequenceOffset != 0) {
        // Set even when no reader is installed; drawing by sub-image then still refuses negative
        // image indices.
        m_hasSequence = true;
        // The sequence sets the sprite's origin; a record that does not fit
        // refuses the whole load.
        if (g_GameDataSequenceHooks.readSpriteSequence) {
            // Work on copies, so the origin changes only when the sequence was read.
            int32_t xorigin = m_xOrigin, yorigin = m_yOrigin;
            if (!g_GameDataSequenceHooks.readSpriteSequence(sequenceOffset, &m_sequence, &xorigin, &yorigin))
                return false;
            m_xOrigin = xorigin, m_yOrigin = yorigin;
        }
    }
    // Ten words: four borders, the enabled flag and five tile modes. An offset that does not fit
    // leaves the sprite without a nine-slice but does not fail the load.
    if (nineSliceOffset != 0 && img.Has(nineSliceOffset, 40)) {
        CNineSlice* ns = NineSlice_Create();
        if (!ns) return true;
        ns->m_left = img.I32(nineSliceOffset);
        ns->m_top = img.I32(nineSliceOffset + 4);
        ns->m_right = img.I32(nineSliceOffset + 8);
        ns->m_bottom = img.I32(nineSliceOffset + 12);
        ns->m_enabled = img.U32(nineSliceOffset + 16) != 0;
        for (int i = 0; i < 5; ++i) ns->m_tileModes[i] = img.I32(nineSliceOffset + 20 + 4 * uint64_t(i));
        // No geometry has been built for these borders yet, so the first tiled draw must not take
        // the cache as valid.
        ns->dirty = true;
        SetNineSlice(ns);
    }
    return true;
}

// ---- the table -------------------------------------------------------------------------------

int32_t Sprite_Count() { return int32_t(g_Sprites.size()); }

CSprite* Sprite_Get(int32_t index) {
    return index >= 0 && size_t(index) < g_Sprites.size() ? g_Sprites[size_t(index)] : nullptr;
}

// A filled slot needs an entry in g_SpriteNames at the same index; only the sprite slot is checked
// here.
const char* Sprite_GetName(int32_t index) {
    return Sprite_Get(index) ? g_SpriteNames[size_t(index)].c_str() : "<undefined>";
}

int32_t Sprite_Find(const char* name) {
    if (!name) return -1;
    const auto it = g_SpriteNameMap.find(name);
    // The map can still hold the name of a slot that has since been emptied, so the slot is
    // checked as well.
    return it != g_SpriteNameMap.end() && Sprite_Get(it->second) ? it->second : -1;
}

void Sprite_RestoreOriginal(int32_t index) {
    if (index < 0 || index >= g_SpriteDataCount || size_t(index) >= g_SpriteOriginals.size() ||
        size_t(index) >= g_Sprites.size())
        return;
    CSprite* original = g_SpriteOriginals[size_t(index)];
    CSprite*& slot = g_Sprites[size_t(index)];
    // When the original already stands in the slot nothing is destroyed; deleting without this
    // test would free the sprite about to be put back.
    if (slot != original) {
        delete slot;
        slot = original;
    }
    if (!original) return;
    original->m_index = index;
    original->m_name = g_SpriteNames[size_t(index)].c_str();
    // Assignment overwrites an index another sprite may have left under this name, where emplace
    // would keep it.
    g_SpriteNameMap[g_SpriteNames[size_t(index)]] = index;
}

// Deletes in two passes so that each sprite goes once: first the originals that are not in their
// table slot, then whatever the table holds. Sprites go before the names, because m_name points
// into g_SpriteNames.
void Sprite_FreeAll() {
    // Originals that a group had taken out of the table go too.
    for (size_t i = 0; i < g_SpriteOriginals.size(); ++i)
        if (i >= g_Sprites.size() || g_Sprites[i] != g_SpriteOriginals[i]) delete g_SpriteOriginals[i];
    g_SpriteOriginals.clear();
    for (CSprite*& s : g_Sprites) {
        delete s;
        s = nullptr;
    }
    g_Sprites.clear();
    g_SpriteNames.clear();
    g_SpriteNameMap.clear();
    g_SpriteDataCount = 0;
    SpriteInfo_ForgetKeys();
}

bool SPRT_Load(const uint8_t* body, uint32_t length, const uint8_t* imageStart, uint64_t imageSize) {
    Sprite_FreeAll();
    // An empty chunk is a valid one without sprites; 1 to 3 bytes cannot hold the count.
    if (length < 4) return length == 0;
    uint32_t count;
    std::memcpy(&count, body, 4);
    // A chunk of 12 bytes has room for (12 - 4) / 4 = 2 offsets, so a count of 3 is refused before
    // anything is sized by it.
    if (count > (length - 4) / 4) {
        g_OutputChannel.Printf("SPRT: the sprite list runs past the chunk\n");
        return false;
    }
    g_Sprites.assign(count, nullptr);
    g_SpriteOriginals.assign(count, nullptr);
    g_SpriteNames.assign(count, std::string());
    g_SpriteDataCount = int32_t(count);
    const ImageView img{imageStart, imageSize};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off;
        std::memcpy(&off, body + 4 + uint64_t(i) * 4, 4);
        if (off == 0) continue;
        auto* s = new CSprite;
        // An offset past the image is clamped to its end, where the 60-byte test in LoadFromData
        // fails, so no pointer beyond the image is formed.
        if (!s->LoadFromData(imageStart + std::min<uint64_t>(off, imageSize), imageStart, imageSize)) {
            // A refusal of the game data as a whole ends the load; an ordinary broken record costs
            // only its own slot.
            if (GameData_Refused()) {
                delete s;
                return false;
            }
            g_OutputChannel.Printf("SPRT: sprite %u is broken and was left out\n", i);
            delete s;
            continue;
        }
        const uint32_t nameOff = img.Has(off, 4) ? img.U32(off) : 0;
        std::string name;
        if (nameOff != 0 && nameOff < imageSize) {
            const auto* start = reinterpret_cast<const char*>(imageStart + nameOff);
            name.assign(start, strnlen(start, size_t(imageSize - nameOff)));
        }
        g_SpriteNames[i] = name;
        // emplace does nothing for a name already present, which is what lets the first sprite of
        // a name win.
        g_SpriteNameMap.emplace(name, int32_t(i));
        g_Sprites[i] = s;
        g_SpriteOriginals[i] = s;
        s->m_index = int32_t(i);
        // Set after LoadFromData, whose Free clears both fields. The deque keeps the string in
        // place when names are appended later, so the pointer stays valid.
        s->m_name = g_SpriteNames[i].c_str();
    }
    return true;
}
