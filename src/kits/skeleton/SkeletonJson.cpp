// Reads skeleton data from the skeleton JSON format (4.0).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kits/skeleton/Json.h"
#include "kits/skeleton/SkeletonKit.h"

namespace skel {

namespace {

using json::Value;

// Bounds on what one file may ask for, so a hostile file cannot make the
// reader allocate without end.
constexpr std::size_t kMaxItems = 1u << 20;
// Keys of one timeline: far more than an editor writes, few enough that
// a file cannot make one timeline cost seconds to sample.
constexpr std::size_t kMaxKeys = 1u << 16;

// Thrown by Throw and caught in SkeletonJson::ReadSkeletonData, which copies the text to m_error
// and returns null. It has no std::exception base, so a handler for that type would not see it.
struct ReadError {
    Str text;
};

// The reason text: each "%s" of the pattern takes the next name in turn.
[[noreturn]] void Throw(const char* pattern, std::string_view a = {}, std::string_view b = {}) {
    // The first "%s" takes a and later ones take b, so a pattern can carry two different names.
    // For instance "Invalid timeline type for a slot: %s (%s)" with "spin" and "head" ends as
    // "Invalid timeline type for a slot: spin (head)". Names are copied into the text, so the
    // views need not outlive the call.
    Str text;
    int used = 0;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            std::string_view v = used++ == 0 ? a : b;
            text.append(v.data(), v.size());
            ++p;
        } else {
            text += *p;
        }
    }
    throw ReadError{text};
}

// Missing map, missing key and JSON null all give the fallback, which is returned unchecked. A
// boolean counts as 1 or 0. Text, arrays and objects throw instead of quietly falling back, unlike
// Bool and Text below.
double Num(const Value* map, const char* key, double fallback) {
    const Value* v = map ? map->Get(key) : nullptr;
    if (!v || v->type == json::Type::Null) return fallback;
    if (v->type == json::Type::Bool) return v->boolean ? 1 : 0;
    if (!v->IsNumber()) Throw("Value is not a number: %s", key);
    // Keys are kept as floats: a value past their range would turn infinite.
    if (!std::isfinite(v->number) || std::fabs(v->number) > FLT_MAX) Throw("Value is not finite: %s", key);
    return v->number;
}

// A whole number kept in an int: values past its range are held at its ends.
int Int(const Value* map, const char* key, double fallback) {
    // The ends are tested before the cast because converting an out-of-range double to int is
    // undefined in C++. Inside the range the cast drops the fraction toward zero: 2.9 gives 2 and
    // -2.9 gives -2. The lowest int is written as -2147483647 - 1 because 2147483648 does not fit
    // an int literal.
    double v = Num(map, key, fallback);
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}

// Accepts a number as a flag, with nonzero meaning true. A value of another type, such as the text
// "true", gives the fallback rather than an error.
bool Bool(const Value* map, const char* key, bool fallback) {
    const Value* v = map ? map->Get(key) : nullptr;
    if (!v || v->type == json::Type::Null) return fallback;
    if (v->type == json::Type::Bool) return v->boolean;
    if (v->IsNumber()) return v->number != 0;
    return fallback;
}

// Null means that the key is absent or its value is not a string, and callers use that to tell an
// absent setting from an empty one. The pointer leads into the parsed tree, so it is good only
// while that tree lives.
const Str* Text(const Value* map, const char* key) {
    const Value* v = map ? map->Get(key) : nullptr;
    if (!v || !v->IsString()) return nullptr;
    return &v->string;
}

// The view points into the parsed tree or at the fallback's characters, so it must not outlive
// either. Code that keeps a name copies it into a Str.
std::string_view TextOr(const Value* map, const char* key, std::string_view fallback) {
    const Str* s = Text(map, key);
    return s ? std::string_view(s->data(), s->size()) : fallback;
}

// Reads two hex digits starting at `at`. Text that ends too early gives 255, a full channel, while
// a character that is not a hex digit makes the whole pair 0. For "8f" the first digit gives 8,
// the shift makes it 128, and adding 15 gives 143.
int Hex2(std::string_view s, std::size_t at) {
    if (s.size() < at + 2) return 255;
    int v = 0;
    for (std::size_t i = at; i < at + 2; ++i) {
        char c = s[i];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= c - '0';
        else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
        else return 0;
    }
    return v;
}

// Channels come out as 0 to 1. "#ff8000" loses its "#" and gives r = 1, g = 128 / 255 (about
// 0.502), b = 0. Alpha is read when hasAlpha is set and exactly eight digits remain; otherwise it
// is 1, so a six-digit colour is opaque.
Color ParseColor(std::string_view hex, bool hasAlpha) {
    if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
    Color c;
    c.r = Hex2(hex, 0) / 255.0;
    c.g = Hex2(hex, 2) / 255.0;
    c.b = Hex2(hex, 4) / 255.0;
    c.a = hasAlpha && hex.size() == 8 ? Hex2(hex, 6) / 255.0 : 1.0;
    return c;
}

// Turns an absent or wrongly typed value into an error, so callers can loop over the result
// without testing it. The size bound is applied here, before the caller allocates anything in
// proportion to the list. `what` serves only as the label in the error text.
const Value& Array(const Value* v, const char* what) {
    if (!v || !v->IsArray()) Throw("Expected an array: %s", what);
    if (v->Size() > kMaxItems) Throw("Too many items: %s", what);
    return *v;
}

// Compares addresses, not names, in a linear search. The constraint timelines use it to turn a
// constraint found by name into its place in the list, which is what the timeline stores. An item
// that is not in the list gives -1.
template <class T>
int IndexOf(const Vec<Own<T>>& list, const T* item) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == item) return static_cast<int>(i);
    return -1;
}

// Packs what a timeline changes into one number: property in the top 8 bits, a in the next 24, b
// in the low 32. Id(kY, 5) is 0x0200000500000000, and Id(kDeform, 3, 7) is 0x0B00000300000007.
// Masking a to 24 bits keeps a large or negative index from spilling into the property byte.
uint64_t Id(int property, int a, int b = 0) {
    return (static_cast<uint64_t>(property) << 56) |
           (static_cast<uint64_t>(static_cast<uint32_t>(a) & 0xFFFFFFu) << 32) | static_cast<uint32_t>(b);
}

// These values fill the top byte of Id, so they must stay below 256 and differ from one another.
// One timeline may carry several: an rgba timeline has both kRgb and kAlpha ids, and so shares an
// id with a separate rgb or alpha timeline on the same slot.
enum Property {
    kRotate,
    kX,
    kY,
    kScaleX,
    kScaleY,
    kShearX,
    kShearY,
    kRgb,
    kAlpha,
    kRgb2,
    kAttachment,
    kDeform,
    kEvent,
    kDrawOrder,
    kIk,
    kTransform,
    kPathPosition,
    kPathSpacing,
    kPathMix
};

// A mesh that takes its geometry from another mesh, noted while skins are read and resolved once
// they are all in. The parent may sit in a skin that comes later in the file, so it cannot be
// looked up on the spot. The mesh pointer does not own the mesh.
struct LinkedMesh {
    MeshAttachment* mesh;
    Str skin;
    bool hasSkin;
    int slotIndex;
    Str parent;
    bool inheritDeform;
};

// Walks the parsed tree once and fills one SkeletonData, reporting trouble by throwing ReadError.
// m_linked gathers entries during Read and is not cleared afterwards, so use a fresh Reader for
// each skeleton.
class Reader {
public:
    Reader(const Atlas* atlas, double scale) : m_atlas(atlas), m_scale(scale) {}

