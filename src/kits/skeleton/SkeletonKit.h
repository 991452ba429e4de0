// The skeletal animation kit: texture atlases in the atlas text format,
// skeleton data read from the skeleton JSON format (version 4.0), skeletons
// posed by animations, constraints and an animation state that mixes tracks.
//
// The kit stands on nothing of the engine. The engine points its memory,
// atlas-page texture and event-record hooks at its own services with
// skel::SetHooks before it reads anything; every block the kit allocates
// goes through the memory hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skel {

// ---------------------------------------------------------------- hooks

struct AtlasPage;
struct EventData;
struct Event;

// The alloc and free hooks are a pair: a block from one must go back through its partner. Set both
// together, and do not replace them while kit objects are alive, or old blocks would reach the
// wrong free.
struct Hooks {
    void* (*alloc)(std::size_t size) = nullptr;  // null: the C++ heap
    void (*free)(void* block) = nullptr;
    // Called for each atlas page after its header lines and before its
    // regions; it may set page.rendererObject and change page.width/height
    // (region texture coordinates are computed from them afterwards).
    void (*createPageTexture)(AtlasPage& page, const char* path, void* atlasRendererObject) = nullptr;
    // Called when an atlas is disposed, once per page.
    void (*disposePageTexture)(AtlasPage& page) = nullptr;
    // Makes the record of one event key; null: a plain skel::Event.
    Event* (*createEvent)(float time, const EventData& data) = nullptr;
};

void SetHooks(const Hooks& hooks);
const Hooks& GetHooks();
void* Alloc(std::size_t size);
void Free(void* block);

