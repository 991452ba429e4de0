// Mesh attachments drawn by Vorrel.exe under Wine: a skeleton with an
// unweighted mesh on its root and a mesh weighted between two bones, posed
// by its animation, scaled and rotated by its instance, saved from the
// window with screen_save and compared with the test's own drawing of the
// same triangles (posed by the kit here, on the test's side), edge pixels
// left out.
#include <gtest/gtest.h>

#include "VorrelExeRun.h"
#include "WineTestPaths.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SpriteAtlas.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "kits/skeleton/SkeletonKit.h"

namespace fs = std::filesystem;

namespace {

// A 32 x 16 page: its left half red, its right half green.
constexpr const char* kAtlas = R"(mesh.png
size: 32,16
filter: Linear,Linear
red
  bounds: 0,0,16,16
green
  bounds: 16,0,16,16
)";

// The plate: five points on the root, three triangles. The band: a strip
// along the arm whose middle points follow the arm and the tip half each
// and whose far points follow the tip; the pose bends the tip by 40
// degrees. Texture coordinates stay inside the middle of their region.
constexpr const char* kSkeleton = R"({
"skeleton": { "hash": "mesh", "x": -40, "y": -20, "width": 120, "height": 90 },
"bones": [
  { "name": "root" },
  { "name": "arm", "parent": "root", "rotation": 20, "length": 40 },
  { "name": "tip", "parent": "arm", "x": 40, "length": 40 }
],
"slots": [
  { "name": "plate", "bone": "root", "attachment": "plate" },
  { "name": "band", "bone": "arm", "attachment": "band" }
],
"skins": [
  { "name": "default", "attachments": {
    "plate": { "plate": { "type": "mesh", "path": "red", "width": 16, "height": 16, "hull": 5,
      "uvs": [ 0.25, 0.25, 0.75, 0.25, 0.75, 0.5, 0.5, 0.75, 0.25, 0.5 ],
      "triangles": [ 0, 1, 2, 0, 2, 3, 0, 3, 4 ],
      "vertices": [ -40, -20, 40, -20, 40, 0, 0, 15, -40, 0 ] } },
    "band": { "band": { "type": "mesh", "path": "green", "width": 16, "height": 16, "hull": 6,
      "uvs": [ 0.25, 0.25, 0.5, 0.25, 0.75, 0.25, 0.75, 0.75, 0.5, 0.75, 0.25, 0.75 ],
      "triangles": [ 0, 1, 4, 0, 4, 5, 1, 2, 3, 1, 3, 4 ],
      "vertices": [
        1, 1, 0, -6, 1,
        2, 1, 40, -6, 0.5, 2, 0, -6, 0.5,
        1, 2, 40, -6, 1,
        1, 2, 40, 6, 1,
        2, 1, 40, 6, 0.5, 2, 0, 6, 0.5,
        1, 1, 0, 6, 1 ] } }
  } }
],
"animations": {
  "bend": { "bones": { "tip": { "rotate": [ { "value": 40 }, { "time": 1, "value": 40 } ] } } }
}
})";

constexpr int kWidth = 320, kHeight = 240;
constexpr double kX = 150, kY = 150, kScale = 2, kAngle = 15;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The instance stands still in its pose; the tenth Draw event saves the
// window's last frame.
std::string GameText(const fs::path& files) {
    const std::string dir = Narrow(files.wstring());
    return R"([game]
name = skeletonmesh
format_version = 17
window_width = 320
window_height = 240

[skeleton spr_mesh]
json = )" + dir +
           R"(\mesh.json
atlas = )" +
           dir + R"(\mesh.atlas

[object obj_mesh]
sprite = spr_mesh
event create = mesh_create

[object obj_probe]
depth = -100
event create = probe_create
event draw 0 = probe_draw

[room rm_start]
width = 320
height = 240
instance obj_mesh 150 150
instance obj_probe 0 0

[code mesh_create]
push.i.e 0
pop.v.i self.$image_speed$
push.i.e 2
pop.v.i self.$image_xscale$
push.i.e 2
pop.v.i self.$image_yscale$
push.i.e 15
pop.v.i self.$image_angle$

[code probe_create]
push.i.e 0
pop.v.i self.$t$

[code probe_draw]
push.v self.$t$
push.i.e 1
add.i.v
pop.v.v self.$t$
push.v self.$t$
push.i.e 10
set.i.v eq
bf not_yet
push.s "mesh_shot.png"
conv.s.v
call.i screen_save(1)
popz.v
call.i game_end(0)
popz.v
not_yet:
)";
}

struct Point {
    double x, y;
};
struct Triangle {
    Point p[3];
    uint32_t colour;  // 0xBBGGRR
};