    // The order of the sections matters, since names are resolved to pointers at once. Slots look
    // up bones; constraints look up bones and slots; skins look up bones, slots and constraints;
    // animations look up nearly everything, including events. Moving a section ahead of one it
    // refers to makes its lookups fail with a "not found" error.
    void Read(const Value& root, SkeletonData& data) {
        if (!root.IsObject()) Throw("The skeleton text is not an object");
        if (const Value* skeleton = root.Get("skeleton")) {
            if (const Str* s = Text(skeleton, "hash")) data.hash = *s;
            if (const Str* s = Text(skeleton, "spine")) data.version = *s;
            data.x = Num(skeleton, "x", 0);
            data.y = Num(skeleton, "y", 0);
            data.width = Num(skeleton, "width", 0);
            data.height = Num(skeleton, "height", 0);
            if (const Str* s = Text(skeleton, "images")) data.imagesPath = *s;
            if (const Str* s = Text(skeleton, "audio")) data.audioPath = *s;
        }
        if (const Value* bones = root.Get("bones")) {
            for (const Value& map : Array(bones, "bones").items) {
                std::string_view name = TextOr(&map, "name", "");
                BoneData* parent = nullptr;
                if (const Str* p = Text(&map, "parent")) {
                    // The search covers only bones already read, so a parent must come before its
                    // children in the file. That gives every parent a lower index than its child
                    // and rules out cycles, and a bone naming itself as parent is refused as not
                    // found.
                    parent = data.FindBone(*p);
                    if (!parent) Throw("Parent bone not found: %s", *p);
                }
                // Bones are referred to by name throughout the file, so two with the same name
                // could not be told apart.
                if (data.FindBone(name)) Throw("Duplicate bone: %s", name);
                auto bone = Make<BoneData>();
                bone->index = static_cast<int>(data.bones.size());
                bone->name.assign(name.data(), name.size());
                bone->parent = parent;
                // The loader's scale applies to lengths and positions. Rotation and shear are
                // angles and scaleX and scaleY are ratios, so they are stored as read. With
                // m_scale 0.5, an x of 40 becomes 20 while a rotation of 40 stays 40.
                bone->length = Num(&map, "length", 0) * m_scale;
                bone->x = Num(&map, "x", 0) * m_scale;
                bone->y = Num(&map, "y", 0) * m_scale;
                bone->rotation = Num(&map, "rotation", 0);
                bone->scaleX = Num(&map, "scaleX", 1);
                bone->scaleY = Num(&map, "scaleY", 1);
                bone->shearX = Num(&map, "shearX", 0);
                bone->shearY = Num(&map, "shearY", 0);
                std::string_view mode = TextOr(&map, "transform", "normal");
                // Both spellings, with a small or a capital first letter, are accepted. An unknown
                // mode stops the read, unlike an unknown blend mode on a slot, which is passed
                // over.
                if (mode == "normal" || mode == "Normal") bone->transformMode = TransformMode::Normal;
                else if (mode == "onlyTranslation" || mode == "OnlyTranslation")
                    bone->transformMode = TransformMode::OnlyTranslation;
                else if (mode == "noRotationOrReflection" || mode == "NoRotationOrReflection")
                    bone->transformMode = TransformMode::NoRotationOrReflection;
                else if (mode == "noScale" || mode == "NoScale") bone->transformMode = TransformMode::NoScale;
                else if (mode == "noScaleOrReflection" || mode == "NoScaleOrReflection")
                    bone->transformMode = TransformMode::NoScaleOrReflection;
                else Throw("Unknown transform mode: %s", mode);
                bone->skinRequired = Bool(&map, "skin", false);
                if (const Str* c = Text(&map, "color")) bone->color = ParseColor(*c, true);
                data.bones.push_back(std::move(bone));
            }
        }
        if (const Value* slots = root.Get("slots")) {
            for (const Value& map : Array(slots, "slots").items) {
                std::string_view name = TextOr(&map, "name", "");
                std::string_view boneName = TextOr(&map, "bone", "");
                BoneData* bone = data.FindBone(boneName);
                if (!bone) Throw("Slot bone not found: %s", boneName);
                auto slot = Make<SlotData>();
                slot->index = static_cast<int>(data.slots.size());
                slot->name.assign(name.data(), name.size());
                slot->boneData = bone;
                if (const Str* c = Text(&map, "color")) slot->color = ParseColor(*c, true);
                // The presence of "dark" is what sets hasDarkColor, whatever the colour is.
                // ReadAnimation relies on the flag to refuse two-colour timelines on slots without
                // it.
                if (const Str* c = Text(&map, "dark")) {
                    slot->hasDarkColor = true;
                    slot->darkColor = ParseColor(*c, false);
                }
                if (const Str* a = Text(&map, "attachment")) {
                    slot->attachmentName = *a;
                    slot->hasAttachment = true;
                }
                std::string_view blend = TextOr(&map, "blend", "normal");
                // "normal" and any unknown name match no branch and leave the blend mode that
                // SlotData starts with.
                if (blend == "additive") slot->blendMode = BlendMode::Additive;
                else if (blend == "multiply") slot->blendMode = BlendMode::Multiply;
                else if (blend == "screen") slot->blendMode = BlendMode::Screen;
                data.slots.push_back(std::move(slot));
            }
        }
        if (const Value* iks = root.Get("ik")) {
            for (const Value& map : Array(iks, "ik").items) {
                auto c = Make<IkConstraintData>();
                c->name = TextOr(&map, "name", "");
                c->order = Int(&map, "order", 0);
                c->skinRequired = Bool(&map, "skin", false);
                if (const Value* bones = map.Get("bones"))
                    for (const Value& b : Array(bones, "ik bones").items) c->bones.push_back(Bone(data, b));
                // The bone list is optional to the parser but not to the constraint: an absent or
                // empty list ends up here with no bones and is refused, as are three or more.
                if (c->bones.empty() || c->bones.size() > 2) Throw("IK constraint needs one or two bones: %s", c->name);
                c->target = data.FindBone(TextOr(&map, "target", ""));
                if (!c->target) Throw("IK target bone not found: %s", TextOr(&map, "target", ""));
                c->mix = Num(&map, "mix", 1);
                c->softness = Num(&map, "softness", 0) * m_scale;
                // The file holds a yes-or-no flag, and the data holds a sign: +1 for bendPositive,
                // which is the default, and -1 otherwise.
                c->bendDirection = Bool(&map, "bendPositive", true) ? 1 : -1;
                c->compress = Bool(&map, "compress", false);
                c->stretch = Bool(&map, "stretch", false);
                c->uniform = Bool(&map, "uniform", false);
                data.ikConstraints.push_back(std::move(c));
            }
        }
        if (const Value* ts = root.Get("transform")) {
            for (const Value& map : Array(ts, "transform").items) {
                auto c = Make<TransformConstraintData>();
                c->name = TextOr(&map, "name", "");
                c->order = Int(&map, "order", 0);
                c->skinRequired = Bool(&map, "skin", false);
                if (const Value* bones = map.Get("bones"))
                    for (const Value& b : Array(bones, "transform bones").items) c->bones.push_back(Bone(data, b));
                c->target = data.FindBone(TextOr(&map, "target", ""));
                if (!c->target) Throw("Transform constraint target bone not found: %s", TextOr(&map, "target", ""));
                c->local = Bool(&map, "local", false);
                c->relative = Bool(&map, "relative", false);
                c->offsetRotation = Num(&map, "rotation", 0);
                c->offsetX = Num(&map, "x", 0) * m_scale;
                c->offsetY = Num(&map, "y", 0) * m_scale;
                // These are offsets, so an absent scale is 0 here, while an absent bone scale is
                // 1.
                c->offsetScaleX = Num(&map, "scaleX", 0);
                c->offsetScaleY = Num(&map, "scaleY", 0);
                c->offsetShearY = Num(&map, "shearY", 0);
                c->mixRotate = Num(&map, "mixRotate", 1);
                c->mixX = Num(&map, "mixX", 1);
                // The Y mix defaults to the X mix just read, so X must be read first. A file with
                // mixX 0.25 and no mixY gives 0.25 for both. The scale mixes below follow the same
                // rule.
                c->mixY = Num(&map, "mixY", c->mixX);
                c->mixScaleX = Num(&map, "mixScaleX", 1);
                c->mixScaleY = Num(&map, "mixScaleY", c->mixScaleX);
                c->mixShearY = Num(&map, "mixShearY", 1);
                data.transformConstraints.push_back(std::move(c));
            }
        }
        if (const Value* ps = root.Get("path")) {
            for (const Value& map : Array(ps, "path").items) {
                auto c = Make<PathConstraintData>();
                c->name = TextOr(&map, "name", "");
                c->order = Int(&map, "order", 0);
                c->skinRequired = Bool(&map, "skin", false);
                if (const Value* bones = map.Get("bones"))
                    for (const Value& b : Array(bones, "path bones").items) c->bones.push_back(Bone(data, b));
                c->target = data.FindSlot(TextOr(&map, "target", ""));
                if (!c->target) Throw("Path target slot not found: %s", TextOr(&map, "target", ""));
                std::string_view pm = TextOr(&map, "positionMode", "percent");
                c->positionMode = pm == "fixed" ? PositionMode::Fixed : PositionMode::Percent;
                std::string_view sm = TextOr(&map, "spacingMode", "length");
                c->spacingMode = sm == "fixed"          ? SpacingMode::Fixed
                                 : sm == "percent"      ? SpacingMode::Percent
                                 : sm == "proportional" ? SpacingMode::Proportional
                                                        : SpacingMode::Length;
                std::string_view rm = TextOr(&map, "rotateMode", "tangent");
                c->rotateMode = rm == "chain"        ? RotateMode::Chain
                                : rm == "chainScale" ? RotateMode::ChainScale
                                                     : RotateMode::Tangent;
                c->offsetRotation = Num(&map, "rotation", 0);
                // Position is a distance only in Fixed mode, so the mode has to be known before
                // the scale is applied. At m_scale 0.5 a fixed position of 100 becomes 50, but a
                // percent position of 0.5 stays 0.5. The position timelines in ReadAnimation
                // choose their scale by the same test and must stay in step with this one.
                c->position = Num(&map, "position", 0);
                if (c->positionMode == PositionMode::Fixed) c->position *= m_scale;
                c->spacing = Num(&map, "spacing", 0);
                // Length and Fixed spacing are distances and take the scale; Percent and
                // Proportional are left as read. The spacing timelines repeat this choice.
                if (c->spacingMode == SpacingMode::Length || c->spacingMode == SpacingMode::Fixed)
                    c->spacing *= m_scale;
                c->mixRotate = Num(&map, "mixRotate", 1);
                c->mixX = Num(&map, "mixX", 1);
                c->mixY = Num(&map, "mixY", c->mixX);
                data.pathConstraints.push_back(std::move(c));
            }
        }
        if (const Value* skins = root.Get("skins")) {
            if (skins->IsObject()) {  // older form: { name: { slot: { attachment } } }
                for (std::size_t i = 0; i < skins->keys.size(); ++i)
                    ReadSkin(data, skins->keys[i], skins->items[i], nullptr);
            } else {
                // A skin without "attachments" is handed an empty Value, which is not an object,
                // so ReadSkin passes over it and still adds the skin with its bones and
                // constraints. The entry itself goes along as `map` for those two lists; the older
                // form has none and passes null.
                for (const Value& map : Array(skins, "skins").items)
                    ReadSkin(data, TextOr(&map, "name", ""), map.Get("attachments") ? *map.Get("attachments") : Value(),
                             &map);
            }
        }
        // Runs after the last skin, when any parent can be found, and before animations, because
        // deform timelines take their size from the mesh's vertices and ReadAttachment reads no
        // vertices for a linked mesh.
        for (LinkedMesh& link : m_linked) {
            // A link that names no skin looks in the default skin. That pointer is null when no
            // skin is called "default", and the link is then refused.
            Skin* skin = link.hasSkin ? data.FindSkin(link.skin) : data.defaultSkin;
            if (!skin) Throw("Skin not found: %s", link.skin);
            Attachment* parent = skin->GetAttachment(link.slotIndex, link.parent);
            // The type test must come before the cast below, since the name may belong to another
            // kind of attachment.
            if (!parent || parent->type != AttachmentType::Mesh) Throw("Parent mesh not found: %s", link.parent);
            auto* parentMesh = static_cast<MeshAttachment*>(parent);
            // With inheritDeform the mesh points at its parent for deformation, otherwise at
            // itself.
            link.mesh->deformAttachment = link.inheritDeform ? parentMesh : link.mesh;
            // The parent goes in before UpdateUVs: ReadAttachment returned early for this mesh and
            // read no uvs, so there is nothing of its own to work from.
            link.mesh->SetParentMesh(parentMesh);
            link.mesh->UpdateUVs();
        }
        if (const Value* events = root.Get("events")) {
            if (!events->IsObject()) Throw("Expected an object: %s", "events");
            for (std::size_t i = 0; i < events->keys.size(); ++i) {
                const Value& map = events->items[i];
                auto e = Make<EventData>();
                e->name = events->keys[i];
                e->intValue = Int(&map, "int", 0);
                e->floatValue = Num(&map, "float", 0);
                e->stringValue = TextOr(&map, "string", "");
                // Volume and balance are read only for events with audio; without it EventData
                // keeps its starting values. ReadAnimation makes the same distinction for event
                // keys.
                if (const Str* audio = Text(&map, "audio")) {
                    e->audioPath = *audio;
                    e->volume = Num(&map, "volume", 1);
                    e->balance = Num(&map, "balance", 0);
                }
                data.events.push_back(std::move(e));
            }
        }
        if (const Value* animations = root.Get("animations")) {
            if (!animations->IsObject()) Throw("Expected an object: %s", "animations");
            for (std::size_t i = 0; i < animations->keys.size(); ++i)
                ReadAnimation(data, animations->keys[i], animations->items[i]);
        }
    }

private:
    // May be null. Region and mesh attachments then fail with "Region not found in atlas", while
    // the other attachment types still load, since they ask for no region.
    const Atlas* m_atlas;
    double m_scale;
    // Filled by ReadAttachment and worked through in Read after the skins.
    Vec<LinkedMesh> m_linked;

