/*
 * Converts UI elements between script structs and UIElementRecord, in both directions. For
 * reading, a Reader copies the struct's members, typed getters pull values out by key with
 * defaults, and every key that is asked for and found is noted, so that what remains can be
 * reported as unknown. The element's "type" picks the kind, and the kind picks the key set;
 * sequences and sprites share one table-driven key set. Writing goes the other way with the same
 * keys, so a written struct can be read again. Variables structs are held as collector roots, and
 * ownership of that root passes to whoever receives the pointer.
 */
#include "ui/UIElementStruct.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/AnchorNames.h"
#include "core/Properties.h"
#include "core/RootSet.h"
#include "core/ScriptObject.h"
#include "gamedata/Objects.h"
#include "layers/LayerTextBuiltins.h"
#include "layers/Tilesets.h"
#include "runtime/Events.h"
#include "runtime/SequenceHooks.h"
#include "runtime/SpriteHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/CodeBlock.h"

namespace {

// The members of one element struct by name, in the member map's slot order,
// and the keys the readers used.
class Reader {
public:
    // Anything but a struct leaves the list empty, so the first required key is then reported as
    // missing instead of the input being rejected here.
    explicit Reader(const RValue* element) {
        if (RValue_GetKind(element) != VALUE_OBJECT || !element->obj) return;
        const MemberMap* map = element->obj->m_members;
        if (!map) return;
        for (int32_t i = 0; i < map->Capacity(); ++i) {
            const auto& e = map->SlotAt(i);
            // Slots without a positive hash or a value hold no member to read. Unset members and
            // the statics entry are left out too, so they can neither be found nor be reported as
            // unknown.
            if (e.hash <= 0 || !e.value || RValue_GetKind(e.value) == VALUE_UNSET || e.key == MEMBER_ID_STATICS)
                continue;
            // A member without a name is kept under "", which no getter asks for.
            const char* name = Variable_GetName(e.key);
            // Copies: a conversion may run script code that changes the struct.
            m_members.emplace_back(name ? name : "", RValue_MakeUndefined());
            RValue_InitCopy(&m_members.back().second, e.value);
        }
    }
    // Frees the copies, so pointers from Find, and strings that belong to those values, must not
    // outlive the Reader.
    ~Reader() {
        for (auto& m : m_members) RValue_Free(&m.second);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The member named key (recorded as used), or null.
    const RValue* Find(const char* key) {
        // The list is not changed after construction, so the returned pointer stays valid while
        // other keys are read, even if a conversion runs script code.
        for (const auto& [name, value] : m_members) {
            if (name == key) {
                MarkUsed(key);
                return &value;
            }
        }
        return nullptr;
    }
    // Also called directly for keys that are accepted but whose value is ignored. The key is
    // copied, so a temporary string may be passed.
    void MarkUsed(const char* key) {
        for (const std::string& u : m_used)
            if (u == key) return;
        m_used.emplace_back(key);
    }

    // Null means that no element can be built: callers stop at once on it.
    const char* RequireString(const char* key) {
        const RValue* v = Find(key);
        if (!v) {
            Error_Raise("Required key '%s' missing in flexpanel struct", key);
            return nullptr;
        }
        return ZBGetString(v, 0);
    }
    int32_t ReadInt(const char* key, int32_t fallback) {
        const RValue* v = Find(key);
        return v ? ZBGetInt32(v, 0) : fallback;
    }
    // Script numbers are doubles; the record holds floats, so precision beyond a float is lost
    // here.
    float ReadReal(const char* key, float fallback) {
        const RValue* v = Find(key);
        return v ? static_cast<float>(ZBGetReal(v, 0)) : fallback;
    }
    bool ReadBool(const char* key, bool fallback) {
        const RValue* v = Find(key);
        return v ? ZBGetBool(v, 0) : fallback;
    }
    // A required reference of an asset kind; false after the error.
    bool RequireRef(const char* key, uint32_t tag, int32_t* out) {
        const RValue* v = Find(key);
        if (!v) {
            Error_Raise("Required key '%s' missing in flexpanel struct", key);
            return false;
        }
        // Stored before the check, so *out may hold a bad index when this returns false. The
        // callers then drop the whole record.
        const int32_t index = ZBGetRef(v, 0, tag, false);
        *out = index;
        bool exists = false;
        int32_t count = -1;  // -1: the message without the table's size
        float w = 0, h = 0, xo = 0, yo = 0;
        switch (tag) {
        case REFTAG_OBJECT: exists = Object_Exists(index); break;
        // The range test comes first, so Ref_Exists is asked only about an index inside the font
        // table.
        case REFTAG_FONT: exists = index >= 0 && index < g_LayerTextHooks.fontCount() && Ref_Exists(tag, index); break;
        case REFTAG_SPRITE:
            // Setting count also selects the longer message below: sprite 12 with a table of 10
            // reports "requested 12 max is 10".
            count = g_TilesetHooks.spriteCount();
            // The size is not used; the call serves to tell whether the slot holds a sprite.
            exists = index >= 0 && index < count && g_SpriteHooks.size(index, &w, &h, &xo, &yo);
            break;
        case REFTAG_SEQUENCE:
            count = g_SequenceHooks.count();
            exists = index >= 0 && index < count && g_SequenceHooks.size(index, &w, &h);
            break;
        // Other kinds are accepted without a check. The readers here pass object, font, sprite and
        // sequence tags.
        default: exists = true; break;
        }
        if (exists) return true;
        if (count < 0) {
            Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Function_CurrentName(), 1,
                        RefType_GetName(tag), index);
        } else {
            Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), 1,
                        RefType_GetName(tag), index, count);
        }
        return false;
    }
    // An anchor name; the value 0 (TopLeft) when absent or after the error.
    int32_t ReadAnchor(const char* key) {
        const RValue* v = Find(key);
        if (!v) return 0;
        const char* text = ZBGetString(v, 0);
        // A negative value means that the name is not in the table, as the valid anchors start at
        // 0.
        const int32_t value = Anchor_FindValue(text);
        if (value >= 0) return value;
        Error_Raise("Invalid enum constant '%s' in flexpanel struct", text ? text : "");
        return 0;
    }

    // The first member no reader used ("" when there is none).
    std::string FirstUnknown() const {
        // Must run after the readers are done, since a key not yet asked for counts as unknown.
        // "First" follows the member map's slots, which need not be the order the script wrote.
        for (const auto& [name, value] : m_members) {
            bool used = false;
            for (const std::string& u : m_used) used = used || u == name;
            if (!used) return name;
        }
        return {};
    }

