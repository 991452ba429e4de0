/*
 * Copies, merges, edits and saves sprites, and manages the global table that finds them by index
 * or name. g_Sprites and g_SpriteNames run in parallel, so a sprite's index is its position in
 * both, while g_SpriteNameMap leads from a name back to an index. Adding a sprite appends a slot,
 * fills it from a file or starts a download, and then enters the name. A sprite's frames may be
 * bitmaps in memory, texture pages with entries, or entries shared with the game data, and much of
 * the branching here picks the right way to copy each form. Changes to frames end by rebuilding
 * whatever is derived from them, such as pages, entries or masks.
 */
#include "assets/SpriteRuntime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/SkeletonSpriteHooks.h"
#include "assets/Sprite.h"
#include "assets/SpriteLoad.h"
#include "assets/VectorSprite.h"
#include "core/DebugOutput.h"
#include "core/Hash.h"
#include "core/MemoryManager.h"
#include "graphics/Texture.h"
#include "graphics/TextureTransfer.h"
#include "io/FileArea.h"
#include "io/PngWrite.h"
#include "library/ds/DsEventMaps.h"
#include "runtime/Async.h"
#include "runtime/CollisionHooks.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "vm/Error.h"

namespace {

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool IsUrl(const char* name) { return StartsWith(name, "http://") || StartsWith(name, "https://"); }

// The extension must be passed in lower case, since only the name's characters are lowered:
// "Hero.ZBS" matches ".zbs". A name that is nothing but the extension is rejected.
bool HasExtension(const char* name, const char* ext) {
    const size_t n = std::strlen(name), e = std::strlen(ext);
    if (n <= e) return false;
    for (size_t i = 0; i < e; ++i)
        if (std::tolower(static_cast<unsigned char>(name[n - e + i])) != ext[i]) return false;
    return true;
}

// The file a local name means: the save area first, then beside the game.
// "data:" URLs stand for themselves.
bool ResolveSource(const char* name, std::string* out) {
    // No lookup happens for a data URL; the whole text is handed on as the path.
    if (StartsWith(name, "data:")) {
        *out = name;
        return true;
    }
    return File_FindForReading(name, out);
}

// An instance's own mask takes priority over its sprite. With mask_index 7 and sprite_index 3, a
// change to sprite 3 leaves the instance alone; with mask_index -1 it is marked. The instance is
// only flagged and its collision tree marked dirty; no box is computed here.
void InvalidateList(CInstance* head, int32_t index) {
    for (CInstance* i = head; i; i = i->room_list_next) {
        if (i->mask_index == index || (i->mask_index < 0 && i->sprite_index == index)) {
            i->flags |= INSTFLAG_BBOX_DIRTY;
            g_CollisionHooks.markTreeDirty(i);
        }
    }
}

}  // namespace

// ---- copying -----------------------------------------------------------------------------------------