    // Resolves one entry of a bone name list for constraints and skins. It returns a bone or
    // throws, so callers store the result without a null test. The bone stays owned by the
    // skeleton data.
    static BoneData* Bone(const SkeletonData& data, const Value& name) {
        if (!name.IsString()) Throw("Bone name is not a text");
        BoneData* b = data.FindBone(name.string);
        if (!b) Throw("Bone not found: %s", name.string);
        return b;
    }

    // Builds one skin and hands it to the data as the last step, so a throw part way leaves no
    // half-read skin in the list. The name and the attachment map come in separately because the
    // two file forms keep them in different places.
    void ReadSkin(SkeletonData& data, std::string_view name, const Value& attachments, const Value* map) {
        auto skin = Make<Skin>(name);
        if (map) {
            if (const Value* bones = map->Get("bones"))
                for (const Value& b : Array(bones, "skin bones").items) skin->bones.push_back(Bone(data, b));
            // One loop serves the three kinds of constraint; `find` supplies the lookup, and key
            // is both the list's name in the file and its label in errors. The three results go
            // into one list, in the order ik, transform, path.
            auto constraints = [&](const char* key, auto find) {
                if (const Value* list = map->Get(key))
                    for (const Value& n : Array(list, key).items) {
                        if (!n.IsString()) Throw("Constraint name is not a text");
                        ConstraintData* c = find(n.string);
                        if (!c) Throw("Skin constraint not found: %s", n.string);
                        skin->constraints.push_back(c);
                    }
            };
            constraints("ik", [&](const Str& n) -> ConstraintData* { return data.FindIkConstraint(n); });
            constraints("transform", [&](const Str& n) -> ConstraintData* { return data.FindTransformConstraint(n); });
            constraints("path", [&](const Str& n) -> ConstraintData* { return data.FindPathConstraint(n); });
        }
        if (attachments.IsObject()) {
            for (std::size_t s = 0; s < attachments.keys.size(); ++s) {
                SlotData* slot = data.FindSlot(attachments.keys[s]);
                if (!slot) Throw("Skin slot not found: %s", attachments.keys[s]);
                const Value& slotMap = attachments.items[s];
                if (!slotMap.IsObject()) Throw("Expected an object: %s", attachments.keys[s]);
                // An attachment is stored under its slot index and its key in this map. That key
                // can differ from the attachment's own "name", and it is the key that linked
                // meshes and deform timelines look up.
                for (std::size_t e = 0; e < slotMap.keys.size(); ++e) {
                    Attachment* a = ReadAttachment(data, slotMap.items[e], slot->index, slotMap.keys[e]);
                    if (a) {
                        skin->SetAttachment(slot->index, slotMap.keys[e], a);
                        // ReadAttachment hands over a reference that the caller must give up. This
                        // is done after SetAttachment, so the attachment is not let go before the
                        // skin has it.
                        Attachment_Release(a);
                    }
                }
            }
        }
        // Taken before the move below, which empties the `skin` variable; the Skin object itself
        // does not move, so the pointer stays good.
        if (skin->name == "default") data.defaultSkin = skin.get();
        data.skins.push_back(std::move(skin));
    }

