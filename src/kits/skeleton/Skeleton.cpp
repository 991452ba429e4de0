// Skeleton data lookups, skins, attachments, bones, slots, constraints and
// the skeleton's update order.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "kits/skeleton/KitMath.h"
#include "kits/skeleton/SkeletonKit.h"

namespace skel {

namespace {
double CosDeg(double d) { return std::cos(d * kDegRad); }
double SinDeg(double d) { return std::sin(d * kDegRad); }
bool Same(const Str& s, std::string_view n) { return std::string_view(s.data(), s.size()) == n; }
// Linear search over names that hands back a borrowed pointer; the list keeps ownership. With
// duplicate names the earliest entry wins, and no match gives nullptr, so callers of the Find
// methods below have to check.
template <class T>
T* FindNamed(const Vec<Own<T>>& list, std::string_view n) {
    for (auto& item : list)
        if (Same(item->name, n)) return item.get();
    return nullptr;
}
}  // namespace

// ---------------------------------------------------------------- data

SkeletonData::~SkeletonData() = default;
BoneData* SkeletonData::FindBone(std::string_view n) const { return FindNamed(bones, n); }
SlotData* SkeletonData::FindSlot(std::string_view n) const { return FindNamed(slots, n); }
Skin* SkeletonData::FindSkin(std::string_view n) const { return FindNamed(skins, n); }
EventData* SkeletonData::FindEvent(std::string_view n) const { return FindNamed(events, n); }
Animation* SkeletonData::FindAnimation(std::string_view n) const { return FindNamed(animations, n); }
IkConstraintData* SkeletonData::FindIkConstraint(std::string_view n) const { return FindNamed(ikConstraints, n); }
TransformConstraintData* SkeletonData::FindTransformConstraint(std::string_view n) const {
    return FindNamed(transformConstraints, n);
}
PathConstraintData* SkeletonData::FindPathConstraint(std::string_view n) const { return FindNamed(pathConstraints, n); }

// Collects the property ids of each timeline into one sorted list. The sort is required because
// HasTimeline uses a binary search on it; ids added later without sorting again could be missed.
Animation::Animation(std::string_view n, Vec<Own<Timeline>> t, double d)
    : name(n.data(), n.size()), timelines(std::move(t)), duration(d) {
    for (auto& timeline : timelines)
        for (auto& id : timeline->propertyIds) propertyIds.push_back(id);
    std::sort(propertyIds.begin(), propertyIds.end());
}
Animation::~Animation() = default;

// Answers whether at least one of the given ids is animated here, not whether they all are. An
// empty id list gives false.
bool Animation::HasTimeline(const Vec<uint64_t>& ids) const {
    for (auto& id : ids)
        if (std::binary_search(propertyIds.begin(), propertyIds.end(), id)) return true;
    return false;
}

// ---------------------------------------------------------------- attachments

int VertexAttachment::NextId() {
    static std::atomic<int> next{0};
    return next++;
}

// Drops one reference and deletes the attachment when the count reaches zero. Null is accepted.
// After this call the caller must not use the pointer unless another holder still has a reference.
void Attachment_Release(Attachment* a) {
    if (a && --a->refCount <= 0) delete a;
}

// Writes world positions for a range of vertices. start and count are measured in floats, two per
// vertex, while offset and stride describe the layout of out. Without bones the slot's own bone
// transforms each vertex; with bones each vertex is a weighted sum over several bones.
void VertexAttachment::ComputeWorldVertices(const Slot& slot, int start, int count, double* out, int offset,
                                            int stride) const {
    // From here count is the end index in out rather than a number of floats. With offset 0, count
    // 8 and stride 5 it becomes 20, so four vertices land at 0, 5, 10 and 15.
    count = offset + (count >> 1) * stride;
    const Skeleton& skeleton = slot.bone.skeleton;
    const Vec<float>& deform = slot.deform;
    if (bones.empty()) {
        // For unweighted vertices a non-empty deform replaces the positions outright, so it must
        // be as long as vertices. In the weighted path below deform holds deltas that are added
        // instead.
        const Vec<float>& v = deform.empty() ? vertices : deform;
        const Bone& bone = slot.bone;
        for (int i = start, w = offset; w < count; i += 2, w += stride) {
            double vx = v[static_cast<std::size_t>(i)], vy = v[static_cast<std::size_t>(i) + 1];
            out[w] = vx * bone.a + vy * bone.b + bone.worldX;
            out[w + 1] = vx * bone.c + vy * bone.d + bone.worldY;
        }
        return;
    }
    // bones is a run of records, each a bone count followed by that many bone indices, so reaching
    // start means walking the records before it. With bones {2, 0, 3, 1, 5} and start 2, the walk
    // ends at v = 3 with skip = 2 influences passed.
    std::size_t v = 0, skip = 0;
    for (int i = 0; i < start; i += 2) {
        std::size_t n = static_cast<std::size_t>(bones[v]);
        v += n + 1;
        skip += n;
    }
    // Each influence takes three floats in vertices (x, y, weight) but two in deform (x, y), hence
    // separate cursors. Two skipped influences give b = 6 and f = 4.
    std::size_t b = skip * 3, f = skip * 2;
    for (int w = offset; w < count; w += stride) {
        double wx = 0, wy = 0;
        std::size_t n = static_cast<std::size_t>(bones[v++]);
        // Turns the influence count into the end index of this vertex's record, so v already
        // stands on the next record when the loop ends.
        n += v;
        for (; v < n; v++, b += 3, f += 2) {
            const Bone& bone = *skeleton.bones[static_cast<std::size_t>(bones[v])];
            double vx = vertices[b], vy = vertices[b + 1], weight = vertices[b + 2];
            if (!deform.empty()) vx += deform[f], vy += deform[f + 1];
            // Each influence stores its position in the space of its own bone, so it is
            // transformed by that bone before weighting. The sum is not normalised; the weights of
            // a vertex have to add up to 1 for it to land where expected.
            wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
            wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

// Copies placement and texture coordinates from an atlas region. The corner offsets are not
// recomputed here, so UpdateOffset has to run afterwards, since it reads the region sizes stored
// by this method.
void RegionAttachment::SetRegion(const AtlasRegion& r) {
    rendererObject = r.page ? r.page->rendererObject : nullptr;
    regionOffsetX = r.offsetX;
    regionOffsetY = r.offsetY;
    regionWidth = r.width;
    regionHeight = r.height;
    regionOriginalWidth = r.originalWidth;
    regionOriginalHeight = r.originalHeight;
    // Corners in the order of ComputeWorldVertices.
    if (r.degrees == 90) {
        float uv[8] = {r.u2, r.v, r.u2, r.v2, r.u, r.v2, r.u, r.v};
        std::copy(uv, uv + 8, uvs);
    } else {
        float uv[8] = {r.u2, r.v2, r.u, r.v2, r.u, r.v, r.u2, r.v};
        std::copy(uv, uv + 8, uvs);
    }
}

// Precomputes the four corners in bone space from size, scale, rotation and the trimmed region, so
// that ComputeWorldVertices only has to apply the bone matrix. It must be called again after a
// change to any of these.
void RegionAttachment::UpdateOffset() {
    // An original size of zero is replaced by 1 to keep the division below finite.
    double ow = regionOriginalWidth != 0 ? regionOriginalWidth : 1;
    double oh = regionOriginalHeight != 0 ? regionOriginalHeight : 1;
    double regionScaleX = width / ow * scaleX, regionScaleY = height / oh * scaleY;
    // Places the trimmed image inside the full-size rectangle centred on the attachment. With
    // width 100, original width 50 and scaleX 1 the region scale is 2; an offset of 5 gives localX
    // = -50 + 10 = -40, and a region width of 40 gives localX2 = 40.
    double localX = -width / 2 * scaleX + regionOffsetX * regionScaleX;
    double localY = -height / 2 * scaleY + regionOffsetY * regionScaleY;
    double localX2 = localX + regionWidth * regionScaleX, localY2 = localY + regionHeight * regionScaleY;
    double radians = rotation * kPi / 180;
    double cos = std::cos(radians), sin = std::sin(radians);
    // The translation is folded into the cosine terms alone. Each corner coordinate below combines
    // one cosine term with one sine term, so x and y are added exactly once.
    double lxc = localX * cos + x, lxs = localX * sin, lyc = localY * cos + y, lys = localY * sin;
    double lx2c = localX2 * cos + x, lx2s = localX2 * sin, ly2c = localY2 * cos + y, ly2s = localY2 * sin;
    // Bottom left, top left, top right, bottom right.
    double o[8] = {lxc - lys, lyc + lxs, lxc - ly2s, ly2c + lxs, lx2c - ly2s, ly2c + lx2s, lx2c - lys, lyc + lx2s};
    for (int i = 0; i < 8; ++i) offset[i] = static_cast<float>(o[i]);
}

void RegionAttachment::ComputeWorldVertices(const Bone& bone, double* out, int o, int stride) const {
    // offset starts at the bottom left, but the output starts at the bottom right and continues
    // with bottom left, top left and top right. This has to match the corner order of uvs in
    // SetRegion, or the image appears turned.
    static const int kOrder[4] = {6, 0, 2, 4};
    for (int k = 0; k < 4; ++k, o += stride) {
        double ox = offset[kOrder[k]], oy = offset[kOrder[k] + 1];
        out[o] = ox * bone.a + oy * bone.b + bone.worldX;
        out[o + 1] = ox * bone.c + oy * bone.d + bone.worldY;
    }
}

// Takes geometry and size from the parent mesh. The final uvs are not taken over, because they
// depend on this mesh's own region; UpdateUVs has to run afterwards. Passing null just clears the
// link and keeps the current geometry.
void MeshAttachment::SetParentMesh(MeshAttachment* parent) {
    parentMesh = parent;
    if (!parent) return;
    bones = parent->bones;
    vertices = parent->vertices;
    worldVerticesLength = parent->worldVerticesLength;
    regionUVs = parent->regionUVs;
    triangles = parent->triangles;
    hullLength = parent->hullLength;
    edges = parent->edges;
    width = parent->width;
    height = parent->height;
}

// Maps regionUVs, which span the untrimmed image from 0 to 1, to coordinates on the atlas page.
// Without a region or page the origin stays 0 and the size 1, so the values pass through
// unchanged.
void MeshAttachment::UpdateUVs() {
    std::size_t n = regionUVs.size();
    uvs.resize(n);
    double u = 0, v = 0, w = 1, h = 1;
    if (region && region->page) {
        const AtlasRegion& r = *region;
        // A page size that is not positive falls back to 1 so the divisions stay finite.
        double tw = r.page->width > 0 ? r.page->width : 1, th = r.page->height > 0 ? r.page->height : 1;
        switch (r.degrees) {
        case 90:
            // The region is stored turned, so page u follows the image's vertical axis and page v
            // its horizontal one. That is why original height is divided by the page width and the
            // two components of each pair swap places below.
            u = r.u - (r.originalHeight - r.offsetY - r.height) / tw;
            v = r.v - (r.originalWidth - r.offsetX - r.width) / th;
            w = r.originalHeight / tw, h = r.originalWidth / th;
            for (std::size_t i = 0; i + 1 < n; i += 2) {
                uvs[i] = static_cast<float>(u + regionUVs[i + 1] * w);
                uvs[i + 1] = static_cast<float>(v + (1 - regionUVs[i]) * h);
            }
            return;
        case 180:
            u = r.u - (r.originalWidth - r.offsetX - r.width) / tw;
            v = r.v - r.offsetY / th;
            w = r.originalWidth / tw, h = r.originalHeight / th;
            for (std::size_t i = 0; i + 1 < n; i += 2) {
                uvs[i] = static_cast<float>(u + (1 - regionUVs[i]) * w);
                uvs[i + 1] = static_cast<float>(v + (1 - regionUVs[i + 1]) * h);
            }
            return;
        case 270:
            u = r.u - r.offsetY / tw;
            v = r.v - r.offsetX / th;
            w = r.originalHeight / tw, h = r.originalWidth / th;
            for (std::size_t i = 0; i + 1 < n; i += 2) {
                uvs[i] = static_cast<float>(u + (1 - regionUVs[i + 1]) * w);
                uvs[i + 1] = static_cast<float>(v + regionUVs[i] * h);
            }
            return;
        default:
            // Moves the origin back by the trimmed margin, because regionUVs refer to the full
            // image. With r.u 0.25, offsetX 8, original width 64 and page width 256, u is 0.21875
            // and w is 0.25, so a regionUV of 0.5 maps to 0.34375. offsetY counts from the bottom,
            // hence the top margin is derived.
            u = r.u - r.offsetX / tw;
            v = r.v - (r.originalHeight - r.offsetY - r.height) / th;
            w = r.originalWidth / tw, h = r.originalHeight / th;
        }
    }
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        uvs[i] = static_cast<float>(u + regionUVs[i] * w);
        uvs[i + 1] = static_cast<float>(v + regionUVs[i + 1] * h);
    }
}

void PointAttachment::ComputeWorldPosition(const Bone& bone, double& ox, double& oy) const {
    ox = x * bone.a + y * bone.b + bone.worldX;
    oy = x * bone.c + y * bone.d + bone.worldY;
}

// Sends the point's direction vector through the bone matrix without the translation and measures
// the angle of the result, so bone scale, shear and reflection affect it. The result is in
// degrees.
double PointAttachment::ComputeWorldRotation(const Bone& bone) const {
    double cos = CosDeg(rotation), sin = SinDeg(rotation);
    double x = cos * bone.a + sin * bone.b, y = cos * bone.c + sin * bone.d;
    return std::atan2(y, x) * kRadDeg;
}

// ---------------------------------------------------------------- skins

Skin::~Skin() {
    for (auto& e : entries) Attachment_Release(e.attachment);
}

// Stores the attachment under slot index and name, keeping at most one entry for each such pair.
// The skin takes its own reference, and attachment must not be null.
void Skin::SetAttachment(int slotIndex, std::string_view n, Attachment* attachment) {
    // The count goes up before the old entry is released. If the same attachment is set again
    // while this skin holds the last reference, releasing first would delete it and leave a
    // dangling pointer.
    ++attachment->refCount;
    for (auto& e : entries)
        if (e.slotIndex == slotIndex && Same(e.name, n)) {
            Attachment_Release(e.attachment);
            e.attachment = attachment;
            return;
        }
    entries.push_back(Entry{slotIndex, Str(n.data(), n.size()), attachment});
}

Attachment* Skin::GetAttachment(int slotIndex, std::string_view n) const {
    for (auto& e : entries)
        if (e.slotIndex == slotIndex && Same(e.name, n)) return e.attachment;
    return nullptr;
}

// Removes the matching entry and drops its reference. Slots store bare pointers, so a slot still
// showing this attachment must be cleared first unless another holder keeps it alive. A pair that
// isn't present is ignored.
void Skin::RemoveAttachment(int slotIndex, std::string_view n) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].slotIndex == slotIndex && Same(entries[i].name, n)) {
            Attachment_Release(entries[i].attachment);
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

// Merges another skin into this one. Bones and constraints are added without duplicates, while an
// attachment from other replaces an existing one with the same slot and name. Attachments are
// shared through the reference count, not cloned.
void Skin::AddSkin(const Skin& other) {
    for (BoneData* b : other.bones)
        if (std::find(bones.begin(), bones.end(), b) == bones.end()) bones.push_back(b);
    for (ConstraintData* c : other.constraints)
        if (std::find(constraints.begin(), constraints.end(), c) == constraints.end()) constraints.push_back(c);
    for (auto& e : other.entries) SetAttachment(e.slotIndex, e.name, e.attachment);
}

// Swaps attachments that came from oldSkin for those stored here under the same slot and name. The
// pointer comparison leaves a slot alone if something else has been set on it, and a slot with no
// counterpart in this skin keeps showing the old attachment.
void Skin::AttachAll(Skeleton& skeleton, const Skin& oldSkin) const {
    for (auto& e : oldSkin.entries) {
        Slot& slot = *skeleton.slots[static_cast<std::size_t>(e.slotIndex)];
        if (slot.attachment && slot.attachment == e.attachment) {
            if (Attachment* a = GetAttachment(e.slotIndex, e.name)) slot.SetAttachment(a);
        }
    }
}

// ---------------------------------------------------------------- bones

void Bone::SetToSetupPose() {
    x = data.x, y = data.y, rotation = data.rotation, scaleX = data.scaleX, scaleY = data.scaleY;
    shearX = data.shearX, shearY = data.shearY;
}

// Computes the world matrix from the given local values and the parent's current matrix, so the
// parent must be up to date. a and c form the world x axis, b and d the y axis. Constraints pass
// adjusted values here, which leaves the local pose itself unchanged.
void Bone::UpdateWorldTransformWith(double px, double py, double prot, double psx, double psy, double pshx,
                                    double pshy) {
    // Records the values actually used, so that constraints running later read the adjusted
    // transform and not the original pose.
    ax = px, ay = py, arotation = prot, ascaleX = psx, ascaleY = psy, ashearX = pshx, ashearY = pshy;
    double sx = skeleton.scaleX, sy = skeleton.EffectiveScaleY();
    if (!parent) {
        // The y axis sits 90 degrees past the x axis plus its own shear. With rotation 30, no
        // shear, scale 2 and skeleton scale 1, the x axis is about (1.732, 1).
        double rotationY = prot + 90 + pshy;
        a = CosDeg(prot + pshx) * psx * sx;
        b = CosDeg(rotationY) * psy * sx;
        c = SinDeg(prot + pshx) * psx * sy;
        d = SinDeg(rotationY) * psy * sy;
        worldX = px * sx + skeleton.x;
        worldY = py * sy + skeleton.y;
        return;
    }
    double pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    worldX = pa * px + pb * py + parent->worldX;
    worldY = pc * px + pd * py + parent->worldY;
    switch (data.transformMode) {
    // Full inheritance: parent matrix times local matrix. It returns early because the parent's
    // matrix already carries the skeleton scale, and the multiplication at the end would apply it
    // a second time.
    case TransformMode::Normal: {
        double rotationY = prot + 90 + pshy;
        double la = CosDeg(prot + pshx) * psx, lb = CosDeg(rotationY) * psy;
        double lc = SinDeg(prot + pshx) * psx, ld = SinDeg(rotationY) * psy;
        a = pa * la + pb * lc, b = pa * lb + pb * ld, c = pc * la + pd * lc, d = pc * lb + pd * ld;
        return;
    }
    // Ignores the parent's axes, so the skeleton scale has to be added after the switch.
    case TransformMode::OnlyTranslation: {
        double rotationY = prot + 90 + pshy;
        a = CosDeg(prot + pshx) * psx, b = CosDeg(rotationY) * psy;
        c = SinDeg(prot + pshx) * psx, d = SinDeg(rotationY) * psy;
        break;
    }
    // Keeps the parent's scale but cancels its rotation and mirroring. The absolute determinant
    // divided by the squared x axis length gives the factor for rebuilding a y axis at right
    // angles to x, and prx is the parent's rotation that gets subtracted.
    case TransformMode::NoRotationOrReflection: {
        double s = pa * pa + pc * pc, prx;
        if (s > 0.0001) {
            s = std::fabs(pa * pd - pb * pc) / s;
            // Takes the skeleton scale out of the parent's axis, since it is multiplied back in
            // after the switch.
            pa /= sx;
            pc /= sy;
            pb = pc * s;
            pd = pa * s;
            prx = std::atan2(pc, pa) * kRadDeg;
        } else {
            // The parent's x axis has nearly no length and gives no usable angle or divisor, so
            // its rotation is derived from the y axis instead.
            pa = 0, pc = 0;
            prx = 90 - std::atan2(pd, pb) * kRadDeg;
        }
        double rx = prot + pshx - prx, ry = prot + pshy - prx + 90;
        double la = CosDeg(rx) * psx, lb = CosDeg(ry) * psy, lc = SinDeg(rx) * psx, ld = SinDeg(ry) * psy;
        a = pa * la - pb * lc, b = pa * lb - pb * ld, c = pc * la + pd * lc, d = pc * lb + pd * ld;
        break;
    }
    case TransformMode::NoScale:
    // Takes the rotation from the parent but not its scale. The bone's direction is sent through
    // the parent matrix, freed of skeleton scale and normalised to length 1; the y axis is then
    // built at right angles to it.
    case TransformMode::NoScaleOrReflection: {
        double cos = CosDeg(prot), sin = SinDeg(prot);
        double za = (pa * cos + pb * sin) / sx, zc = (pc * cos + pd * sin) / sy;
        double s = std::sqrt(za * za + zc * zc);
        // A direction of almost zero length is left as it is, to avoid dividing by zero.
        if (s > 0.00001) s = 1 / s;
        za *= s, zc *= s;
        s = std::sqrt(za * za + zc * zc);
        // NoScale still inherits mirroring, so the y axis flips if the parent is mirrored by
        // itself. Mirroring by the skeleton scale is excluded: with scale (1, -1) and an ordinary
        // parent both sides of the comparison are true and nothing flips.
        if (data.transformMode == TransformMode::NoScale && (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0))) s = -s;
        double r = kPi / 2 + std::atan2(zc, za);
        double zb = std::cos(r) * s, zd = std::sin(r) * s;
        double la = CosDeg(pshx) * psx, lb = CosDeg(90 + pshy) * psy, lc = SinDeg(pshx) * psx,
               ld = SinDeg(90 + pshy) * psy;
        a = za * la + zb * lc, b = za * lb + zb * ld, c = zc * la + zd * lc, d = zc * lb + zd * ld;
        break;
    }
    }
    a *= sx, b *= sx, c *= sy, d *= sy;
}

// Works backwards from the world matrix to applied values, for constraints that edit the matrix
// directly. Several combinations of rotation and shear give the same matrix, so shearX is fixed at
// 0 and the whole skew goes into ashearY.
void Bone::UpdateAppliedTransform() {
    if (!parent) {
        ax = worldX - skeleton.x, ay = worldY - skeleton.y;
        arotation = std::atan2(c, a) * kRadDeg;
        ascaleX = std::sqrt(a * a + c * c);
        ascaleY = std::sqrt(b * b + d * d);
        ashearX = 0;
        ashearY = std::atan2(a * b + c * d, a * d - b * c) * kRadDeg;
        return;
    }
    double pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    // The inverse of the parent matrix brings the world position and both axes into parent space.
    // The decomposition below works on that result, ra to rd.
    double pid = 1 / (pa * pd - pb * pc);
    double dx = worldX - parent->worldX, dy = worldY - parent->worldY;
    ax = dx * pd * pid - dy * pb * pid;
    ay = dy * pa * pid - dx * pc * pid;
    double ia = pid * pd, id = pid * pa, ib = pid * pb, ic = pid * pc;
    double ra = ia * a - ib * c, rb = ia * b - ib * d, rc = id * c - ic * a, rd = id * d - ic * b;
    ashearX = 0;
    ascaleX = std::sqrt(ra * ra + rc * rc);
    // With the parent at identity and a = 0, b = -3, c = 2, d = 0, scaleX is 2, the determinant 6,
    // scaleY 6 / 2 = 3 and the rotation 90 with no shear. Using the determinant gives a mirrored
    // bone a negative scaleY.
    if (ascaleX > 0.0001) {
        double det = ra * rd - rb * rc;
        ascaleY = det / ascaleX;
        ashearY = std::atan2(ra * rb + rc * rd, det) * kRadDeg;
        arotation = std::atan2(rc, ra) * kRadDeg;
    } else {
        // Without a usable x axis the rotation is read from the y axis, less its 90 degree lead.
        ascaleX = 0;
        ascaleY = std::sqrt(rb * rb + rd * rd);
        ashearY = 0;
        arotation = 90 - std::atan2(rd, rb) * kRadDeg;
    }
}

double Bone::WorldRotationX() const { return std::atan2(c, a) * kRadDeg; }
double Bone::WorldRotationY() const { return std::atan2(d, b) * kRadDeg; }
double Bone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
double Bone::WorldScaleY() const { return std::sqrt(b * b + d * d); }

// Inverts the bone matrix by its determinant. A bone flattened to a line or point has no inverse,
// and (0, 0) is returned for it.
void Bone::WorldToLocal(double wx, double wy, double& lx, double& ly) const {
    double det = a * d - b * c;
    double px = wx - worldX, py = wy - worldY;
    if (det == 0) {
        lx = ly = 0;
        return;
    }
    lx = (px * d - py * b) / det;
    ly = (py * a - px * c) / det;
}

void Bone::LocalToWorld(double lx, double ly, double& wx, double& wy) const {
    wx = lx * a + ly * b + worldX;
    wy = lx * c + ly * d + worldY;
}

// ---------------------------------------------------------------- slots

Slot::Slot(const SlotData& d, Bone& b) : data(d), bone(b), hasDarkColor(d.hasDarkColor) { SetToSetupPose(); }

// Changes the shown attachment and decides whether the deform survives. The slot stores a bare
// pointer and leaves refCount alone, so a skin or other holder has to keep the attachment alive.
void Slot::SetAttachment(Attachment* a) {
    if (attachment == a) return;
    auto isVertex = [](const Attachment* x) {
        // Types other than Region and Point are cast to VertexAttachment below. A new type that
        // does not derive from it has to be excluded here as well.
        return x && x->type != AttachmentType::Region && x->type != AttachmentType::Point;
    };
    // Deform offsets fit just one vertex layout. They are kept when both attachments name the same
    // deformAttachment, and dropped otherwise, because ComputeWorldVertices would index them with
    // the wrong layout.
    if (!isVertex(a) || !isVertex(attachment) ||
        static_cast<const VertexAttachment*>(a)->deformAttachment !=
            static_cast<const VertexAttachment*>(attachment)->deformAttachment)
        deform.clear();
    attachment = a;
}

void Slot::SetToSetupPose() {
    color = data.color;
    darkColor = data.darkColor;
    if (!data.hasAttachment) {
        attachment = nullptr;
    } else {
        // Clearing first prevents the early return in SetAttachment when the setup attachment is
        // already shown, so its deform is cleared too.
        attachment = nullptr;
        SetAttachment(bone.skeleton.GetAttachment(data.index, data.attachmentName));
    }
}

// ---------------------------------------------------------------- IK

IkConstraint::IkConstraint(const IkConstraintData& d, Skeleton& s)
    : data(d),
      target(s.bones[static_cast<std::size_t>(d.target->index)].get()),
      bendDirection(d.bendDirection),
      compress(d.compress),
      stretch(d.stretch),
      mix(d.mix),
      softness(d.softness) {
    for (BoneData* b : d.bones) bones.push_back(s.bones[static_cast<std::size_t>(b->index)].get());
}

// Solves towards the target bone's world position with one or two bones. A mix of 0 leaves the
// bones untouched; the two-bone path expects bones[1] to be a child of bones[0].
void IkConstraint::Update() {
    if (mix == 0) return;
    if (bones.size() == 1) Apply1(*bones[0], target->worldX, target->worldY, compress, stretch, data.uniform, mix);
    else
        Apply2(*bones[0], *bones[1], target->worldX, target->worldY, bendDirection, stretch, data.uniform, softness,
               mix);
}

// Turns one bone towards the target and optionally changes its length. The target is brought into
// parent space, where the bone's applied rotation lives; a bone without a parent is left
// unchanged.
void IkConstraint::Apply1(Bone& bone, double targetX, double targetY, bool compress, bool stretch, bool uniform,
                          double alpha) {
    Bone* p = bone.parent;
    if (!p) return;
    double pa = p->a, pb = p->b, pc = p->c, pd = p->d;
    double rotationIK = -bone.ashearX - bone.arotation, tx, ty;
    double ssx = bone.skeleton.scaleX, ssy = bone.skeleton.EffectiveScaleY();
    switch (bone.data.transformMode) {
    case TransformMode::OnlyTranslation:
        // This mode ignores the parent's axes, so the bone's rotation is already relative to the
        // world and no conversion is made.
        tx = targetX - bone.worldX;
        ty = targetY - bone.worldY;
        break;
    // Rebuilds the parent's y axis at right angles to x, as the world transform does for this
    // mode, and adds the parent's rotation that the bone doesn't inherit. The default case then
    // converts the target with the altered axes.
    case TransformMode::NoRotationOrReflection: {
        double s = std::fabs(pa * pd - pb * pc) / (pa * pa + pc * pc);
        double sa = pa / ssx, sc = pc / ssy;
        pb = -sc * s * ssx;
        pd = sa * s * ssy;
        rotationIK += std::atan2(sc, sa) * kRadDeg;
        [[fallthrough]];
    }
    default: {
        double x = targetX - p->worldX, y = targetY - p->worldY;
        double d = pa * pd - pb * pc;
        tx = (x * pd - y * pb) / d - bone.ax;
        ty = (y * pa - x * pc) / d - bone.ay;
    }
    }
    rotationIK += std::atan2(ty, tx) * kRadDeg;
    // With a negative x scale the bone points backwards along its axis, so it has to turn a
    // further half circle.
    if (bone.ascaleX < 0) rotationIK += 180;
    // Makes a partial mix take the short way round. For a rotation of 170 and a target direction
    // of -170 the difference is -340, which becomes 20.
    if (rotationIK > 180) rotationIK -= 360;
    else if (rotationIK < -180) rotationIK += 360;
    double sx = bone.ascaleX, sy = bone.ascaleY;
    if (compress || stretch) {
        switch (bone.data.transformMode) {
        case TransformMode::NoScale:
        case TransformMode::NoScaleOrReflection:
            // These modes ignore the parent's scale, so the distance to the target has to be
            // measured in world units to compare with the bone's length.
            tx = targetX - bone.worldX;
            ty = targetY - bone.worldY;
            break;
        default: break;
        }
        double b = bone.data.length * sx, dd = std::sqrt(tx * tx + ty * ty);
        // Compress acts when the target is nearer than the bone's length, stretch when it is
        // farther; the length check prevents a division by nearly zero. For length 100, distance
        // 150 and alpha 0.5 the factor is (1.5 - 1) * 0.5 + 1 = 1.25.
        if (((compress && dd < b) || (stretch && dd > b)) && b > 0.0001) {
            double s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform) sy *= s;
        }
    }
    bone.UpdateWorldTransformWith(bone.ax, bone.ay, bone.arotation + rotationIK * alpha, sx, sy, bone.ashearX,
                                  bone.ashearY);
}