// The allocator holds no state and forwards to Alloc and Free, so the hooks apply to container
// storage as well as to single objects.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    // Containers rebind the allocator to their own internal types through this conversion. There
    // is no state to carry over, so the body is empty.
    template <class U>
    Allocator(const Allocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(Alloc(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) { Free(p); }
    template <class U>
    bool operator==(const Allocator<U>&) const {
        // Any two instances compare equal, which lets a container free or take over a buffer that
        // another container allocated. This stays true only while the allocator has no state of
        // its own.
        return true;
    }
};

template <class T>
using Vec = std::vector<T, Allocator<T>>;
using Str = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

// Objects the kit makes one by one; they go through the memory hooks.
struct KitObject {
    // A class-scope operator new is inherited, so a plain new of any derived type reaches Alloc.
    // Array new is not covered here; the kit's arrays are Vec, which gets its storage through
    // Allocator.
    static void* operator new(std::size_t size) { return Alloc(size); }
    // KitObject has no virtual destructor. Delete an object as the type it was made as, unless a
    // base in between declares a virtual one, as Event, Attachment and Timeline do.
    static void operator delete(void* p) { Free(p); }
};

template <class T>
struct Deleter {
    // Here delete looks up operator delete in T, so a KitObject goes back through Free. T must be
    // complete where this is instantiated, so a class holding Own of a type that is only forward
    // declared needs its destructor defined elsewhere, as Animation does for Timeline.
    void operator()(T* p) const { delete p; }
};
template <class T>
using Own = std::unique_ptr<T, Deleter<T>>;
// Forwards the arguments unchanged to T's constructor, so rvalues are moved rather than copied,
// and the result is owned from the start.
template <class T, class... A>
Own<T> Make(A&&... a) {
    return Own<T>(new T(std::forward<A>(a)...));
}

// Set and Add end with Clamp, but the channels are public. Code that writes them directly skips
// the clamp and has to call it when the result may leave the range.
struct Color {
    double r = 1, g = 1, b = 1, a = 1;
    void Clamp();
    void Set(double nr, double ng, double nb, double na) {
        r = nr, g = ng, b = nb, a = na;
        Clamp();
    }
    // All four sums are made before the single Clamp at the end, so adding in several small steps
    // can give another result than adding once if a step in between is clamped.
    void Add(double dr, double dg, double db, double da) {
        r += dr, g += dg, b += db, a += da;
        Clamp();
    }
};

// ---------------------------------------------------------------- atlas

enum class AtlasFilter { Nearest, Linear, MipMap };

struct AtlasPage : KitObject {
    Str name;
    int width = 0, height = 0;
    Str format;
    AtlasFilter minFilter = AtlasFilter::Nearest, magFilter = AtlasFilter::Nearest;
    bool repeatX = false, repeatY = false, pma = false;
    void* rendererObject = nullptr;
    // Writing class here also declares Atlas in the namespace, which is needed because its
    // definition comes further down.
    class Atlas* atlas = nullptr;
};

// The page pointer does not own its page. It points at an AtlasPage that must live as long as the
// region; in an Atlas both lists are owned together.
struct AtlasRegion : KitObject {
    Str name;
    AtlasPage* page = nullptr;
    int x = 0, y = 0, width = 0, height = 0;
    double offsetX = 0, offsetY = 0;
    int originalWidth = 0, originalHeight = 0;
    int degrees = 0, index = -1;
    float u = 0, v = 0, u2 = 0, v2 = 0;
};

// The constructor is private, so Create and FromParts are the ways to get an atlas. Copying is
// deleted because pages and regions have one owner and regions point at pages.
class Atlas : public KitObject {
public:
    // Reads an atlas text; dir is put before page names for the texture
    // hook. Returns null with the reason in error on a malformed text.
    static Atlas* Create(const char* text, std::size_t length, const char* dir, void* rendererObject,
                         Str* error = nullptr);
    ~Atlas();
    Atlas(const Atlas&) = delete;
    Atlas& operator=(const Atlas&) = delete;

    AtlasRegion* FindRegion(std::string_view name) const;
    // Builds an atlas from pages and regions made by the caller.
    static Atlas* FromParts(Vec<Own<AtlasPage>> pages, Vec<Own<AtlasRegion>> regions, void* rendererObject);

    // Each page sits in its own heap block, so its address stays the same when the vector grows or
    // is moved, and AtlasRegion::page stays valid.
    Vec<Own<AtlasPage>> pages;
    Vec<Own<AtlasRegion>> regions;
    void* rendererObject = nullptr;

private:
    Atlas() = default;
};

// ---------------------------------------------------------------- data

enum class TransformMode { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };
enum class BlendMode { Normal, Additive, Multiply, Screen };
enum class PositionMode { Fixed, Percent };
enum class SpacingMode { Length, Fixed, Percent, Proportional };
enum class RotateMode { Tangent, Chain, ChainScale };
enum class AttachmentType { Region, BoundingBox, Mesh, LinkedMesh, Path, Point, Clipping };

// The defaults describe a bone that changes nothing: zero offset, rotation and shear, and scale 1.
// The parent pointer does not own the parent.
struct BoneData : KitObject {
    int index = 0;
    Str name;
    BoneData* parent = nullptr;
    double length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    TransformMode transformMode = TransformMode::Normal;
    bool skinRequired = false;
    Color color{0.61, 0.61, 0.61, 1};
};

struct SlotData : KitObject {
    int index = 0;
    Str name;
    BoneData* boneData = nullptr;
    Color color;
    bool hasDarkColor = false;
    Color darkColor{0, 0, 0, 1};
    Str attachmentName;
    // Kept apart from attachmentName so that a slot without a setup attachment can be told from
    // one whose attachment name is an empty string.
    bool hasAttachment = false;
    BlendMode blendMode = BlendMode::Normal;
};

// Skin::constraints holds pointers to this base for every kind of constraint. It has no virtual
// functions, so such a pointer can be compared or used to read these fields, but it cannot be
// dynamic_cast to the real kind, nor may the object be deleted through it.
struct ConstraintData : KitObject {
    Str name;
    int order = 0;
    bool skinRequired = false;
};

// IkConstraint has its own bendDirection, compress, stretch, mix and softness, so these can differ
// per skeleton. The uniform flag exists only here and is shared by all skeletons made from the
// data.
struct IkConstraintData : ConstraintData {
    Vec<BoneData*> bones;
    BoneData* target = nullptr;
    int bendDirection = 1;
    bool compress = false, stretch = false, uniform = false;
    double mix = 1, softness = 0;
};

// TransformConstraint keeps its own copy of the six mix values. The offsets and the relative and
// local flags exist only here, so changing them affects every skeleton that uses the data.
struct TransformConstraintData : ConstraintData {
    Vec<BoneData*> bones;
    BoneData* target = nullptr;
    double mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    double offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
    bool relative = false, local = false;
};

struct PathConstraintData : ConstraintData {
    Vec<BoneData*> bones;
    // The target is a slot and not a bone as in the other constraints, because the path is an
    // attachment and a slot is what shows one.
    SlotData* target = nullptr;
    PositionMode positionMode = PositionMode::Percent;
    SpacingMode spacingMode = SpacingMode::Length;
    RotateMode rotateMode = RotateMode::Tangent;
    double offsetRotation = 0, position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
};

struct EventData : KitObject {
    Str name;
    int intValue = 0;
    double floatValue = 0;
    Str stringValue;
    Str audioPath;
    double volume = 1, balance = 0;
};

struct Event : KitObject {
    // Only the address of the data and the time are stored, so the EventData must outlive the
    // event. No values are copied: volume stays 0 here although EventData starts it at 1, so
    // whoever makes the event has to fill in the values.
    Event(float t, const EventData& d) : data(&d), time(t) {}
    // Virtual because the createEvent hook may return a type derived from Event, which is then
    // deleted through an Event pointer.
    virtual ~Event() = default;
    const EventData* data;
    float time;
    int intValue = 0;
    double floatValue = 0;
    Str stringValue;
    bool hasString = false;
    double volume = 0, balance = 0;
};

class Attachment : public KitObject {
public:
    Attachment(AttachmentType t, std::string_view n) : type(t), name(n.data(), n.size()) {}
    virtual ~Attachment() = default;
    AttachmentType type;
    Str name;
    Color color;
    // Starts at 1 for whoever made the attachment, so a single Attachment_Release deletes it
    // unless the count was raised before. At 2, the first release leaves 1 and the second deletes
    // it.
    int refCount = 1;
};

class Slot;
class Bone;
class Skeleton;

// ComputeWorldVertices counts coordinates, two per point. With start 4, count 6, offset 0 and
// stride 8 it writes points 2, 3 and 4, at out[0], out[8] and out[16]; the larger stride leaves
// room for other data between positions.
class VertexAttachment : public Attachment {
public:
    using Attachment::Attachment;
    // Runs for every object constructed, derived types included, so each one takes its number from
    // NextId without the constructors having to ask for it.
    int id = NextId();
    Vec<int> bones;  // empty: unweighted
    Vec<float> vertices;
    int worldVerticesLength = 0;
    // Begins as the object's own address. A member-wise copy would therefore still point at the
    // original and must be set again by whoever copies.
    VertexAttachment* deformAttachment = this;
    // Writes count/2 world points starting at vertex start/2, stride floats apart.
    void ComputeWorldVertices(const Slot& slot, int start, int count, double* out, int offset, int stride) const;

private:
    static int NextId();
};

class RegionAttachment : public Attachment {
public:
    explicit RegionAttachment(std::string_view n) : Attachment(AttachmentType::Region, n) {}
    Str path;
    double x = 0, y = 0, scaleX = 1, scaleY = 1, rotation = 0, width = 0, height = 0;
    double regionOffsetX = 0, regionOffsetY = 0, regionWidth = 0, regionHeight = 0;
    double regionOriginalWidth = 0, regionOriginalHeight = 0;
    void* rendererObject = nullptr;  // the region's page
    // Eight numbers are an x and a y for each of four corners. Written with offset 0 and stride 2,
    // the corners fill out[0] to out[7] in the order given at ComputeWorldVertices.
    float offset[8] = {};
    float uvs[8] = {};
    void SetRegion(const AtlasRegion& region);
    void UpdateOffset();
    // Four corners: bottom right, bottom left, top left, top right.
    void ComputeWorldVertices(const Bone& bone, double* out, int offset, int stride) const;
};

class MeshAttachment : public VertexAttachment {
public:
    explicit MeshAttachment(std::string_view n) : VertexAttachment(AttachmentType::Mesh, n) {}
    Str path;
    Vec<float> regionUVs, uvs;
    // Indices are 16 bits wide, so a mesh cannot refer to a vertex above number 65535.
    Vec<uint16_t> triangles;
    Vec<int> edges;
    int hullLength = 0;
    double width = 0, height = 0;
    // Borrowed from the atlas, which therefore has to outlive the mesh.
    const AtlasRegion* region = nullptr;
    void* rendererObject = nullptr;
    MeshAttachment* parentMesh = nullptr;
    void UpdateUVs();
    void SetParentMesh(MeshAttachment* parent);
};

class BoundingBoxAttachment : public VertexAttachment {
public:
    explicit BoundingBoxAttachment(std::string_view n) : VertexAttachment(AttachmentType::BoundingBox, n) {}
};

class ClippingAttachment : public VertexAttachment {
public:
    explicit ClippingAttachment(std::string_view n) : VertexAttachment(AttachmentType::Clipping, n) {}
    SlotData* endSlot = nullptr;
};

class PathAttachment : public VertexAttachment {
public:
    explicit PathAttachment(std::string_view n) : VertexAttachment(AttachmentType::Path, n) {}
    Vec<float> lengths;
    bool closed = false, constantSpeed = true;
};

// Derives from Attachment directly because it has no vertices to weight or deform. One bone is
// enough to place it, so both methods take a Bone and not a Slot.
class PointAttachment : public Attachment {
public:
    explicit PointAttachment(std::string_view n) : Attachment(AttachmentType::Point, n) {}
    double x = 0, y = 0, rotation = 0;
    void ComputeWorldPosition(const Bone& bone, double& ox, double& oy) const;
    double ComputeWorldRotation(const Bone& bone) const;
};

void Attachment_Release(Attachment* a);  // one reference less; deleted at 0

// Entries are raw pointers to reference-counted attachments. Copying is deleted because a copied
// list would hold the pointers without holding references; AddSkin is the way to bring in another
// skin's contents.
class Skin : public KitObject {
public:
    explicit Skin(std::string_view n) : name(n.data(), n.size()) {}
    ~Skin();
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;
    struct Entry {
        int slotIndex;
        Str name;
        Attachment* attachment;
    };
    Str name;
    Vec<Entry> entries;  // in the order they were set
    Vec<BoneData*> bones;
    Vec<ConstraintData*> constraints;

    void SetAttachment(int slotIndex, std::string_view name, Attachment* attachment);  // takes a reference
    Attachment* GetAttachment(int slotIndex, std::string_view name) const;
    void RemoveAttachment(int slotIndex, std::string_view name);
    void AddSkin(const Skin& other);
    void AttachAll(Skeleton& skeleton, const Skin& oldSkin) const;
};

class Timeline;

class Animation : public KitObject {
public:
    // The timelines come in by value, so the caller moves its list in and the animation owns it.
    // The duration is passed separately and does not follow later changes to the timelines.
    Animation(std::string_view n, Vec<Own<Timeline>> t, double d);
    ~Animation();
    Str name;
    Vec<Own<Timeline>> timelines;
    // Code that adds an id must keep the order. The list is separate from timelines, so adding or
    // removing a timeline does not change it by itself.
    Vec<uint64_t> propertyIds;  // sorted
    double duration;
    bool HasTimeline(const Vec<uint64_t>& ids) const;
};

// Owns everything read from the file and is shared by the skeletons built from it. Skeleton, Bone,
// Slot and the constraints keep references into it, so it must outlive them all. The elements are
// single heap blocks, so pointers between them survive growth of the vectors.
class SkeletonData : public KitObject {
public:
    ~SkeletonData();
    Str name, version, hash, imagesPath, audioPath;
    double x = 0, y = 0, width = 0, height = 0;
    Vec<Own<BoneData>> bones;
    Vec<Own<SlotData>> slots;
    Vec<Own<Skin>> skins;
    Skin* defaultSkin = nullptr;
    Vec<Own<EventData>> events;
    Vec<Own<Animation>> animations;
    Vec<Own<IkConstraintData>> ikConstraints;
    Vec<Own<TransformConstraintData>> transformConstraints;
    Vec<Own<PathConstraintData>> pathConstraints;

    BoneData* FindBone(std::string_view n) const;
    SlotData* FindSlot(std::string_view n) const;
    Skin* FindSkin(std::string_view n) const;
    EventData* FindEvent(std::string_view n) const;
    Animation* FindAnimation(std::string_view n) const;
    IkConstraintData* FindIkConstraint(std::string_view n) const;
    TransformConstraintData* FindTransformConstraint(std::string_view n) const;
    PathConstraintData* FindPathConstraint(std::string_view n) const;
};

// Reads skeleton JSON; region and mesh attachments find their regions in
// the atlas (by path). Limits: see Json.h.
class SkeletonJson {
public:
    // The atlas is borrowed, not copied. Attachments that were read keep pointers into it, so it
    // has to outlive the skeleton data and not just the reader.
    explicit SkeletonJson(const Atlas* atlas) : m_atlas(atlas) {}
    SkeletonData* ReadSkeletonData(const char* text, std::size_t length);
    // Returns a reference to the reader's own string. Copy it if it is needed after another read
    // or after the reader is gone.
    const Str& Error() const { return m_error; }
    // The constructor does not take it, so set it before calling ReadSkeletonData.
    double scale = 1;

private:
    const Atlas* m_atlas;
    Str m_error;
};

// ---------------------------------------------------------------- instance

class Bone : public KitObject {
public:
    // The default member values are in place before the body runs, so SetToSetupPose can safely
    // overwrite them. The constructor does not enter the bone in its parent's children; whoever
    // builds the hierarchy has to do that.
    Bone(const BoneData& d, Skeleton& s, Bone* p) : data(d), skeleton(s), parent(p) { SetToSetupPose(); }
    const BoneData& data;
    Skeleton& skeleton;
    Bone* parent;
    Vec<Bone*> children;
    // The local pose, which UpdateWorldTransform starts from.
    double x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    // A second set of the same values, the applied pose, which Update starts from. Keeping it
    // apart lets a change to the applied pose leave the local pose as it was.
    double ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;
    double a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
    bool sorted = false, active = true;

    // Use this when the applied values should count. UpdateWorldTransform takes the local values
    // instead and so ignores what was written only to the applied set.
    void Update() { UpdateWorldTransformWith(ax, ay, arotation, ascaleX, ascaleY, ashearX, ashearY); }
    void UpdateWorldTransform() { UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, shearX, shearY); }
    void UpdateWorldTransformWith(double x, double y, double rotation, double scaleX, double scaleY, double shearX,
                                  double shearY);
    void UpdateAppliedTransform();
    void SetToSetupPose();
    double WorldRotationX() const;
    double WorldRotationY() const;
    double WorldScaleX() const;
    double WorldScaleY() const;
    // The inputs are passed by value, so the same two variables may be given for input and output
    // to convert a point in place. This holds for LocalToWorld too.
    void WorldToLocal(double wx, double wy, double& lx, double& ly) const;
    void LocalToWorld(double lx, double ly, double& wx, double& wy) const;
};