    // Reads either of two layouts and tells them apart by length alone. verticesLength counts
    // coordinates, two per point. A list of exactly that length holds plain x, y pairs and leaves
    // a.bones empty, which is how ReadAnimation later recognises an unweighted attachment. A
    // different length is read as weighted points.
    void ReadVertices(const Value& map, VertexAttachment& a, std::size_t verticesLength) {
        const Value& vertices = Array(map.Get("vertices"), "vertices");
        if (verticesLength > kMaxItems) Throw("Too many vertices");
        a.worldVerticesLength = static_cast<int>(verticesLength);
        // Checks before the value is cast to float, so nothing infinite gets into the vertex list
        // and no text or null is taken for zero.
        auto number = [](const Value& v) {
            if (!v.IsNumber() || !std::isfinite(v.number) || std::fabs(v.number) > FLT_MAX)
                Throw("Vertex value is not a number");
            return v.number;
        };
        if (vertices.Size() == verticesLength) {
            for (const Value& v : vertices.items) a.vertices.push_back(static_cast<float>(number(v) * m_scale));
            return;
        }
        // A weighted point is a bone count followed by four numbers per bone: index, x, y, weight.
        // The point 2, 0, x, y, w, 1, x, y, w takes nine numbers; it adds 2, 0, 1 to a.bones and
        // six floats to a.vertices. The index i is moved on inside the body, so the loop header
        // has no step.
        for (std::size_t i = 0, n = vertices.Size(); i < n;) {
            double boneCount = number(vertices.items[i++]);
            // The range and whole-number tests come before the casts and keep the product with 4
            // small. A count of 0 is allowed and adds a point with no weights.
            if (boneCount < 0 || boneCount > 1000 || boneCount != std::floor(boneCount)) Throw("Bad vertex bone count");
            a.bones.push_back(static_cast<int>(boneCount));
            std::size_t end = i + static_cast<std::size_t>(boneCount) * 4;
            // Tested before the inner loop, which reads up to items[i + 3] without further checks.
            if (end > n) Throw("Vertex weights are cut short");
            for (; i < end; i += 4) {
                double bone = number(vertices.items[i]);
                if (bone < 0 || bone >= static_cast<double>(m_boneCount) || bone != std::floor(bone))
                    Throw("Vertex bone index out of range");
                a.bones.push_back(static_cast<int>(bone));
                a.vertices.push_back(static_cast<float>(number(vertices.items[i + 1]) * m_scale));
                a.vertices.push_back(static_cast<float>(number(vertices.items[i + 2]) * m_scale));
                // The weight is a share, not a distance, so it does not take m_scale as x and y
                // do.
                a.vertices.push_back(static_cast<float>(number(vertices.items[i + 3])));
            }
        }
        // The weighted form must give exactly verticesLength / 2 points.
        std::size_t points = 0;
        // Steps from one bone count to the next to count the points. With a.bones = 2, 0, 1, 1, 3
        // it stops at indices 0 and 3 and finds two points, so verticesLength must be 4.
        for (std::size_t i = 0; i < a.bones.size(); i += static_cast<std::size_t>(a.bones[i]) + 1) ++points;
        if (points * 2 != verticesLength) Throw("Vertex count does not match the weights");
    }

    // The upper bound for bone indices in ReadVertices, which is not given the skeleton data.
    // ReadAttachment refreshes it on entry, so ReadVertices must be reached through there.
    std::size_t m_boneCount = 0;

    // Returns a new attachment that the caller must release, or throws; it does not return null.
    // Defaults chain: the name falls back to the entry's key, the atlas path of a region or mesh
    // falls back to that name, and an absent type means "region".
    Attachment* ReadAttachment(SkeletonData& data, const Value& map, int slotIndex, std::string_view entryName) {
        m_boneCount = data.bones.size();
        if (!map.IsObject()) Throw("Expected an object: %s", entryName);
        std::string_view name = TextOr(&map, "name", entryName);
        std::string_view type = TextOr(&map, "type", "region");
        auto color = [&](Attachment& a) {
            if (const Str* c = Text(&map, "color")) a.color = ParseColor(*c, true);
        };
        if (type == "region") {
            std::string_view path = TextOr(&map, "path", name);
            AtlasRegion* region = m_atlas ? m_atlas->FindRegion(path) : nullptr;
            if (!region) Throw("Region not found in atlas: %s (region attachment: %s)", path, name);
            auto* a = new RegionAttachment(name);
            // Owns the attachment while the remaining fields are read, since those reads can
            // throw. Each branch does this and gives the pointer up with release() at its end.
            Own<Attachment> guard(a);
            a->path.assign(path.data(), path.size());
            a->SetRegion(*region);
            a->x = Num(&map, "x", 0) * m_scale;
            a->y = Num(&map, "y", 0) * m_scale;
            a->scaleX = Num(&map, "scaleX", 1);
            a->scaleY = Num(&map, "scaleY", 1);
            a->rotation = Num(&map, "rotation", 0);
            // The default of 32 is in file units and takes the scale as well: at m_scale 0.5 an
            // absent width becomes 16.
            a->width = Num(&map, "width", 32) * m_scale;
            a->height = Num(&map, "height", 32) * m_scale;
            color(*a);
            // Kept last, after the region, placement and size are set, so that it works from final
            // values.
            a->UpdateOffset();
            return guard.release();
        }
        if (type == "boundingbox") {
            auto* a = new BoundingBoxAttachment(name);
            Own<Attachment> guard(a);
            ReadVertices(map, *a, static_cast<std::size_t>(Count(map, "vertexCount")) * 2);
            color(*a);
            return guard.release();
        }
        if (type == "mesh" || type == "linkedmesh") {
            std::string_view path = TextOr(&map, "path", name);
            AtlasRegion* region = m_atlas ? m_atlas->FindRegion(path) : nullptr;
            if (!region) Throw("Region not found in atlas: %s (mesh attachment: %s)", path, name);
            auto* mesh = new MeshAttachment(name);
            Own<Attachment> guard(mesh);
            mesh->path.assign(path.data(), path.size());
            mesh->region = region;
            mesh->rendererObject = region->page->rendererObject;
            color(*mesh);
            mesh->width = Num(&map, "width", 0) * m_scale;
            mesh->height = Num(&map, "height", 0) * m_scale;
            // The presence of "parent", not the type name, decides that a mesh is linked. Its own
            // uvs, vertices and triangles are then not read, and Read completes it after the
            // skins. An absent "deform" counts as true.
            if (const Str* parent = Text(&map, "parent")) {
                const Str* skin = Text(&map, "skin");
                m_linked.push_back(LinkedMesh{mesh, skin ? *skin : Str(), skin != nullptr, slotIndex, *parent,
                                              Bool(&map, "deform", true)});
                return guard.release();
            }
            // The uv list sets the vertex count, since a mesh has no "vertexCount" key here. Uvs
            // and plain vertices both take two numbers per point, so its size is passed on as
            // verticesLength. Eight uvs mean four points.
            const Value& uvs = Array(map.Get("uvs"), "uvs");
            if (uvs.Size() % 2) Throw("Odd number of mesh uvs: %s", name);
            ReadVertices(map, *mesh, uvs.Size());
            for (const Value& v : uvs.items) {
                if (!v.IsNumber()) Throw("Mesh uv is not a number");
                mesh->regionUVs.push_back(static_cast<float>(v.number));
            }
            const Value& triangles = Array(map.Get("triangles"), "triangles");
            if (triangles.Size() % 3) Throw("Mesh triangle list is not in threes: %s", name);
            std::size_t vertexCount = uvs.Size() / 2;
            // An index must be whole and below the vertex count, so it names an existing point.
            // With eight uvs there are four vertices, and 0 to 3 are accepted.
            for (const Value& t : triangles.items) {
                if (!t.IsNumber() || t.number < 0 || t.number >= static_cast<double>(vertexCount) ||
                    t.number != std::floor(t.number))
                    Throw("Mesh triangle index out of range: %s", name);
                mesh->triangles.push_back(static_cast<uint16_t>(t.number));
            }
            if (const Value* edges = map.Get("edges"))
                for (const Value& e : Array(edges, "edges").items)
                    mesh->edges.push_back(e.IsNumber() ? static_cast<int>(e.number) : 0);
            // The file counts hull points, while hullLength counts coordinates, hence the
            // doubling: a hull of 4 is kept as 8. The 64-bit minimum caps large counts before they
            // are doubled.
            mesh->hullLength = static_cast<int>(std::min<long long>(Int(&map, "hull", 0), 1 << 20)) * 2;
            mesh->UpdateUVs();
            return guard.release();
        }
        if (type == "path") {
            auto* a = new PathAttachment(name);
            Own<Attachment> guard(a);
            a->closed = Bool(&map, "closed", false);
            a->constantSpeed = Bool(&map, "constantSpeed", true);
            int vertexCount = Count(map, "vertexCount");
            ReadVertices(map, *a, static_cast<std::size_t>(vertexCount) * 2);
            const Value& lengths = Array(map.Get("lengths"), "lengths");
            // One length is needed for every three vertices. Twelve vertices need four lengths; a
            // shorter list is refused because the loop below indexes it directly, and extra
            // lengths are ignored.
            if (lengths.Size() < static_cast<std::size_t>(vertexCount / 3))
                Throw("Path lengths are cut short: %s", name);
            for (int i = 0; i < vertexCount / 3; ++i) {
                const Value& l = lengths.items[static_cast<std::size_t>(i)];
                if (!l.IsNumber()) Throw("Path length is not a number");
                a->lengths.push_back(static_cast<float>(l.number * m_scale));
            }
            color(*a);
            return guard.release();
        }
        if (type == "point") {
            auto* a = new PointAttachment(name);
            Own<Attachment> guard(a);
            a->x = Num(&map, "x", 0) * m_scale;
            a->y = Num(&map, "y", 0) * m_scale;
            a->rotation = Num(&map, "rotation", 0);
            color(*a);
            return guard.release();
        }
        if (type == "clipping") {
            auto* a = new ClippingAttachment(name);
            Own<Attachment> guard(a);
            if (const Str* end = Text(&map, "end")) {
                // Slots are read before skins, so the end slot can be found whatever its place in
                // the slot list. Without "end" the field is left as constructed.
                a->endSlot = data.FindSlot(*end);
                if (!a->endSlot) Throw("Clipping end slot not found: %s", *end);
            }
            ReadVertices(map, *a, static_cast<std::size_t>(Count(map, "vertexCount")) * 2);
            color(*a);
            return guard.release();
        }
        Throw("Unknown attachment type: %s", type);
    }