// Bends a parent and its child so the child's tip reaches the target. Everything is solved in the
// space of the parent's own parent, giving a1 for the parent and a2 for the child, which are then
// mixed in. Without that grandparent nothing happens.
void IkConstraint::Apply2(Bone& parent, Bone& child, double targetX, double targetY, int bendDir, bool stretch,
                          bool uniform, double softness, double alpha) {
    Bone* pp = parent.parent;
    if (!pp) return;
    double px = parent.ax, py = parent.ay, psx = parent.ascaleX, psy = parent.ascaleY, sx = psx, sy = psy,
           csx = child.ascaleX;
    int os1, os2, s2;
    // The solver works with positive scales. Negative ones are recorded as half turns in os1 and
    // os2 and as a turning direction in s2, and put back when the final angles are formed.
    if (psx < 0) psx = -psx, os1 = 180, s2 = -1;
    else os1 = 0, s2 = 1;
    if (psy < 0) psy = -psy, s2 = -s2;
    if (csx < 0) csx = -csx, os2 = 180;
    else os2 = 0;
    double cx = child.ax, cy, cwx, cwy, a = parent.a, b = parent.b, c = parent.c, d = parent.d;
    // Equal parent scales let the child's tip move on a circle, solved by the law of cosines.
    // Unequal ones turn the circle into an ellipse and need the longer branch.
    bool u = std::fabs(psx - psy) <= 0.0001;
    if (!u || stretch) {
        // Drops the child's sideways offset, so the child is placed on the parent's x axis. The
        // same cy is used when the child is updated at the end.
        cy = 0;
        cwx = a * cx + parent.worldX;
        cwy = c * cx + parent.worldY;
    } else {
        cy = child.ay;
        cwx = a * cx + b * cy + parent.worldX;
        cwy = c * cx + d * cy + parent.worldY;
    }
    a = pp->a, b = pp->b, c = pp->c, d = pp->d;
    double id = 1 / (a * d - b * c), x = cwx - pp->worldX, y = cwy - pp->worldY;
    double dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
    double l1 = std::sqrt(dx * dx + dy * dy), l2 = child.data.length * csx, a1, a2;
    // With the child at the parent's origin there is no first segment to form a triangle. The
    // parent alone is aimed and the child gets rotation 0.
    if (l1 < 0.0001) {
        Apply1(parent, targetX, targetY, false, stretch, false, alpha);
        child.UpdateWorldTransformWith(cx, cy, 0, child.ascaleX, child.ascaleY, child.ashearX, child.ashearY);
        return;
    }
    x = targetX - pp->worldX;
    y = targetY - pp->worldY;
    double tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
    double dd = tx * tx + ty * ty;
    // Slows the approach to full extension by pulling the target inwards. With both lengths 50,
    // unit scales and softness 20 it begins at distance 80. A target at 100 gives sd = 20 and p =
    // 0.05, so the solver sees 95; one at 120 is pulled back to exactly 100.
    if (softness != 0) {
        softness *= psx * (csx + 1) * 0.5;
        double td = std::sqrt(dd), sd = td - l1 - l2 * psx + softness;
        if (sd > 0) {
            double p = std::min(1.0, sd / (softness * 2)) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            dd = tx * tx + ty * ty;
        }
    }
    if (u) {
        l2 *= psx;
        // Cosine of the child's bend. With both lengths 50 and dd = 5000 it is 0, a right angle.
        // Below -1 the target is too near and the child folds back fully; above 1 it is out of
        // reach and the chain is straight.
        double cos = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2);
        if (cos < -1) {
            cos = -1;
            a2 = kPi * bendDir;
        } else if (cos > 1) {
            cos = 1;
            a2 = 0;
            if (stretch) {
                // Stretching lengthens the parent alone, by the ratio of target distance to reach,
                // weighted by alpha.
                a = (std::sqrt(dd) / (l1 + l2) - 1) * alpha + 1;
                sx *= a;
                if (uniform) sy *= a;
            }
        } else {
            a2 = std::acos(cos) * bendDir;
        }
        a = l1 + l2 * cos;
        b = l2 * std::sin(a2);
        // The parent's angle is the direction to the target minus the direction to the tip (a, b)
        // that the bent chain has at rotation 0.
        a1 = std::atan2(ty * a - tx * b, tx * a + ty * b);
    } else {
        // The tip moves on an ellipse with half axes a and b, centred l1 along the parent's x
        // axis. Its crossing with a circle of squared radius dd leads to c2 * r * r + c1 * r + c =
        // 0, where r is the crossing's x coordinate.
        a = psx * l2;
        b = psy * l2;
        double aa = a * a, bb = b * b, ta = std::atan2(ty, tx);
        c = bb * l1 * l1 + aa * dd - aa * bb;
        double c1 = -2 * bb * l1, c2 = bb - aa;
        d = c1 * c1 - 4 * c2 * c;
        bool done = false;
        if (d >= 0) {
            double q = std::sqrt(d);
            // Giving q the sign of c1 avoids subtracting two nearly equal numbers; the second root
            // then comes from c / q.
            if (c1 < 0) q = -q;
            q = -(c1 + q) * 0.5;
            double r0 = q / c2, r1 = c / q;
            double r = std::fabs(r0) < std::fabs(r1) ? r0 : r1;
            // A root longer than the target distance has no real y, so it falls through to the
            // nearest or farthest point below.
            if (r * r <= dd) {
                y = std::sqrt(dd - r * r) * bendDir;
                a1 = ta - std::atan2(y, r);
                a2 = std::atan2(y / psy, (r - l1) / psx);
                done = true;
            }
        }
        if (!done) {
            // No crossing exists, so the ellipse's nearest and farthest points from the parent
            // become the candidates. They start at its two ends on the x axis, angles pi and 0.
            double minAngle = kPi, minX = l1 - a, minDist = minX * minX, minY = 0;
            double maxAngle = 0, maxX = l1 + a, maxDist = maxX * maxX, maxY = 0;
            // Cosine of the angle where the distance to the parent has another extreme. Outside -1
            // to 1 there is no such point and the two ends stand.
            c = -a * l1 / (aa - bb);
            if (c >= -1 && c <= 1) {
                c = std::acos(c);
                x = a * std::cos(c) + l1;
                y = b * std::sin(c);
                d = x * x + y * y;
                if (d < minDist) minAngle = c, minDist = d, minX = x, minY = y;
                if (d > maxDist) maxAngle = c, maxDist = d, maxX = x, maxY = y;
            }
            if (dd <= (minDist + maxDist) * 0.5) {
                a1 = ta - std::atan2(minY * bendDir, minX);
                a2 = minAngle * bendDir;
            } else {
                a1 = ta - std::atan2(maxY * bendDir, maxX);
                a2 = maxAngle * bendDir;
            }
        }
    }
    // Angle of the child's origin as seen from the parent, nonzero when the child sits off the x
    // axis. The solver treats the first segment as straight, so the angle is taken from a1 and
    // added to a2.
    double os = std::atan2(cy, cx) * s2;
    double rotation = parent.arotation;
    a1 = (a1 - os) * kRadDeg + os1 - rotation;
    if (a1 > 180) a1 -= 360;
    else if (a1 < -180) a1 += 360;
    // The parent is written first because the child's world transform is built from the parent's
    // new matrix. Its shear is set to 0, since the solution assumes an unsheared parent.
    parent.UpdateWorldTransformWith(px, py, rotation + a1 * alpha, sx, sy, 0, 0);
    rotation = child.arotation;
    a2 = ((a2 + os) * kRadDeg - child.ashearX) * s2 + os2 - rotation;
    if (a2 > 180) a2 -= 360;
    else if (a2 < -180) a2 += 360;
    child.UpdateWorldTransformWith(cx, cy, rotation + a2 * alpha, child.ascaleX, child.ascaleY, child.ashearX,
                                   child.ashearY);
}