class Slot : public KitObject {
public:
    Slot(const SlotData& d, Bone& b);
    const SlotData& data;
    Bone& bone;
    Color color, darkColor;
    bool hasDarkColor;
    Attachment* attachment = nullptr;
    int attachmentState = 0;
    Vec<float> deform;
    void SetAttachment(Attachment* a);
    void SetToSetupPose();
};

class IkConstraint : public KitObject {
public:
    IkConstraint(const IkConstraintData& d, Skeleton& s);
    const IkConstraintData& data;
    Vec<Bone*> bones;
    Bone* target;
    int bendDirection;
    // Only active has an initial value here; the constructor has to set the others, as with
    // bendDirection, mix and target.
    bool compress, stretch, active = false;
    double mix, softness;
    void Update();
    // Apply1 and Apply2 are static and take all settings as arguments, so they can be used on
    // bones without any constraint object.
    static void Apply1(Bone& bone, double tx, double ty, bool compress, bool stretch, bool uniform, double alpha);
    static void Apply2(Bone& parent, Bone& child, double tx, double ty, int bend, bool stretch, bool uniform,
                       double softness, double alpha);
};

class TransformConstraint : public KitObject {
public:
    TransformConstraint(const TransformConstraintData& d, Skeleton& s);
    const TransformConstraintData& data;
    Vec<Bone*> bones;
    Bone* target;
    double mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY;
    bool active = false;
    void Update();
};