private:
    std::vector<std::pair<std::string, RValue>> m_members;
    std::vector<std::string> m_used;
};

// Sets each flex field that UIElementStruct_Write emits, so an element struct without flex keys is
// visible, anchored at 0 and keeps its own size.
void ReadFlex(Reader& r, UIFlexProps* f) {
    f->visible = r.ReadBool("flexVisible", true);
    f->anchor = r.ReadAnchor("flexAnchor");
    f->stretchWidth = r.ReadBool("flexStretchWidth", false);
    f->stretchHeight = r.ReadBool("flexStretchHeight", false);
    f->tileHorizontally = r.ReadBool("flexTileHorizontal", false);
    f->tileVertically = r.ReadBool("flexTileVertical", false);
    f->keepAspect = r.ReadBool("flexStretchKeepAspect", false);
}

// The variables of an element's struct: a new plain struct with a copy of
// the given struct's members, rooted while the element holds it.
CScriptObject* CopyVariables(CScriptObject* from) {
    // A null source still gives a new, empty struct. A non-null result carries one root, which the
    // caller must remove with GC_RemoveRoot.
    RValue made = RValue_MakeUndefined();
    CScriptObject* to = Struct_CreatePlainValue(&made);
    if (!to) return nullptr;
    if (from && from->m_members) {
        // The members are gathered first, so nothing is set on the new struct while the source's
        // map is being walked.
        std::vector<std::pair<int32_t, RValue>> members;
        for (auto& e : *from->m_members) {
            if (!e.value || RValue_GetKind(e.value) == VALUE_UNSET || e.key == MEMBER_ID_STATICS) continue;
            members.emplace_back(e.key, RValue_MakeUndefined());
            RValue_InitCopy(&members.back().second, e.value);
        }
        for (auto& [id, value] : members) {
            to->SetMemberValueById(id, &value);
            RValue_Free(&value);
        }
    }
    // Rooted before the local value is freed, so there is no moment at which nothing holds the new
    // struct.
    GC_AddRoot(to);
    RValue_Free(&made);
    return to;
}