// ---------------------------------------------------------------- transform constraints

TransformConstraint::TransformConstraint(const TransformConstraintData& d, Skeleton& s)
    : data(d),
      target(s.bones[static_cast<std::size_t>(d.target->index)].get()),
      mixRotate(d.mixRotate),
      mixX(d.mixX),
      mixY(d.mixY),
      mixScaleX(d.mixScaleX),
      mixScaleY(d.mixScaleY),
      mixShearY(d.mixShearY) {
    for (BoneData* b : d.bones) bones.push_back(s.bones[static_cast<std::size_t>(b->index)].get());
}

// Moves the constrained bones towards the target's transform, each property by its own mix. Local
// mode works on applied values and rebuilds the matrix; world mode edits the matrix and derives
// the applied values from it.
void TransformConstraint::Update() {
    if (mixRotate == 0 && mixX == 0 && mixY == 0 && mixScaleX == 0 && mixScaleY == 0 && mixShearY == 0) return;
    const Bone& t = *target;
    if (data.local) {
        for (Bone* bone : bones) {
            double rotation = bone->arotation, x = bone->ax, y = bone->ay;
            double scaleX = bone->ascaleX, scaleY = bone->ascaleY, shearY = bone->ashearY;
            // Relative adds the target's value to the bone's own, absolute moves the bone towards
            // it. With x 10, target 30, offset 5 and mix 0.5, relative gives 27.5 and absolute
            // 22.5.
            if (data.relative) {
                rotation = bone->arotation + (t.arotation + data.offsetRotation) * mixRotate;
                x = bone->ax + (t.ax + data.offsetX) * mixX;
                y = bone->ay + (t.ay + data.offsetY) * mixY;
                // Scale counts as a difference from 1. A target scale of 1.5 with no offset and
                // mix 0.5 multiplies the bone's scale by 1.25.
                scaleX = bone->ascaleX * (((t.ascaleX - 1 + data.offsetScaleX) * mixScaleX) + 1);
                scaleY = bone->ascaleY * (((t.ascaleY - 1 + data.offsetScaleY) * mixScaleY) + 1);
                shearY = bone->ashearY + (t.ashearY + data.offsetShearY) * mixShearY;
            } else {
                if (mixRotate != 0) rotation += WrapDegrees(t.arotation - rotation + data.offsetRotation) * mixRotate;
                x += (t.ax - x + data.offsetX) * mixX;
                y += (t.ay - y + data.offsetY) * mixY;
                if (mixScaleX != 0 && scaleX != 0)
                    scaleX = (scaleX + (t.ascaleX - scaleX + data.offsetScaleX) * mixScaleX) / scaleX;
                if (mixScaleY != 0 && scaleY != 0)
                    scaleY = (scaleY + (t.ascaleY - scaleY + data.offsetScaleY) * mixScaleY) / scaleY;
                if (mixShearY != 0) shearY += WrapDegrees(t.ashearY - shearY + data.offsetShearY) * mixShearY;
            }
            bone->UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, bone->ashearX, shearY);
        }
        return;
    }
    double ta = t.a, tb = t.b, tc = t.c, td = t.d;
    // A mirrored target turns the other way, so the angle offsets change sign with its determinant
    // as they are converted to radians.
    double degRadReflect = ta * td - tb * tc > 0 ? kDegRad : -kDegRad;
    double offsetRotation = data.offsetRotation * degRadReflect, offsetShearY = data.offsetShearY * degRadReflect;
    bool translate = mixX != 0 || mixY != 0;
    for (Bone* bone : bones) {
        if (mixRotate != 0) {
            double a = bone->a, b = bone->b, c = bone->c, d = bone->d;
            double r = data.relative ? std::atan2(tc, ta) + offsetRotation
                                     : std::atan2(tc, ta) - std::atan2(c, a) + offsetRotation;
            // Keeps the angle within half a turn before weighting, so that a partial mix takes the
            // short way.
            if (r > kPi) r -= 2 * kPi;
            else if (r < -kPi) r += 2 * kPi;
            r *= mixRotate;
            double cos = std::cos(r), sin = std::sin(r);
            bone->a = cos * a - sin * c, bone->b = cos * b - sin * d;
            bone->c = sin * a + cos * c, bone->d = sin * b + cos * d;
        }
        if (translate) {
            double wx, wy;
            // The offset is given in the target's local space, so it turns and scales with the
            // target.
            t.LocalToWorld(data.offsetX, data.offsetY, wx, wy);
            if (data.relative) {
                bone->worldX += wx * mixX;
                bone->worldY += wy * mixY;
            } else {
                bone->worldX += (wx - bone->worldX) * mixX;
                bone->worldY += (wy - bone->worldY) * mixY;
            }
        }
        if (mixScaleX != 0) {
            double s;
            if (data.relative) {
                s = (std::sqrt(ta * ta + tc * tc) - 1 + data.offsetScaleX) * mixScaleX + 1;
            } else {
                // s starts as the axis length and ends as a factor for it. Length 2, target length
                // 3, no offset and mix 0.5 give 2.5 / 2 = 1.25. A length of 0 stays 0, which
                // avoids the division.
                s = std::sqrt(bone->a * bone->a + bone->c * bone->c);
                if (s != 0) s = (s + (std::sqrt(ta * ta + tc * tc) - s + data.offsetScaleX) * mixScaleX) / s;
            }
            bone->a *= s, bone->c *= s;
        }
        if (mixScaleY != 0) {
            double s;
            if (data.relative) {
                s = (std::sqrt(tb * tb + td * td) - 1 + data.offsetScaleY) * mixScaleY + 1;
            } else {
                s = std::sqrt(bone->b * bone->b + bone->d * bone->d);
                if (s != 0) s = (s + (std::sqrt(tb * tb + td * td) - s + data.offsetScaleY) * mixScaleY) / s;
            }
            bone->b *= s, bone->d *= s;
        }
        if (mixShearY > 0) {
            double b = bone->b, d = bone->d;
            double by = std::atan2(d, b);
            double r;
            if (data.relative) {
                // Angle between the target's axes. It is 90 degrees without shear, so the relative
                // branch subtracts pi / 2 to add just the skew.
                r = std::atan2(td, tb) - std::atan2(tc, ta);
                if (r > kPi) r -= 2 * kPi;
                else if (r < -kPi) r += 2 * kPi;
                r = by + (r - kPi / 2 + offsetShearY) * mixShearY;
            } else {
                r = std::atan2(td, tb) - std::atan2(tc, ta) - (by - std::atan2(bone->c, bone->a));
                if (r > kPi) r -= 2 * kPi;
                else if (r < -kPi) r += 2 * kPi;
                r = by + (r + offsetShearY) * mixShearY;
            }
            // Turns the y axis alone and keeps its length, so shearing does not disturb the scale
            // set above.
            double s = std::sqrt(b * b + d * d);
            bone->b = std::cos(r) * s, bone->d = std::sin(r) * s;
        }
        // The matrix was edited directly, so the applied values are brought back in step for
        // constraints that read them later.
        bone->UpdateAppliedTransform();
    }
}