class PathConstraint : public KitObject {
public:
    PathConstraint(const PathConstraintData& d, Skeleton& s);
    const PathConstraintData& data;
    Vec<Bone*> bones;
    Slot* target;
    double position, spacing, mixRotate, mixX, mixY;
    bool active = false;
    void Update();

private:
    // Working buffers kept as members so that repeated updates can reuse their memory.
    // ComputeWorldPositions returns nothing, so its results reach Update through them.
    Vec<double> m_spaces, m_positions, m_world, m_curves, m_lengths;
    void ComputeWorldPositions(PathAttachment& path, int spacesCount, bool tangents);
};

// One posed instance of a SkeletonData. For each frame, animations write the local pose first and
// UpdateWorldTransform runs after them, since world values computed earlier would not include the
// new pose.
class Skeleton : public KitObject {
public:
    explicit Skeleton(const SkeletonData& d);
    ~Skeleton();
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;
    const SkeletonData& data;
    Vec<Own<Bone>> bones;
    Vec<Own<Slot>> slots;
    // Holds plain pointers to the slots. Reordering it leaves slots untouched, so a slot index
    // from the data or a timeline keeps its meaning whatever the draw order.
    Vec<Slot*> drawOrder;
    Vec<Own<IkConstraint>> ikConstraints;
    Vec<Own<TransformConstraint>> transformConstraints;
    Vec<Own<PathConstraint>> pathConstraints;
    Skin* skin = nullptr;
    Color color;
    double scaleX = 1, scaleY = 1, x = 0, y = 0;
    // y-down: world y grows downwards (the root is flipped once).
    bool yDown = false;