void CSprite::Assign(const CSprite* source) {
    // A null source, the sprite itself or a source that is not a bitmap sprite leaves this sprite
    // untouched. The self check matters because Free() below would destroy the data about to be
    // copied.
    if (!source || source == this || source->m_kind != SPRITE_BITMAP) return;
    // Index and name belong to the table slot rather than to the image, so they are carried across
    // Free() and not taken from the source.
    const int32_t index = m_index;
    const char* name = m_name;
    Free();
    m_index = index, m_name = name;
    m_width = source->m_width, m_height = source->m_height;
    m_bboxLeft = source->m_bboxLeft, m_bboxTop = source->m_bboxTop;
    m_bboxRight = source->m_bboxRight, m_bboxBottom = source->m_bboxBottom;
    m_transparent = source->m_transparent, m_smooth = source->m_smooth, m_preload = source->m_preload;
    m_bboxMode = source->m_bboxMode, m_maskType = source->m_maskType;
    m_xOrigin = source->m_xOrigin, m_yOrigin = source->m_yOrigin;
    m_numFrames = source->m_numFrames, m_cullRadius = source->m_cullRadius;
    bool pagesOnly = false;
    if (!source->m_tpes.empty() && !source->m_ownsTpes) {
        // Entries of the game data are shared, not copied.
        m_tpes = source->m_tpes;
        // Both sprites now point at the same entry objects, and m_ownsTpes is false to record that
        // this sprite must not treat them as its own.
        for (TexturePageEntry* e : m_tpes) TexturePageEntry_Register(e);
        m_ownsTpes = false;
    } else if (!source->m_tpes.empty() && source->m_bitmaps.empty()) {
        // Frames that exist only as pages: each page is read back and copied.
        pagesOnly = true;
        // The list keeps the source's length and order, with -1 for a page that could not be
        // copied, so position j means the same page in both lists and the remapping below can rely
        // on it.
        m_textures.assign(source->m_textures.size(), -1);
        for (size_t j = 0; j < source->m_textures.size(); ++j) {
            CTexturePage* p = TexturePage_Get(source->m_textures[j], false, true, true, true);
            if (!p || p->borrowed || !p->texture) continue;
            auto* t = static_cast<CTexture*>(p->texture);
            const int32_t w = t->width, h = t->height;
            auto* px = static_cast<uint32_t*>(Texture_ReadRect(t, 0, 0, w, h));
            if (px && w > 0 && h > 0)
                m_textures[j] = TexturePage_CreateFromPixels(w, h, px, int64_t(w) * h * 4, t->format, 0);
            // The pixels read back belong to this function, so they are released on each pass,
            // whether or not a page was made from them.
            MEM_FREE(px);
        }
        for (const TexturePageEntry* src : source->m_tpes) {
            // The struct copy keeps the frame's rectangle and offsets. Only the page id changes,
            // from the source's page to the copy at the same position: if the source's pages are
            // {12, 15} and the new ones {30, 31}, an entry on page 15 moves to 31.
            auto* e = new TexturePageEntry(*src);
            for (size_t j = 0; j < source->m_textures.size(); ++j)
                if (src->texture == source->m_textures[j]) e->texture = int16_t(m_textures[j]);
            m_tpes.push_back(e);
            TexturePageEntry_Register(e);
        }
        m_ownsTpes = true;
    }
    // Page-only frames are complete at this point. Otherwise the bitmaps are deep-copied and new
    // pages built from them; entries are created only when the source had none or owned its own,
    // because shared entries were already taken over above.
    if (!pagesOnly) {
        for (const CRGBABitmap* b : source->m_bitmaps) m_bitmaps.push_back(b ? new CRGBABitmap(*b) : nullptr);
        CreateFrameTextures(false, false);
        if (source->m_tpes.empty() || source->m_ownsTpes) CreateFrameTPEs();
    }
    // This runs after the frames are in place, since the masks are derived from them.
    GeneratePreciseMasks();
    if (const CNineSlice* ns = source->m_nineSlice) {
        if (CNineSlice* copy = NineSlice_Create()) {
            copy->CopySettings(*ns);
            SetNineSlice(copy);
        }
    }
}

// ---- merging and alpha ------------------------------------------------------------------------