// ---------------------------------------------------------------- path constraints

PathConstraint::PathConstraint(const PathConstraintData& d, Skeleton& s)
    : data(d),
      target(s.slots[static_cast<std::size_t>(d.target->index)].get()),
      position(d.position),
      spacing(d.spacing),
      mixRotate(d.mixRotate),
      mixX(d.mixX),
      mixY(d.mixY) {
    for (BoneData* b : d.bones) bones.push_back(s.bones[static_cast<std::size_t>(b->index)].get());
}

// ---------------------------------------------------------------- skeleton

Skeleton::Skeleton(const SkeletonData& d) : data(d) {
    for (auto& bd : d.bones) {
        Bone* parent = bd->parent ? bones[static_cast<std::size_t>(bd->parent->index)].get() : nullptr;
        bones.push_back(Make<Bone>(*bd, *this, parent));
        if (parent) parent->children.push_back(bones.back().get());
    }
    for (auto& sd : d.slots) {
        slots.push_back(Make<Slot>(*sd, *bones[static_cast<std::size_t>(sd->boneData->index)]));
        drawOrder.push_back(slots.back().get());
    }
    for (auto& c : d.ikConstraints) ikConstraints.push_back(Make<IkConstraint>(*c, *this));
    for (auto& c : d.transformConstraints) transformConstraints.push_back(Make<TransformConstraint>(*c, *this));
    for (auto& c : d.pathConstraints) pathConstraints.push_back(Make<PathConstraint>(*c, *this));
    UpdateCache();
}

