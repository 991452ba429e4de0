// Timelines: keys, curves and how each kind poses a skeleton.
#include <algorithm>
#include <cmath>

#include "kits/skeleton/SkeletonKit.h"

namespace skel {

// Each key takes e consecutive floats in frames with its time first, so key n starts at n * e. The
// curves start with one type word per key, and SetBezier appends its sampled points behind those
// words. A timeline with no keys leaves both arrays empty.
Timeline::Timeline(TimelineKind k, int e, int frameCount) : kind(k), entries(e) {
    frames.assign(static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(e), 0.0f);
    curves.assign(static_cast<std::size_t>(frameCount), 0.0f);
    // The last key holds its value: nothing comes after it to move towards.
    if (frameCount > 0) curves[static_cast<std::size_t>(frameCount) - 1] = kStepped;
}

// The timeline owns its events. Apply hands out the same raw pointers in the fired list, so such a
// list must not be used after the timeline is gone.
Timeline::~Timeline() {
    for (Event* e : events) delete e;
}

// Returns the position of the first float of the last key whose time is not after the given time;
// step is the number of floats per key. With times 0, 1, 2 and step 1, time 1.5 gives 1, and so
// does time 1 itself. A time before the first key also gives 0, which is why Apply tests frames[0]
// before it searches.
int Timeline::Search(const Vec<float>& f, double time, int step) {
    int n = static_cast<int>(f.size());
    for (int i = step; i < n; i += step)
        if (f[static_cast<std::size_t>(i)] > time) return i - step;
    return n - step;
}

// Samples a cubic curve between two keys by forward differences, so playback only draws straight
// lines between stored points. Both axes are stepped at a tenth of the curve parameter. With time1
// 0, cx1 10, cx2 20 and time2 30 the second and third differences are 0 and dx is 3, so the stored
// times are 3, 6, 9 and so on.
void Timeline::SetBezier(int bezier, int frame, int value, double time1, double value1, double cx1, double cy1,
                         double cx2, double cy2, double time2, double value2) {
    // The samples lie behind the type words, one block of kBezierSize floats for each curve
    // number.
    std::size_t i = static_cast<std::size_t>(FrameCount()) + static_cast<std::size_t>(bezier) * kBezierSize;
    // Growing only when needed lets the curves be set in any order without cutting off blocks
    // written earlier.
    if (curves.size() < i + kBezierSize) curves.resize(i + kBezierSize, 0.0f);
    // Only the first value of a key records where its samples start. ValueAt finds the other
    // values by stepping whole blocks from there, so the curves of one key need consecutive bezier
    // numbers.
    if (value == 0) curves[static_cast<std::size_t>(frame)] = static_cast<float>(kBezier + i);
    double tmpx = (time1 - cx1 * 2 + cx2) * 0.03, tmpy = (value1 - cy1 * 2 + cy2) * 0.03;
    double dddx = ((cx1 - cx2) * 3 - time1 + time2) * 0.006, dddy = ((cy1 - cy2) * 3 - value1 + value2) * 0.006;
    double ddx = tmpx * 2 + dddx, ddy = tmpy * 2 + dddy;
    // The first step combines the linear, square and cubic terms of the curve; after that each
    // step needs only additions.
    double dx = (cx1 - time1) * 0.3 + tmpx + dddx * 0.16666667, dy = (cy1 - value1) * 0.3 + tmpy + dddy * 0.16666667;
    double x = time1 + dx, y = value1 + dy;
    for (std::size_t n = i + kBezierSize; i < n; i += 2) {
        curves[i] = static_cast<float>(x);
        curves[i + 1] = static_cast<float>(y);
        // The order matters: each point uses the first difference after the second was added, and
        // the second is raised by the constant third only afterwards.
        dx += ddx, dy += ddy;
        ddx += dddx, ddy += dddy;
        x += dx, y += dy;
    }
}

// Here frameIndex is the position of the key in frames, valueOffset the value within the key, and
// i the start of the samples in curves. The time falls in one of three stretches: key to first
// sample, sample to sample, or last sample to next key.
double Timeline::BezierValue(double time, int frameIndex, int valueOffset, int i) const {
    auto C = [&](int k) -> double { return curves[static_cast<std::size_t>(k)]; };
    auto F = [&](int k) -> double { return frames[static_cast<std::size_t>(k)]; };
    // Before the first sample the line starts at the key itself. From a key at time 0 with value 0
    // to a sample at time 3 with value 6, time 1.5 gives 3.
    if (C(i) > time) {
        double x = F(frameIndex), y = F(frameIndex + valueOffset);
        return y + (time - x) / (C(i) - x) * (C(i + 1) - y);
    }
    int n = i + kBezierSize;
    // The loop starts at the second sample so that C(i - 2) and C(i - 1) are the sample before it.
    for (i += 2; i < n; i += 2) {
        if (C(i) >= time) {
            double x = C(i - 2), y = C(i - 1);
            return y + (time - x) / (C(i) - x) * (C(i + 1) - y);
        }
    }
    // The last stretch ends at the next key, so a Bezier key must have a key after it.
    frameIndex += entries;
    double x = C(n - 2), y = C(n - 1);
    return y + (time - x) / (F(frameIndex) - x) * (F(frameIndex + valueOffset) - y);
}

// The key's position in frames is i, and k is the value within the key counted from 1, because the
// time sits at 0. Dividing i by entries gives the key number and with it the type word.
double Timeline::ValueAt(double time, int i, int k) const {
    int curveType = static_cast<int>(curves[static_cast<std::size_t>(i / entries)]);
    auto F = [&](int idx) -> double { return frames[static_cast<std::size_t>(idx)]; };
    switch (curveType) {
    // The linear case reads the next key, which the last key does not have; the constructor marks
    // that one stepped for this reason. Between 10 at time 1 and 20 at time 3, time 2 gives 15.
    case kLinear: {
        double before = F(i), v = F(i + k);
        return v + (time - before) / (F(i + entries) - before) * (F(i + entries + k) - v);
    }
    case kStepped: return F(i + k);
    // Taking kBezier off the type word leaves the start of the samples in curves, and each further
    // value lies one block later.
    default: return BezierValue(time, i, k, curveType - kBezier + (k - 1) * kBezierSize);
    }
}

// Finds the key and its value for timelines with two floats per key, a time and one value. When no
// later key is found, i stays at the last key, whose stepped curve returns its value.
double Timeline::CurveValue(double time) const {
    int i = static_cast<int>(frames.size()) - 2;
    for (int ii = 2; ii <= i; ii += 2)
        if (frames[static_cast<std::size_t>(ii)] > time) {
            i = ii - 2;
            break;
        }
    return ValueAt(time, i, 1);
}

// Gives the share of the way from this key to the next, for timelines whose frames hold nothing
// but times, so that frame serves as both key number and position. The curve runs from 0 at this
// key to 1 at the next; its samples hold times and shares.
double Timeline::CurvePercent(double time, int frame) const {
    auto C = [&](int k) -> double { return curves[static_cast<std::size_t>(k)]; };
    auto F = [&](int k) -> double { return frames[static_cast<std::size_t>(k)]; };
    int i = static_cast<int>(C(frame));
    switch (i) {
    case kLinear: {
        double x = F(frame);
        return (time - x) / (F(frame + entries) - x);
    }
    // A share of 0 keeps the shape of the earlier key until the next one is reached.
    case kStepped: return 0;
    default: break;
    }
    i -= kBezier;
    if (C(i) > time) {
        double x = F(frame);
        return C(i + 1) * (time - x) / (C(i) - x);
    }
    int n = i + kBezierSize;
    for (i += 2; i < n; i += 2)
        if (C(i) >= time) {
            double x = C(i - 2), y = C(i - 1);
            return y + (time - x) / (C(i) - x) * (C(i + 1) - y);
        }
    double x = C(n - 2), y = C(n - 1);
    // The last stretch rises from the last sample's share to exactly 1 at the next key.
    return y + (1 - y) * (time - x) / (F(frame + entries) - x);
}

namespace {

// Zero gives 0 and not 1, so in ApplyScale a scale of exactly 0 has no sign to lend and the
// product with it is 0.
double Signum(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// One bone property of a one-value timeline.
void ApplyBoneValue(double& value, double setup, double r, double alpha, MixBlend blend) {
    // The key value r is an offset from the setup value. With setup 10, r 4, alpha 0.5 and a
    // current value of 20, Setup gives 12, First and Replace give 17, and Add gives 22.
    switch (blend) {
    case MixBlend::Setup: value = setup + r * alpha; break;
    case MixBlend::First:
    case MixBlend::Replace: value += (setup + r - value) * alpha; break;
    case MixBlend::Add: value += r * alpha; break;
    }
}

// Before the first key a timeline has no value of its own. Setup resets the property, First moves
// it back towards setup by alpha, and Replace and Add leave what earlier timelines posed.
void BeforeFirst(double& value, double setup, double alpha, MixBlend blend) {
    if (blend == MixBlend::Setup) value = setup;
    else if (blend == MixBlend::First) value += (setup - value) * alpha;
}

void ApplyScale(double& value, double setup, double x, double alpha, MixBlend blend, MixDirection direction) {
    // Scale keys are factors of the setup scale, so from here on x is the full target scale.
    x *= setup;
    if (alpha == 1) {
        // Only the difference from setup is added, so a key of 1 adds nothing. With setup 2 and
        // key 1.5, x is 3 and the value grows by 1.
        if (blend == MixBlend::Add) value += x - setup;
        else value = x;
        return;
    }
    double bx;
    // Mixing from 1 to -2 directly would squash the bone through 0, so both ends get one sign
    // first. Mixing out keeps the sign of the starting value, which gives 1.5 at alpha 0.5; mixing
    // in takes the sign of the key, which gives -1.5.
    if (direction == MixDirection::Out) {
        switch (blend) {
        case MixBlend::Setup:
            bx = setup;
            value = bx + (std::fabs(x) * Signum(bx) - bx) * alpha;
            break;
        case MixBlend::First:
        case MixBlend::Replace:
            bx = value;
            value = bx + (std::fabs(x) * Signum(bx) - bx) * alpha;
            break;
        case MixBlend::Add: value += (x - setup) * alpha; break;
        }
    } else {
        switch (blend) {
        case MixBlend::Setup:
            bx = std::fabs(setup) * Signum(x);
            value = bx + (x - bx) * alpha;
            break;
        case MixBlend::First:
        case MixBlend::Replace:
            bx = std::fabs(value) * Signum(x);
            value = bx + (x - bx) * alpha;
            break;
        case MixBlend::Add:
            bx = Signum(x);
            // The current scale and the setup scale both take the sign of the key before the
            // difference is added, so the sum does not mix signs.
            value = std::fabs(value) * bx + (x - std::fabs(setup) * bx) * alpha;
            break;
        }
    }
}

}  // namespace

// Poses the one bone, slot or constraint that index names, or the whole draw order, or collects
// events. It writes straight into the skeleton, so timelines applied later build on the result of
// earlier ones. Only the Event kind uses lastTime and fired.
void Timeline::Apply(Skeleton& skeleton, double lastTime, double time, Vec<Event*>* fired, double alpha, MixBlend blend,
                     MixDirection direction) const {
    // The Event and DrawOrder kinds do not use idx, so their index needs no matching object.
    std::size_t idx = static_cast<std::size_t>(index);
    switch (kind) {
    case TimelineKind::Rotate:
    case TimelineKind::TranslateX:
    case TimelineKind::TranslateY:
    case TimelineKind::ScaleX:
    case TimelineKind::ScaleY:
    case TimelineKind::ShearX:
    case TimelineKind::ShearY:
    case TimelineKind::Translate:
    case TimelineKind::Scale:
    case TimelineKind::Shear: {
        Bone& bone = *skeleton.bones[idx];
        if (!bone.active) return;
        const BoneData& d = bone.data;
        // The bone kinds differ only in which properties they pose, so the switch picks the
        // targets and their setup values and the steps below are shared. A null p2 marks a
        // timeline with one value per key.
        double *p1 = nullptr, *p2 = nullptr;
        double s1 = 0, s2 = 0;
        bool scale = false;
        switch (kind) {
        case TimelineKind::Rotate: p1 = &bone.rotation, s1 = d.rotation; break;
        case TimelineKind::TranslateX: p1 = &bone.x, s1 = d.x; break;
        case TimelineKind::TranslateY: p1 = &bone.y, s1 = d.y; break;
        case TimelineKind::ScaleX: p1 = &bone.scaleX, s1 = d.scaleX, scale = true; break;
        case TimelineKind::ScaleY: p1 = &bone.scaleY, s1 = d.scaleY, scale = true; break;
        case TimelineKind::ShearX: p1 = &bone.shearX, s1 = d.shearX; break;
        case TimelineKind::ShearY: p1 = &bone.shearY, s1 = d.shearY; break;
        case TimelineKind::Translate: p1 = &bone.x, s1 = d.x, p2 = &bone.y, s2 = d.y; break;
        case TimelineKind::Scale:
            p1 = &bone.scaleX, s1 = d.scaleX, p2 = &bone.scaleY, s2 = d.scaleY, scale = true;
            break;
        default: p1 = &bone.shearX, s1 = d.shearX, p2 = &bone.shearY, s2 = d.shearY; break;
        }
        // This test has to come before the search, which would otherwise treat the first key as
        // already reached.
        if (time < frames[0]) {
            BeforeFirst(*p1, s1, alpha, blend);
            if (p2) BeforeFirst(*p2, s2, alpha, blend);
            return;
        }
        double v1, v2 = 0;
        if (!p2) {
            v1 = CurveValue(time);
        } else {
            int i = Search(frames, time, entries);
            // One search serves both values, since they share the key's time.
            v1 = ValueAt(time, i, 1);
            v2 = ValueAt(time, i, 2);
        }
        if (scale) {
            ApplyScale(*p1, s1, v1, alpha, blend, direction);
            if (p2) ApplyScale(*p2, s2, v2, alpha, blend, direction);
            return;
        }
        if (kind == TimelineKind::Rotate) {
            // Rotation keeps the order of its sums: mixing compares the
            // result with a fresh sum and takes exact equality as "no turn".
            double r = v1;
            switch (blend) {
            case MixBlend::Setup: *p1 = s1 + r * alpha; break;
            case MixBlend::First:
            // This turns r into the way from the current angle to the target, and the Add step
            // then goes alpha of it. With setup 10, key 5 and current 30, r becomes -15, and alpha
            // 1 ends at 15. The difference is not wrapped to a half turn here.
            case MixBlend::Replace: r += s1 - *p1; [[fallthrough]];
            case MixBlend::Add: *p1 += r * alpha; break;
            }
            return;
        }
        ApplyBoneValue(*p1, s1, v1, alpha, blend);
        if (p2) ApplyBoneValue(*p2, s2, v2, alpha, blend);
        return;
    }
    case TimelineKind::Rgba:
    case TimelineKind::Rgb:
    case TimelineKind::Alpha:
    case TimelineKind::Rgba2:
    case TimelineKind::Rgb2: {
        // The five colour kinds share one path; the flags below say which channels a kind may
        // touch.
        Slot& slot = *skeleton.slots[idx];
        if (!slot.bone.active) return;
        Color& light = slot.color;
        Color& dark = slot.darkColor;
        const Color& setupLight = slot.data.color;
        const Color& setupDark = slot.data.darkColor;
        bool hasRgb = kind != TimelineKind::Alpha;
        bool hasAlpha = kind == TimelineKind::Rgba || kind == TimelineKind::Alpha || kind == TimelineKind::Rgba2;
        bool two = kind == TimelineKind::Rgba2 || kind == TimelineKind::Rgb2;
        // Kinds that hold all four light channels go through Set and Add. The others write single
        // fields, because those calls take four values and would touch a channel the timeline does
        // not own.
        bool clamp = kind == TimelineKind::Rgba || kind == TimelineKind::Rgba2;
        if (time < frames[0]) {
            if (blend == MixBlend::Setup) {
                if (hasRgb) light.r = setupLight.r, light.g = setupLight.g, light.b = setupLight.b;
                if (hasAlpha) light.a = setupLight.a;
                if (two) dark.r = setupDark.r, dark.g = setupDark.g, dark.b = setupDark.b;
            } else if (blend == MixBlend::First) {
                if (clamp) {
                    light.Add((setupLight.r - light.r) * alpha, (setupLight.g - light.g) * alpha,
                              (setupLight.b - light.b) * alpha, (setupLight.a - light.a) * alpha);
                } else {
                    if (hasRgb) {
                        light.r += (setupLight.r - light.r) * alpha;
                        light.g += (setupLight.g - light.g) * alpha;
                        light.b += (setupLight.b - light.b) * alpha;
                    }
                    if (hasAlpha) light.a += (setupLight.a - light.a) * alpha;
                }
                if (two) {
                    dark.r += (setupDark.r - dark.r) * alpha;
                    dark.g += (setupDark.g - dark.g) * alpha;
                    dark.b += (setupDark.b - dark.b) * alpha;
                }
            }
            return;
        }
        // Seven values are the most a colour key holds: four light and three dark for Rgba2. The
        // array therefore limits entries to 8.
        double v[7];
        int count = entries - 1;
        if (kind == TimelineKind::Alpha) {
            v[0] = CurveValue(time);
        } else {
            int i = Search(frames, time, entries);
            for (int k = 0; k < count; ++k) v[k] = ValueAt(time, i, k + 1);
        }
        if (kind == TimelineKind::Alpha) {
            if (alpha == 1) {
                light.a = v[0];
            } else {
                // Starting from the setup value makes the next line mix from setup instead of from
                // the current pose.
                if (blend == MixBlend::Setup) light.a = setupLight.a;
                light.a += (v[0] - light.a) * alpha;
            }
            return;
        }
        // The dark channels follow the light ones, so they start at 4 for Rgba2 and at 3 for Rgb2,
        // which has no alpha.
        int darkAt = hasAlpha ? 4 : 3;
        // Once the first key is reached, colours have no additive form: Add acts like Replace, and
        // only Setup changes the starting point of the mix.
        if (alpha == 1) {
            if (clamp) light.Set(v[0], v[1], v[2], v[3]);
            else light.r = v[0], light.g = v[1], light.b = v[2];
            if (two) dark.r = v[darkAt], dark.g = v[darkAt + 1], dark.b = v[darkAt + 2];
        } else {
            if (blend == MixBlend::Setup) {
                if (clamp) light = setupLight;
                else light.r = setupLight.r, light.g = setupLight.g, light.b = setupLight.b;
                if (two) dark.r = setupDark.r, dark.g = setupDark.g, dark.b = setupDark.b;
            }
            if (clamp) {
                light.Add((v[0] - light.r) * alpha, (v[1] - light.g) * alpha, (v[2] - light.b) * alpha,
                          (v[3] - light.a) * alpha);
            } else {
                light.r += (v[0] - light.r) * alpha;
                light.g += (v[1] - light.g) * alpha;
                light.b += (v[2] - light.b) * alpha;
            }
            if (two) {
                dark.r += (v[darkAt] - dark.r) * alpha;
                dark.g += (v[darkAt + 1] - dark.g) * alpha;
                dark.b += (v[darkAt + 2] - dark.b) * alpha;
            }
        }
        return;
    }
    case TimelineKind::Attachment: {
        Slot& slot = *skeleton.slots[idx];
        if (!slot.bone.active) return;
        auto set = [&](bool has, const Str& n) {
            // A key without a name empties the slot, and the null pointer stands for that.
            slot.SetAttachment(has ? skeleton.GetAttachment(index, n) : nullptr);
        };
        // Attachments cannot be mixed by degrees. While mixing out, keys are ignored, and only
        // Setup puts the slot's setup attachment back.
        if (direction == MixDirection::Out) {
            if (blend == MixBlend::Setup) set(slot.data.hasAttachment, slot.data.attachmentName);
            return;
        }
        if (time < frames[0]) {
            if (blend == MixBlend::Setup || blend == MixBlend::First)
                set(slot.data.hasAttachment, slot.data.attachmentName);
            return;
        }
        // The frames hold only times here, so the result is also the index into names and hasName.
        std::size_t f = static_cast<std::size_t>(Search(frames, time, 1));
        set(hasName[f] != 0, names[f]);
        return;
    }
    case TimelineKind::Deform: {
        Slot& slot = *skeleton.slots[idx];
        if (!slot.bone.active) return;
        Attachment* sa = slot.attachment;
        // Region and point attachments are turned away before the cast below, which treats what is
        // left as a vertex attachment.
        if (!sa || sa->type == AttachmentType::Region || sa->type == AttachmentType::Point) return;
        auto* va = static_cast<VertexAttachment*>(sa);
        // Comparing deformAttachment instead of the attachment itself lets an attachment that
        // names another one as its deform source be posed by that one's timeline.
        if (va->deformAttachment != attachment) return;
        Vec<float>& deform = slot.deform;
        // An empty deform means the slot shows its setup shape. Mixing must then start from setup,
        // or the zeros that resize fills in would count as a real pose.
        if (deform.empty()) blend = MixBlend::Setup;
        std::size_t vertexCount = deforms[0].size();
        // Weighted attachments store deforms as offsets, so their setup value is 0. Unweighted
        // ones store whole vertex positions, and their setup value is the vertex itself.
        bool weighted = !va->bones.empty();
        const Vec<float>& setupVertices = va->vertices;
        if (time < frames[0]) {
            if (blend == MixBlend::Setup) {
                // Clearing the list is how a slot returns to its setup shape.
                deform.clear();
            } else if (blend == MixBlend::First) {
                if (alpha == 1) {
                    deform.clear();
                    return;
                }
                deform.resize(vertexCount, 0.0f);
                if (!weighted) {
                    for (std::size_t i = 0; i < vertexCount; ++i)
                        deform[i] = static_cast<float>(deform[i] + (setupVertices[i] - deform[i]) * alpha);
                } else {
                    // Offsets move towards setup by shrinking: at alpha 0.25 three quarters of
                    // each one stay.
                    double a = 1 - alpha;
                    for (std::size_t i = 0; i < vertexCount; ++i) deform[i] = static_cast<float>(deform[i] * a);
                }
            }
            return;
        }
        deform.resize(vertexCount, 0.0f);
        auto setupAt = [&](std::size_t i) -> double { return weighted ? 0.0 : setupVertices[i]; };
        auto mixValue = [&](std::size_t i, double value) {
            if (alpha == 1) {
                // Adding uses only the distance from setup. For an unweighted vertex with setup
                // 10, key 12 and a current 15, the result is 17.
                if (blend == MixBlend::Add) deform[i] = static_cast<float>(deform[i] + value - setupAt(i));
                else deform[i] = static_cast<float>(value);
                return;
            }
            switch (blend) {
            case MixBlend::Setup: {
                double setup = setupAt(i);
                deform[i] = static_cast<float>(setup + (value - setup) * alpha);
                break;
            }
            case MixBlend::First:
            case MixBlend::Replace: deform[i] = static_cast<float>(deform[i] + (value - deform[i]) * alpha); break;
            case MixBlend::Add: deform[i] = static_cast<float>(deform[i] + (value - setupAt(i)) * alpha); break;
            }
        };
        // From the last key on there is no next shape to move towards, and reading one at frame +
        // 1 below would pass the end of deforms.
        if (time >= frames.back()) {
            const Vec<float>& last = deforms.back();
            for (std::size_t i = 0; i < vertexCount; ++i) mixValue(i, last[i]);
            return;
        }
        int frame = Search(frames, time, 1);
        // One share is worked out for the whole shape, so all vertices move along the same curve.
        double percent = CurvePercent(time, frame);
        const Vec<float>& prev = deforms[static_cast<std::size_t>(frame)];
        const Vec<float>& next = deforms[static_cast<std::size_t>(frame) + 1];
        for (std::size_t i = 0; i < vertexCount; ++i) {
            double p = prev[i];
            mixValue(i, p + (next[i] - p) * percent);
        }
        return;
    }
    case TimelineKind::Event: {
        if (!fired) return;
        int frameCount = static_cast<int>(frames.size());
        // Time has gone back, as when an animation loops. The call inside fires what was left
        // after lastTime, and the code below then fires from the start. With keys at 0.2 and 0.9,
        // going from 0.8 to 0.3 fires 0.9 and then 0.2.
        if (lastTime > time) {
            Apply(skeleton, lastTime, 1e300, fired, alpha, blend, direction);
            // A key at time 0 would count as already fired if lastTime became 0, so it is set
            // before that.
            lastTime = -1;
        } else if (lastTime >= frames[static_cast<std::size_t>(frameCount) - 1]) {
            return;
        }
        if (time < frames[0]) return;
        int i = 0;
        if (lastTime >= frames[0]) {
            // Keys up to and including lastTime were fired by an earlier call, so firing begins at
            // the one after them.
            i = Search(frames, lastTime, 1) + 1;
            // NaN differs from every number, so without a next key the walk back over keys of
            // equal time stops at once.
            double frameTime = i < frameCount ? frames[static_cast<std::size_t>(i)] : std::nan("");
            while (i > 0) {
                if (frames[static_cast<std::size_t>(i) - 1] != frameTime) break;
                i--;
            }
        }
        // A key exactly at time fires now and is skipped next time, when that time arrives as
        // lastTime. Each call so covers the times after lastTime up to and including time.
        for (; i < frameCount && time >= frames[static_cast<std::size_t>(i)]; i++)
            fired->push_back(events[static_cast<std::size_t>(i)]);
        return;
    }
    case TimelineKind::DrawOrder: {
        // The setup draw order is the order of the slots themselves.
        auto setup = [&]() {
            for (std::size_t i = 0; i < skeleton.slots.size(); ++i) skeleton.drawOrder[i] = skeleton.slots[i].get();
        };
        if (direction == MixDirection::Out) {
            if (blend == MixBlend::Setup) setup();
            return;
        }
        if (time < frames[0]) {
            if (blend == MixBlend::Setup || blend == MixBlend::First) setup();
            return;
        }
        const Vec<int>& order = drawOrders[static_cast<std::size_t>(Search(frames, time, 1))];
        // An empty list stands for the setup order, so such a key needs no full list of indices.
        if (order.empty()) {
            setup();
        } else {
            // Each entry is the index of the slot drawn at that place. The bounds keep a list of
            // another length than the draw order from running over it.
            for (std::size_t i = 0; i < order.size() && i < skeleton.drawOrder.size(); ++i)
                skeleton.drawOrder[i] = skeleton.slots[static_cast<std::size_t>(order[i])].get();
        }
        return;
    }
    case TimelineKind::Ik: {
        IkConstraint& c = *skeleton.ikConstraints[idx];
        if (!c.active) return;
        const IkConstraintData& d = c.data;
        if (time < frames[0]) {
            if (blend == MixBlend::Setup) {
                c.mix = d.mix, c.softness = d.softness;
                c.bendDirection = d.bendDirection, c.compress = d.compress, c.stretch = d.stretch;
            } else if (blend == MixBlend::First) {
                c.mix += (d.mix - c.mix) * alpha;
                c.softness += (d.softness - c.softness) * alpha;
                // Bend direction, compress and stretch have no halfway state, so they switch at
                // once whatever alpha is.
                c.bendDirection = d.bendDirection, c.compress = d.compress, c.stretch = d.stretch;
            }
            return;
        }
        // Six floats make a key: time, mix, softness, bend direction, compress and stretch. Only
        // mix and softness follow curves; the rest hold until the next key.
        int i = Search(frames, time, 6);
        double mix = ValueAt(time, i, 1), softness = ValueAt(time, i, 2);
        std::size_t fi = static_cast<std::size_t>(i);
        if (blend == MixBlend::Setup) {
            c.mix = d.mix + (mix - d.mix) * alpha;
            c.softness = d.softness + (softness - d.softness) * alpha;
            if (direction == MixDirection::Out) {
                c.bendDirection = d.bendDirection, c.compress = d.compress, c.stretch = d.stretch;
            } else {
                c.bendDirection = static_cast<int>(frames[fi + 3]);
                c.compress = frames[fi + 4] != 0, c.stretch = frames[fi + 5] != 0;
            }
        } else {
            c.mix += (mix - c.mix) * alpha;
            c.softness += (softness - c.softness) * alpha;
            // While mixing out, the switches stay as they are, and only mix and softness still
            // move.
            if (direction == MixDirection::In) {
                c.bendDirection = static_cast<int>(frames[fi + 3]);
                c.compress = frames[fi + 4] != 0, c.stretch = frames[fi + 5] != 0;
            }
        }
        return;
    }
    case TimelineKind::Transform: {
        TransformConstraint& c = *skeleton.transformConstraints[idx];
        if (!c.active) return;
        const TransformConstraintData& d = c.data;
        // The pointers, the setup values in s and the values of a key must keep the same order,
        // since k indexes all three.
        double* m[6] = {&c.mixRotate, &c.mixX, &c.mixY, &c.mixScaleX, &c.mixScaleY, &c.mixShearY};
        const double s[6] = {d.mixRotate, d.mixX, d.mixY, d.mixScaleX, d.mixScaleY, d.mixShearY};
        if (time < frames[0]) {
            for (int k = 0; k < 6; ++k) BeforeFirst(*m[k], s[k], alpha, blend);
            return;
        }
        // A key has seven floats, its time and the six mixes.
        int i = Search(frames, time, 7);
        for (int k = 0; k < 6; ++k) {
            double v = ValueAt(time, i, k + 1);
            if (blend == MixBlend::Setup) *m[k] = s[k] + (v - s[k]) * alpha;
            else *m[k] += (v - *m[k]) * alpha;
        }
        return;
    }
    case TimelineKind::PathPosition:
    case TimelineKind::PathSpacing: {
        PathConstraint& c = *skeleton.pathConstraints[idx];
        if (!c.active) return;
        double& value = kind == TimelineKind::PathPosition ? c.position : c.spacing;
        double setup = kind == TimelineKind::PathPosition ? c.data.position : c.data.spacing;
        if (time < frames[0]) {
            BeforeFirst(value, setup, alpha, blend);
            return;
        }
        double v = CurveValue(time);
        // As for the other constraints, Add has no form of its own here and acts like Replace.
        if (blend == MixBlend::Setup) value = setup + (v - setup) * alpha;
        else value += (v - value) * alpha;
        return;
    }
    case TimelineKind::PathMix: {
        PathConstraint& c = *skeleton.pathConstraints[idx];
        if (!c.active) return;
        double* m[3] = {&c.mixRotate, &c.mixX, &c.mixY};
        const double s[3] = {c.data.mixRotate, c.data.mixX, c.data.mixY};
        if (time < frames[0]) {
            for (int k = 0; k < 3; ++k) BeforeFirst(*m[k], s[k], alpha, blend);
            return;
        }
        // Four floats make a key: the time and the three mixes in the order of m and s.
        int i = Search(frames, time, 4);
        for (int k = 0; k < 3; ++k) {
            double v = ValueAt(time, i, k + 1);
            if (blend == MixBlend::Setup) *m[k] = s[k] + (v - s[k]) * alpha;
            else *m[k] += (v - *m[k]) * alpha;
        }
        return;
    }
    }
}

}  // namespace skel
