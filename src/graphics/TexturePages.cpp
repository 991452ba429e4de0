/*
 * Keeps the numbered texture pages that drawing code refers to by id, and settles at each use
 * whether a page has its own texture, must be loaded through the hooks or has to borrow another
 * page's. New pages take a free slot, get a texture record attached and are then marked in use.
 * TexturePage_Get tries the cheap TexturePage_Ready test first, then TexturePage_EnsureLoaded, and
 * only then looks for a lender. Slots are reused, so a serial per slot tells an old page from its
 * successor. A separate table of registered entries lets TextureValue_Resolve tell a page id from
 * an entry's address.
 */
#include "graphics/TexturePages.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/DebugOutput.h"
#include "gamedata/GameData.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/Texture.h"
#include "vm/ArgReaders.h"

int32_t g_WhitePixelPage = -1;

namespace {

bool LoadEmbeddedNone(int32_t) { return false; }
int32_t NoDefaultSprite() { return -1; }
bool AutoloadOn() { return true; }
void LoadExternalNone(int32_t, bool, bool) {}
bool DecodeSourceNone(CTexture*) { return false; }

std::vector<CTexturePage>& Pages() { return TexturePages(); }

// Live entries with the number of holders that registered each.
std::unordered_map<const TexturePageEntry*, int32_t> g_liveEntries;

bool ValidId(int32_t id) { return id >= 0 && size_t(id) < Pages().size(); }

// A borrowed texture belongs to the lending page. Giving null for it keeps the callers here from
// freeing the same record twice.
CTexture* OwnTexture(const CTexturePage& p) { return p.borrowed ? nullptr : static_cast<CTexture*>(p.texture); }

// The image size and the record's size may differ, and the texel steps follow the record: a 100 x
// 50 image in a 128 x 64 texture gets a texelWidth of 1/128.
void SizeFromTexture(CTexturePage& p, const CTexture* t, int32_t width, int32_t height) {
    p.width = width;
    p.height = height;
    p.deviceWidth = t->width;
    p.deviceHeight = t->height;
    p.texelWidth = 1.0f / float(t->width);
    p.texelHeight = 1.0f / float(t->height);
}

// 2048 stands in while the device reports no limit.
int32_t MaxSide() { return g_Device.maxTextureSize > 0 ? g_Device.maxTextureSize : 2048; }

bool UsableSize(int32_t width, int32_t height) {
    return width >= 1 && height >= 1 && width <= MaxSide() && height <= MaxSide();
}

// Borrows another page's own texture for a placeholder.
bool Borrow(CTexturePage& page, int32_t lenderId, bool force) {
    // Forced, the lender is really loaded and must end up with a texture; unforced, assumeReady
    // lets it pass unloaded and the test below decides. The load isn't synchronous, so a lender
    // still loading can't lend yet.
    if (!ValidId(lenderId) || !TexturePage_EnsureLoaded(lenderId, !force, force, false, true)) return false;
    CTexturePage& lender = Pages()[size_t(lenderId)];
    // A page that itself borrows is refused, so loans never form chains and a borrowed texture is
    // owned by the page it came from.
    if (lender.borrowed || !lender.texture) return false;
    page.texture = lender.texture;
    page.borrowed = true;
    return true;
}

}  // namespace

// Designated initialisers must follow the order in which the struct declares its members.
TexturePageHooks g_TexturePageHooks = {
    .loadEmbedded = LoadEmbeddedNone,
    .defaultSpriteTexture = NoDefaultSprite,
    .autoload = AutoloadOn,
    .loadExternal = LoadExternalNone,
    .decodeSource = DecodeSourceNone,
};

int32_t TexturePage_SlotCount() { return int32_t(Pages().size()); }

// Growing the table can move its storage, so references to pages taken before this call must not
// be used after it. The slot stays unclaimed until the caller sets inUse; a second call before
// that would return the same slot.
int32_t TexturePage_AllocSlot() {
    for (size_t i = 0; i < Pages().size(); ++i)
        if (!Pages()[i].inUse) {
            // The serial outlives the reset and moves on, so anyone who noted the old value sees
            // that the id now names another page.
            const uint32_t serial = Pages()[i].serial;
            Pages()[i] = CTexturePage{};
            Pages()[i].serial = serial + 1;
            return int32_t(i);
        }
    Pages().emplace_back();
    return int32_t(Pages().size() - 1);
}