// The posed triangles of the skeleton's meshes on the screen, in drawing
// order: the kit poses the skeleton at the start of its animation with the
// instance's scale (y down), and the instance's angle turns it
// anticlockwise about its position.
std::vector<Triangle> PosedTriangles(std::string* error) {
    std::vector<Triangle> out;
    skel::Str atlasError;
    skel::Atlas* atlas = skel::Atlas::Create(kAtlas, std::strlen(kAtlas), "", nullptr, &atlasError);
    if (!atlas) {
        *error = "atlas: " + std::string(atlasError.c_str());
        return out;
    }
    skel::SkeletonJson json(atlas);
    skel::SkeletonData* data = json.ReadSkeletonData(kSkeleton, std::strlen(kSkeleton));
    if (!data) {
        *error = "skeleton: " + std::string(json.Error().c_str());
        delete atlas;
        return out;
    }
    {
        skel::Skeleton skeleton(*data);
        skeleton.yDown = true;
        skeleton.scaleX = skeleton.scaleY = kScale;
        skeleton.SetSkin("default");
        skeleton.SetSlotsToSetupPose();
        skel::AnimationStateData stateData(*data);
        skel::AnimationState state(stateData);
        state.SetAnimation(0, data->animations[0].get(), true);
        state.Update(0);
        state.Apply(skeleton);
        skeleton.UpdateWorldTransform();
        const double a = kAngle * 3.141592653589793 / 180.0;
        for (skel::Slot* slot : skeleton.drawOrder) {
            if (!slot->attachment || slot->attachment->type != skel::AttachmentType::Mesh) continue;
            const auto& mesh = static_cast<const skel::MeshAttachment&>(*slot->attachment);
            std::vector<double> world(size_t(mesh.worldVerticesLength));
            mesh.ComputeWorldVertices(*slot, 0, mesh.worldVerticesLength, world.data(), 0, 2);
            const uint32_t colour = mesh.region && mesh.region->name == "red" ? 0x0000FFu : 0x00FF00u;
            for (size_t k = 0; k + 2 < mesh.triangles.size(); k += 3) {
                Triangle t{};
                t.colour = colour;
                for (int j = 0; j < 3; ++j) {
                    const double x = world[size_t(mesh.triangles[k + size_t(j)]) * 2];
                    const double y = world[size_t(mesh.triangles[k + size_t(j)]) * 2 + 1];
                    t.p[j] = {kX + x * std::cos(a) + y * std::sin(a), kY - x * std::sin(a) + y * std::cos(a)};
                }
                out.push_back(t);
            }
        }
    }
    delete data;
    delete atlas;
    return out;
}

double Cross(Point a, Point b, Point c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

bool Inside(const Triangle& t, Point q) {
    const double d0 = Cross(t.p[0], t.p[1], q), d1 = Cross(t.p[1], t.p[2], q), d2 = Cross(t.p[2], t.p[0], q);
    return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

double SegmentDistance(Point a, Point b, Point q) {
    const double dx = b.x - a.x, dy = b.y - a.y, len = dx * dx + dy * dy;
    double s = len > 0 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / len : 0;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    return std::hypot(q.x - (a.x + s * dx), q.y - (a.y + s * dy));
}

TEST(SkeletonGameWine, MeshAttachmentsDrawTheirPosedTriangles) {
    std::string error;
    const std::vector<Triangle> triangles = PosedTriangles(&error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(triangles.size(), 7u);

    const fs::path root = fs::path(TempFolder()) / "vorrel_skeleton_mesh_wine";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path game = root / "game", files = root / "files";
    fs::create_directories(game);
    fs::create_directories(files);
    vtest::WriteFile((files / "mesh.json").string(), std::string(kSkeleton));
    vtest::WriteFile((files / "mesh.atlas").string(), std::string(kAtlas));
    std::vector<uint32_t> page(32 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) page[size_t(y) * 32 + size_t(x)] = x < 16 ? 0xFF0000FFu : 0xFF00FF00u;
    vtest::WriteFile((files / "mesh.png").string(), vorrel::builder::EncodePng(page, 32, 16));
    vtest::WriteFile((game / "data.win").string(), vtest::BuildGame(GameText(files)).bytes);

    std::string out;
    const DWORD code = VorrelExe_RunToEnd(VORREL_EXE, (game / "data.win").wstring(), game.wstring(),
                                          (root / "appdata").wstring(), &out);
    EXPECT_EQ(code, 0u) << out;
    std::vector<uint32_t> shot;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(
        vorrel::builder::DecodePngFile((root / "appdata" / "skeletonmesh" / "mesh_shot.png").string(), &shot, &w, &h))
        << out;
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);

    // The reference: black, each triangle filled where it covers a pixel's
    // centre, later ones over earlier ones; pixels whose centre lies within
    // a pixel of a triangle's edge may go either way.
    int32_t compared = 0, coloured[2] = {0, 0}, wrong = 0;
    std::string firstWrong;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Point q{x + 0.5, y + 0.5};
            uint32_t want = 0;
            bool edge = false;
            for (const Triangle& t : triangles) {
                if (Inside(t, q)) want = t.colour;
                for (int j = 0; j < 3 && !edge; ++j) edge = SegmentDistance(t.p[j], t.p[(j + 1) % 3], q) < 1.0;
            }
            if (edge) continue;
            ++compared;
            if (want == 0x0000FFu) ++coloured[0];
            if (want == 0x00FF00u) ++coloured[1];
            const uint32_t got = shot[size_t(y) * size_t(kWidth) + size_t(x)];
            bool same = true;
            for (int c = 0; c < 3; ++c)
                same = same && std::abs(int((got >> (8 * c)) & 0xFF) - int((want >> (8 * c)) & 0xFF)) <= 16;
            if (!same && wrong++ < 8)
                firstWrong += "(" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                              std::to_string(got & 0xFFFFFF) + " not " + std::to_string(want) + "\n";
        }
    EXPECT_GT(coloured[0], 3000) << "the plate covers much of the window";
    EXPECT_GT(coloured[1], 1500) << "so does the band";
    EXPECT_EQ(wrong, 0) << wrong << " of " << compared << " pixels differ, first:\n" << firstWrong << out;
    fs::remove_all(root, ec);
}

}  // namespace
