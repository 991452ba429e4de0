/*
 * Gives scripts access to texture pages and groups: asking whether they are ready, loading and
 * flushing them, listing what a group holds, and setting how loading behaves. The texture_
 * routines for readiness, prefetch and flush take either a string, meaning a whole group, or a
 * texture value, meaning one page. Pages are reached by id through InUsePage or PrefetchPage,
 * while group loads and cancelled requests go through the shared TextureLoadManager. Prefetching
 * and flushing end by updating the group's loaded state, which has to follow the change to its
 * pages.
 */
#include "assets/TextureGroupBuiltins.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/Sprite.h"
#include "assets/TextureLoad.h"
#include "core/DebugOutput.h"
#include "core/DebugOverlayState.h"
#include "core/RValue.h"
#include "gamedata/Textures.h"
#include "graphics/RenderTargets.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {

bool IsString(int argc, RValue* args) { return argc > 0 && args[0].kind == VALUE_STRING; }

// A script texture value: a page id, or a texture pointer (a live entry
// gives its page).
int32_t TextureArg(int argc, RValue* args) {
    // Without an argument the id is -1, which InUsePage turns away.
    if (argc < 1) return -1;
    const int64_t value = TextureValue_Argument(args, 0);
    const int32_t id = TextureValue_Resolve(value, nullptr);
    // A number that names no page keeps its value for the message.
    return id >= 0 || value < INT32_MIN || value > INT32_MAX ? id : int32_t(value);
}

// The one check that makes an id from a script usable: it gives null for a negative id, one past
// the table, or a slot not in use.
CTexturePage* InUsePage(int32_t id) {
    return id >= 0 && id < TexturePage_SlotCount() && TexturePages()[size_t(id)].inUse ? &TexturePages()[size_t(id)]
                                                                                       : nullptr;
}

// The borrowed test must come before the cast: throughout these routines, texture is treated as a
// CTexture only when the page is not borrowed. Having a texture is not enough; its unpacked flag
// must be set as well.
bool PageReady(const CTexturePage* p) {
    return p && !p->borrowed && p->texture && (static_cast<const CTexture*>(p->texture)->flags & TEXTURE_FLAG_UNPACKED);
}

void F_TextureIsReady(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    if (IsString(argc, args)) {
        const char* name = ZBGetString(args, 0);
        const CTextureGroup* g = TextureGroup_Get(TextureGroup_Find(name));
        if (!g) {
            g_OutputChannel.Printf("texture_is_ready(): Texture group %s not found\n", name);
            return;
        }
        // One page that is missing or not unpacked makes the whole group not ready, and the loop
        // then leaves the 0 set at the top. A group without pages answers 1.
        for (int32_t id : g->pages)
            if (!PageReady(InUsePage(id))) return;
        result = RValue_MakeReal(1);
        return;
    }
    const int32_t id = TextureArg(argc, args);
    const CTexturePage* p = InUsePage(id);
    if (!p) {
        g_OutputChannel.Printf("texture_is_ready(): Invalid texture id %d specified\n", id);
        return;
    }
    result = RValue_MakeReal(PageReady(p) ? 1 : 0);
}

// Loads the page (forced) and makes its device texture.
bool PrefetchPage(int32_t id) {
    CTexturePage* p = TexturePage_Get(id, false, true, false, true);
    if (!p) return false;
    if (!p->borrowed && p->texture) Texture_Prepare(static_cast<CTexture*>(p->texture), -1);
    return true;
}

void F_TexturePrefetch(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The result stays -1 on success as well, so only the printed message tells a failure apart.
    result = RValue_MakeReal(-1);
    if (IsString(argc, args)) {
        const char* name = ZBGetString(args, 0);
        const int32_t group = TextureGroup_Find(name);
        const CTextureGroup* g = TextureGroup_Get(group);
        if (!g) {
            g_OutputChannel.Printf("texture_prefetch(): Texture group %s not found\n", name);
            return;
        }
        // A copy, so that the loop does not depend on the group's own list while pages are being
        // loaded.
        const std::vector<int32_t> pages = g->pages;
        for (int32_t id : pages)
            if (id >= 0 && id < TexturePage_SlotCount()) PrefetchPage(id);
        TextureGroup_UpdateLoadedState(group);
        return;
    }
    const int32_t id = TextureArg(argc, args);
    if (!PrefetchPage(id)) {
        g_OutputChannel.Printf("texture_prefetch(): Invalid texture id %d specified\n", id);
        return;
    }
    // Looked up again after the load to find the group whose state has to follow.
    if (const CTexturePage* p = InUsePage(id)) TextureGroup_UpdateLoadedState(p->groupIndex);
}