int32_t TexturePage_CreateEmpty(int32_t width, int32_t height, bool renderTarget, int32_t format) {
    if (!UsableSize(width, height)) return -1;
    CTexture* t = Texture_Create(width, height, format, nullptr, renderTarget);
    return TexturePage_CreateFromTexture(t, width, height);
}

int32_t TexturePage_CreateFromTexture(CTexture* texture, int32_t width, int32_t height) {
    if (!texture) return -1;
    const int32_t id = TexturePage_AllocSlot();
    CTexturePage& p = Pages()[size_t(id)];
    p.texture = texture;
    texture->id = id;
    SizeFromTexture(p, texture, width, height);
    p.inUse = true;
    return id;
}

int32_t TexturePage_CreateFromPixels(int32_t width, int32_t height, const void* data, int64_t size, int32_t format,
                                     int32_t flags) {
    if (!UsableSize(width, height) || !data || size <= 0) return -1;
    // Widened to 64 bits before multiplying: 16384 x 16384 pixels of 16 bytes make 4294967296, too
    // much for 32 bits.
    const int64_t rawBytes = int64_t(width) * height * Surface_FormatBytesPerPixel(format);
    CTexture* t = nullptr;
    if (flags & 0x80) {
        // Bytes kept as they are (block-compressed data among them).
        t = Texture_Create(width, height, format, nullptr, false);
        t->raw.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    } else if (Texture_FormatToDXGI(format) != 0 && !Texture_FormatIsBlockCompressed(format) &&
               format != TEXTURE_FORMAT_DEPTH_STENCIL && size >= rawBytes) {
        // Pixels of any colour format, copied into the texture's CPU copy.
        t = Texture_Create(width, height, format, nullptr, false);
        if (!Texture_CopySurface(t, width, height, data, size, format)) {
            // Texture_Create has already linked the record into the global list and no page owns
            // it yet, so it has to be freed here.
            Texture_Free(t);
            return -1;
        }
    } else {
        return -1;
    }
    return TexturePage_CreateFromTexture(t, width, height);
}

int32_t TexturePage_CreateFromPixels(int32_t width, int32_t height, int32_t format, const uint32_t* pixels) {
    return TexturePage_CreateFromPixels(width, height, pixels, int64_t(width) * height * 4, format, 0);
}

void TexturePage_SetTexture(int32_t id, CTexture* texture, int32_t width, int32_t height) {
    if (!ValidId(id) || !texture || width <= 0 || height <= 0) return;
    CTexturePage& p = Pages()[size_t(id)];
    // The old texture is freed before the new one is stored, so the caller must not pass the
    // page's current own texture. A borrowed one is just dropped.
    if (CTexture* own = OwnTexture(p)) Texture_Free(own);
    p.texture = texture;
    p.borrowed = false;
    p.loadError = 0;
    texture->id = id;
    // Unlike SizeFromTexture, this uses the image's size for the device size too. If a 1024 wide
    // image was decoded to 512, an entry at x = 512 still maps to 512/1024 = 0.5, the middle of
    // the smaller texture.
    p.width = p.deviceWidth = width;
    p.height = p.deviceHeight = height;
    p.texelWidth = 1.0f / float(width);
    p.texelHeight = 1.0f / float(height);
}

CTexturePage* TexturePage_Ready(int32_t id) {
    std::vector<CTexturePage>& pages = Pages();
    if (id < 0 || size_t(id) >= pages.size()) return nullptr;
    CTexturePage& p = pages[size_t(id)];
    // Resident (own texture) and not external (see TexturePage_EnsureLoaded).
    return p.inUse && p.texture && !p.borrowed && (p.data || p.txtrIndex == -1) ? &p : nullptr;
}