void CSprite::Merge(const CSprite* source) {
    if (!source || source == this) return;
    if (m_numFrames <= 0) m_width = source->m_width, m_height = source->m_height;
    // Frames of the game data are not this sprite's to extend, so the merge stops with an error
    // before any frame is added.
    if (m_fromGameData) {
        Error_Raise(
            "sprite_merge() requires the destination sprite to have been either duplicated or loaded "
            "dynamically");
        return;
    }
    if (!m_bitmaps.empty()) {
        for (int32_t j = 0; j < source->m_numFrames; ++j) {
            // A source frame without a bitmap is generated on demand, which needs the const_cast.
            // If that fails too, a blank bitmap of this sprite's size takes its place, so every
            // source frame still adds exactly one frame and later frames keep their numbers.
            const CRGBABitmap* b = size_t(j) < source->m_bitmaps.size() ? source->m_bitmaps[size_t(j)] : nullptr;
            CRGBABitmap* copy = b ? new CRGBABitmap(*b) : const_cast<CSprite*>(source)->GenerateBitmapDataForFrame(j);
            if (!copy) copy = new CRGBABitmap(m_width, m_height);
            if (copy->width != m_width || copy->height != m_height) copy->Resize(m_width, m_height);
            m_bitmaps.push_back(copy);
        }
        m_numFrames = int32_t(m_bitmaps.size());
        // The old pages cover only the earlier frames, so they are dropped and rebuilt from the
        // full bitmap list.
        FreeFrameTextures();
        if (m_tpes.empty() || m_ownsTpes) CreateFrameTextures(false, false);
        CreateFrameTPEs();
        UpdateBoundingBox();
    } else {
        // Frames that are pages and entries of this sprite's own.
        const float sx = source->m_width ? float(m_width) / float(source->m_width) : 1.0f;
        const float sy = source->m_height ? float(m_height) / float(source->m_height) : 1.0f;
        std::vector<std::pair<int32_t, int32_t>> copies;  // source page -> this sprite's copy
        // Copies a page at most once and remembers the result, so several entries on one source
        // page share one copy. A failed copy is remembered as -1 as well and is not tried again.
        auto copyPage = [&](int32_t id) {
            for (const auto& [from, to] : copies)
                if (from == id) return to;
            int32_t made = -1;
            CTexturePage* p = TexturePage_Get(id, false, true, true, true);
            if (p && !p->borrowed && p->texture) {
                auto* t = static_cast<CTexture*>(p->texture);
                const int32_t w = t->width, h = t->height;
                auto* px = static_cast<uint32_t*>(Texture_ReadRect(t, 0, 0, w, h));
                if (px && w > 0 && h > 0)
                    made = TexturePage_CreateFromPixels(w, h, px, int64_t(w) * h * 4, t->format, 0);
                MEM_FREE(px);
            }
            copies.emplace_back(id, made);
            m_textures.push_back(made);
            return made;
        };
        // Copying the listed pages first gives m_textures the source's page order. The entry loop
        // below then mostly looks up finished copies, and makes a new one only for a page the
        // source's list does not hold.
        for (int32_t id : source->m_textures) copyPage(id);
        const float left = m_bboxLeft, top = m_bboxTop, right = m_bboxRight, bottom = m_bboxBottom;
        for (const TexturePageEntry* src : source->m_tpes) {
            if (!src) continue;
            auto* e = new TexturePageEntry(*src);
            e->x_offset = int16_t(float(e->x_offset) * sx), e->crop_width = int16_t(float(e->crop_width) * sx);
            e->y_offset = int16_t(float(e->y_offset) * sy), e->crop_height = int16_t(float(e->crop_height) * sy);
            e->texture = int16_t(copyPage(src->texture));
            m_tpes.push_back(e);
            TexturePageEntry_Register(e);
        }
        m_ownsTpes = true;
        m_numFrames += source->m_numFrames;
        // The box becomes the union of both, with the source's edges scaled first. With sx = 2, a
        // left edge of 4 here and 3 in the source gives min(4, 6) = 4.
        m_bboxLeft = std::min(left, source->m_bboxLeft * sx), m_bboxTop = std::min(top, source->m_bboxTop * sy);
        m_bboxRight = std::max(right, source->m_bboxRight * sx);
        m_bboxBottom = std::max(bottom, source->m_bboxBottom * sy);
    }
    GeneratePreciseMasks();
}