    // Stricter than Int: a fraction, a negative or a count above kMaxItems throws instead of being
    // cut or held at a limit, because the result sizes the data that follows. An absent key counts
    // as 0. Doubled for x and y it still fits easily in size_t.
    static int Count(const Value& map, const char* key) {
        double n = Num(&map, key, 0);
        if (n < 0 || n > static_cast<double>(kMaxItems) || n != std::floor(n)) Throw("Bad count: %s", key);
        return static_cast<int>(n);
    }

    // ---- animations

    static int ReadCurve(const Value* curve, Timeline& t, int bezier, int frame, int value, double time1, double time2,
                         double value1, double value2, double scale) {
        // `bezier` is the number of curves stored so far, and the return value is that number
        // after this call. A stepped key or a key with no usable curve uses no storage and returns
        // it unchanged, so callers must carry the result into the next call.
        if (curve->IsString()) {
            if (curve->string == "stepped") t.SetStepped(frame);
            return bezier;
        }
        if (!curve->IsArray()) return bezier;
        // A key's curve is one flat list with four numbers per value, so value 1 starts at element
        // 4. A translate key with x and y therefore needs eight numbers, and a shorter list is
        // refused.
        std::size_t i = static_cast<std::size_t>(value) << 2;
        if (curve->Size() < i + 4) Throw("Curve is cut short");
        auto n = [&](std::size_t k) {
            const Value& v = curve->items[k];
            if (!v.IsNumber() || !std::isfinite(v.number) || std::fabs(v.number) > FLT_MAX)
                Throw("Curve value is not a number");
            return v.number;
        };
        // Control points are time and value pairs. Only the value halves take the scale, because
        // value1 and value2 arrive already scaled and the handles must be in the same units.
        double cx1 = n(i), cy1 = n(i + 1) * scale, cx2 = n(i + 2), cy2 = n(i + 3) * scale;
        t.SetBezier(bezier, frame, value, time1, value1, cx1, cy1, cx2, cy2, time2, value2);
        return bezier + 1;
    }

    static Own<Timeline> NewTimeline(TimelineKind kind, int entries, std::size_t frames, int beziers) {
        auto t = Make<Timeline>(kind, entries, static_cast<int>(frames));
        // Reserves room for the largest number of curves the keys could need, as the real number
        // is known only after reading them. The array holds one float per frame first, then blocks
        // of kBezierSize floats. Shrink cuts off the unused blocks.
        t->curves.resize(frames + static_cast<std::size_t>(beziers) * Timeline::kBezierSize, 0.0f);
        return t;
    }

    static void Shrink(Timeline& t, int bezier) {
        // `bezier` must be the final count returned by ReadCurve. For a rotate timeline of 10 keys
        // with 3 curves, the array goes from 10 + 10 blocks to 10 + 3 blocks.
        t.curves.resize(static_cast<std::size_t>(t.FrameCount()) +
                        static_cast<std::size_t>(bezier) * Timeline::kBezierSize);
    }

    // Fills a timeline of `count` values per key from its keys: read(key,
    // out) gives a key's values, scale(k) the scale of value k's curve.
    template <class Read, class Scale>
    static void ReadKeys(const Value& list, Timeline& t, int count, Read read, Scale scale) {
        // Holds the values of the current and the next key, so count may be at most 8; the largest
        // in use is 7, for a light colour with alpha plus a dark one. The list must have at least
        // one key, which ReadAnimation ensures by skipping empty timelines.
        double v1[8], v2[8];
        const Value* key = &list.items[0];
        double time = Num(key, "time", 0);
        read(*key, v1);
        int bezier = 0;
        for (std::size_t frame = 0;; ++frame) {
            // A frame takes count + 1 floats, time first. With two values per key, frame 3 starts
            // at 9: time at 9, x at 10, y at 11.
            std::size_t base = frame * static_cast<std::size_t>(count + 1);
            t.frames[base] = static_cast<float>(time);
            for (int k = 0; k < count; ++k)
                t.frames[base + 1 + static_cast<std::size_t>(k)] = static_cast<float>(v1[k]);
            // A curve describes the way from its key to the next, so the last key leaves here and
            // a curve on it is not read.
            if (frame + 1 >= list.Size()) break;
            const Value* next = &list.items[frame + 1];
            double time2 = Num(next, "time", 0);
            read(*next, v2);
            if (const Value* curve = key->Get("curve"))
                for (int k = 0; k < count; ++k)
                    bezier =
                        ReadCurve(curve, t, bezier, static_cast<int>(frame), k, time, time2, v1[k], v2[k], scale(k));
            time = time2;
            // The next key's values become the current ones, so each key is read once. The curve
            // of the key being left has to be handled before this.
            std::copy(v2, v2 + count, v1);
            key = next;
        }
        Shrink(t, bezier);
    }

    // Reads a timeline of `names.size()` values per key.
    static Own<Timeline> ReadValues(const Value& keys, TimelineKind kind, std::initializer_list<const char*> names,
                                    std::initializer_list<double> defaults, std::initializer_list<double> scales) {
        const Value& list = Array(&keys, "timeline");
        int count = static_cast<int>(names.size());
        // One more entry than values, for the time, and room for one curve per value and key. The
        // three lists must have the same length, since they are indexed together.
        auto t = NewTimeline(kind, count + 1, list.Size(), static_cast<int>(list.Size()) * count);
        const char* const* nm = names.begin();
        const double* df = defaults.begin();
        const double* sc = scales.begin();
        auto read = [&](const Value& key, double* out) {
            for (int k = 0; k < count; ++k) {
                double fallback = df[k];
                // mixY, mixScaleY default to the value read before them.
                if (std::isnan(fallback)) fallback = k > 0 ? out[k - 1] / sc[k - 1] : 0;
                out[k] = Num(&key, nm[k], fallback) * sc[k];
            }
        };
        ReadKeys(list, *t, count, read, [&](int k) { return sc[k]; });
        return t;
    }

