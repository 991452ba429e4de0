/*
 * Ties skeleton sprites into the engine by filling two tables of hooks, one for sprites and one
 * for instances, when the module's installHooks runs. A skeleton comes in from game data, from a
 * file or through an async request; the last two end in Adopt, which empties the sprite and hands
 * it the skeleton object. Drawing and the frame count then go through the hooks to that object or
 * to the instance's own state. Freeing runs in reverse: the states that point into the skeleton
 * data go first, then the object itself.
 */
#include "skeleton/SkeletonModule.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "assets/SkeletonSpriteHooks.h"
#include "assets/Sprite.h"
#include "assets/SpriteInfo.h"
#include "assets/SpriteLoad.h"
#include "core/DebugOutput.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "runtime/Instance.h"
#include "runtime/Room.h"
#include "runtime/SkeletonHooks.h"
#include "skeleton/SkeletonBuiltins.h"
#include "skeleton/SkeletonCollision.h"
#include "skeleton/SkeletonInstance.h"
#include "skeleton/SkeletonSprite.h"
#include "vm/Variables.h"

namespace {

// A game-data skeleton the kit could not read: the sprite stays a skeleton
// sprite and the report becomes the last skeleton error.
void ReportIncomplete(const char* name) {
    // The last error is both read and replaced here, so its old text has to be formatted into the
    // buffer before the new one is set. Text beyond 1023 characters is cut off.
    char message[1024];
    std::snprintf(message, sizeof message, "Spine Error Detected: %s - %s\n", name ? name : "",
                  Skeleton_LastError().c_str());
    Skeleton_SetLastError(message);
    // The message brings its own newline, which is why the format has none between it and the bar
    // that follows.
    const std::string bar(77, '!');
    g_DebugOutputChannel.Printf("%s\n%s\n%s%s\n%s\n", bar.c_str(), bar.c_str(), message, bar.c_str(), bar.c_str());
}

// False means the loader itself gave up. An object that came back without being fully loaded still
// counts as success, so the caller gets it through `out` and only a report is made.
bool LoadFromGameData(CSprite* sprite, const char* name, const uint8_t* body, uint64_t size, CSkeletonSprite** out,
                      std::string* error) {
    if (!CSkeletonSprite::LoadFromGameData(body, size, sprite->m_tpes, out, error)) return false;
    if (!(*out)->Loaded()) ReportIncomplete(name);
    return true;
}

// The sprite's fields for the skeleton it now holds: an endless frame
// count, the origin given and the size of the skeleton's setup bounds.
void Adopt(CSprite* sprite, CSkeletonSprite* s, int32_t xorigin, int32_t yorigin) {
    // Index and name are read before Free and written back after it, so the sprite keeps its
    // identity whatever Free does to its fields. Only the name's pointer is kept, not a copy, so
    // the text has to outlive that call.
    const int32_t index = sprite->m_index;
    const char* name = sprite->m_name;
    sprite->Free();
    sprite->m_index = index, sprite->m_name = name;
    sprite->m_kind = SPRITE_SKELETON;
    sprite->m_skeleton = s;
    sprite->m_numFrames = INT32_MAX;
    sprite->m_xOrigin = xorigin, sprite->m_yOrigin = yorigin;
    // The cast drops the fraction and the floor of 1 keeps the sprite from having no size: a width
    // of 120.9 gives 120, and 0.6 gives 0 and then 1. Without skeleton data the size stays as Free
    // left it.
    if (s->skeletonData) {
        sprite->m_width = std::max(1, int32_t(s->skeletonData->width));
        sprite->m_height = std::max(1, int32_t(s->skeletonData->height));
    }
    sprite->m_bboxLeft = 0, sprite->m_bboxTop = 0;
    // The right and bottom edges are inclusive, so a width of 120 gives a box from 0 to 119.
    sprite->m_bboxRight = float(sprite->m_width - 1), sprite->m_bboxBottom = float(sprite->m_height - 1);
}

// A file load that did not give all three parts yields no skeleton sprite.
bool LoadFromFile(CSprite* sprite, const char* name, int32_t xorigin, int32_t yorigin) {
    // The sprite is not touched until the new skeleton is known to be loaded, so a failed load
    // leaves its present contents alone. Until Adopt takes the object, this function owns it and
    // must delete it.
    CSkeletonSprite* s = CSkeletonSprite::LoadFromFile(name);
    if (!s->Loaded()) {
        delete s;
        return false;
    }
    Adopt(sprite, s, xorigin, yorigin);
    return true;
}

// Ownership moves from the request to the sprite. The request's pointer is cleared only once the
// textures are bound, so after a failure the request still holds the object, and after a success
// the sprite is its one owner.
bool CompleteAsyncLoad(CSprite* sprite, SpriteLoadRequest* r) {
    auto* s = static_cast<CSkeletonSprite*>(r->skeleton);
    if (!s || !s->BindAtlasTextures(r)) return false;
    r->skeleton = nullptr;
    Adopt(sprite, s, r->xOrigin, r->yOrigin);
    return true;
}

// Turns a member name into its variable id, adding the name when it is new.
int32_t Key(const char* name) { return Variable_FindOrAddId(name); }

// A list of texts, in order.
template <class Names>
void SetNames(CScriptObject* o, const char* key, const Names& names) {
    RValue list = RValue_MakeReal(0);
    // Runs from the last index to the first, so the first write already names the highest one:
    // three names are set as 2, 1, 0. The index is signed so that an empty list starts at -1 and
    // skips the loop.
    for (int64_t i = int64_t(names.size()) - 1; i >= 0; --i) {
        RValue text = RValue_MakeUndefined();
        RValue_SetString(&text, names[size_t(i)].c_str());
        SpriteInfo_SetIndexed(&list, &text, i);
    }
    SpriteInfo_SetOwned(o, Key(key), &list);
}

// Makes a struct, lets `fill` set its members and stores it at `index`. When no object could be
// made, `fill` is skipped but the item is still stored, so the other entries keep their places.
void SetStruct(RValue* list, int64_t index, const auto& fill) {
    RValue item;
    Struct_CreateValue(&item);
    if (item.obj) fill(item.obj);
    SpriteInfo_SetIndexed(list, &item, index);
}

// Builds the script-visible description of the sprite on `o`. The entries are placed by the
// skeleton data's own order, so a bone's or slot's array position matches its place there.
void WriteInfo(const CSkeletonSprite* s, CScriptObject* o) {
    const int32_t pages = s->GetAtlasPageCount();
    o->SetMemberRealById(Key("num_atlas"), pages);
    RValue textures = RValue_MakeReal(0);
    for (int32_t i = pages - 1; i >= 0; --i) {
        // The cast is unchecked: each page's rendererObject has to be a SkeletonPageTexture.
        const auto* t = static_cast<const SkeletonPageTexture*>(s->atlas->pages[size_t(i)]->rendererObject);
        RValue id = RValue_MakeReal(SkeletonPageTexture_Id(t));
        SpriteInfo_SetIndexed(&textures, &id, i);
    }
    SpriteInfo_SetOwned(o, Key("atlas_textures"), &textures);
    o->SetMemberBoolById(Key("premultiplied"), s->premultiplied);
    // A skeleton that is not fully loaded stops here, with its atlas keys written but no
    // animation, skin, bone or slot keys. The dereference below depends on this check.
    if (!s->Loaded()) return;
    const skel::SkeletonData& d = *s->skeletonData;
    std::vector<std::string> names;
    for (const auto& a : d.animations) names.emplace_back(a->name.c_str());
    SetNames(o, "animation_names", names);
    names.clear();
    for (const auto& k : d.skins) names.emplace_back(k->name.c_str());
    SetNames(o, "skin_names", names);

    RValue bones = RValue_MakeReal(0);
    for (int64_t i = int64_t(d.bones.size()) - 1; i >= 0; --i) {
        const skel::BoneData& b = *d.bones[size_t(i)];
        SetStruct(&bones, i, [&](CScriptObject* e) {
            // A bone without a parent still gets the "parent" key, holding undefined, so scripts
            // find the same keys on every bone.
            RValue none = RValue_MakeUndefined();
            if (b.parent) e->SetMemberStringById(Key("parent"), b.parent->name.c_str());
            else e->SetMemberValueById(Key("parent"), &none);
            e->SetMemberStringById(Key("name"), b.name.c_str());
            e->SetMemberRealById(Key("index"), b.index);
            const std::pair<const char*, double> fields[] = {{"length", b.length},
                                                             {"x", b.x},
                                                             {"y", b.y},
                                                             {"rotation", b.rotation},
                                                             {"scale_x", b.scaleX},
                                                             {"scale_y", b.scaleY},
                                                             {"shear_x", b.shearX},
                                                             {"shear_y", b.shearY}};
            for (const auto& [key, value] : fields) e->SetMemberRealById(Key(key), value);
            // Scripts get the enumerator's number, so reordering the enum would change what they
            // read; the same goes for "blend_mode" below.
            e->SetMemberRealById(Key("transform_mode"), double(int(b.transformMode)));
        });
    }
    SpriteInfo_SetOwned(o, Key("bones"), &bones);

    RValue slots = RValue_MakeReal(0);
    for (int64_t i = int64_t(d.slots.size()) - 1; i >= 0; --i) {
        const skel::SlotData& sl = *d.slots[size_t(i)];
        SetStruct(&slots, i, [&](CScriptObject* e) {
            e->SetMemberStringById(Key("name"), sl.name.c_str());
            e->SetMemberRealById(Key("index"), sl.index);
            e->SetMemberStringById(Key("bone"), sl.boneData ? sl.boneData->name.c_str() : "(none)");
            e->SetMemberStringById(Key("attachment"), sl.hasAttachment ? sl.attachmentName.c_str() : "");
            e->SetMemberRealById(Key("red"), sl.color.r);
            e->SetMemberRealById(Key("green"), sl.color.g);
            e->SetMemberRealById(Key("blue"), sl.color.b);
            e->SetMemberRealById(Key("alpha"), sl.color.a);
            e->SetMemberRealById(Key("blend_mode"), double(int(sl.blendMode)));
            // The four dark keys exist only on slots that have a dark colour, so their absence is
            // what tells scripts there is none.
            if (sl.hasDarkColor) {
                e->SetMemberRealById(Key("dark_red"), sl.darkColor.r);
                e->SetMemberRealById(Key("dark_green"), sl.darkColor.g);
                e->SetMemberRealById(Key("dark_blue"), sl.darkColor.b);
                e->SetMemberRealById(Key("dark_alpha"), sl.darkColor.a);
            }
            // The list starts as a real and the loop below would leave it so for a slot without
            // attachments, hence the separate step for no names.
            RValue list = RValue_MakeReal(0);
            const std::vector<std::string> names = s->GetSlotAttachmentNames(sl.name.c_str());
            // An empty list is an array too.
            if (names.empty()) Array_CreateFromReals(&list, 0, nullptr);
            for (int64_t k = int64_t(names.size()) - 1; k >= 0; --k) {
                RValue text = RValue_MakeUndefined();
                RValue_SetString(&text, names[size_t(k)].c_str());
                SpriteInfo_SetIndexed(&list, &text, k);
            }
            SpriteInfo_SetOwned(e, Key("attachments"), &list);
        });
    }
    SpriteInfo_SetOwned(o, Key("slots"), &slots);
}

// Gives -1 when the instance shows no skeleton sprite and 0 when it has no skeleton state. Asking
// is not free of effects: Skeleton_ForInstance makes the state on first use.
float ImageNumber(CInstance* instance) {
    const CSprite* sprite = Sprite_Get(instance->sprite_index);
    if (!sprite || sprite->m_kind != SPRITE_SKELETON) return -1;
    const CSkeletonInstance* own = Skeleton_ForInstance(instance);
    return own ? own->FrameCount(sprite) : 0;
}

void Draw(CSprite* sprite, CInstance* instance, float frame, float x, float y, float xscale, float yscale, float angle,
          uint32_t colour, float alpha) {
    if (sprite->m_skeleton)
        sprite->m_skeleton->Draw(instance, sprite, frame, x, y, xscale, yscale, angle, colour, alpha);
}

// Instances' skeletons point into their sprite's skeleton data: those of
// the room's instances go with it.
void ReleaseUsers(CInstance* head, const skel::SkeletonData* data) {
    // One match, by sprite or by mask, releases both of the instance's states;
    // Skeleton_ForInstance and Skeleton_ForMask make them again on their next use. The instance
    // stays in the list, so its next link can be read after the release.
    for (CInstance* i = head; i; i = i->room_list_next) {
        const auto* own = static_cast<const CSkeletonInstance*>(i->skeleton);
        const auto* mask = static_cast<const CSkeletonInstance*>(i->mask_skeleton);
        if ((own && own->skeletonData == data) || (mask && mask->skeletonData == data)) Skeleton_ReleaseInstance(i);
    }
}

// The states have to go before the delete, because their skeletonData would otherwise point at
// freed memory. Inactive instances are covered as well, since they keep their states and can
// become active again.
void FreeSprite(CSkeletonSprite* s) {
    if (s->skeletonData && g_CurrentRoom) {
        ReleaseUsers(g_CurrentRoom->active.head, s->skeletonData);
        ReleaseUsers(g_CurrentRoom->inactive.head, s->skeletonData);
    }
    delete s;
}

// The free hook is FreeSprite rather than a plain delete, so that instances let go of the data
// first. The loadAsync and completeAsyncLoad hooks belong together: the second takes the skeleton
// object out of the request.
void InstallHooks() {
    Skeleton_InstallKitHooks();
    SkeletonDraw_ForgetShader();
    g_SkeletonHooks.imageNumber = ImageNumber;
    g_SkeletonHooks.releaseInstance = Skeleton_ReleaseInstance;
    g_SkeletonHooks.copyInstance = Skeleton_CopyInstance;
    g_SkeletonSpriteHooks.draw = Draw;
    SkeletonCollision_InstallHooks();
    g_SkeletonSpriteHooks.loadFromGameData = LoadFromGameData;
    g_SkeletonSpriteHooks.loadFromFile = LoadFromFile;
    g_SkeletonSpriteHooks.loadAsync = CSkeletonSprite::LoadAsync;
    g_SkeletonSpriteHooks.completeAsyncLoad = CompleteAsyncLoad;
    g_SkeletonSpriteHooks.free = FreeSprite;
    g_SkeletonSpriteHooks.pageCount = [](const CSkeletonSprite* s) { return s->GetAtlasPageCount(); };
    g_SkeletonSpriteHooks.pageTexture = [](const CSkeletonSprite* s, int32_t n) { return s->GetAtlasPageTexture(n); };
    g_SkeletonSpriteHooks.writeInfo = WriteInfo;
}

}  // namespace

// A const at namespace scope is private to its source file by default; `extern` makes this one
// visible to the others.
extern const Module g_SkeletonModule = {
    .name = "skeleton",
    // Skeleton sprites (the game data's, sprite_add's and sprite_add_ext's)
    // with their sprite_get_info keys, instances' skeleton states and the
    // drawing of skeleton sprites and the skeleton builtins.
    .installHooks = InstallHooks,
    .registerBuiltins = Skeleton_RegisterBuiltins,
};