// Sequence and sprite elements share one layout under their own key prefix.
struct AssetKeys {
    const char* prefix;
    uint32_t tag;
    int32_t colour;        // default
    const char* position;  // the head position / image index
};
constexpr AssetKeys kSequenceKeys = {"sequence", REFTAG_SEQUENCE, 0, "HeadPosition"};
// As an unsigned colour, -1 is 0xFFFFFFFF: full white blend and alpha 1 once attached. The
// sequence default of 0 gives blend 0 and alpha 0.
constexpr AssetKeys kSpriteKeys = {"sprite", REFTAG_SPRITE, -1, "ImageIndex"};

std::string KeyOf(const AssetKeys& k, const char* suffix) { return std::string(k.prefix) + suffix; }

bool ReadAsset(Reader& r, const AssetKeys& k, UIElementRecord* d) {
    // The temporary key lives until the end of the full expression, and the Reader stores its own
    // copy when marking it used.
    if (!r.RequireRef(KeyOf(k, "Index").c_str(), k.tag, &d->asset)) return false;
    d->x = r.ReadReal(KeyOf(k, "OffsetX").c_str(), 0);
    d->y = r.ReadReal(KeyOf(k, "OffsetY").c_str(), 0);
    d->xScale = r.ReadReal(KeyOf(k, "ScaleX").c_str(), 1);
    d->yScale = r.ReadReal(KeyOf(k, "ScaleY").c_str(), 1);
    // Read as a signed number and kept as unsigned bits, so the default -1 survives the
    // conversion.
    d->colour = static_cast<uint32_t>(r.ReadInt(KeyOf(k, "Colour").c_str(), k.colour));
    d->imageSpeed = r.ReadReal(KeyOf(k, "ImageSpeed").c_str(), 1);
    d->speedType = r.ReadInt(KeyOf(k, "SpeedType").c_str(), 0);
    d->imageIndex = r.ReadReal(KeyOf(k, k.position).c_str(), 0);
    d->angle = r.ReadReal(KeyOf(k, "Angle").c_str(), 0);
    return true;
}

void WriteAsset(CScriptObject* o, const AssetKeys& k, const UIElementRecord& d) {
    Struct_PutValue(o, KeyOf(k, "Index").c_str(), RValue_MakeRef(k.tag, d.asset));
    Struct_PutReal(o, KeyOf(k, "OffsetX").c_str(), d.x);
    Struct_PutReal(o, KeyOf(k, "OffsetY").c_str(), d.y);
    Struct_PutReal(o, KeyOf(k, "ScaleX").c_str(), d.xScale);
    Struct_PutReal(o, KeyOf(k, "ScaleY").c_str(), d.yScale);
    // Back to signed, so 0xFFFFFFFF is written as -1 and not as 4294967295, which ReadInt would
    // have to squeeze into 32 bits.
    Struct_PutReal(o, KeyOf(k, "Colour").c_str(), static_cast<int32_t>(d.colour));
    Struct_PutReal(o, KeyOf(k, "ImageSpeed").c_str(), d.imageSpeed);
    Struct_PutReal(o, KeyOf(k, "SpeedType").c_str(), d.speedType);
    // imageIndex carries the head position for a sequence and the image index for a sprite.
    Struct_PutReal(o, KeyOf(k, k.position).c_str(), d.imageIndex);
    Struct_PutReal(o, KeyOf(k, "Angle").c_str(), d.angle);
}