Skeleton::~Skeleton() = default;

Bone* Skeleton::FindBone(std::string_view n) const {
    for (auto& b : bones)
        if (Same(b->data.name, n)) return b.get();
    return nullptr;
}

Slot* Skeleton::FindSlot(std::string_view n) const {
    for (auto& s : slots)
        if (Same(s->data.name, n)) return s.get();
    return nullptr;
}

// Appends a bone to the update order after its ancestors. The sorted flag stops a second entry
// until SortReset clears it.
void Skeleton::SortBone(Bone* bone) {
    if (bone->sorted) return;
    if (bone->parent) SortBone(bone->parent);
    bone->sorted = true;
    m_cache.push_back(Updatable{0, bone});
}

// Marks already sorted bones below a constrained one as unsorted, so that they are queued again
// and pick up the changed parent. A bone can therefore appear in m_cache more than once. Inactive
// bones are skipped, as their sorted flag must stay set to keep them out.
void Skeleton::SortReset(Vec<Bone*>& list) {
    for (Bone* bone : list) {
        if (!bone->active) continue;
        if (bone->sorted) SortReset(bone->children);
        bone->sorted = false;
    }
}

namespace {
bool SkinHas(const Skin* skin, const ConstraintData* c) {
    return skin && std::find(skin->constraints.begin(), skin->constraints.end(), c) != skin->constraints.end();
}
}  // namespace

