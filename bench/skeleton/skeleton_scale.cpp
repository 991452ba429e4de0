// One side of run.sh: INSTANCES skeletons of the benchmark skeleton with
// two tracks (the second at half weight, track 0 crossfading between two
// animations every 90 frames), each frame advanced, applied, posed and its
// attachments' world vertices computed (what drawing takes from the kit).
// Prints the microseconds per frame and the kit's allocations per frame
// once warm.
//   skeleton_scale BASE INSTANCES FRAMES
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kits/skeleton/SkeletonKit.h"

namespace {

long g_allocations = 0;

std::string ReadFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: skeleton_scale BASE INSTANCES FRAMES\n");
        return 2;
    }
    skel::Hooks hooks;
    hooks.alloc = [](std::size_t n) -> void* {
        ++g_allocations;
        return std::malloc(n);
    };
    hooks.free = [](void* p) { std::free(p); };
    skel::SetHooks(hooks);
    std::string base = argv[1];
    int count = std::atoi(argv[2]), frames = std::atoi(argv[3]);
    std::string atlasText = ReadFile(base + ".atlas"), json = ReadFile(base + ".json");
    skel::Own<skel::Atlas> atlas(skel::Atlas::Create(atlasText.data(), atlasText.size(), "", nullptr));
    skel::SkeletonJson reader(atlas.get());
    skel::Own<skel::SkeletonData> data(reader.ReadSkeletonData(json.data(), json.size()));
    if (!data) {
        std::fprintf(stderr, "%s\n", reader.Error().c_str());
        return 1;
    }
    skel::AnimationStateData stateData(*data);
    stateData.defaultMix = 0.3;
    const skel::Animation* walk = data->FindAnimation("walk");
    const skel::Animation* wave = data->FindAnimation("wave");
    struct Instance {
        skel::Own<skel::Skeleton> skeleton;
        skel::Own<skel::AnimationState> state;
    };
    std::vector<Instance> instances;
    for (int i = 0; i < count; ++i) {
        Instance in{skel::Make<skel::Skeleton>(*data), skel::Make<skel::AnimationState>(stateData)};
        in.skeleton->yDown = true;
        in.state->SetAnimation(0, walk, true);
        in.state->SetAnimation(1, wave, true)->alpha = 0.5;
        in.state->Update(i * 0.01);
        instances.push_back(std::move(in));
    }
    std::vector<double> world(64);
    auto frame = [&](int f, bool switchAnimations) {
        for (Instance& in : instances) {
            if (switchAnimations && f % 90 == 0) in.state->SetAnimation(0, f % 180 ? wave : walk, true);
            in.state->Update(1.0 / 60);
            in.state->Apply(*in.skeleton);
            in.skeleton->UpdateWorldTransform();
            for (skel::Slot* slot : in.skeleton->drawOrder) {
                skel::Attachment* a = slot->attachment;
                if (!a) continue;
                if (a->type == skel::AttachmentType::Region)
                    static_cast<skel::RegionAttachment*>(a)->ComputeWorldVertices(slot->bone, world.data(), 0, 2);
                else if (a->type == skel::AttachmentType::Mesh) {
                    auto* mesh = static_cast<skel::MeshAttachment*>(a);
                    mesh->ComputeWorldVertices(*slot, 0, mesh->worldVerticesLength, world.data(), 0, 2);
                }
            }
        }
    };
    for (int f = 0; f < 120; ++f) frame(f, true);
    auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) frame(f, true);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / frames;
    // Steady state: no new entries (the animation switches make two per
    // instance), so nothing should be allocated.
    long before = g_allocations;
    for (int f = 1; f < 60; ++f) frame(f, false);
    std::printf("frame_us=%.2f steady_allocations_per_frame=%.3f\n", us, (g_allocations - before) / 59.0);
    return 0;
}