// Adds one frame taken from a bitmap. The first frame sets the sprite's size and later ones are
// resized to it, so all frames added here share one size. An empty or unconvertible bitmap changes
// nothing.
void CSprite::AddFromSurface(IBitmap* bitmap, bool removeBack, bool smooth, bool keepAlpha) {
    if (!bitmap) return;
    CRGBABitmap frame = keepAlpha ? CRGBABitmap::FromBitmapAlpha(bitmap, removeBack, smooth)
                                  : CRGBABitmap::FromBitmapOpaque(bitmap, removeBack, smooth);
    if (!frame.valid) return;
    if (m_numFrames <= 0) m_width = frame.width, m_height = frame.height;
    auto* b = new CRGBABitmap(frame);
    if (b->width != m_width || b->height != m_height) b->Resize(m_width, m_height);
    m_bitmaps.push_back(b);
    m_numFrames = int32_t(m_bitmaps.size());
    CreateFrameTextures(false, false);
    CreateFrameTPEs();
    if (m_bboxMode != BBOX_AUTOMATIC) {
        UpdateBoundingBox();
    } else {
        // In automatic mode the box only grows to take in the opaque area of the new frame; the
        // earlier frames need not be scanned again.
        BitmapRect r;
        b->GetOpaqueBounds(&r);
        m_bboxLeft = std::min(m_bboxLeft, r.left), m_bboxTop = std::min(m_bboxTop, r.top);
        m_bboxRight = std::max(m_bboxRight, r.right), m_bboxBottom = std::max(m_bboxBottom, r.bottom);
    }
    GeneratePreciseMasks();
}