    void UpdateCache();
    void UpdateWorldTransform();
    void SetToSetupPose();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    // SetSkin(nullptr) picks this overload, because a pointer conversion ranks before building a
    // string_view. The overload by name returns a bool since the name may not exist.
    void SetSkin(Skin* newSkin);
    bool SetSkin(std::string_view name);
    Attachment* GetAttachment(int slotIndex, std::string_view name) const;
    bool SetAttachment(std::string_view slotName, std::string_view attachmentName, bool clear);
    Bone* FindBone(std::string_view n) const;
    Slot* FindSlot(std::string_view n) const;
    // Box of the region and mesh attachments shown; false when none.
    bool GetBounds(double& x, double& y, double& w, double& h, Vec<double>& scratch) const;
    // The flip is worked out on reading and not stored in scaleY, so callers can change either one
    // freely. With yDown set, a scaleY of 1 gives -1 and a scaleY of -1 gives 1.
    double EffectiveScaleY() const { return yDown ? -scaleY : scaleY; }

private:
    // The object pointer has lost its type, so it must be cast to exactly the type that kind
    // names, for example IkConstraint for 1. A wrong pairing would not be noticed by the compiler.
    struct Updatable {
        int kind;  // 0 bone, 1 ik, 2 transform, 3 path
        void* object;
    };
    // The entries point at objects owned by the bone and constraint lists, so the cache must be
    // rebuilt when those change. A bone's world transform builds on its parent's, so the parent
    // has to come first.
    Vec<Updatable> m_cache;
    void SortBone(Bone* bone);
    void SortReset(Vec<Bone*>& bones);
    void SortIk(IkConstraint& c);
    void SortTransform(TransformConstraint& c);
    void SortPath(PathConstraint& c);
    void SortPathAttachments(const Skin& skin, int slotIndex, Bone& slotBone);
    void SortPathAttachment(Attachment* a, Bone& slotBone);
};