// Queues the target and the constrained bones before the constraint, so it reads current
// transforms. A constraint is left out if its target bone is inactive, or if it requires a skin
// that doesn't list it.
void Skeleton::SortIk(IkConstraint& c) {
    c.active = c.target->active && (!c.data.skinRequired || SkinHas(skin, &c.data));
    if (!c.active) return;
    SortBone(c.target);
    Bone* parent = c.bones[0];
    SortBone(parent);
    if (c.bones.size() == 1) {
        m_cache.push_back(Updatable{1, &c});
        SortReset(parent->children);
    } else {
        Bone* child = c.bones.back();
        SortBone(child);
        m_cache.push_back(Updatable{1, &c});
        SortReset(parent->children);
        // The reset also cleared the child, but its transform comes from the constraint. Queuing
        // it again would overwrite the solved rotation, so it is marked as done while its own
        // children stay unsorted.
        child->sorted = true;
    }
}

void Skeleton::SortTransform(TransformConstraint& c) {
    c.active = c.target->active && (!c.data.skinRequired || SkinHas(skin, &c.data));
    if (!c.active) return;
    SortBone(c.target);
    if (c.data.local) {
        for (Bone* child : c.bones) {
            // SortBone returns at once for a bone that is already sorted, so the parent is
            // requested separately in case it has been reset since.
            if (child->parent) SortBone(child->parent);
            SortBone(child);
        }
    } else {
        for (Bone* b : c.bones) SortBone(b);
    }
    m_cache.push_back(Updatable{2, &c});
    for (Bone* b : c.bones) SortReset(b->children);
    // A separate loop, because one constrained bone may lie below another. Marking them during the
    // reset would let a later reset clear the flag and queue a plain bone update over the result.
    for (Bone* b : c.bones) b->sorted = true;
}