// Uses the brightness of the source's pixels as an upper limit for this sprite's alpha. Both
// sprites must have frames of their own, because pixels are edited in place and sprites sharing
// entries with the game data are refused.
void CSprite::SetAlphaFromSprite(const CSprite* source) {
    if (!source || source->m_numFrames <= 0) return;
    if (!m_tpes.empty() && !m_ownsTpes) {
        Error_Raise("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (!source->m_tpes.empty() && !source->m_ownsTpes) {
        Error_Raise("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    const size_t count = source->m_bitmaps.size();
    for (size_t i = 0; i < m_bitmaps.size(); ++i) {
        CRGBABitmap* d = m_bitmaps[i];
        // Source frames repeat when there are too few: three source frames over five destination
        // frames are used as 0, 1, 2, 0, 1.
        const CRGBABitmap* a = count ? source->m_bitmaps[i % count] : nullptr;
        if (!d || !d->valid || !a || !a->valid) continue;
        // Only the overlap from the top left corner is changed when the sizes differ; pixels
        // beyond it keep their alpha.
        const int32_t w = std::min(d->width, a->width), h = std::min(d->height, a->height);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t sp = a->pixels[size_t(y) * size_t(a->width) + size_t(x)];
                uint32_t& dp = d->pixels[size_t(y) * size_t(d->width) + size_t(x)];
                // The mean of the three colour bytes, ignoring the source's own alpha. Colours 30,
                // 60 and 90 give 60: a destination alpha of 255 drops to 60, while one of 40
                // stays, since alpha is never raised. The destination's colour bits are kept.
                const uint32_t brightness = ((sp & 0xFF) + ((sp >> 8) & 0xFF) + ((sp >> 16) & 0xFF)) / 3;
                if (brightness < (dp >> 24)) dp = (dp & 0xFFFFFFu) | brightness << 24;
            }
    }
    // The pages still hold the old alpha, so pages and entries are rebuilt from the edited
    // bitmaps.
    CreateFrameTextures(false, false);
    CreateFrameTPEs();
}

// ---- the table -------------------------------------------------------------------------------------

int32_t Sprite_AppendSlot(const char* name) {
    const int32_t index = Sprite_Count();
    char fallback[40];
    std::snprintf(fallback, sizeof fallback, "__newsprite%d", index);
    g_Sprites.push_back(new CSprite);
    g_SpriteNames.emplace_back(name ? name : fallback);
    CSprite* s = g_Sprites.back();
    s->m_index = index;
    s->m_name = g_SpriteNames.back().c_str();
    return index;
}

// Undoes Sprite_AppendSlot. Only the last slot can go, because removing another would shift the
// indices of all sprites after it. The name map is not touched, so this is meant for a slot whose
// name has not been entered.
void Sprite_GiveUpSlot(int32_t index) {
    if (index < 0 || index + 1 != Sprite_Count()) return;
    delete g_Sprites.back();
    g_Sprites.pop_back();
    g_SpriteNames.pop_back();
}

// Points the sprite at the stored name and makes the name lead to this index, replacing any sprite
// the map held under the same name.
void Sprite_EnterName(int32_t index) {
    if (CSprite* s = Sprite_Get(index)) {
        s->m_index = index;
        s->m_name = g_SpriteNames[size_t(index)].c_str();
        g_SpriteNameMap[g_SpriteNames[size_t(index)]] = index;
    }
}

// Returns the new index, or -1 if a local file could not be loaded. For a URL the index comes back
// at once, and a download that cannot start is reported through the image-loaded event instead of
// the return value.
int32_t Sprite_Add(const char* name, int32_t frames, bool removeBack, bool smooth, int32_t xorigin, int32_t yorigin) {
    if (!name) return -1;
    const int32_t index = Sprite_AppendSlot(nullptr);
    if (IsUrl(name)) {
        // The sprite exists at once and stays empty until the download
        // completes; a download that cannot start ends as one without data.
        Sprite_EnterName(index);
        const int32_t flags = (removeBack ? SPRITEHTTP_REMOVE_BACK : 0) | (smooth ? SPRITEHTTP_SMOOTH : 0);
        if (!Sprite_StartDownload(name, index, frames, xorigin, yorigin, flags))
            AsyncEvent_PostMap(DsMap_CreateFromArgs(4, "filename", 0.0, name, "id", double(index), nullptr,
                                                    "http_status", 0.0, nullptr, "status", -1.0, nullptr),
                               ASYNC_EVENT_IMAGE_LOADED);
        return index;
    }
    std::string path;
    bool ok;
    // The order matters: a .zbs name goes straight to the vector loader without being resolved
    // here, and a .json name that the skeleton hook does not accept falls through to the ordinary
    // file load.
    if (HasExtension(name, ".zbs")) ok = VectorSprite_LoadSwfFile(g_Sprites[size_t(index)], name, xorigin, yorigin);
    else if (HasExtension(name, ".json") &&
             g_SkeletonSpriteHooks.loadFromFile(g_Sprites[size_t(index)], name, xorigin, yorigin))
        ok = true;
    else if ((ok = ResolveSource(name, &path)))
        ok = g_Sprites[size_t(index)]->LoadFromFile(path.c_str(), frames, 0, removeBack, smooth, xorigin, yorigin,
                                                    !removeBack);
    if (!ok) {
        // The name has not been entered yet, so dropping the slot leaves no trace and the next
        // sprite added gets the same index.
        Sprite_GiveUpSlot(index);
        return -1;
    }
    Sprite_EnterName(index);
    return index;
}

// Loads new content into an existing index, so whatever refers to that index sees the new image.
// For a URL the result is false even when the download has started, so false alone does not mean
// failure there.
bool Sprite_Replace(int32_t index, const char* name, int32_t frames, bool removeBack, bool smooth, int32_t xorigin,
                    int32_t yorigin) {
    if (!name || index < 0 || index >= Sprite_Count()) return false;
    std::string path;
    const bool url = IsUrl(name);
    // A local name is resolved before the slot is touched, so a missing file leaves the old sprite
    // as it was.
    if (!url && !ResolveSource(name, &path)) return false;
    // The slot may be empty after Sprite_Delete, which also cleared its name. It gets a fresh
    // sprite and a generated name, such as "__newsprite12" for index 12.
    if (!g_Sprites[size_t(index)]) {
        g_Sprites[size_t(index)] = new CSprite;
        char fallback[40];
        std::snprintf(fallback, sizeof fallback, "__newsprite%d", index);
        g_SpriteNames[size_t(index)] = fallback;
    }
    if (url) {
        // The sprite changes when the download completes.
        const int32_t flags = SPRITEHTTP_MASK_TYPE | SPRITEHTTP_REPLACE | (removeBack ? SPRITEHTTP_REMOVE_BACK : 0) |
                              (smooth ? SPRITEHTTP_SMOOTH : 0);
        if (!Sprite_StartDownload(name, index, frames, xorigin, yorigin, flags))
            AsyncEvent_PostMap(DsMap_CreateFromArgs(4, "filename", 0.0, name, "id", double(index), nullptr,
                                                    "http_status", 0.0, nullptr, "status", -1.0, nullptr),
                               ASYNC_EVENT_IMAGE_LOADED);
        return false;
    }
    const bool ok = (HasExtension(name, ".json") &&
                     g_SkeletonSpriteHooks.loadFromFile(g_Sprites[size_t(index)], name, xorigin, yorigin)) ||
                    g_Sprites[size_t(index)]->LoadFromFile(path.c_str(), frames, 1, removeBack, smooth, xorigin,
                                                           yorigin, !removeBack);
    // Done even when the load failed, since the attempt may already have changed the sprite.
    // Instances using it as sprite or mask need their boxes worked out again.
    Sprite_EnterName(index);
    Sprite_InvalidateInstances(index);
    return ok;
}

// Empties the slot but keeps it in the table, so the indices of other sprites do not move.
bool Sprite_Delete(int32_t index) {
    CSprite* s = Sprite_Get(index);
    if (!s) return false;
    // The loader is told while the sprite still exists and its index still leads to it.
    SpriteLoad_SpriteDeleted(index);
    delete s;
    g_Sprites[size_t(index)] = nullptr;
    const std::string& name = g_SpriteNames[size_t(index)];
    auto it = g_SpriteNameMap.find(name);
    // The map entry may belong to another sprite of the same name that was entered later; in that
    // case it stays.
    if (it != g_SpriteNameMap.end() && it->second == index) {
        g_SpriteNameMap.erase(it);
        // A sprite of the game data that this one's name hid is found again.
        for (int32_t i = 0; i < g_SpriteDataCount && size_t(i) < g_Sprites.size(); ++i)
            if (i != index && g_Sprites[size_t(i)] && g_SpriteNames[size_t(i)] == name) {
                g_SpriteNameMap[name] = i;
                break;
            }
    }
    // Cleared last, because name above is a reference to this very string and the search still
    // needs its text.
    g_SpriteNames[size_t(index)].clear();
    return true;
}

// Returns the index of an independent copy, or -1 when there is no such sprite. The source pointer
// stays valid while the table grows, because the table holds pointers and not the sprites
// themselves.
int32_t Sprite_Duplicate(int32_t index) {
    const CSprite* source = Sprite_Get(index);
    if (!source) return -1;
    const int32_t copy = Sprite_AppendSlot(nullptr);
    Sprite_EnterName(copy);
    CSprite* s = g_Sprites[size_t(copy)];
    s->Assign(source);
    // Frames that are entries of shared pages become bitmaps, pages and
    // entries of the copy's own.
    if (s->m_bitmaps.empty() && !s->m_tpes.empty() && s->GenerateFrameBitmaps()) {
        // The old entries are saved by value because DropOwnedTpes lets go of them. A null entry
        // gets a placeholder so that position i still means the same frame.
        std::vector<TexturePageEntry> old;
        for (const TexturePageEntry* e : s->m_tpes) old.push_back(e ? *e : TexturePageEntry{});
        s->DropOwnedTpes();
        s->CreateFrameTextures(false, false);
        s->CreateFrameTPEs();
        for (size_t i = 0; i < s->m_tpes.size() && i < old.size(); ++i) {
            if (old[i].w == 0 || !s->m_tpes[i]) continue;
            // Restores the ratio between the drawn size and the size on the page, as a whole
            // number. An old entry with crop_width 64 and w 32 gives 2, so a new crop of 32 x 20
            // becomes 64 x 40. The width's ratio is used for the height too.
            const int32_t scale = int32_t(float(old[i].crop_width) / float(old[i].w));
            TexturePageEntry* e = s->m_tpes[i];
            e->crop_width = int16_t(e->crop_width * scale);
            e->crop_height = int16_t(e->crop_height * scale);
            e->original_width = e->crop_width;
            e->original_height = e->crop_height;
        }
        s->GeneratePreciseMasks();
    }
    s->m_index = copy;
    s->m_name = g_SpriteNames[size_t(copy)].c_str();
    return copy;
}

// Covers deactivated instances as well, so their boxes are not stale when they return. Without a
// current room there is nothing to mark.
void Sprite_InvalidateInstances(int32_t index) {
    if (!g_CurrentRoom) return;
    InvalidateList(g_CurrentRoom->active.head, index);
    InvalidateList(g_CurrentRoom->inactive.head, index);
}

// ---- saving ----------------------------------------------------------------------------------------

bool Sprite_SaveFrame(const CSprite* sprite, int32_t frame, const char* name) {
    const CRGBABitmap* b =
        sprite && frame >= 0 && frame < sprite->m_numFrames && size_t(frame) < sprite->m_bitmaps.size()
            ? sprite->m_bitmaps[size_t(frame)]
            : nullptr;
    CBitmap32* out = b ? b->ToBitmap() : nullptr;
    if (!out) {
        g_OutputChannel.Printf("sprite_save() failed - no bitmap data available\n");
        return false;
    }
    int32_t stride = 0;
    uint8_t* rows = out->Lock(0, nullptr, &stride);
    bool ok = false;
    // The bitmap's rows are the frame's: stride = width x 4.
    if (rows && stride == b->width * 4)
        ok = write_png_file(name, reinterpret_cast<const uint32_t*>(rows), b->width, b->height, -1);
    // The lock is released before the bitmap is deleted, whether or not the file was written.
    out->Unlock(rows);
    delete out;
    return ok;
}

// Writes all frames side by side in one PNG. One missing frame fails the whole call, and nothing
// is written until every frame has been copied into the strip.
bool Sprite_SaveStrip(const CSprite* sprite, const char* name) {
    if (!sprite || sprite->m_numFrames <= 0) return false;
    // The sizes are multiplied in 64 bits so the check below sees the true product; the minimum of
    // 1 avoids an empty image.
    const int64_t w64 = std::max<int64_t>(int64_t(sprite->m_width) * sprite->m_numFrames, 1);
    const int64_t h64 = std::max<int64_t>(sprite->m_height, 1);
    // The limit is 536,870,912 pixels, which at 4 bytes each is 2 GiB.
    if (w64 > 0x7FFFFFFF || w64 * h64 > (int64_t(1) << 31) / 4) {
        g_OutputChannel.Printf("sprite_save_strip() failed - Missing bitmap data\n");
        return false;
    }
    const int32_t W = int32_t(w64), H = int32_t(h64);
    // Starts as opaque black, which shows wherever a frame's bitmap is smaller than its cell.
    std::vector<uint32_t> strip(size_t(W) * size_t(H), 0xff000000u);
    for (int32_t i = 0; i < sprite->m_numFrames; ++i) {
        const CRGBABitmap* b = size_t(i) < sprite->m_bitmaps.size() ? sprite->m_bitmaps[size_t(i)] : nullptr;
        if (!b || !b->valid || !b->pixels) {
            g_OutputChannel.Printf("sprite_save_strip() failed - Missing bitmap data\n");
            return false;
        }
        const int64_t x0 = int64_t(i) * sprite->m_width;
        // Stops a wide bitmap at the strip's right edge. With four frames of width 32, W is 128
        // and the last frame starts at 96, so a bitmap 40 wide gives only 32 columns. In an
        // earlier cell the extra columns spill over and the next frame then draws on top.
        const int32_t cols = int32_t(std::min<int64_t>(b->width, W - x0));
        for (int32_t y = 0; y < std::min(H, b->height) && cols > 0; ++y)
            std::memcpy(&strip[size_t(y) * size_t(W) + size_t(x0)], b->pixels + size_t(y) * size_t(b->width),
                        size_t(cols) * 4);
    }
    return write_png_file(name, strip.data(), W, H, -1);
}