// With assumeReady the answer is true for any page in use, even one without a texture, and an
// embedded image is not decoded unless force is set. Without it, the answer at the end is whether
// the page now has its own texture, so an external load still under way gives false until a later
// call finds it done.
bool TexturePage_EnsureLoaded(int32_t id, bool assumeReady, bool force, bool synchronous, bool wholeGroup) {
    if (TexturePage_Ready(id)) return true;
    if (!ValidId(id) || !Pages()[size_t(id)].inUse) return false;
    // Looks the page up again on each call, because a reference held across a load hook would
    // dangle if the hook added a page and the table moved.
    auto resident = [id] {
        const CTexturePage& p = Pages()[size_t(id)];
        return p.texture != nullptr && !p.borrowed;
    };
    {
        CTexturePage& p = Pages()[size_t(id)];
        // A page whose image is embedded in the game data is decoded on
        // first use; one that failed stays failed (its load error is kept).
        if (!resident() && p.data && p.loadError == 0 && (force || !assumeReady)) {
            const bool loaded = g_TexturePageHooks.loadEmbedded(id);
            // This error blocks further decoding even when forced, unlike the external pages
            // below, which force does retry. TexturePage_SetTexture clears it.
            if (!loaded) Pages()[size_t(id)].loadError = -1;
        }
    }
    const CTexturePage& p = Pages()[size_t(id)];
    // Pages whose pixels live in external files: the game data's pages
    // without embedded image and the pages of groups scripts added. Unless
    // forced (or internal), they load only while autoload is on.
    const bool external = !p.data && p.txtrIndex != -1;
    if (!external || (!force && !p.internal && !g_TexturePageHooks.autoload())) return assumeReady || resident();
    const CTextureGroup* g = TextureGroup_Get(p.groupIndex);
    if (wholeGroup && g && g->loadType == TEXTUREGROUP_DYNAMIC) {
        if (g->loaded) return true;
        // A group whose load ended with a page's error is loaded again when
        // asked (texturegroup_load, a forced fetch), not on every draw: the
        // failed load stays ended.
        if (force || (!g->pageError && p.loadError == 0)) g_TexturePageHooks.loadExternal(id, synchronous, true);
    } else if (!resident() && (force || p.loadError == 0)) {
        // A page whose file failed is tried again only when forced, not on
        // every draw.
        g_TexturePageHooks.loadExternal(id, synchronous, false);
    }
    return assumeReady || resident();
}

CTexturePage* TexturePage_Get(int32_t id, bool assumeReady, bool force, bool synchronous, bool wholeGroup) {
    if (CTexturePage* ready = TexturePage_Ready(id)) return ready;
    if (!ValidId(id) || !Pages()[size_t(id)].inUse) return nullptr;
    CTexturePage& p = Pages()[size_t(id)];
    if (TexturePage_EnsureLoaded(id, assumeReady, force, synchronous, wholeGroup)) return &p;
    if (p.texture && !p.borrowed) {
        g_OutputChannel.Printf("State error for texture %d\n", id);
        return &p;
    }
    // An earlier loan is reused only after the load attempt above, so the page's own texture takes
    // over once it arrives.
    if (p.borrowed && p.texture) return &p;
    const int32_t lender = g_TexturePageHooks.defaultSpriteTexture();
    // The id comparison keeps a page from borrowing from itself.
    if (lender >= 0 && lender != id && Borrow(p, lender, true)) return &p;
    if (const EmbeddedImage* fallback = GameData_FallbackTexture(); fallback && fallback->data) {
        TexturePageEntry e;
        std::memcpy(&e, fallback->data, sizeof e);
        if (e.texture != id && Borrow(p, e.texture, true)) return &p;
    }
    return nullptr;
}

// Asking may start a load and may leave the page with a borrowed texture, though null is returned
// in that case.
CTexture* TexturePage_GetTexture(int32_t id) {
    CTexturePage* p = TexturePage_Get(id);
    return p && !p->borrowed ? static_cast<CTexture*>(p->texture) : nullptr;
}

void TexturePage_Free(int32_t id) {
    if (!ValidId(id)) return;
    CTexturePage& p = Pages()[size_t(id)];
    if (CTexture* own = OwnTexture(p)) {
        Texture_Free(own);
        p.texture = nullptr;
    }
    // Done before the record is reset, which would lose groupIndex. While loaded stayed set,
    // TexturePage_EnsureLoaded would report a dynamic group's page as ready without reloading it.
    if (CTextureGroup* g = TextureGroup_Get(p.groupIndex)) g->loaded = false;
    // Run-time pages give up their slot; pages from the game data keep their record, so the same
    // id can be loaded again.
    if (p.txtrIndex == -1) {
        const uint32_t serial = p.serial;
        p = CTexturePage{};
        p.serial = serial + 1;
    }
}

uint32_t TexturePage_Serial(int32_t id) { return ValidId(id) ? Pages()[size_t(id)].serial : 0; }

void TexturePage_FreeAll() {
    for (size_t i = 0; i < Pages().size(); ++i) {
        CTexturePage& p = Pages()[i];
        if (!p.inUse || int32_t(i) == g_WhitePixelPage || p.txtrIndex >= 0) continue;
        TexturePage_Free(int32_t(i));
    }
}

void TexturePage_Shutdown() {
    for (size_t i = 0; i < Pages().size(); ++i) {
        CTexturePage& p = Pages()[i];
        if (CTexture* own = OwnTexture(p)) Texture_Free(own);
        p = CTexturePage{};
    }
    Pages().clear();
    g_WhitePixelPage = -1;
    // An unregister that arrives after this finds no entry and does nothing.
    g_liveEntries.clear();
}