// Polygons of the bounding boxes shown and their box.
class SkeletonBounds : public KitObject {
public:
    struct Polygon {
        Vec<double> vertices;
    };
    Vec<const BoundingBoxAttachment*> boxes;
    Vec<Polygon> polygons;
    // Kept apart from polygons.size(); use it as the limit when walking the polygons.
    int count = 0;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    void Update(const Skeleton& skeleton, bool updateAabb);
    bool ContainsPoint(double x, double y) const;  // any polygon
    bool IntersectsSegment(double x1, double y1, double x2, double y2) const;
    // Tests one polygon and needs no object. ContainsPoint tells only whether something was hit,
    // so call this per polygon to learn which one.
    static bool PolygonContains(const Polygon& p, double x, double y);
};

// ---------------------------------------------------------------- timelines

enum class MixBlend { Setup, First, Replace, Add };
enum class MixDirection { In, Out };

// Timeline is one class that tells its variants apart by this value, so a new kind also has to be
// handled where kind is examined. The enum is scoped, so Attachment and Event here do not clash
// with the classes of those names.
enum class TimelineKind {
    Rotate,
    Translate,
    TranslateX,
    TranslateY,
    Scale,
    ScaleX,
    ScaleY,
    Shear,
    ShearX,
    ShearY,
    Rgba,
    Rgb,
    Alpha,
    Rgba2,
    Rgb2,
    Attachment,
    Deform,
    Event,
    DrawOrder,
    Ik,
    Transform,
    PathPosition,
    PathSpacing,
    PathMix
};

