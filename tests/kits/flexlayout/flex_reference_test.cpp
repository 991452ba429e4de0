// The kit's layouts against the reference kit's on generated trees: every
// node's left, top, width and height must be equal after rounding.
//
// The reference is npm's yoga-layout 3.x run by Node. The test installs it
// into the build tree on its first run (npm's cache makes later clones
// fast) and skips, saying why, when Node or npm is missing or the install
// fails.

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FlexJsonTree.h"

namespace {

const std::string kDir = VORREL_FLEX_REFERENCE_DIR;

bool HaveProgram(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Why the reference cannot run, or empty once it can.
std::string PrepareReference() {
    static std::string why = [] {
        if (!HaveProgram("node") || !HaveProgram("npm")) return std::string("node or npm is not installed");
        // The cases run as processes of their own, side by side: one installs.
        std::string cmd = "cd '" + kDir +
                          "' && flock .install.lock sh -c 'test -e node_modules/yoga-layout/package.json || "
                          "npm install --no-audit --no-fund --prefer-offline --loglevel=error'";
        if (std::system(cmd.c_str()) != 0) return std::string("npm could not install yoga-layout");
        return std::string();
    }();
    return why;
}

bool SameValue(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Lays out the trees of `seeds` (node layout.mjs arguments) both ways and
// reports every tree whose layouts differ.
void Compare(const std::string& name, const std::string& seeds) {
    std::string why = PrepareReference();
    if (!why.empty()) GTEST_SKIP() << "reference layouts unavailable: " << why;
    std::string out = kDir + "/out-" + name + ".json";
    std::string cmd = "cd '" + kDir + "' && node layout.mjs '" + out + "' " + seeds;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    json_object* doc = json_object_from_file(out.c_str());
    ASSERT_NE(doc, nullptr) << out;
    json_object* cases = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(doc, "cases", &cases));
    int failures = 0;
    size_t count = json_object_array_length(cases);
    for (size_t c = 0; c < count; ++c) {
        json_object* kase = json_object_array_get_idx(cases, c);
        json_object *seed, *root, *tree, *layout, *w, *h, *dir;
        json_object_object_get_ex(kase, "seed", &seed);
        json_object_object_get_ex(kase, "root", &root);
        json_object_object_get_ex(kase, "tree", &tree);
        json_object_object_get_ex(kase, "layout", &layout);
        json_object_object_get_ex(root, "width", &w);
        json_object_object_get_ex(root, "height", &h);
        json_object_object_get_ex(root, "direction", &dir);
        flex::Config config;
        flextest::Tree t;
        t.root = flextest::Build(t, &config, tree);
        t.root->CalculateLayout(w ? static_cast<float>(json_object_get_double(w)) : NAN,
                                h ? static_cast<float>(json_object_get_double(h)) : NAN,
                                static_cast<flex::Direction>(json_object_get_int(dir)));
        std::vector<std::array<float, 4>> ours;
        flextest::Collect(t.root, ours);
        ASSERT_EQ(ours.size(), json_object_array_length(layout));
        for (size_t i = 0; i < ours.size(); ++i) {
            json_object* r = json_object_array_get_idx(layout, i);
            bool same = true;
            float theirs[4];
            for (int k = 0; k < 4; ++k) {
                json_object* v = json_object_array_get_idx(r, k);
                theirs[k] =
                    json_object_is_type(v, json_type_null) ? NAN : static_cast<float>(json_object_get_double(v));
                same = same && SameValue(ours[i][k], theirs[k]);
            }
            if (!same) {
                ADD_FAILURE() << "seed " << json_object_get_int(seed) << " node " << i << ": ours (" << ours[i][0]
                              << ", " << ours[i][1] << ", " << ours[i][2] << ", " << ours[i][3] << "), reference ("
                              << theirs[0] << ", " << theirs[1] << ", " << theirs[2] << ", " << theirs[3] << ")";
                ++failures;
                break;
            }
        }
        if (failures >= 20) break;
    }
    json_object_put(doc);
    std::remove(out.c_str());
}

// The generated trees, in ranges of seeds.
struct SeedRange {
    const char* name;
    int first;
    int last;
};
const SeedRange kRanges[] = {
    {"Random1To500", 1, 500},
    {"Random501To1000", 501, 1000},
    {"Random1001To1500", 1001, 1500},
    {"Random1501To2000", 1501, 2000},
};

class FlexReference : public ::testing::TestWithParam<SeedRange> {};

TEST_P(FlexReference, LayoutsEqualTheReference) {
    Compare(GetParam().name, std::to_string(GetParam().first) + "-" + std::to_string(GetParam().last));
}

INSTANTIATE_TEST_SUITE_P(Trees, FlexReference, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The wider trees (every style key, sizes up to 10^8, absolute insets on
// both sides, aspect ratios with minimum and maximum sizes), in ranges of
// seeds: 10,000 in all, each equal to the reference.
class FlexReferenceWide : public ::testing::TestWithParam<int> {};

TEST_P(FlexReferenceWide, LayoutsEqualTheReference) {
    const int first = GetParam() * 1000 + 1;
    Compare("wide" + std::to_string(GetParam()), "--wide " + std::to_string(first) + "-" + std::to_string(first + 999));
}

INSTANTIATE_TEST_SUITE_P(Trees, FlexReferenceWide, ::testing::Range(0, 10), [](const auto& info) {
    const int first = info.param * 1000 + 1;
    return "Wide" + std::to_string(first) + "To" + std::to_string(first + 999);
});

// The small trees of reference/cases.json: each once showed a difference.
TEST(FlexReferenceCases, NamedTreesEqualTheReference) { Compare("cases", "--file cases.json"); }

}  // namespace