    Own<Timeline> ReadColor(const Value& keys, TimelineKind kind, int slotIndex) {
        const Value& list = Array(&keys, "timeline");
        // The kind decides the layout after the time: light r, g, b, then alpha if the kind has
        // it, then dark r, g, b. That makes 3 values for Rgb, 4 for Rgba, 6 for Rgb2 and 7 for
        // Rgba2. Curves follow the same order, four numbers for each of these values.
        bool two = kind == TimelineKind::Rgba2 || kind == TimelineKind::Rgb2;
        bool alpha = kind == TimelineKind::Rgba || kind == TimelineKind::Rgba2;
        int lightCount = alpha ? 4 : 3;
        int count = lightCount + (two ? 3 : 0);
        auto t = NewTimeline(kind, count + 1, list.Size(), static_cast<int>(list.Size()) * count);
        t->index = slotIndex;
        auto read = [&](const Value& key, double* out) {
            // The light colour is under "light" in two-colour keys and under "color" otherwise.
            // Alpha is parsed in both cases but kept only for kinds that have it.
            Color light = ParseColor(TextOr(&key, two ? "light" : "color", "ffffffff"), true);
            out[0] = light.r, out[1] = light.g, out[2] = light.b;
            if (alpha) out[3] = light.a;
            if (two) {
                Color dark = ParseColor(TextOr(&key, "dark", "000000"), false);
                out[lightCount] = dark.r, out[lightCount + 1] = dark.g, out[lightCount + 2] = dark.b;
            }
        };
        ReadKeys(list, *t, count, read, [](int) { return 1.0; });
        return t;
    }

