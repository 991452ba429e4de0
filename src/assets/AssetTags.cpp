/*
 * Holds the tags of assets in memory and answers the tag builtins. TagState has two maps: one from
 * a tag name to its canonical text, one from an asset key to that asset's AssetTagList, whose
 * entries are text pointers. TAGS_Read starts over with a fresh state and fills both from the game
 * image, so the image has to stay loaded as long as the tags are used. The builtins get the asset
 * from ReadAsset and the texts from ReadTags; Resolve then swaps the texts for canonical pointers,
 * which must happen before Holds because it compares addresses.
 */
#include "assets/AssetTags.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/AssetLookup.h"
#include "core/DebugOutput.h"
#include "core/HashMap.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/Scripts.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

constexpr uint32_t kTagsVersion = 1;

struct AssetKeyTraits {
    static uint32_t Hash(uint32_t key) { return (key * 506952113u + 1u) & 0x7FFFFFFFu; }
    static bool Equal(uint32_t a, uint32_t b) { return a == b; }
    static constexpr bool kGrowOnLongProbe = true;
};

// The tags of one asset; `count` of `tags` are in use.
struct AssetTagList {
    // Slots from count on may hold stale pointers left by a removal or a clear, so readers stop at
    // count rather than at the vector's end.
    int32_t count = 0;
    std::vector<const char*> tags;  // its size is the capacity
};

using TagNameMap = CStringHashMap<const char*>;
using AssetTagMap = CHashMap<uint32_t, AssetTagList*, AssetKeyTraits>;

// Owns what the maps point to, apart from texts inside the game image. Lists and added texts sit
// behind unique_ptr so that their addresses survive growth of the vectors; the maps keep raw
// pointers to them.
struct TagState {
    TagNameMap names{8};
    AssetTagMap assets{8};
    std::vector<std::unique_ptr<AssetTagList>> lists;
    std::vector<std::unique_ptr<char[]>> addedTexts;  // tag names made at run time
};
TagState* g_tags = nullptr;

// Created on first use, so a lookup after Tags_Reset or in a game without tags works on empty maps
// instead of a null state.
TagState& Tags() {
    if (!g_tags) g_tags = new TagState();
    return *g_tags;
}

AssetTagList* FindList(uint32_t key) {
    AssetTagList** l = Tags().assets.Find(key);
    return l ? *l : nullptr;
}

AssetTagList* NewList(uint32_t key) {
    TagState& s = Tags();
    s.lists.push_back(std::make_unique<AssetTagList>());
    AssetTagList* l = s.lists.back().get();
    s.assets.Insert(key, l);
    return l;
}

// A NUL-terminated text at an absolute file offset, or null when it does
// not lie inside the image.
const char* TextAt(uint8_t* imageStart, uint32_t offset) {
    if (imageStart != g_GameImage.start || offset >= g_GameImage.size) return nullptr;
    const char* at = reinterpret_cast<const char*>(imageStart + offset);
    return std::memchr(at, 0, g_GameImage.size - offset) ? at : nullptr;
}

uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---- arguments --------------------------------------------------------------------------------

// The texts of a tags argument (a string, or an array whose string elements
// are taken); false after the debug-output message for anything else.
bool ReadTags(const RValue* args, int index, const char* builtin, std::vector<const char*>& out) {
    const RValue& v = args[index];
    if (v.kind == VALUE_ARRAY) {
        if (!v.arr || !v.arr->values) {
            Debug_Printf("%s: array parameter %d invalid\n", builtin, index + 1);
            return false;
        }
        // Elements that are not strings are passed over without a message, so an array of numbers
        // succeeds with no texts. The pointers still belong to the argument's strings.
        for (int32_t i = 0; i < v.arr->length; ++i)
            if (v.arr->values[i].kind == VALUE_STRING) out.push_back(RValue_GetStringText(&v.arr->values[i]));
        return true;
    }
    if (v.kind == VALUE_STRING) {
        out.push_back(RValue_GetStringText(&v));
        return true;
    }
    Debug_Printf("%s: parameter %d should be string or array of strings\n", builtin, index + 1);
    return false;
}