// A variables struct rooted for the element being read: unrooted again
// when the reading ends without an element (an error thrown or returned).
struct PendingVariables {
    CScriptObject* obj = nullptr;
    PendingVariables() = default;
    PendingVariables(const PendingVariables&) = delete;
    PendingVariables& operator=(const PendingVariables&) = delete;
    ~PendingVariables() {
        if (obj) GC_RemoveRoot(obj);
    }
    // Hands the root to the caller; the destructor then finds null and leaves it in place.
    CScriptObject* Release() { return std::exchange(obj, nullptr); }
};

// Fills the fields of d->kind, which must be set before the call. False means that a required key
// or reference failed and the error has been raised.
bool ReadKind(Reader& r, UIElementRecord* d, PendingVariables* variables) {
    switch (d->kind) {
    case UIElementKind::Instance: {
        if (!r.RequireRef("instanceObjectIndex", REFTAG_OBJECT, &d->asset)) return false;
        // UIElementStruct_Write emits this key, so it is accepted, but its value is not taken: a
        // new instance gets a new id.
        r.MarkUsed("instanceId");
        if (const RValue* v = r.Find("instanceVariables")) {
            // Anything but a struct gives an instance without variables.
            if (RValue_GetKind(v) == VALUE_OBJECT && v->obj) variables->obj = CopyVariables(v->obj);
        }
        d->x = r.ReadReal("instanceOffsetX", 0);
        d->y = r.ReadReal("instanceOffsetY", 0);
        d->xScale = r.ReadReal("instanceScaleX", 1);
        d->yScale = r.ReadReal("instanceScaleY", 1);
        d->imageSpeed = r.ReadReal("instanceImageSpeed", 1);
        d->imageIndex = r.ReadReal("instanceImageIndex", 1);
        d->colour = static_cast<uint32_t>(r.ReadInt("instanceColour", 0));
        d->angle = r.ReadReal("instanceAngle", 0);
        // With -1, InstanceElement::Attach takes the next free id, and neither code slot names a
        // table entry. An instance built from a struct therefore runs no creation code.
        d->instanceId = -1;
        d->creationCode = d->preCreationCode = -1;
        return true;
    }
    case UIElementKind::Sequence: return ReadAsset(r, kSequenceKeys, d);
    case UIElementKind::Sprite: return ReadAsset(r, kSpriteKeys, d);
    case UIElementKind::Text: {
        if (!r.RequireRef("textFontIndex", REFTAG_FONT, &d->asset)) return false;
        d->x = r.ReadReal("textOffsetX", 0);
        d->y = r.ReadReal("textOffsetY", 0);
        d->xScale = r.ReadReal("textScaleX", 1);
        d->yScale = r.ReadReal("textScaleY", 1);
        d->angle = r.ReadReal("textAngle", 0);
        d->colour = static_cast<uint32_t>(r.ReadInt("textColour", 0));
        d->originX = r.ReadReal("textOriginX", 0);
        d->originY = r.ReadReal("textOriginY", 0);
        d->textOrigin = r.ReadInt("textOrigin", 0);
        const char* text = r.RequireString("textText");
        if (!text) return false;
        // Copied at once, because the string may belong to a value that the Reader frees.
        d->text = text;
        d->alignment = r.ReadInt("textAlignment", 0);
        d->charSpacing = r.ReadReal("textCharacterSpacing", 0);
        d->lineSpacing = r.ReadReal("textLineSpacing", 0);
        d->paragraphSpacing = r.ReadReal("textParagraphSpacing", 0);
        d->frameWidth = r.ReadReal("textFrameWidth", 0);
        d->frameHeight = r.ReadReal("textFrameHeight", 0);
        d->wrap = r.ReadBool("textWrap", false);
        // Any number that converts to a non-zero integer turns the mode on; it is written back as
        // a boolean.
        d->wrapMode = r.ReadInt("textWrapMode", 0) != 0;
        return true;
    }
    }
    return false;
}