    void ReadAnimation(SkeletonData& data, const Str& name, const Value& map) {
        if (!map.IsObject()) Throw("Expected an object: %s", name);
        Vec<Own<Timeline>> timelines;
        // Besides answering whether there is anything to read, this enforces the key limit by
        // throwing. Values that are not arrays count as empty and are skipped. As it runs before
        // the kind is looked at, an empty timeline of unknown kind is skipped too, not refused.
        auto nonEmpty = [&](const Value& v) {
            if (v.IsArray() && v.Size() > kMaxKeys) Throw("Too many keys in a timeline of animation %s", name);
            return v.IsArray() && v.Size() > 0;
        };
        if (const Value* slots = map.Get("slots")) {
            for (std::size_t s = 0; s < slots->keys.size(); ++s) {
                SlotData* slot = data.FindSlot(slots->keys[s]);
                if (!slot) Throw("Slot not found: %s", slots->keys[s]);
                const Value& slotMap = slots->items[s];
                for (std::size_t k = 0; k < slotMap.keys.size(); ++k) {
                    const Str& kind = slotMap.keys[k];
                    const Value& keys = slotMap.items[k];
                    if (!nonEmpty(keys)) continue;
                    Own<Timeline> t;
                    if (kind == "attachment") {
                        t = Make<Timeline>(TimelineKind::Attachment, 1, static_cast<int>(keys.Size()));
                        t->index = slot->index;
                        t->names.resize(keys.Size());
                        t->hasName.resize(keys.Size());
                        for (std::size_t f = 0; f < keys.Size(); ++f) {
                            t->frames[f] = static_cast<float>(Num(&keys.items[f], "time", 0));
                            // hasName records whether the key names an attachment at all, so a key
                            // without one stays distinct from one whose name is merely empty.
                            if (const Str* n = Text(&keys.items[f], "name")) {
                                t->names[f] = *n;
                                t->hasName[f] = 1;
                            }
                        }
                        t->propertyIds.push_back(Id(kAttachment, slot->index));
                    } else if (kind == "rgba" || kind == "rgb" || kind == "rgba2" || kind == "rgb2") {
                        TimelineKind tk = kind == "rgba"    ? TimelineKind::Rgba
                                          : kind == "rgb"   ? TimelineKind::Rgb
                                          : kind == "rgba2" ? TimelineKind::Rgba2
                                                            : TimelineKind::Rgb2;
                        // A two-colour timeline needs a slot that was set up with a dark colour,
                        // so this is refused here while the slot's name is at hand for the
                        // message.
                        if ((tk == TimelineKind::Rgba2 || tk == TimelineKind::Rgb2) && !slot->hasDarkColor)
                            Throw("Two-colour timeline on a slot without a dark colour: %s", slot->name);
                        t = ReadColor(keys, tk, slot->index);
                        // An id is added for each group of channels the timeline drives: rgb gets
                        // one, rgba and rgb2 two, rgba2 three.
                        t->propertyIds.push_back(Id(kRgb, slot->index));
                        if (tk == TimelineKind::Rgba || tk == TimelineKind::Rgba2)
                            t->propertyIds.push_back(Id(kAlpha, slot->index));
                        if (tk == TimelineKind::Rgba2 || tk == TimelineKind::Rgb2)
                            t->propertyIds.push_back(Id(kRgb2, slot->index));
                    } else if (kind == "alpha") {
                        t = ReadValues(keys, TimelineKind::Alpha, {"value"}, {0}, {1});
                        t->index = slot->index;
                        t->propertyIds.push_back(Id(kAlpha, slot->index));
                    } else {
                        Throw("Invalid timeline type for a slot: %s (%s)", kind, slot->name);
                    }
                    timelines.push_back(std::move(t));
                }
            }
        }
        if (const Value* bones = map.Get("bones")) {
            for (std::size_t b = 0; b < bones->keys.size(); ++b) {
                BoneData* bone = data.FindBone(bones->keys[b]);
                if (!bone) Throw("Bone not found: %s", bones->keys[b]);
                const Value& boneMap = bones->items[b];
                for (std::size_t k = 0; k < boneMap.keys.size(); ++k) {
                    const Str& kind = boneMap.keys[k];
                    const Value& keys = boneMap.items[k];
                    if (!nonEmpty(keys)) continue;
                    int i = bone->index;
                    Own<Timeline> t;
                    // Translation is the only bone timeline that takes the scale, matching how the
                    // setup x and y are read. Scale keys default to 1 and the others to 0, so an
                    // absent value leaves the setup pose alone in either case.
                    double s = m_scale;
                    if (kind == "rotate") {
                        t = ReadValues(keys, TimelineKind::Rotate, {"value"}, {0}, {1});
                        t->propertyIds = {Id(kRotate, i)};
                    } else if (kind == "translate") {
                        t = ReadValues(keys, TimelineKind::Translate, {"x", "y"}, {0, 0}, {s, s});
                        t->propertyIds = {Id(kX, i), Id(kY, i)};
                    } else if (kind == "translatex") {
                        t = ReadValues(keys, TimelineKind::TranslateX, {"value"}, {0}, {s});
                        t->propertyIds = {Id(kX, i)};
                    } else if (kind == "translatey") {
                        t = ReadValues(keys, TimelineKind::TranslateY, {"value"}, {0}, {s});
                        t->propertyIds = {Id(kY, i)};
                    } else if (kind == "scale") {
                        t = ReadValues(keys, TimelineKind::Scale, {"x", "y"}, {1, 1}, {1, 1});
                        t->propertyIds = {Id(kScaleX, i), Id(kScaleY, i)};
                    } else if (kind == "scalex") {
                        t = ReadValues(keys, TimelineKind::ScaleX, {"value"}, {1}, {1});
                        t->propertyIds = {Id(kScaleX, i)};
                    } else if (kind == "scaley") {
                        t = ReadValues(keys, TimelineKind::ScaleY, {"value"}, {1}, {1});
                        t->propertyIds = {Id(kScaleY, i)};
                    } else if (kind == "shear") {
                        t = ReadValues(keys, TimelineKind::Shear, {"x", "y"}, {0, 0}, {1, 1});
                        t->propertyIds = {Id(kShearX, i), Id(kShearY, i)};
                    } else if (kind == "shearx") {
                        t = ReadValues(keys, TimelineKind::ShearX, {"value"}, {0}, {1});
                        t->propertyIds = {Id(kShearX, i)};
                    } else if (kind == "sheary") {
                        t = ReadValues(keys, TimelineKind::ShearY, {"value"}, {0}, {1});
                        t->propertyIds = {Id(kShearY, i)};
                    } else {
                        Throw("Invalid timeline type for a bone: %s (%s)", kind, bone->name);
                    }
                    t->index = i;
                    timelines.push_back(std::move(t));
                }
            }
        }
        if (const Value* iks = map.Get("ik")) {
            for (std::size_t c = 0; c < iks->keys.size(); ++c) {
                const Value& keys = iks->items[c];
                if (!nonEmpty(keys)) continue;
                IkConstraintData* ik = data.FindIkConstraint(iks->keys[c]);
                if (!ik) Throw("IK constraint not found: %s", iks->keys[c]);
                int index = IndexOf(data.ikConstraints, ik);
                // Six floats per frame: time, mix, softness and three flags. Only mix and softness
                // can be curved, so two curves per key are reserved. That difference between
                // stored and curved values is why these keys have their own loop instead of
                // ReadKeys.
                auto t = NewTimeline(TimelineKind::Ik, 6, keys.Size(), static_cast<int>(keys.Size()) * 2);
                t->index = index;
                t->propertyIds = {Id(kIk, index)};
                const Value* key = &keys.items[0];
                double time = Num(key, "time", 0), mix = Num(key, "mix", 1),
                       softness = Num(key, "softness", 0) * m_scale;
                int bezier = 0;
                for (std::size_t frame = 0;; ++frame) {
                    float* f = &t->frames[frame * 6];
                    f[0] = static_cast<float>(time);
                    f[1] = static_cast<float>(mix);
                    f[2] = static_cast<float>(softness);
                    // Flags are kept as floats in the same array: the bend as +1 or -1, compress
                    // and stretch as 1 or 0.
                    f[3] = Bool(key, "bendPositive", true) ? 1.0f : -1.0f;
                    f[4] = Bool(key, "compress", false) ? 1.0f : 0.0f;
                    f[5] = Bool(key, "stretch", false) ? 1.0f : 0.0f;
                    if (frame + 1 >= keys.Size()) break;
                    const Value* next = &keys.items[frame + 1];
                    double time2 = Num(next, "time", 0), mix2 = Num(next, "mix", 1),
                           softness2 = Num(next, "softness", 0) * m_scale;
                    if (const Value* curve = key->Get("curve")) {
                        bezier = ReadCurve(curve, *t, bezier, static_cast<int>(frame), 0, time, time2, mix, mix2, 1);
                        // Softness is a distance, so its handles take m_scale; it uses elements 4
                        // to 7 of the curve list, after the four for mix.
                        bezier = ReadCurve(curve, *t, bezier, static_cast<int>(frame), 1, time, time2, softness,
                                           softness2, m_scale);
                    }
                    time = time2, mix = mix2, softness = softness2;
                    key = next;
                }
                Shrink(*t, bezier);
                timelines.push_back(std::move(t));
            }
        }
        if (const Value* ts = map.Get("transform")) {
            for (std::size_t c = 0; c < ts->keys.size(); ++c) {
                const Value& keys = ts->items[c];
                if (!nonEmpty(keys)) continue;
                TransformConstraintData* tc = data.FindTransformConstraint(ts->keys[c]);
                if (!tc) Throw("Transform constraint not found: %s", ts->keys[c]);
                int index = IndexOf(data.transformConstraints, tc);
                // Marks mixY and mixScaleY as following mixX and mixScaleX; ReadValues resolves it
                // for each key. A curve on such a key still needs 24 numbers, four for each of the
                // six values, even where a value was left out.
                const double nan = std::nan("");
                auto t = ReadValues(keys, TimelineKind::Transform,
                                    {"mixRotate", "mixX", "mixY", "mixScaleX", "mixScaleY", "mixShearY"},
                                    {1, 1, nan, 1, nan, 1}, {1, 1, 1, 1, 1, 1});
                t->index = index;
                t->propertyIds = {Id(kTransform, index)};
                timelines.push_back(std::move(t));
            }
        }
        if (const Value* ps = map.Get("path")) {
            for (std::size_t c = 0; c < ps->keys.size(); ++c) {
                PathConstraintData* pc = data.FindPathConstraint(ps->keys[c]);
                if (!pc) Throw("Path constraint not found: %s", ps->keys[c]);
                int index = IndexOf(data.pathConstraints, pc);
                const Value& pathMap = ps->items[c];
                for (std::size_t k = 0; k < pathMap.keys.size(); ++k) {
                    const Str& kind = pathMap.keys[k];
                    const Value& keys = pathMap.items[k];
                    if (!nonEmpty(keys)) continue;
                    Own<Timeline> t;
                    if (kind == "position") {
                        // Must match the scaling of the setup position in Read; otherwise keyed
                        // and setup positions would be in different units.
                        double s = pc->positionMode == PositionMode::Fixed ? m_scale : 1;
                        t = ReadValues(keys, TimelineKind::PathPosition, {"value"}, {0}, {s});
                        t->propertyIds = {Id(kPathPosition, index)};
                    } else if (kind == "spacing") {
                        double s = pc->spacingMode == SpacingMode::Length || pc->spacingMode == SpacingMode::Fixed
                                       ? m_scale
                                       : 1;
                        t = ReadValues(keys, TimelineKind::PathSpacing, {"value"}, {0}, {s});
                        t->propertyIds = {Id(kPathSpacing, index)};
                    } else if (kind == "mix") {
                        const double nan = std::nan("");
                        t = ReadValues(keys, TimelineKind::PathMix, {"mixRotate", "mixX", "mixY"}, {1, 1, nan},
                                       {1, 1, 1});
                        t->propertyIds = {Id(kPathMix, index)};
                    } else {
                        Throw("Invalid timeline type for a path constraint: %s", kind);
                    }
                    t->index = index;
                    timelines.push_back(std::move(t));
                }
            }
        }
        if (const Value* deforms = map.Get("deform")) {
            for (std::size_t sk = 0; sk < deforms->keys.size(); ++sk) {
                Skin* skin = data.FindSkin(deforms->keys[sk]);
                if (!skin) Throw("Skin not found: %s", deforms->keys[sk]);
                const Value& skinMap = deforms->items[sk];
                for (std::size_t s = 0; s < skinMap.keys.size(); ++s) {
                    SlotData* slot = data.FindSlot(skinMap.keys[s]);
                    if (!slot) Throw("Slot not found: %s", skinMap.keys[s]);
                    const Value& slotMap = skinMap.items[s];
                    for (std::size_t a = 0; a < slotMap.keys.size(); ++a) {
                        const Value& keys = slotMap.items[a];
                        if (!nonEmpty(keys)) continue;
                        Attachment* att = skin->GetAttachment(slot->index, slotMap.keys[a]);
                        // Regions and points carry no vertex list, so they are refused before the
                        // cast to VertexAttachment. The remaining types built by ReadAttachment
                        // are read through ReadVertices or are linked meshes.
                        if (!att || att->type == AttachmentType::Region || att->type == AttachmentType::Point)
                            Throw("Deform attachment not found: %s", slotMap.keys[a]);
                        auto* va = static_cast<VertexAttachment*>(att);
                        bool weighted = !va->bones.empty();
                        // Weighted vertices hold x, y and weight per bone influence, and a deform
                        // moves only x and y. Six influences make 18 floats and a deform of 12.
                        // Unweighted vertices are x, y pairs, so the lengths are equal.
                        std::size_t deformLength = weighted ? va->vertices.size() / 3 * 2 : va->vertices.size();
                        auto t = NewTimeline(TimelineKind::Deform, 1, keys.Size(), static_cast<int>(keys.Size()));
                        t->index = slot->index;
                        t->attachment = va;
                        // The attachment's id is part of the property, so deforms of different
                        // attachments on one slot do not count as the same property.
                        t->propertyIds = {Id(kDeform, slot->index, va->id)};
                        const Value* key = &keys.items[0];
                        double time = Num(key, "time", 0);
                        int bezier = 0;
                        for (std::size_t frame = 0;; ++frame) {
                            Vec<float> deform;
                            const Value* vertices = key->Get("vertices");
                            if (!vertices) {
                                // A key without vertices means the undeformed shape. Weighted
                                // deforms are stored as offsets, so that is zeros; unweighted ones
                                // are stored as full positions, so it is a copy of the setup
                                // vertices.
                                if (weighted) deform.assign(deformLength, 0.0f);
                                else deform = va->vertices;
                            } else {
                                deform.assign(deformLength, 0.0f);
                                // A key may list just the changed stretch, starting at "offset",
                                // and the rest stays zero. With a deform of 8 floats and offset 2,
                                // up to 6 numbers fit. The sum is compared as doubles, before the
                                // offset is cast to an index.
                                double start = Num(key, "offset", 0);
                                const Value& list = Array(vertices, "deform vertices");
                                if (start < 0 || start != std::floor(start) ||
                                    static_cast<double>(list.Size()) + start > static_cast<double>(deformLength))
                                    Throw("Deform vertices out of range: %s", slotMap.keys[a]);
                                for (std::size_t i = 0; i < list.Size(); ++i) {
                                    const Value& v = list.items[i];
                                    if (!v.IsNumber() || !std::isfinite(v.number) || std::fabs(v.number) > FLT_MAX)
                                        Throw("Deform value is not a number");
                                    deform[static_cast<std::size_t>(start) + i] =
                                        static_cast<float>(v.number * m_scale);
                                }
                                // Turns offsets into positions by adding the setup vertices. Those
                                // were scaled when read, and the offsets were scaled just above,
                                // so both are in the same units.
                                if (!weighted)
                                    for (std::size_t i = 0; i < deformLength; ++i) deform[i] += va->vertices[i];
                            }
                            t->frames[frame] = static_cast<float>(time);
                            t->deforms.push_back(std::move(deform));
                            if (frame + 1 >= keys.Size()) break;
                            const Value* next = &keys.items[frame + 1];
                            double time2 = Num(next, "time", 0);
                            if (const Value* curve = key->Get("curve"))
                                bezier = ReadCurve(curve, *t, bezier, static_cast<int>(frame), 0, time, time2, 0, 1, 1);
                            time = time2;
                            key = next;
                        }
                        Shrink(*t, bezier);
                        timelines.push_back(std::move(t));
                    }
                }
            }
        }
        // Both spellings are accepted; "drawOrder" wins if a file has both.
        const Value* drawOrder = map.Get("drawOrder");
        if (!drawOrder) drawOrder = map.Get("draworder");
        if (drawOrder && nonEmpty(*drawOrder)) {
            const Value& keys = Array(drawOrder, "drawOrder");
            int slotCount = static_cast<int>(data.slots.size());
            auto t = Make<Timeline>(TimelineKind::DrawOrder, 1, static_cast<int>(keys.Size()));
            t->propertyIds = {Id(kDrawOrder, 0)};
            for (std::size_t f = 0; f < keys.Size(); ++f) {
                const Value& key = keys.items[f];
                // Left empty when the key has no "offsets". An empty "offsets" array is different:
                // it fills the list with the setup order 0, 1, 2 and so on.
                Vec<int> order;
                if (const Value* offsets = key.Get("offsets")) {
                    const Value& list = Array(offsets, "offsets");
                    // Keeps the subtraction that sizes `unchanged` from wrapping below zero.
                    if (static_cast<int>(list.Size()) > slotCount) Throw("Too many draw order offsets");
                    order.assign(static_cast<std::size_t>(slotCount), -1);
                    Vec<int> unchanged(static_cast<std::size_t>(slotCount) - list.Size(), 0);
                    int originalIndex = 0, unchangedIndex = 0;
                    // Moved slots go straight to their new places, and slots passed on the way are
                    // gathered in `unchanged`. With four slots and slot 0 moved by 2, order[2]
                    // becomes 0 and `unchanged` collects 1, 2, 3; the final pass then gives 1, 2,
                    // 0, 3.
                    for (const Value& o : list.items) {
                        SlotData* slot = data.FindSlot(TextOr(&o, "slot", ""));
                        if (!slot) Throw("Draw order slot not found: %s", TextOr(&o, "slot", ""));
                        // originalIndex only moves forward, so entries must come in rising slot
                        // order. This also catches a slot listed twice, since its index has
                        // already been passed.
                        if (slot->index < originalIndex) Throw("Draw order offsets are not in slot order");
                        while (originalIndex != slot->index) {
                            if (unchangedIndex >= static_cast<int>(unchanged.size())) Throw("Bad draw order");
                            unchanged[static_cast<std::size_t>(unchangedIndex++)] = originalIndex++;
                        }
                        double offset = Num(&o, "offset", 0);
                        double to = originalIndex + offset;
                        // The target must lie in the list, be a whole number and still be free,
                        // with -1 marking a free place. The range tests come first because the
                        // last test uses the value as an index.
                        if (to < 0 || to >= slotCount || offset != std::floor(offset) ||
                            order[static_cast<std::size_t>(to)] != -1)
                            Throw("Draw order offset out of range: %s", slot->name);
                        order[static_cast<std::size_t>(to)] = originalIndex++;
                    }
                    while (originalIndex < slotCount) {
                        if (unchangedIndex >= static_cast<int>(unchanged.size())) Throw("Bad draw order");
                        unchanged[static_cast<std::size_t>(unchangedIndex++)] = originalIndex++;
                    }
                    // Fills the free places from the back, taking the unmoved slots from the back
                    // too, so they keep their order relative to one another.
                    for (int i = slotCount - 1; i >= 0; --i)
                        if (order[static_cast<std::size_t>(i)] == -1) {
                            if (unchangedIndex <= 0) Throw("Bad draw order");
                            order[static_cast<std::size_t>(i)] = unchanged[static_cast<std::size_t>(--unchangedIndex)];
                        }
                }
                t->frames[f] = static_cast<float>(Num(&key, "time", 0));
                t->drawOrders.push_back(std::move(order));
            }
            timelines.push_back(std::move(t));
        }
        if (const Value* events = map.Get("events"); events && nonEmpty(*events)) {
            const Value& keys = Array(events, "events");
            auto t = Make<Timeline>(TimelineKind::Event, 1, static_cast<int>(keys.Size()));
            t->propertyIds = {Id(kEvent, 0)};
            const Hooks& hooks = GetHooks();
            for (std::size_t f = 0; f < keys.Size(); ++f) {
                const Value& key = keys.items[f];
                std::string_view en = TextOr(&key, "name", "");
                EventData* ed = data.FindEvent(en);
                if (!ed) Throw("Event not found: %s", en);
                float time = static_cast<float>(Num(&key, "time", 0));
                // The host's hook, when set, creates the event in place of plain new. The fields
                // are filled below in both cases.
                Event* e = hooks.createEvent ? hooks.createEvent(time, *ed) : new Event(time, *ed);
                // Handed to the timeline before its values are read, because those reads can throw
                // and the pointer would otherwise be held by nothing but this local variable.
                t->events.push_back(e);
                // Values a key leaves out come from the event's definition. hasString below tells
                // a text given by the key from one taken over.
                e->intValue = Int(&key, "int", ed->intValue);
                e->floatValue = Num(&key, "float", ed->floatValue);
                if (const Str* s = Text(&key, "string")) {
                    e->stringValue = *s;
                    e->hasString = true;
                } else {
                    e->stringValue = ed->stringValue;
                }
                if (!ed->audioPath.empty()) {
                    e->volume = Num(&key, "volume", 1);
                    e->balance = Num(&key, "balance", 0);
                }
                t->frames[f] = time;
            }
            timelines.push_back(std::move(t));
        }
        double duration = 0;
        for (auto& t : timelines) {
            // Steps over the times, which sit at every multiple of `entries`, and compares each
            // with the one before. Equal times are allowed and a step back is refused. A timeline
            // with a single key has nothing to compare.
            for (std::size_t f = t->entries; f < t->frames.size(); f += static_cast<std::size_t>(t->entries))
                if (t->frames[f] < t->frames[f - static_cast<std::size_t>(t->entries)])
                    Throw("Keys are not in time order: %s", name);
            // The animation lasts as long as its longest timeline, and 0 if it has none.
            duration = std::max(duration, t->Duration());
        }
        data.animations.push_back(Make<Animation>(name, std::move(timelines), duration));
    }
};

}  // namespace

SkeletonData* SkeletonJson::ReadSkeletonData(const char* text, std::size_t length) {
    // Clears the message of an earlier call, so after a success m_error is empty.
    m_error.clear();
    json::Value root;
    // A null text is parsed as an empty one with length 0. When parsing fails, the parser has
    // m_error to write its reason to, and nothing has been built yet.
    if (!json::Parse(text ? text : "", text ? length : 0, root, m_error)) return nullptr;
    // Owned here until the read succeeds, so both error returns below free the partly filled data.
    // After release() the caller owns the result. The parsed tree is a local that outlives the
    // reader, which its string views into the tree depend on.
    Own<SkeletonData> data(new SkeletonData());
    try {
        Reader reader(m_atlas, scale);
        reader.Read(root, *data);
    } catch (ReadError& e) {
        m_error = e.text;
        return nullptr;
    } catch (std::bad_alloc&) {
        m_error = "Out of memory";
        return nullptr;
    }
    return data.release();
}

}  // namespace skel