// Queues the bones that position a path's vertices: the slot's bone for an unweighted path,
// otherwise each bone in the count-and-indices records also read by ComputeWorldVertices. Null and
// other attachment types are ignored.
void Skeleton::SortPathAttachment(Attachment* a, Bone& slotBone) {
    if (!a || a->type != AttachmentType::Path) return;
    auto* path = static_cast<PathAttachment*>(a);
    if (path->bones.empty()) {
        SortBone(&slotBone);
        return;
    }
    for (std::size_t i = 0, n = path->bones.size(); i < n;) {
        std::size_t nn = static_cast<std::size_t>(path->bones[i++]);
        nn += i;
        while (i < nn) SortBone(bones[static_cast<std::size_t>(path->bones[i++])].get());
    }
}

void Skeleton::SortPathAttachments(const Skin& s, int slotIndex, Bone& slotBone) {
    for (auto& e : s.entries)
        if (e.slotIndex == slotIndex) SortPathAttachment(e.attachment, slotBone);
}

void Skeleton::SortPath(PathConstraint& c) {
    c.active = c.target->bone.active && (!c.data.skinRequired || SkinHas(skin, &c.data));
    if (!c.active) return;
    Slot& slot = *c.target;
    int slotIndex = slot.data.index;
    Bone& slotBone = slot.bone;
    // Paths for this slot in the current and default skins are covered as well as the one shown,
    // because changing a slot's attachment does not rebuild the update order.
    if (skin) SortPathAttachments(*skin, slotIndex, slotBone);
    if (data.defaultSkin && data.defaultSkin != skin) SortPathAttachments(*data.defaultSkin, slotIndex, slotBone);
    SortPathAttachment(slot.attachment, slotBone);
    for (Bone* b : c.bones) SortBone(b);
    m_cache.push_back(Updatable{3, &c});
    for (Bone* b : c.bones) SortReset(b->children);
    for (Bone* b : c.bones) b->sorted = true;
}

// Rebuilds the order in which bones and constraints are updated. It depends on the current skin
// and has to run again after that changes.
void Skeleton::UpdateCache() {
    m_cache.clear();
    for (auto& b : bones) {
        // Bones that need a skin start as sorted and inactive, which keeps SortBone from queuing
        // them.
        b->sorted = b->data.skinRequired;
        b->active = !b->sorted;
    }
    if (skin) {
        for (BoneData* bd : skin->bones) {
            Bone* b = bones[static_cast<std::size_t>(bd->index)].get();
            // A skin bone also activates its ancestors, even those marked as skin-only, since its
            // transform is built on theirs.
            do {
                b->sorted = false;
                b->active = true;
                b = b->parent;
            } while (b);
        }
    }
    std::size_t ikCount = ikConstraints.size(), tCount = transformConstraints.size(), pCount = pathConstraints.size();
    std::size_t total = ikCount + tCount + pCount;
    // The three constraint lists share one numbering from 0 to total - 1. An order outside that
    // range is not queued, and if two constraints share a number, IK comes before transform and
    // transform before path, with the rest left out.
    for (std::size_t i = 0; i < total; ++i) {
        bool found = false;
        for (auto& c : ikConstraints)
            if (static_cast<std::size_t>(c->data.order) == i) {
                SortIk(*c);
                found = true;
                break;
            }
        if (found) continue;
        for (auto& c : transformConstraints)
            if (static_cast<std::size_t>(c->data.order) == i) {
                SortTransform(*c);
                found = true;
                break;
            }
        if (found) continue;
        for (auto& c : pathConstraints)
            if (static_cast<std::size_t>(c->data.order) == i) {
                SortPath(*c);
                break;
            }
    }
    // Queues what the constraints left unsorted: bones that no constraint involves, and
    // descendants that were reset and must follow the changed bones.
    for (auto& b : bones) SortBone(b.get());
}

void Skeleton::UpdateWorldTransform() {
    // Starts from the local pose on each call. Without this reset the constraints would build on
    // their own results from the previous update.
    for (auto& b : bones) {
        b->ax = b->x, b->ay = b->y, b->arotation = b->rotation, b->ascaleX = b->scaleX, b->ascaleY = b->scaleY;
        b->ashearX = b->shearX, b->ashearY = b->shearY;
    }
    for (const Updatable& u : m_cache) {
        switch (u.kind) {
        case 0: static_cast<Bone*>(u.object)->Update(); break;
        case 1: static_cast<IkConstraint*>(u.object)->Update(); break;
        case 2: static_cast<TransformConstraint*>(u.object)->Update(); break;
        default: static_cast<PathConstraint*>(u.object)->Update(); break;
        }
    }
}