struct KindName {
    const char* name;
    UIElementKind kind;
};
// Used in both directions: type names to kinds when reading, kinds to type names when writing.
// Names match by exact case, so "text" is not "Text".
constexpr KindName kKinds[] = {{"Instance", UIElementKind::Instance},
                               {"Sequence", UIElementKind::Sequence},
                               {"Sprite", UIElementKind::Sprite},
                               {"Text", UIElementKind::Text}};

void PutRef(CScriptObject* o, const char* key, uint32_t tag, int32_t index) {
    Struct_PutValue(o, key, RValue_MakeRef(tag, index));
}

}  // namespace

bool UIElementStruct_Read(const RValue* element, UIElementRecord* out, CScriptObject** variables,
                          std::string* unknownKey) {
    *variables = nullptr;
    // Both side outputs are reset first, so a caller can test them after any return.
    unknownKey->clear();
    Reader r(element);
    const char* type = r.RequireString("type");
    if (!type) return false;
    const KindName* kind = nullptr;
    for (const KindName& k : kKinds)
        if (std::strcmp(k.name, type) == 0) kind = &k;
    if (!kind) {
        // Only "type" has been marked by now, so *unknownKey becomes the first other member of the
        // struct, if there is one.
        Error_Raise("Unknown layer element type '%s' in flexpanel element data", type);
        *unknownKey = r.FirstUnknown();
        return false;
    }
    UIElementRecord d;
    d.kind = kind->kind;
    // A struct has no key for a name, so the room element is linked with a null name.
    d.hasName = false;
    ReadFlex(r, &d.flex);
    d.order = r.ReadInt("elementOrder", 0);
    // Declared outside ReadKind, so that an error after the variables were copied still removes
    // their root.
    PendingVariables vars;
    if (!ReadKind(r, &d, &vars)) return false;
    // Written by UIElementStruct_Write but of no use for a new element. Marked so that a written
    // struct can be read back without an unknown property.
    r.MarkUsed("elementId");
    *out = std::move(d);
    *variables = vars.Release();
    *unknownKey = r.FirstUnknown();
    return true;
}

