// libFuzzer entry: every input is an atlas text, a zero byte and a skeleton
// JSON text (no zero byte: the JSON alone, with a small atlas of its own).
// What reads is posed through every animation on two tracks, with bounds,
// bounding boxes and clipping of its meshes.
#include <cstdint>
#include <cstring>

#include "kits/skeleton/SkeletonKit.h"

namespace {

// Stands in when the input has no zero byte: one 64 by 64 page with two regions, r1 rotated by 90
// degrees, so a lone JSON still has regions to refer to.
const char kAtlas[] = "page.png\nsize: 64,64\nr0\n  bounds: 0,0,16,16\nr1\n  bounds: 16,0,8,24\n  rotate: 90\n";

void Pose(const skel::SkeletonData& data) {
    skel::Skeleton skeleton(data);
    skeleton.yDown = true;
    skel::AnimationStateData stateData(data);
    stateData.defaultMix = 0.1;
    skel::AnimationState state(stateData);
    skel::Vec<double> scratch;
    skel::SkeletonBounds bounds;
    skel::SkeletonClipping clipper;
    skel::Vec<double> world;
    skel::Vec<float> worldFloat;
    for (std::size_t i = 0; i < data.animations.size() && i < 8; ++i) {
        const skel::Animation* a = data.animations[i].get();
        // Even indexes go to track 0 and odd ones to track 1; indexes 0, 3 and 6 play once, the
        // others loop. Animation 2 thus replaces animation 0 on track 0, under the default mix of
        // 0.1.
        state.SetAnimation(static_cast<int>(i % 2), a, i % 3 != 0);
        if (i % 2) state.AddEmptyAnimation(1, 0.2, 0.1);
        // The steps add up to 2.13 per animation: 0.03 lands inside the 0.1 mix, 0.4 passes its
        // end.
        for (double dt : {0.0, 0.03, 0.4, 1.7}) {
            state.Update(dt);
            state.Apply(skeleton);
            skeleton.UpdateWorldTransform();
            double x, y, w, h;
            skeleton.GetBounds(x, y, w, h, scratch);
            bounds.Update(skeleton, true);
            bounds.ContainsPoint(1, 2);
            bounds.IntersectsSegment(-5, -5, 5, 5);
            for (skel::Slot* slot : skeleton.drawOrder) {
                skel::Attachment* att = slot->attachment;
                if (att && att->type == skel::AttachmentType::Clipping)
                    clipper.ClipStart(*slot, static_cast<skel::ClippingAttachment&>(*att));
                if (att && att->type == skel::AttachmentType::Mesh && clipper.IsClipping()) {
                    auto& mesh = static_cast<skel::MeshAttachment&>(*att);
                    // The length counts coordinates, not vertices: with a stride of 2, four
                    // vertices need 8 doubles.
                    world.resize(static_cast<std::size_t>(mesh.worldVerticesLength));
                    mesh.ComputeWorldVertices(*slot, 0, mesh.worldVerticesLength, world.data(), 0, 2);
                    worldFloat.assign(world.begin(), world.end());
                    // Triangle indices address positions and uvs alike, so both arrays must be
                    // equally long before clipping.
                    if (mesh.uvs.size() == worldFloat.size())
                        clipper.ClipTriangles(worldFloat.data(), mesh.triangles.data(),
                                              static_cast<int>(mesh.triangles.size()), mesh.uvs.data());
                }
                clipper.ClipEnd(*slot);
            }
            // Ends a clip whose end slot never came up in the draw order, so it can't reach the
            // next pose.
            clipper.ClipEnd();
        }
    }
    state.ClearTracks();
    if (data.skins.size() > 1) {
        skeleton.SetSkin(data.skins.back().get());
        skeleton.SetSlotsToSetupPose();
        skeleton.UpdateWorldTransform();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 1 << 20) return 0;
    const char* text = reinterpret_cast<const char*>(bytes);
    const char* zero = static_cast<const char*>(std::memchr(text, 0, size));
    const char* atlasText = zero ? text : kAtlas;
    // Without a zero byte, the array's own terminator is left out of the length. With one, "ab",
    // zero, "{}" (5 bytes) gives an atlas length of 2 and a JSON length of 5 - 2 - 1 = 2.
    std::size_t atlasLength = zero ? static_cast<std::size_t>(zero - text) : sizeof kAtlas - 1;
    const char* json = zero ? zero + 1 : text;
    std::size_t jsonLength = zero ? size - atlasLength - 1 : size;
    // Declared before the reader and the data, so it is destroyed after both; the reader holds
    // only a raw pointer to it.
    skel::Own<skel::Atlas> atlas(skel::Atlas::Create(atlasText, atlasLength, "", nullptr));
    if (!atlas) return 0;
    skel::SkeletonJson reader(atlas.get());
    skel::Own<skel::SkeletonData> data(reader.ReadSkeletonData(json, jsonLength));
    if (data) Pose(*data);
    return 0;
}