void Skeleton::SetToSetupPose() {
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

// Also restores the constraints' mixes and settings, since animation can change those as well as
// the bones.
void Skeleton::SetBonesToSetupPose() {
    for (auto& b : bones) b->SetToSetupPose();
    for (auto& c : ikConstraints) {
        c->mix = c->data.mix, c->softness = c->data.softness, c->bendDirection = c->data.bendDirection;
        c->compress = c->data.compress, c->stretch = c->data.stretch;
    }
    for (auto& c : transformConstraints) {
        const auto& d = c->data;
        c->mixRotate = d.mixRotate, c->mixX = d.mixX, c->mixY = d.mixY, c->mixScaleX = d.mixScaleX;
        c->mixScaleY = d.mixScaleY, c->mixShearY = d.mixShearY;
    }
    for (auto& c : pathConstraints) {
        const auto& d = c->data;
        c->position = d.position, c->spacing = d.spacing, c->mixRotate = d.mixRotate, c->mixX = d.mixX;
        c->mixY = d.mixY;
    }
}

// Restores the original draw order, then colours and attachments. Attachment lookup goes through
// the current skin, so a skin should be set before this call.
void Skeleton::SetSlotsToSetupPose() {
    drawOrder.clear();
    for (auto& s : slots) drawOrder.push_back(s.get());
    for (auto& s : slots) s->SetToSetupPose();
}

// Switches skins. Shown attachments are exchanged by AttachAll if a skin was set before; otherwise
// setup attachments found in the new skin are applied. Null removes the skin but leaves the slots'
// attachments, so the old skin's attachments have to stay alive while they are shown.
void Skeleton::SetSkin(Skin* newSkin) {
    if (newSkin == skin) return;
    if (newSkin) {
        if (skin) {
            newSkin->AttachAll(*this, *skin);
        } else {
            for (auto& s : slots)
                if (s->data.hasAttachment)
                    if (Attachment* a = newSkin->GetAttachment(s->data.index, s->data.attachmentName))
                        s->SetAttachment(a);
        }
    }
    skin = newSkin;
    // Has to follow the assignment, because the active bones and constraints are worked out from
    // skin.
    UpdateCache();
}

// An unknown name returns false and leaves the current skin in place.
bool Skeleton::SetSkin(std::string_view name) {
    Skin* s = data.FindSkin(name);
    if (!s) return false;
    SetSkin(s);
    return true;
}

// The current skin takes precedence and the default skin fills the gaps, so a skin only needs to
// hold what differs.
Attachment* Skeleton::GetAttachment(int slotIndex, std::string_view name) const {
    if (skin)
        if (Attachment* a = skin->GetAttachment(slotIndex, name)) return a;
    if (data.defaultSkin) return data.defaultSkin->GetAttachment(slotIndex, name);
    return nullptr;
}

// Returns false for an unknown slot or attachment and leaves the slot as it was. clear empties the
// slot and ignores attachmentName.
bool Skeleton::SetAttachment(std::string_view slotName, std::string_view attachmentName, bool clear) {
    Slot* slot = FindSlot(slotName);
    if (!slot) return false;
    if (clear) {
        slot->SetAttachment(nullptr);
        return true;
    }
    Attachment* a = GetAttachment(slot->data.index, attachmentName);
    if (!a) return false;
    slot->SetAttachment(a);
    return true;
}

// Measures the box around region and mesh attachments on active bones, using the world transforms
// from the last update. If nothing is measured it returns false and the outputs are infinite, so
// the result must be checked before they are used.
bool Skeleton::GetBounds(double& ox, double& oy, double& ow, double& oh, Vec<double>& scratch) const {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    bool any = false;
    for (const Slot* slot : drawOrder) {
        if (!slot->bone.active || !slot->attachment) continue;
        int length = 0;
        if (slot->attachment->type == AttachmentType::Region) {
            length = 8;
            scratch.resize(8);
            static_cast<const RegionAttachment*>(slot->attachment)
                ->ComputeWorldVertices(slot->bone, scratch.data(), 0, 2);
        } else if (slot->attachment->type == AttachmentType::Mesh) {
            auto* mesh = static_cast<const MeshAttachment*>(slot->attachment);
            length = mesh->worldVerticesLength;
            // scratch belongs to the caller and is resized for each attachment, so reusing it
            // between calls saves allocations. Just the first length values belong to the current
            // slot.
            scratch.resize(static_cast<std::size_t>(length));
            mesh->ComputeWorldVertices(*slot, 0, length, scratch.data(), 0, 2);
        }
        for (int i = 0; i + 1 < length; i += 2) {
            any = true;
            minX = std::min(minX, scratch[static_cast<std::size_t>(i)]);
            minY = std::min(minY, scratch[static_cast<std::size_t>(i) + 1]);
            maxX = std::max(maxX, scratch[static_cast<std::size_t>(i)]);
            maxY = std::max(maxY, scratch[static_cast<std::size_t>(i) + 1]);
        }
    }
    ox = minX, oy = minY, ow = maxX - minX, oh = maxY - minY;
    return any;
}

// ---------------------------------------------------------------- bounds

void SkeletonBounds::Update(const Skeleton& skeleton, bool updateAabb) {
    boxes.clear();
    count = 0;
    minX = minY = 2147483648.0;
    maxX = maxY = -2147483648.0;
    for (const Slot* slot : skeleton.drawOrder) {
        if (!slot->bone.active || !slot->attachment || slot->attachment->type != AttachmentType::BoundingBox) continue;
        auto* box = static_cast<const BoundingBoxAttachment*>(slot->attachment);
        boxes.push_back(box);
        // Polygons are kept between updates to reuse their memory, so the list can be longer than
        // count. Code reading it must stop at count or it sees shapes from an earlier update.
        if (static_cast<std::size_t>(count) >= polygons.size()) polygons.emplace_back();
        Polygon& p = polygons[static_cast<std::size_t>(count++)];
        p.vertices.resize(static_cast<std::size_t>(box->worldVerticesLength));
        box->ComputeWorldVertices(*slot, 0, box->worldVerticesLength, p.vertices.data(), 0, 2);
    }
    // Without the box the limits keep their inverted start values, with min above max.
    if (!updateAabb) return;
    for (int i = 0; i < count; ++i) {
        const Polygon& p = polygons[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k + 1 < p.vertices.size(); k += 2) {
            minX = std::min(minX, p.vertices[k]);
            minY = std::min(minY, p.vertices[k + 1]);
            maxX = std::max(maxX, p.vertices[k]);
            maxY = std::max(maxY, p.vertices[k + 1]);
        }
    }
}

// Counts polygon edges crossed to the left of the point; an odd number means inside. For the
// square (0,0), (4,0), (4,4), (0,4) and the point (2,1), just the edge at x = 0 lies to the left,
// so the result is true. Fewer than three vertices never contain anything.
bool SkeletonBounds::PolygonContains(const Polygon& p, double x, double y) {
    const Vec<double>& v = p.vertices;
    std::size_t n = v.size();
    if (n < 6) return false;
    std::size_t prev = n - 2;
    bool inside = false;
    for (std::size_t i = 0; i < n; i += 2) {
        double vy = v[i + 1], py = v[prev + 1];
        // One end must be strictly below y and the other at or above it. A vertex exactly at y is
        // thus not counted twice, horizontal edges are skipped, and py - vy below cannot be zero.
        if ((vy < y && py >= y) || (py < y && vy >= y)) {
            double vx = v[i];
            if (vx + (y - vy) / (py - vy) * (v[prev] - vx) < x) inside = !inside;
        }
        prev = i;
    }
    return inside;
}

bool SkeletonBounds::ContainsPoint(double x, double y) const {
    for (int i = 0; i < count; ++i)
        if (PolygonContains(polygons[static_cast<std::size_t>(i)], x, y)) return true;
    return false;
}

// Tests the segment against each polygon edge. A segment lying wholly inside a polygon touches no
// edge and gives false, so combine this with ContainsPoint if that case matters.
bool SkeletonBounds::IntersectsSegment(double x1, double y1, double x2, double y2) const {
    for (int k = 0; k < count; ++k) {
        const Vec<double>& v = polygons[static_cast<std::size_t>(k)].vertices;
        std::size_t n = v.size();
        if (n < 4) continue;
        double width12 = x1 - x2, height12 = y1 - y2, det1 = x1 * y2 - y1 * x2;
        // Starting from the last vertex makes the closing edge the first one tested.
        double x3 = v[n - 2], y3 = v[n - 1];
        for (std::size_t i = 0; i < n; i += 2) {
            double x4 = v[i], y4 = v[i + 1];
            double det2 = x3 * y4 - y3 * x4, width34 = x3 - x4, height34 = y3 - y4;
            double det3 = width12 * height34 - height12 * width34;
            // Zero means the lines are parallel, and these are skipped even when they overlap. For
            // the segment (0,0)-(4,4) and the edge (0,4)-(4,0), det3 is -32 and x is -64 / -32 =
            // 2, which lies within both.
            if (det3 != 0) {
                double x = (det1 * width34 - width12 * det2) / det3;
                if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) && ((x >= x1 && x <= x2) || (x >= x2 && x <= x1))) {
                    double y = (det1 * height34 - height12 * det2) / det3;
                    if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) &&
                        ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
                        return true;
                }
            }
            x3 = x4, y3 = y4;
        }
    }
    return false;
}

}  // namespace skel