class Timeline : public KitObject {
public:
    // The curve codes are stored in curves, which holds floats; numbers this small are exact there
    // and can be compared directly.
    static constexpr int kLinear = 0, kStepped = 1, kBezier = 2, kBezierSize = 18;
    Timeline(TimelineKind k, int entries, int frameCount);
    virtual ~Timeline();
    TimelineKind kind;
    int entries;
    int index = 0;  // bone, slot or constraint index
    // One flat list with entries numbers per frame, the time first. Offset 0 is the time, which is
    // why ValueAt counts its values from 1. With 3 entries and 4 frames there are 12 numbers, and
    // frame 2 begins at frames[6].
    Vec<float> frames;
    Vec<float> curves;
    // What the timeline sets: kind of property and bone, slot or constraint
    // (and attachment) index, packed in one number each.
    Vec<uint64_t> propertyIds;
    // Attachment timelines: names per frame (hasName false: none).
    Vec<Str> names;
    Vec<char> hasName;
    // Deform timelines.
    VertexAttachment* attachment = nullptr;
    Vec<Vec<float>> deforms;
    // Draw order timelines: per frame the setup index of each draw position (empty: setup order).
    Vec<Vec<int>> drawOrders;
    // Event timelines.
    Vec<Event*> events;

    int FrameCount() const { return static_cast<int>(frames.size()) / entries; }
    // The time of the last frame: with 12 numbers and 3 entries it reads frames[9]. There must be
    // at least one frame, since an empty list has no such element.
    double Duration() const { return frames[frames.size() - entries]; }
    void SetStepped(int frame) { curves[frame] = kStepped; }
    void SetBezier(int bezier, int frame, int value, double time1, double value1, double cx1, double cy1, double cx2,
                   double cy2, double time2, double value2);
    double BezierValue(double time, int frameIndex, int valueOffset, int i) const;
    double CurveValue(double time) const;  // one-value timelines
    double CurvePercent(double time, int frame) const;
    // Value k (1-based offset) at time for a frame i found by search.
    double ValueAt(double time, int i, int k) const;
    // The method is const and takes lastTime from the caller, so a timeline keeps no playback
    // position and one animation can drive many skeletons at once.
    void Apply(Skeleton& skeleton, double lastTime, double time, Vec<Event*>* events, double alpha, MixBlend blend,
               MixDirection direction) const;
    static int Search(const Vec<float>& frames, double time, int step);
};

// ---------------------------------------------------------------- state

class AnimationStateData : public KitObject {
public:
    explicit AnimationStateData(const SkeletonData& d) : skeletonData(d) {}
    const SkeletonData& skeletonData;
    double defaultMix = 0;
    // A pair has a direction: from A to B is a different entry than from B to A. Animations are
    // identified by address, so they must stay alive while the entry is used.
    struct Mix {
        const Animation* from;
        const Animation* to;
        double duration;
    };
    Vec<Mix> mixes;
    void SetMix(const Animation* from, const Animation* to, double duration);
    double GetMix(const Animation* from, const Animation* to) const;
};

enum class EventType { Start, Interrupt, End, Complete, Dispose, Event };

class AnimationState;

// The defaults alone do not make a playable entry, since animation is null and trackEnd is 0. Get
// entries from AnimationState and adjust the one returned. The fields mixingFrom and mixingTo are
// the two directions of one link, so a change to one needs the matching change to the other.
struct TrackEntry : KitObject {
    const Animation* animation = nullptr;
    TrackEntry *next = nullptr, *mixingFrom = nullptr, *mixingTo = nullptr;
    int trackIndex = 0;
    bool loop = false, holdPrevious = false, reverse = false;
    double eventThreshold = 0, attachmentThreshold = 0, drawOrderThreshold = 0;
    double animationStart = 0, animationEnd = 0, animationLast = 0, nextAnimationLast = 0;
    double delay = 0, trackTime = 0, trackLast = 0, nextTrackLast = 0, trackEnd = 0, timeScale = 1;
    double alpha = 1, mixTime = 0, mixDuration = 0, interruptAlpha = 1, totalAlpha = 0;
    MixBlend mixBlend = MixBlend::Replace;
    Vec<int> timelineMode;
    Vec<TrackEntry*> timelineHoldMix;
    Vec<double> timelinesRotation;
    // A plain function pointer cannot carry context, so the receiver can find its own object
    // through rendererObject on the entry or the state. The event pointer may be null, as Queue
    // passes null unless it is given one.
    void (*listener)(AnimationState& state, EventType type, TrackEntry& entry, const Event* event) = nullptr;
    void* rendererObject = nullptr;
    double AnimationTime() const;
    // The track time at which the entry completes its current loop (or its end).
    double TrackComplete() const;
    // Drops the rotation history, so the next apply starts without remembering which way round the
    // bones were turning.
    void ResetRotationDirections() { timelinesRotation.clear(); }
};