int32_t TexturePage_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* alpha) {
    if (!alpha || !UsableSize(width, height)) return -1;
    std::vector<uint32_t> block(size_t(width) * size_t(height));
    // Pixels are 0xAABBGGRR, so an alpha byte of 0x80 becomes 0x80FFFFFF, half-transparent white.
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint32_t(alpha[i]) << 24 | 0xFFFFFFu;
    const int32_t id = TexturePage_CreateEmpty(width, height, false, TEXTURE_FORMAT_RGBA8);
    if (id < 0) return -1;
    CTexturePage* p = TexturePage_Get(id, false, true, true, true);
    // Refusing a borrowed texture keeps the copy from overwriting another page's pixels.
    if (!p || p->borrowed || !p->texture ||
        !Texture_CopySurface(static_cast<CTexture*>(p->texture), width, height, block.data(), int64_t(block.size()) * 4,
                             TEXTURE_FORMAT_RGBA8)) {
        TexturePage_Free(id);
        return -1;
    }
    return id;
}

void TextureGroup_UpdateLoadedState(int32_t group) {
    CTextureGroup* g = TextureGroup_Get(group);
    if (!g) return;
    // Both flags start true and pages can only clear them, so an empty group counts as loaded and
    // fetched. Two resident pages of which one lacks TEXTURE_FLAG_UNPACKED leave loaded true and
    // fetched false.
    g->loaded = g->fetched = true;
    g->pageError = false;
    for (int32_t id : g->pages) {
        if (!ValidId(id) || !Pages()[size_t(id)].inUse) {
            g->loaded = g->fetched = false;
            return;
        }
        const CTexturePage& p = Pages()[size_t(id)];
        // Read before the texture test, since a page that failed to load usually has no texture
        // and would end the loop first.
        if (p.loadError != 0) g->pageError = true;
        if (!p.texture || p.borrowed) {
            g->loaded = g->fetched = false;
            return;
        }
        if (!(static_cast<const CTexture*>(p.texture)->flags & TEXTURE_FLAG_UNPACKED)) g->fetched = false;
    }
}

CTextureGroup* TextureGroup_FindByTexture(int32_t id) {
    for (int32_t i = 0; i < TextureGroup_Count(); ++i) {
        CTextureGroup* g = TextureGroup_Get(i);
        if (g && std::find(g->pages.begin(), g->pages.end(), id) != g->pages.end()) return g;
    }
    return nullptr;
}

bool TextureFormat_IsRenderable(int32_t format) {
    if (g_GpuDevice && g_GpuDevice->HasDevice()) return g_GpuDevice->FormatRenderable(format);
    // Without a device: the formats every device of the engine can render to.
    return format == 6 || format == 9 || format == 10 || (format >= 12 && format <= 15);
}

void TexturePageEntry_Register(const TexturePageEntry* entry) {
    if (entry) ++g_liveEntries[entry];
}

// Entries are counted per holder: after two registrations the first unregister leaves the entry
// valid and the second removes it. Unknown entries are ignored.
void TexturePageEntry_Unregister(const TexturePageEntry* entry) {
    auto it = g_liveEntries.find(entry);
    if (it != g_liveEntries.end() && --it->second <= 0) g_liveEntries.erase(it);
}

int64_t TextureValue_Argument(const RValue* args, int index) { return int64_t(ZBGetPtrOrInt(args, index)); }

// The id range is tested first. With 40 slots, 39 is page 39, while 40 is looked up as an address.
// The lookup compares only the pointer's value, so an unregistered address is never read; a
// registered entry must stay in memory because its texture field is read here. An id in range is
// returned even if its slot is not in use.
int32_t TextureValue_Resolve(int64_t value, const TexturePageEntry** entry) {
    if (entry) *entry = nullptr;
    if (value >= -1 && value < int64_t(Pages().size())) return int32_t(value);
    const auto* e = reinterpret_cast<const TexturePageEntry*>(static_cast<uintptr_t>(value));
    if (g_liveEntries.count(e) == 0) return -1;
    if (entry) *entry = e;
    return e->texture;
}

// Null becomes -1, which TextureValue_Resolve turns back into no page and no entry. The value of
// an entry resolves only while that entry is registered.
int64_t TextureValue_FromEntry(const TexturePageEntry* entry) {
    return entry ? int64_t(reinterpret_cast<uintptr_t>(entry)) : -1;
}