void F_TextureFlush(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    TextureLoadManager& m = TextureLoadManager_Get();
    if (IsString(argc, args)) {
        const char* name = ZBGetString(args, 0);
        const int32_t group = TextureGroup_Find(name);
        const CTextureGroup* g = TextureGroup_Get(group);
        if (!g) {
            g_OutputChannel.Printf("texture_flush(): Texture group %s not found\n", name);
            return;
        }
        // Waiting requests are cancelled before the flush, so that they do not load again what is
        // being dropped.
        m.CancelGroupRequests(group);
        for (int32_t id : g->pages)
            if (CTexturePage* p = InUsePage(id); p && !p->borrowed && p->texture)
                Texture_Flush(static_cast<CTexture*>(p->texture));
        TextureGroup_UpdateLoadedState(group);
        return;
    }
    const int32_t id = TextureArg(argc, args);
    {
        // The lock covers the walk over both request lists and is released before the texture is
        // flushed. Requests are only marked as cancelled here, not unlinked.
        PlatformLockGuard lock(m.Lock());
        for (TextureLoadRequest* r = m.m_pages.head; r; r = r->next) {
            if (r->textureId != id) continue;
            r->cancelled = true;
            // A group request covers this page too, so requests for the page's group are cancelled
            // with it. This happens only when a request for the page itself was found.
            if (const CTexturePage* p = InUsePage(id))
                for (TextureGroupLoadRequest* g = m.m_groups.head; g; g = g->next)
                    if (g->group == p->groupIndex) g->cancelled = true;
        }
    }
    CTexturePage* p = InUsePage(id);
    if (!p) {
        g_OutputChannel.Printf("texture_flush(): Invalid texture id %d specified\n", id);
        return;
    }
    if (!p->borrowed && p->texture) Texture_Flush(static_cast<CTexture*>(p->texture));
    TextureGroup_UpdateLoadedState(p->groupIndex);
}

// The four group lists: an array of texture values or asset references.
void GroupList(RValue& result, int argc, RValue* args, const char* builtin, int which) {
    if (argc != 1) {
        Error_Raise("%s() - needs the name of the texture group", builtin);
        return;
    }
    const CTextureGroup* g = TextureGroup_Get(TextureGroup_Find(ZBGetString(args, 0)));
    // An unknown group reads as an empty list. The vector is static so that the reference below
    // has something lasting to bind to.
    static const std::vector<int32_t> kNone;
    const std::vector<int32_t>& list = !g           ? kNone
                                       : which == 0 ? g->pages
                                       : which == 1 ? g->sprites
                                       : which == 2 ? g->fonts
                                                    : g->tilesets;
    RValue out = RValue_MakeUndefined();
    // Made before the loop so that an empty list still gives an array of length 0 instead of
    // undefined.
    Array_CreateFromReals(&out, 0, nullptr);
    static const uint32_t kTags[4] = {0, REFTAG_SPRITE, REFTAG_FONT, REFTAG_TILESET};
    // Filled from the end: with three entries, index 2 is written first, then 1 and 0, so the
    // array has its full length from the first write.
    for (int64_t i = int64_t(list.size()) - 1; i >= 0; --i) {
        RValue v;
        if (which == 0) {
            // The whole value is cleared before the pointer is set. The pointer holds the page
            // number itself, not an address, so page 7 becomes a pointer value of 7.
            v.bits = 0;
            v.flags = 0;
            v.kind = VALUE_PTR;
            v.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(list[size_t(i)]));
        } else {
            v = RValue_MakeRef(kTags[which], list[size_t(i)]);
        }
        RValue_AssignIndexed(&out, &v, nullptr, int32_t(i));
    }
    // The array passes to the result, which is why out is not freed here.
    result = out;
}

void F_TexturegroupGetTextures(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(r, argc, args, "texturegroup_get_textures", 0);
}
void F_TexturegroupGetSprites(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(r, argc, args, "texturegroup_get_sprites", 1);
}
void F_TexturegroupGetFonts(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(r, argc, args, "texturegroup_get_fonts", 2);
}
void F_TexturegroupGetTilesets(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    GroupList(r, argc, args, "texturegroup_get_tilesets", 3);
}

void F_TexturegroupGetNames(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Runs from the last group down and writes each name at its group id. A skipped group does not
    // shift the others.
    for (int32_t i = TextureGroup_Count() - 1; i >= 0; --i) {
        const CTextureGroup* g = TextureGroup_Get(i);
        if (!g) continue;
        RValue name;
        RValue_InitString(&name, g->name ? g->name : "");
        RValue_AssignIndexed(&result, &name, nullptr, i);
        RValue_Free(&name);
    }
}