bool UIElementStruct_Write(const UIElementRecord& d, const UIElementState& state, RValue* out) {
    *out = RValue_MakeUndefined();
    // Looked up before the struct is created, so a bad anchor leaves *out undefined and not half
    // filled.
    const char* anchor = nullptr;
    for (const AnchorName& a : kAnchorNames)
        if (a.value == d.flex.anchor) anchor = a.name;
    if (!anchor) {
        Error_Raise("Unrecognised constant value");
        return false;
    }
    CScriptObject* o = Struct_CreatePlainValue(out);
    if (!o) return false;
    const char* type = "";
    for (const KindName& k : kKinds)
        if (k.kind == d.kind) type = k.name;
    Struct_PutText(o, "type", type);
    Struct_PutReal(o, "elementId", state.roomElementId);
    Struct_PutReal(o, "elementOrder", d.order);
    Struct_PutBool(o, "flexVisible", d.flex.visible);
    Struct_PutText(o, "flexAnchor", anchor);
    Struct_PutBool(o, "flexStretchWidth", d.flex.stretchWidth);
    Struct_PutBool(o, "flexStretchHeight", d.flex.stretchHeight);
    Struct_PutBool(o, "flexTileHorizontal", d.flex.tileHorizontally);
    Struct_PutBool(o, "flexTileVertical", d.flex.tileVertically);
    Struct_PutBool(o, "flexStretchKeepAspect", d.flex.keepAspect);
    // Signed for the same reason as in WriteAsset: full white at full alpha is written as -1.
    const double colour = static_cast<int32_t>(d.colour);
    switch (d.kind) {
    case UIElementKind::Instance: {
        PutRef(o, "instanceObjectIndex", REFTAG_OBJECT, d.asset);
        PutRef(o, "instanceId", REFTAG_INSTANCE, state.instanceId);
        // Both structs stay roots while the pre-creation code runs (and on
        // the error it may throw).
        struct Rooted {
            // Removes one root on leaving the scope, on a throw as well. With add false it takes
            // over the root that CopyVariables has already added; adding another would leave the
            // struct rooted for good.
            CScriptObject* obj;
            explicit Rooted(CScriptObject* o, bool add) : obj(o) {
                if (obj && add) GC_AddRoot(obj);
            }
            ~Rooted() {
                if (obj) GC_RemoveRoot(obj);
            }
            Rooted(const Rooted&) = delete;
            Rooted& operator=(const Rooted&) = delete;
        };
        const Rooted self(o, true);
        const Rooted vars(CopyVariables(state.variables), false);
        if (vars.obj) {
            // The value only borrows the struct, which vars keeps rooted, so it is not freed here.
            RValue v = RValue_MakeUndefined();
            v.obj = vars.obj;
            v.kind = VALUE_OBJECT;
            v.flags = 0;
            o->SetMemberValue("instanceVariables", &v, RVALUE_FLAGS_DEFAULT);
            CCodeBlock* code = state.preCreationCode >= 0 ? Code_GetEntry(state.preCreationCode) : nullptr;
            // Only an element without variables of its own runs the code: given variables are
            // written as they are. The struct is passed as both self and other, so what the code
            // assigns lands in it, and it is already a member of the result by then.
            if (!state.variables && code) {
                auto* scope = reinterpret_cast<CInstance*>(vars.obj);
                Runtime_RunCode(code, scope, scope);
            }
        }
        Struct_PutReal(o, "instanceOffsetX", d.x);
        Struct_PutReal(o, "instanceOffsetY", d.y);
        Struct_PutReal(o, "instanceScaleX", d.xScale);
        Struct_PutReal(o, "instanceScaleY", d.yScale);
        Struct_PutReal(o, "instanceImageSpeed", d.imageSpeed);
        Struct_PutReal(o, "instanceImageIndex", d.imageIndex);
        Struct_PutReal(o, "instanceColour", colour);
        Struct_PutReal(o, "instanceAngle", d.angle);
        break;
    }
    case UIElementKind::Sequence: WriteAsset(o, kSequenceKeys, d); break;
    case UIElementKind::Sprite: WriteAsset(o, kSpriteKeys, d); break;
    case UIElementKind::Text:
        PutRef(o, "textFontIndex", REFTAG_FONT, d.asset);
        Struct_PutReal(o, "textOffsetX", d.x);
        Struct_PutReal(o, "textOffsetY", d.y);
        Struct_PutReal(o, "textScaleX", d.xScale);
        Struct_PutReal(o, "textScaleY", d.yScale);
        Struct_PutReal(o, "textAngle", d.angle);
        Struct_PutReal(o, "textColour", colour);
        Struct_PutReal(o, "textOriginX", d.originX);
        Struct_PutReal(o, "textOriginY", d.originY);
        Struct_PutReal(o, "textOrigin", d.textOrigin);
        Struct_PutText(o, "textText", d.text.c_str());
        Struct_PutReal(o, "textAlignment", d.alignment);
        Struct_PutReal(o, "textCharacterSpacing", d.charSpacing);
        Struct_PutReal(o, "textLineSpacing", d.lineSpacing);
        Struct_PutReal(o, "textParagraphSpacing", d.paragraphSpacing);
        Struct_PutReal(o, "textFrameWidth", d.frameWidth);
        Struct_PutReal(o, "textFrameHeight", d.frameHeight);
        Struct_PutBool(o, "textWrap", d.wrap);
        Struct_PutBool(o, "textWrapMode", d.wrapMode);
        break;
    }
    return true;
}