// Replaces the texts by their canonical texts, dropping unknown ones (or
// creating them when `create` is set and they are not empty).
void Resolve(std::vector<const char*>& texts, bool create) {
    TagState& s = Tags();
    size_t n = 0;
    // Survivors are packed to the front in place; n never passes the element being read, so no
    // unread text is overwritten. Given [a, x, b] with x unknown and create off, the result is [a,
    // b].
    for (const char* t : texts) {
        const char* const* found = s.names.Find(t);
        const char* canonical = found ? *found : nullptr;
        if (!canonical && create && t && *t) {
            const size_t len = std::strlen(t);
            // The new name is copied because the caller's string may not outlive the call, and the
            // copy serves as both key and value of the map. A second mention of the same name
            // later in the list then finds it.
            s.addedTexts.push_back(std::make_unique<char[]>(len + 1));
            std::memcpy(s.addedTexts.back().get(), t, len + 1);
            canonical = s.addedTexts.back().get();
            s.names.Insert(canonical, canonical);
        }
        if (canonical) texts[n++] = canonical;
    }
    texts.resize(n);
}

bool Holds(const AssetTagList& l, const char* tag) {
    for (int32_t i = 0; i < l.count; ++i)
        if (l.tags[size_t(i)] == tag) return true;
    return false;
}

struct AssetArg {
    bool ok = false;  // false: an error was raised
    int32_t index = -1;
    int32_t kind = -1;
};

// The asset of argument 0 with the optional type in argument `typeArg`
// (present when argc > typeArg).
AssetArg ReadAsset(const char* builtin, int argc, const RValue* args, int minArgs, int maxArgs, int typeArg) {
    // ok says only that no error was raised. An unknown name or a reference to something other
    // than an asset comes back with ok true and index -1, which the callers have to handle.
    AssetArg a;
    if (argc < minArgs || argc > maxArgs) {
        Error_Raise("%s() - wrong number of arguments", builtin);
        return a;
    }
    const bool hasType = argc > typeArg;
    const uint32_t kind = RValue_GetKind(&args[0]);
    // A bare number says nothing about its kind, so it needs the type argument: 5 with type 1 is
    // sprite 5, while 5 alone raises the error.
    if (kind != VALUE_STRING && kind != VALUE_REF && !hasType) {
        Error_Raise("%s() - asset type argument is required for numeric asset indexes", builtin);
        return a;
    }
    if (kind == VALUE_STRING) {
        a.index = Asset_Find(RValue_GetStringText(&args[0]), &a.kind);
        if (a.index < 0) a.kind = -1;
    } else if (kind == VALUE_REF) {
        a.index = Asset_FromRef(&args[0], &a.kind);
        if (a.index < 0) a.kind = -1;
    } else {
        a.index = ZBGetInt32(args, 0);
        a.kind = ZBGetInt32(args, typeArg);
        a.ok = true;
        return a;
    }
    if (a.index >= 0 && hasType) {
        const int32_t given = ZBGetInt32(args, typeArg);
        if (given != a.kind) {
            const char* name = Asset_GetName(a.index, a.kind);
            Error_Raise("%s() - asset '%s' is a %s, but optional asset type argument specified a %s", builtin,
                        name ? name : "<undefined>", AssetKind_GetName(a.kind), AssetKind_GetName(given));
            return a;
        }
    }
    a.ok = true;
    return a;
}

void SetBool(RValue& result, bool b) { result = RValue_MakeReal(b ? 1.0 : 0.0); }

void SetStrings(RValue& result, const std::vector<const char*>& texts) {
    std::vector<RValue> values;
    values.reserve(texts.size());
    for (const char* t : texts) {
        RValue v;
        RValue_InitString(&v, t);
        v.flags = 0;
        values.push_back(v);
    }
    Array_SetFromValues(&result, values);
    for (RValue& v : values) RValue_Free(&v);
}

void EmptyArray(RValue& result) { Array_SetFromValues(&result, {}); }

bool HasTags(bool all, const char* builtin, int argc, const RValue* args) {
    const AssetArg a = ReadAsset(builtin, argc, args, 2, 3, 2);
    if (!a.ok) return false;
    std::vector<const char*> texts;
    if (!ReadTags(args, 1, "asset_has_tag", texts)) return false;
    const AssetTagList* l = a.index >= 0 ? FindList(AssetKey_Make(a.index, a.kind)) : nullptr;
    if (!l) return false;
    const size_t given = texts.size();
    Resolve(texts, false);
    // For an empty list of tags, all is true and any is false, provided the asset has a tag list;
    // one emptied by asset_clear_tags still counts.
    if (all) {
        // Resolve drops texts that are not in the name map, so a shorter list means the asset
        // cannot carry all of them: three given and two known is already false.
        if (texts.size() < given) return false;
        for (const char* t : texts)
            if (!Holds(*l, t)) return false;
        return true;
    }
    for (const char* t : texts)
        if (Holds(*l, t)) return true;
    return false;
}

}  // namespace