void F_TexturegroupLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!IsString(argc, args)) return;
    const char* name = ZBGetString(args, 0);
    const int32_t group = TextureGroup_Find(name);
    if (group < 0) {
        g_OutputChannel.Printf("texturegroup_load(): Texture group \"%s\" not found\n", name);
        return;
    }
    // Prefetching is on unless the script passes a second argument that says otherwise.
    const bool prefetch = argc >= 2 ? ZBGetBool(args, 1) : true;
    TextureLoadManager& m = TextureLoadManager_Get();
    // The result becomes 0 only when the manager accepts the load; a refusal keeps the -1.
    if (m.LoadGroup(group, prefetch, m.m_async)) result = RValue_MakeReal(0);
}

void F_TexturegroupUnload(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!IsString(argc, args)) return;
    const char* name = ZBGetString(args, 0);
    const int32_t group = TextureGroup_Find(name);
    if (group < 0) {
        g_OutputChannel.Printf("texturegroup_load(): Texture group %s not found\n", name);
        return;
    }
    if (TextureLoadManager_Get().UnloadGroup(group)) result = RValue_MakeReal(0);
}

void F_TexturegroupGetStatus(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    if (!IsString(argc, args)) return;
    const char* name = ZBGetString(args, 0);
    const int32_t group = TextureGroup_Find(name);
    // A name that was not found is not tested separately: its negative status leads to the message
    // below.
    const int32_t status = TextureGroup_GetLoadStatus(group);
    if (status < 0) {
        g_OutputChannel.Printf("texturegroup_load(): Texture group %s not found\n", name);
        return;
    }
    result = RValue_MakeReal(status);
}

void F_TexturegroupSetMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(-1);
    TextureLoadManager& m = TextureLoadManager_Get();
    // The stored flag is the opposite of the argument, so passing true turns autoload off.
    // Settings whose arguments are left out keep their present values.
    if (argc >= 1) m.m_autoload = !ZBGetBool(args, 0);
    if (argc >= 2) {
        // The debug flag also opens or closes the overlay's Texture Groups window.
        m.m_debugMessages = ZBGetBool(args, 1);
        // Turning messages on sets two bits, but turning them off clears only 0x80, so 0x40000000
        // stays set.
        if (m.m_debugMessages) g_DebugOverlay.flags |= 0x40000080u;
        else g_DebugOverlay.flags &= ~0x80u;
    }
    if (argc >= 3) {
        const int32_t sprite = ZBGetInt32(args, 2);
        // An index that names no sprite resets the default to -1 rather than keeping the previous
        // one.
        if (!Sprite_Get(sprite)) {
            g_OutputChannel.Printf("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                                   sprite);
            m.m_defaultSprite = -1;
        } else {
            m.m_defaultSprite = sprite;
        }
    }
}

void F_TexturegroupExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The string test comes first, so an argument of another kind answers false without being read
    // as text.
    result = RValue_MakeBool(IsString(argc, args) && TextureGroup_Find(ZBGetString(args, 0)) >= 0);
}

void F_TextureDebugMessages(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Calling without an argument sets the level back to 0.
    g_TextureDebugLevel = argc > 0 ? ZBGetInt32(args, 0) : 0;
    result = RValue_MakeReal(-1);
}

}  // namespace

// The count of -1 goes with texturegroup_load and texturegroup_set_mode, which test argc
// themselves for their optional arguments.
void TextureGroups_RegisterBuiltins() {
    Function_Add("texture_is_ready", F_TextureIsReady, 1);
    Function_Add("texture_prefetch", F_TexturePrefetch, 1);
    Function_Add("texture_flush", F_TextureFlush, 1);
    Function_Add("texturegroup_get_textures", F_TexturegroupGetTextures, 1);
    Function_Add("texturegroup_get_sprites", F_TexturegroupGetSprites, 1);
    Function_Add("texturegroup_get_fonts", F_TexturegroupGetFonts, 1);
    Function_Add("texturegroup_get_tilesets", F_TexturegroupGetTilesets, 1);
    Function_Add("texturegroup_get_names", F_TexturegroupGetNames, 0);
    Function_Add("texturegroup_load", F_TexturegroupLoad, -1);
    Function_Add("texturegroup_unload", F_TexturegroupUnload, 1);
    Function_Add("texturegroup_get_status", F_TexturegroupGetStatus, 1);
    Function_Add("texturegroup_set_mode", F_TexturegroupSetMode, -1);
    Function_Add("texturegroup_exists", F_TexturegroupExists, 1);
    Function_Add("texture_debug_messages", F_TextureDebugMessages, 1);
}
