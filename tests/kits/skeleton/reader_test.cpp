// The kit's readers on good and bad texts, and the hooks they call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kits/skeleton/SkeletonKit.h"

namespace {

// Two pages separated by a blank line. The first gives its regions as bounds and offsets, the
// second as separate xy and size entries. The tests take their expected coordinates from these
// numbers, so a change here must be carried through to them.
const char kAtlas[] =
    "hero.png\n"
    "size: 128,64\n"
    "filter: Linear,Linear\n"
    "body\n"
    "  bounds: 0,0,32,48\n"
    "arm\n"
    "  bounds: 40,0,10,30\n"
    "  offsets: 1,2,12,33\n"
    "  rotate: 90\n"
    "\n"
    "extra.png\n"
    "size: 16,16\n"
    "dot\n"
    "  xy: 2, 4\n"
    "  size: 4, 4\n";

// The atlas is declared before the data and so is destroyed after it, as members go in reverse
// order. The error is a copy because the reader it comes from ends with Load.
struct Loaded {
    skel::Own<skel::Atlas> atlas;
    skel::Own<skel::SkeletonData> data;
    std::string error;
};

// Reads a skeleton against an atlas and hands back both, with the reader's message. A refused
// skeleton shows as null data, so callers check data before using it. The "dir/" prefix ends up in
// front of the page names, which the hook test checks.
Loaded Load(const std::string& json, const char* atlasText = kAtlas) {
    Loaded l;
    l.atlas.reset(skel::Atlas::Create(atlasText, std::strlen(atlasText), "dir/", nullptr));
    skel::SkeletonJson reader(l.atlas.get());
    l.data.reset(reader.ReadSkeletonData(json.data(), json.size()));
    l.error = reader.Error().c_str();
    return l;
}

// The order fixes the indexes the tests use: root is bone 0 and hip is bone 1. The hip has no
// rotation of its own, so an animated rotation can be compared directly.
const std::string kBones = R"("bones":[{"name":"root"},{"name":"hip","parent":"root","y":10}],)";
const std::string kSlots = R"("slots":[{"name":"body","bone":"hip","attachment":"body"}],)";

// Both constants end in a comma, so rest must hold at least one member. The closing brace is added
// even to text that was cut short: in the "truncated" case it closes the skin object, which is why
// the reader then complains about a missing ',' or ']' of the skins list.
std::string Skeleton(const std::string& rest) { return "{" + kBones + kSlots + rest + "}"; }

TEST(SkeletonAtlas, ReadsPagesAndRegionsInBothEntryForms) {
    skel::Own<skel::Atlas> atlas(skel::Atlas::Create(kAtlas, std::strlen(kAtlas), "", nullptr));
    ASSERT_TRUE(atlas);
    ASSERT_EQ(atlas->pages.size(), 2u);
    EXPECT_EQ(atlas->pages[0]->width, 128);
    EXPECT_EQ(atlas->pages[1]->name, "extra.png");
    skel::AtlasRegion* arm = atlas->FindRegion("arm");
    ASSERT_TRUE(arm);
    EXPECT_EQ(arm->degrees, 90);
    // The offsets line "1,2,12,33" gives the x and y offsets first and then the original size, so
    // 12 is the untrimmed width while the packed width stays 10.
    EXPECT_EQ(arm->originalWidth, 12);
    EXPECT_EQ(arm->offsetY, 2);
    // A rotated region spans its height across the page.
    EXPECT_FLOAT_EQ(arm->u2, (40 + 30) / 128.0f);
    // The other half of the quarter turn: the width of 10 now runs down the page, from 0 to 10 of
    // 64.
    EXPECT_FLOAT_EQ(arm->v2, 10 / 64.0f);
    skel::AtlasRegion* dot = atlas->FindRegion("dot");
    ASSERT_TRUE(dot);
    // The blank line ended the first page, so "extra.png" was taken as a page name and not as a
    // region of "hero.png".
    EXPECT_EQ(dot->page, atlas->pages[1].get());
    EXPECT_EQ(dot->originalWidth, 4);  // no offsets: the full size is the size
    EXPECT_FLOAT_EQ(dot->v, 4 / 16.0f);
}

TEST(SkeletonAtlas, RefusesMalformedTexts) {
    const char* cases[] = {
        "size: 4,4\n",                                // an entry where a page name belongs
        "p.png\nsize: -4,4\nr\n bounds: 0,0,1,1\n",   // negative page size
        "p.png\nsize: 4,4\nr\n  bounds: 0,0,-1,1\n",  // negative region size
    };
    for (const char* text : cases) {
        skel::Str error;
        skel::Own<skel::Atlas> atlas(skel::Atlas::Create(text, std::strlen(text), "", nullptr, &error));
        EXPECT_FALSE(atlas) << text;
        // A null result is not enough: the caller must also be given a message.
        EXPECT_NE(error, "") << text;
    }
}

TEST(SkeletonJsonReader, ReadsASkeletonWithEveryAttachmentKind) {
    Loaded l = Load(Skeleton(R"(
        "skins":[{"name":"default","attachments":{"body":{
            "body":{"width":32,"height":48},
            "mesh":{"type":"mesh","path":"arm","uvs":[0,0,1,0,1,1],"triangles":[0,1,2],"vertices":[0,0,10,0,10,10],"hull":3},
            "weighted":{"type":"mesh","path":"arm","uvs":[0,0,1,0],"triangles":[],"vertices":[1,0,1,2,1, 2,0,3,4,0.5,1,5,6,0.5],"hull":2},
            "box":{"type":"boundingbox","vertexCount":3,"vertices":[0,0,5,0,0,5]},
            "clip":{"type":"clipping","end":"body","vertexCount":3,"vertices":[0,0,5,0,0,5]},
            "point":{"type":"point","x":3,"rotation":45},
            "path":{"type":"path","vertexCount":3,"vertices":[0,0,1,1,2,2],"lengths":[5]}}}}],
        "events":{"hit":{"int":2,"string":"ow"}},
        "animations":{"walk":{"events":[{"time":0.5,"name":"hit"},{"time":0.75,"name":"hit","string":"ah"}],
            "bones":{"hip":{"rotate":[{"value":10},{"time":1,"value":20}]}}}})"));
    ASSERT_TRUE(l.data) << l.error;
    skel::Skin* skin = l.data->defaultSkin;
    ASSERT_TRUE(skin);
    // One entry for each kind in the text; "body" names no type and is read as a region.
    EXPECT_EQ(skin->entries.size(), 7u);
    auto* weighted = static_cast<skel::MeshAttachment*>(skin->GetAttachment(0, "weighted"));
    ASSERT_TRUE(weighted);
    // Counts coordinates, not vertices: four uv numbers mean two vertices, each with an x and a y.
    EXPECT_EQ(weighted->worldVerticesLength, 4);
    // The list holds a bone count followed by the bone indexes for each vertex: 1, 0 for the first
    // and 2, 0, 1 for the second, five numbers in all. Positions and weights are not part of it.
    EXPECT_EQ(weighted->bones.size(), 5u);  // 1 bone, then 2 bones
    skel::Animation* walk = l.data->FindAnimation("walk");
    ASSERT_TRUE(walk);
    // The longest timeline decides: the last rotate key is at 1, the last event at 0.75.
    EXPECT_DOUBLE_EQ(walk->duration, 1.0);
    const skel::Timeline* events = nullptr;
    for (auto& t : walk->timelines)
        if (t->kind == skel::TimelineKind::Event) events = t.get();
    ASSERT_TRUE(events);
    ASSERT_EQ(events->events.size(), 2u);
    EXPECT_EQ(events->events[0]->stringValue, "ow");  // the definition's text
    // The key took its text from the definition, and the flag still tells that apart from a text
    // written on the key itself.
    EXPECT_FALSE(events->events[0]->hasString);
    EXPECT_EQ(events->events[1]->stringValue, "ah");
    // This key replaces only the text, so the number still comes from the definition.
    EXPECT_EQ(events->events[1]->intValue, 2);
}

TEST(SkeletonJsonReader, RefusesBadFilesWithAReason) {
    // The brackets are all closed below, so the text is valid JSON and the refusal has to come
    // from the limit on keys.
    std::string many = R"({"bones":[{"name":"root"}],"animations":{"a":{"bones":{"root":{"rotate":[)";
    for (int i = 0; i < 1000000; ++i) many += i ? ",{}" : "{}";
    many += "]}}}}}";
    // The brackets are never closed, so the depth limit must stop the reader before it reaches the
    // end of the text and reports something else.
    std::string deep(100, '[');
    // The reason is searched for inside the message, so it may be just a part of it. It still has
    // to be specific, or a file refused for another cause would pass.
    struct Case {
        const char* what;
        std::string json;
        const char* reason;
    } cases[] = {
        {"truncated", Skeleton(R"("skins":[{"name":"default")"), "Expected ',' or ']'"},
        {"cut inside a text", R"({"bones":[{"name":"ro)", "Unterminated string"},
        {"bone cycle", R"({"bones":[{"name":"a","parent":"b"},{"name":"b","parent":"a"}]})",
         "Parent bone not found: b"},
        {"duplicate bone", R"({"bones":[{"name":"a"},{"name":"a"}]})", "Duplicate bone: a"},
        {"triangle past the vertices",
         Skeleton(
             R"("skins":[{"name":"default","attachments":{"body":{"m":{"type":"mesh","path":"arm","uvs":[0,0,1,0,1,1],"triangles":[0,1,3],"vertices":[0,0,1,0,1,1]}}}}])"),
         "Mesh triangle index out of range: m"},
        {"weight on a missing bone",
         Skeleton(
             R"("skins":[{"name":"default","attachments":{"body":{"m":{"type":"mesh","path":"arm","uvs":[0,0],"triangles":[],"vertices":[1,7,0,0,1]}}}}])"),
         "Vertex bone index out of range"},
        {"weights cut short",
         Skeleton(
             R"("skins":[{"name":"default","attachments":{"body":{"m":{"type":"mesh","path":"arm","uvs":[0,0],"triangles":[],"vertices":[2,0,0,0,1]}}}}])"),
         "Vertex weights are cut short"},
        {"NaN", R"({"bones":[{"name":"root","x":NaN}]})", "Bad number"},
        {"infinite value", R"({"bones":[{"name":"root","x":1e999}]})", "Value is not finite: x"},
        {"value past a float", Skeleton(R"("animations":{"a":{"bones":{"hip":{"rotate":[{"value":1e300}]}}}})"),
         "Value is not finite: value"},
        {"region missing from the atlas",
         Skeleton(R"("skins":[{"name":"default","attachments":{"body":{"nothere":{}}}}])"),
         "Region not found in atlas: nothere"},
        {"draw order out of range",
         Skeleton(R"("animations":{"a":{"drawOrder":[{"offsets":[{"slot":"body","offset":3}]}]}})"),
         "Draw order offset out of range: body"},
        {"keys out of order", Skeleton(R"("animations":{"a":{"bones":{"hip":{"rotate":[{"time":1},{"time":0.5}]}}}})"),
         "Keys are not in time order: a"},
        {"a million keys", many, "Too many keys in a timeline of animation a"},
        {"nesting", deep, "Nesting too deep"},
        // Reading stops inside an attachment already made: it is freed.
        {"point with a text for a number",
         Skeleton(R"("skins":[{"name":"default","attachments":{"body":{"p":{"type":"point","x":"left"}}}}])"),
         "Value is not a number: x"},
        {"region with a text for a number",
         Skeleton(R"("skins":[{"name":"default","attachments":{"body":{"body":{"rotation":"up"}}}}])"),
         "Value is not a number: rotation"},
        {"unknown timeline", Skeleton(R"("animations":{"a":{"bones":{"hip":{"spin":[{}]}}}})"),
         "Invalid timeline type for a bone: spin (hip)"},
    };
    for (const Case& c : cases) {
        Loaded l = Load(c.json);
        EXPECT_FALSE(l.data) << c.what;
        EXPECT_NE(l.error.find(c.reason), std::string::npos) << c.what << ": " << l.error;
    }
}

// Rotations far past a turn, crossfaded: the mix takes the short way
// round without overflowing its count of turns.
TEST(SkeletonAnimationState, CrossfadesRotationsOfAnySize) {
    Loaded l = Load(Skeleton(R"("animations":{
        "a":{"bones":{"hip":{"rotate":[{"value":1e12},{"time":1,"value":-1e12}]}}},
        "b":{"bones":{"hip":{"rotate":[{"value":3.5e9},{"time":1,"value":725}]}}}})"));
    ASSERT_TRUE(l.data) << l.error;
    skel::Skeleton skeleton(*l.data);
    skel::AnimationStateData stateData(*l.data);
    // Half a second at 0.1 per step: each switch below fades over about five steps. The switches
    // at 5 and 12 leave time for one fade to finish before the next begins.
    stateData.defaultMix = 0.5;
    skel::AnimationState state(stateData);
    state.SetAnimation(0, l.data->FindAnimation("a"), true);
    for (int i = 0; i < 20; ++i) {
        if (i == 5) state.SetAnimation(0, l.data->FindAnimation("b"), true);
        if (i == 12) state.SetAnimation(0, l.data->FindAnimation("a"), true);
        state.Update(0.1);
        state.Apply(skeleton);
        skeleton.UpdateWorldTransform();
        // Checked after every step, since a bad turn count could spoil a single frame in the
        // middle of a fade and be gone by the end.
        EXPECT_TRUE(std::isfinite(skeleton.bones[1]->rotation)) << i;
    }
    // Frames past the last key of "b": 725 degrees is 5 degrees on a turn.
    state.SetAnimation(0, l.data->FindAnimation("b"), false);
    // Two seconds pass both the end of "b" at 1 and the half-second mix, so the last key, 725,
    // stands alone. Without looping the animation holds it, and 725 - 720 leaves 5.
    state.Update(2);
    state.Apply(skeleton);
    EXPECT_NEAR(std::fmod(skeleton.bones[1]->rotation, 360), 5, 1e-3);
}

// Whole numbers past an int's range are held at its ends.
TEST(SkeletonJsonReader, HoldsWholeNumbersInRange) {
    Loaded l = Load(
        Skeleton(R"("events":{"e":{"int":1e20}},"ik":[{"name":"k","order":-1e20,"bones":["hip"],"target":"root"}])"));
    ASSERT_TRUE(l.data) << l.error;
    EXPECT_EQ(l.data->events[0]->intValue, 2147483647);
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, so its
    // negation would have a wider type.
    EXPECT_EQ(l.data->ikConstraints[0]->order, -2147483647 - 1);
}

// The hooks capture nothing, so their counts live out here. This one goes up on each allocation
// and down on each release, and must be back at zero at the end.
int g_blocks = 0;
std::vector<std::string> g_pages;
int g_events = 0;

TEST(SkeletonKitHooks, MemoryTexturesAndEventRecordsGoThroughTheHooks) {
    skel::Hooks hooks;
    hooks.alloc = [](std::size_t n) -> void* {
        ++g_blocks;
        return std::malloc(n);
    };
    hooks.free = [](void* p) {
        --g_blocks;
        std::free(p);
    };
    hooks.createPageTexture = [](skel::AtlasPage& page, const char* path, void*) {
        g_pages.push_back(path);
        // Replaces the 128 from the atlas text, so the right edge of "body" must come out as 32 /
        // 256 and not 32 / 128.
        page.width = 256;  // the texture's real size decides the coordinates
    };
    hooks.createEvent = [](float time, const skel::EventData& data) -> skel::Event* {
        ++g_events;
        return new skel::Event(time, data);
    };
    // Set before anything is loaded, so that each block made in the scope below is counted from
    // the start.
    skel::SetHooks(hooks);
    {
        Loaded l =
            Load(Skeleton(R"("events":{"e":{}},"animations":{"a":{"events":[{"name":"e"},{"time":1,"name":"e"}]}})"));
        ASSERT_TRUE(l.data) << l.error;
        EXPECT_FLOAT_EQ(l.atlas->FindRegion("body")->u2, 32 / 256.0f);
        skel::Skeleton skeleton(*l.data);
        skel::AnimationStateData stateData(*l.data);
        skel::AnimationState state(stateData);
        state.SetAnimation(0, l.data->FindAnimation("a"), true);
        state.Update(0.5);
        state.Apply(skeleton);
        // Shows that memory really went through the hooks; without it the zero checked at the end
        // would also hold if they were never called.
        EXPECT_GT(g_blocks, 0);
    }
    // Restored only after the scope above has destroyed the state, skeleton, data and atlas.
    // Swapping earlier would hand blocks from the counting allocator to a different release
    // function and leave the count above zero.
    skel::SetHooks(skel::Hooks());
    EXPECT_EQ(g_blocks, 0);  // every block given back
    EXPECT_EQ(g_pages, (std::vector<std::string>{"dir/hero.png", "dir/extra.png"}));
    // One record per key, the one at time 1 included, although playback only reached 0.5: records
    // are made when the file is read, not when an event fires.
    EXPECT_EQ(g_events, 2);
}

}  // namespace