// Frees the lists and the texts made at run time, so tag pointers taken earlier are dead after
// this; the next Tags() call builds a new state.
void Tags_Reset() {
    delete g_tags;
    g_tags = nullptr;
}

bool TAGS_Read(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    Tags_Reset();
    if (length < 8) return true;
    const uint32_t version = U32(body);
    if (version != kTagsVersion) {
        g_OutputChannel.Printf("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int32_t>(version), kTagsVersion);
        return false;
    }
    TagState& s = Tags();
    const uint32_t tagCount = U32(body + 4);
    // Dividing the remaining bytes by four avoids the overflow that multiplying the count could
    // cause: with a length of 20, at most (20 - 8) / 4 = 3 names fit.
    if (tagCount > (length - 8) / 4) return true;
    for (uint32_t i = 0; i < tagCount; ++i)
        if (const char* t = TextAt(imageStart, U32(body + 8 + 4 * i))) s.names.Insert(t, t);
    // The entry count follows the name offsets, after 8 + 4 * tagCount bytes; three names put it
    // at 20. The 64-bit arithmetic keeps the sum from wrapping.
    const uint64_t entriesAt = 8 + uint64_t{tagCount} * 4;
    if (entriesAt + 4 > length) return true;
    const uint32_t entryCount = U32(body + entriesAt);
    if (entryCount > (length - entriesAt - 4) / 4) return true;
    for (uint32_t e = 0; e < entryCount; ++e) {
        const uint32_t at = U32(body + entriesAt + 4 + 4 * e);
        // Entry offsets count from the image's start, not from the chunk, and an entry needs eight
        // bytes for its key and tag count. One that does not fit is skipped and the rest still
        // load.
        if (imageStart != g_GameImage.start || uint64_t{at} + 8 > g_GameImage.size) continue;
        // Kind 5 with position 3 is stored as 0x05000003 and becomes 0x050186A3, which is index
        // 100003; the sum stays below the kind byte.
        uint32_t key = U32(imageStart + at);
        // A script's entry may name its position or its id: kept under the id.
        if ((key >> 24) == ASSETKIND_SCRIPT && (key & 0xFFFFFF) < SCRIPT_ID_BASE) key += SCRIPT_ID_BASE;
        const uint32_t n = U32(imageStart + at + 4);
        if (n > (g_GameImage.size - at - 8) / 4) continue;
        AssetTagList* l = FindList(key);
        if (!l) l = NewList(key);
        // A repeated key replaces the tags of the earlier entry instead of adding to them.
        l->tags.clear();
        for (uint32_t k = 0; k < n; ++k)
            if (const char* t = TextAt(imageStart, U32(imageStart + at + 8 + 4 * k))) {
                const char* const* canonical = s.names.Find(t);
                l->tags.push_back(canonical ? *canonical : t);
            }
        l->count = static_cast<int32_t>(l->tags.size());
    }
    return true;
}

bool Asset_AddTags(int32_t index, int32_t kind, const char* const* texts, int32_t count) {
    if (index < 0) return false;
    const uint32_t key = AssetKey_Make(index, kind);
    AssetTagList* l = FindList(key);
    if (!l) l = NewList(key);
    std::vector<const char*> tags(texts, texts + count);
    Resolve(tags, true);
    const int32_t before = l->count;
    // Grown for the case that no tag is a duplicate: two held and three given make room for five,
    // and if one was already held, count ends at four with a slot to spare.
    if (static_cast<size_t>(l->count) + tags.size() > l->tags.size()) l->tags.resize(size_t(l->count) + tags.size());
    for (const char* t : tags)
        if (!Holds(*l, t)) l->tags[size_t(l->count++)] = t;
    return l->count > before;
}

void F_TagGetAssetIds(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    EmptyArray(result);
    if (argc != 2) {
        Error_Raise("tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!ReadTags(args, 0, "tag_get_asset_ids", tags)) return;
    const int32_t type = ZBGetInt32(args, 1);
    Resolve(tags, false);
    if (tags.empty()) return;
    std::vector<RValue> refs;
    for (const auto& slot : Tags().assets) {
        const uint32_t key = slot.key;
        const int32_t kind = static_cast<int32_t>(key >> 24);
        if (type != -1 && kind != type) continue;
        const AssetTagList& l = *slot.value;
        bool hit = false;
        // One shared tag is enough, and an asset that matches several is listed once.
        for (const char* t : tags) hit = hit || Holds(l, t);
        if (!hit) continue;
        int32_t index = static_cast<int32_t>(key & 0xFFFFFF);
        if (kind == ASSETKIND_SCRIPT) {
            // A script's entry may hold its position or its id.
            const int32_t position = index >= SCRIPT_ID_BASE ? index - SCRIPT_ID_BASE : index;
            const char* name =
                Script_Exists(SCRIPT_ID_BASE + position) ? Script_GetName(SCRIPT_ID_BASE + position) : "<undefined>";
            int32_t found = -1;
            index = Asset_Find(name, &found);
        }
        // With type -1 each reference names the kind of its own entry.
        refs.push_back(RValue_MakeRef(REFTAG_OBJECT | static_cast<uint32_t>(kind), index));
    }
    Array_SetFromValues(&result, refs);
}

void F_TagGetAssets(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    EmptyArray(result);
    if (argc != 1) {
        Error_Raise("tag_get_assets() - wrong number of arguments");
        return;
    }
    std::vector<const char*> tags;
    if (!ReadTags(args, 0, "tag_get_assets", tags)) return;
    Resolve(tags, false);
    std::vector<const char*> names;
    for (const auto& slot : Tags().assets) {
        const AssetTagList& l = *slot.value;
        bool hit = false;
        for (const char* t : tags) hit = hit || Holds(l, t);
        if (!hit) continue;
        // The key splits back into kind and index, 0x01000005 being sprite 5; an asset for which
        // no name comes back is left out.
        if (const char* name =
                Asset_GetName(static_cast<int32_t>(slot.key & 0xFFFFFF), static_cast<int32_t>(slot.key >> 24)))
            names.push_back(name);
    }
    SetStrings(result, names);
}

void F_AssetGetTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    EmptyArray(result);
    const AssetArg a = ReadAsset("asset_get_tags", argc, args, 1, 2, 1);
    if (!a.ok) return;
    const AssetTagList* l = FindList(AssetKey_Make(a.index, a.kind));
    if (!l || l->count <= 0) return;
    SetStrings(result, std::vector<const char*>(l->tags.begin(), l->tags.begin() + l->count));
}

void F_AssetAddTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, false);
    const AssetArg a = ReadAsset("asset_add_tags", argc, args, 2, 3, 2);
    if (!a.ok) return;
    std::vector<const char*> texts;
    if (!ReadTags(args, 1, "asset_add_tags", texts)) return;
    SetBool(result, Asset_AddTags(a.index, a.kind, texts.data(), static_cast<int32_t>(texts.size())));
}