// Call Update to advance time, then Apply to pose a skeleton, then the skeleton's
// UpdateWorldTransform. Copying is deleted because the entries are linked by raw pointers that two
// states could not share.
class AnimationState : public KitObject {
public:
    explicit AnimationState(const AnimationStateData& d);
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;
    static const Animation& EmptyAnimation();

    const AnimationStateData& data;
    // The index is the track number, so using track 3 first leaves places below it with no entry.
    // Check for null when walking the list.
    Vec<TrackEntry*> tracks;
    double timeScale = 1;
    void (*listener)(AnimationState& state, EventType type, TrackEntry& entry, const Event* event) = nullptr;
    void* rendererObject = nullptr;

    void Update(double delta);
    bool Apply(Skeleton& skeleton);
    void ClearTracks();
    void ClearTrack(int trackIndex);
    TrackEntry* SetAnimation(int trackIndex, const Animation* animation, bool loop);
    TrackEntry* AddAnimation(int trackIndex, const Animation* animation, bool loop, double delay);
    TrackEntry* SetEmptyAnimation(int trackIndex, double mixDuration);
    TrackEntry* AddEmptyAnimation(int trackIndex, double mixDuration, double delay);
    void SetEmptyAnimations(double mixDuration);
    TrackEntry* GetCurrent(int trackIndex) const;

private:
    // The event pointer is borrowed, so the event must stay alive until the queue has been
    // drained.
    struct Queued {
        EventType type;
        TrackEntry* entry;
        const Event* event;
    };
    Vec<Event*> m_events;
    Vec<Queued> m_queue;
    // Notices are queued and sent by Drain, so a listener that changes tracks does not do so in
    // the middle of a walk over them. This flag holds sending back while more are being collected.
    bool m_drainDisabled = false;
    bool m_animationsChanged = false;
    int m_unkeyedState = 0;
    Vec<uint64_t> m_propertyIds;  // sorted

    void Queue(EventType t, TrackEntry* e, const Event* ev = nullptr);
    void Drain();
    bool UpdateMixingFrom(TrackEntry* to, double delta);
    double ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend);
    void ApplyAttachmentTimeline(const Timeline& t, Skeleton& skeleton, double time, MixBlend blend, bool attachments);
    void SetAttachmentFor(Skeleton& skeleton, Slot& slot, const Str* name, bool attachments);
    void ApplyRotateTimeline(const Timeline& t, Skeleton& skeleton, double time, double alpha, MixBlend blend,
                             Vec<double>& rotations, int i, bool firstFrame);
    void QueueEvents(TrackEntry* entry, double animationTime);
    void SetCurrent(int index, TrackEntry* current, bool interrupt);
    TrackEntry* ExpandToIndex(int index);
    TrackEntry* NewEntry(int trackIndex, const Animation* animation, bool loop, TrackEntry* last);
    void ClearNext(TrackEntry* entry);
    void AnimationsChanged();
    void ComputeHold(TrackEntry* entry);
    bool AddPropertyIds(const Vec<uint64_t>& ids);
};

// ---------------------------------------------------------------- clipping

// Clips triangles against the convex pieces of a clipping polygon.
class SkeletonClipping : public KitObject {
public:
    int ClipStart(const Slot& slot, const ClippingAttachment& clip);
    void ClipEnd(const Slot& slot);
    // Ends clipping whatever the slot. Call it after the last slot too, since the clip's end slot
    // may be null or may never be reached, and clipping would otherwise carry on into the next
    // skeleton drawn.
    void ClipEnd();
    bool IsClipping() const { return m_clip != nullptr; }
    // Clips world-space triangles; results in clippedVertices/UVs/Triangles.
    void ClipTriangles(const float* vertices, const uint16_t* triangles, int triangleCount, const float* uvs);
    // The results live in the object, so use or copy them before the next ClipTriangles call.
    Vec<float> clippedVertices, clippedUVs;
    Vec<uint16_t> clippedTriangles;

private:
    // Borrowed from the skin's attachment and null when no clip is active, which is what
    // IsClipping tests.
    const ClippingAttachment* m_clip = nullptr;
    // Clip works against a single polygon, so a triangle that spans several convex pieces is
    // clipped against each and can give several output polygons.
    Vec<Vec<float>> m_polygons;
    Vec<float> m_clippingPolygon, m_clipOutput, m_scratch;
    bool Clip(float x1, float y1, float x2, float y2, float x3, float y3, const Vec<float>& polygon,
              Vec<float>& output);
};

}  // namespace skel