void F_AssetRemoveTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, false);
    const AssetArg a = ReadAsset("asset_remove_tags", argc, args, 2, 3, 2);
    if (!a.ok) return;
    std::vector<const char*> texts;
    if (!ReadTags(args, 1, "asset_remove_tags", texts)) return;
    AssetTagList* l = a.index >= 0 ? FindList(AssetKey_Make(a.index, a.kind)) : nullptr;
    if (!l) return;
    Resolve(texts, false);
    bool removed = false;
    for (const char* t : texts) {
        for (int32_t i = 0; i < l->count; ++i) {
            if (l->tags[size_t(i)] != t) continue;
            // The last tag fills the gap, so removal does not keep the order: taking b from [a, b,
            // c, d] leaves [a, d, c] with count 3. The vector keeps its size for later additions.
            l->tags[size_t(i)] = l->tags[size_t(l->count - 1)];
            --l->count;
            removed = true;
            break;
        }
    }
    SetBool(result, removed);
}

void F_AssetHasTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, HasTags(true, "asset_has_tags", argc, args));
}

void F_AssetHasAnyTag(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, HasTags(false, "asset_has_any_tag", argc, args));
}

void F_AssetClearTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetBool(result, false);
    const AssetArg a = ReadAsset("asset_clear_tags", argc, args, 1, 2, 1);
    if (!a.ok) return;
    AssetTagList* l = a.index >= 0 ? FindList(AssetKey_Make(a.index, a.kind)) : nullptr;
    if (!l) return;
    // The list stays registered under its key for reuse, and the result is true even when it was
    // already empty; an asset that never had a list gives false.
    l->count = 0;
    SetBool(result, true);
}
