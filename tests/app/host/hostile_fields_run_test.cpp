// Hostile values in the fields of a game file that the readers take counts,
// offsets, sizes, ids and enumerations from: every 4-byte word of the UI
// layer chunk and of the texture group chunk, the words of a skeleton
// sprite's body header, every field the builder's broken variants break,
// and every number and name of a skeleton's JSON and atlas texts, each set
// in turn to each value of a table (0, 1, -1 as u32, 2^31 - 1, -2^31, the
// file's size, a count whose array runs past the file, NaN and the
// infinities as floats; in the texts the same numbers written out, 2^53,
// 1e300, -0, empty and long names). Each file is run by the test host's
// program for a few frames, in which the game also asks its texture group
// for its lists, loads and unloads it, and plays the skeleton. A refused
// file or a script error is a fine answer; a crash, a sanitizer report
// (leaks at exit, one allocation beyond 512 MB), or a run past 20 s is not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "GameDataBuilder.h"
#include "TestFiles.h"
#include "TestGames.h"
#include "TestProcess.h"

namespace fs = std::filesystem;
using vorrel::builder::BrokenVariantNames;
using vorrel::builder::BuildError;
using vorrel::builder::GameImage;
using vorrel::builder::MakeBrokenVariant;

namespace {

// The walker of the skeleton example with a weighted mesh and a clipping
// attachment added: the attachments whose vertex lists carry counts.
const char kSkeletonJson[] = R"({
"skeleton": { "hash": "walker", "x": -16, "y": 0, "width": 32, "height": 48 },
"bones": [
  { "name": "root" },
  { "name": "hip", "parent": "root", "y": 12 },
  { "name": "head", "parent": "hip", "length": 10, "y": 20, "rotation": 90 },
  { "name": "foot", "parent": "root", "x": 4 }
],
"slots": [
  { "name": "body", "bone": "hip", "attachment": "body" },
  { "name": "head", "bone": "head", "attachment": "head", "color": "ff8080ff", "blend": "additive" },
  { "name": "foot", "bone": "foot", "attachment": "foot", "dark": "102030" },
  { "name": "skin", "bone": "hip", "attachment": "skin" },
  { "name": "clip", "bone": "root", "attachment": "clip" },
  { "name": "hitbox", "bone": "hip", "attachment": "hitbox" }
],
"skins": [
  { "name": "default", "attachments": {
    "body": { "body": { "width": 16, "height": 24 } },
    "head": { "head": { "width": 16, "height": 16 } },
    "foot": { "foot": { "width": 12, "height": 6 } },
    "skin": { "skin": { "type": "mesh", "path": "body", "uvs": [ 0, 0, 1, 0, 1, 1, 0, 1 ],
      "triangles": [ 0, 1, 2, 0, 2, 3 ], "hull": 4, "edges": [ 0, 2, 2, 4, 4, 6, 6, 0 ],
      "vertices": [ 1, 1, -8, -12, 1, 2, 1, 8, -12, 0.5, 2, 0.5, 1, 8, 12, 1, 1, 2, -8, 12, 1 ] } },
    "clip": { "clip": { "type": "clipping", "end": "hitbox", "vertexCount": 3, "vertices": [ -20, -20, 20, -20, 0, 30 ] } },
    "hitbox": { "hitbox": { "type": "boundingbox", "vertexCount": 4, "vertices": [ -8, -12, 8, -12, 8, 12, -8, 12 ] } }
  } },
  { "name": "red", "attachments": {
    "body": { "body_red": { "name": "body", "width": 16, "height": 24 } }
  } }
],
"events": { "step": { "int": 1 } },
"animations": {
  "walk": {
    "bones": { "hip": { "rotate": [ { "value": 0 }, { "time": 0.5, "value": 10 }, { "time": 1, "value": 0 } ] } },
    "events": [ { "time": 0.5, "name": "step" } ]
  },
  "jump": {
    "bones": { "root": { "translate": [ { "y": 0 }, { "time": 0.4, "y": 20 }, { "time": 0.8, "y": 0 } ] } }
  }
}
})";

const char kSkeletonAtlas[] = R"(
walker.png
size: 32,32
filter: Linear,Linear
body
  bounds: 0,0,16,24
head
  bounds: 16,0,16,16

walker2.png
size: 32,32
filter: Linear,Linear
foot
  bounds: 0,0,12,6
)";

// The game: UI layers of every element kind, two texture groups (one loaded
// on demand), a tileset with animated tiles under a tilemap layer, and the
// skeleton, which the room's instance plays and draws.
std::string GameText(const fs::path& dir) {
    const std::string onWorld = "push.s \"world\"\nconv.s.v\n";
    std::string create;
    for (const char* call : {"texturegroup_get_textures", "texturegroup_get_sprites", "texturegroup_get_fonts",
                             "texturegroup_get_tilesets", "texturegroup_get_status", "texturegroup_load",
                             "texturegroup_get_status", "texturegroup_unload", "texturegroup_load"})
        create += onWorld + "call.i " + call + "(1)\npopz.v\n";
    create += "call.i texturegroup_get_names(0)\npopz.v\n";
    create += "push.s \"walk\"\nconv.s.v\ncall.i skeleton_animation_set(1)\npopz.v\n";
    create += "push.s \"Menu\"\nconv.s.v\ncall.i layer_get_flexpanel_node(1)\npopz.v\n";
    create += "push.s \"game ran\"\nconv.s.v\ncall.i show_debug_message(1)\npopz.v\n";
    const std::string draw =
        "call.i draw_self(0)\npopz.v\n"
        "push.d 4\nconv.d.v\npush.d 4\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\n"
        "call.i draw_sprite(4)\npopz.v\n";
    return R"([game]
name = fields

[texture_group world]
load_type = 1

[texture_group always]

[sprite spr_world]
size = 8 6
colour = 0xFF0000FF
group = world

[sprite spr_tiles]
size = 32 16
group = always

[tileset ts]
image = spr_tiles
tile_size = 16 16
columns = 2
count = 2
frames = 2
anim 1 1 0

[skeleton spr_walker]
json = )" + (dir / "walker.json").string() +
           "\natlas = " + (dir / "walker.atlas").string() + R"(
origin = 16 40

[object obj_walker]
sprite = spr_walker
event create = c_create
event draw = c_draw

[sequence sq_spin]
length = 10

[code c_create]
)" + create +
           "\n[code c_draw]\n" + draw + R"(
[ui_layer Menu]
display = gui
flex_direction = column
padding = 8
gap = 4
text 0 "Menu title" name=title frame_w=100 frame_h=20 wrap=1 anchor=TopCentre
panel Buttons width=50% height=auto min_width=10 max_height=90% grow=1 shrink=1 clip=1 flex_direction=row
instance obj_walker x=4 y=4 anchor=MiddleCentre
sprite spr_world stretch_width=1 tile_h=1 anchor=Custom x=2 y=2
panel none parent=Buttons position=absolute
sequence sq_spin head=2 speed=0.5


[room rm]
width = 64
height = 64
layer Floor type=tilemap depth=50 tileset=ts width=3 height=2
tiles 1 1 1 2 2 1
layer Things type=instances depth=0
instance obj_walker 40 60
)";
}

uint32_t ReadWord(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void WriteWord(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The values a 4-byte field takes in turn.
std::vector<uint32_t> WordValues(size_t fileSize) {
    const uint32_t size = uint32_t(fileSize);
    return {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, size, size / 4 + 1, 0x7FC00000u, 0x7F800000u, 0xFF800000u};
}

// The values a number of a skeleton text takes in turn.
const char* const kTextNumbers[] = {
    "-1", "0", "65536", "2147483647", "-2147483648", "4294967295", "9007199254740992", "1e300", "-0", "NaN"};

struct Mutant {
    std::string what;
    std::vector<uint8_t> bytes;
};

// One mutant per value for each word at the offsets given.
void AddWords(std::vector<Mutant>& out, const std::vector<uint8_t>& valid, const std::string& what,
              const std::vector<size_t>& offsets) {
    for (size_t at : offsets)
        for (uint32_t v : WordValues(valid.size())) {
            if (ReadWord(valid, at) == v) continue;
            Mutant m{what + " word at " + std::to_string(at) + " = " + std::to_string(v), valid};
            WriteWord(m.bytes, at, v);
            out.push_back(std::move(m));
        }
}

std::vector<size_t> ChunkWords(const GameImage& g, const char* tag) {
    std::vector<size_t> out;
    const auto* c = g.layout.find(tag);
    if (!c) return out;
    for (size_t at = c->body; at + 4 <= size_t(c->body) + c->length; at += 4) out.push_back(at);
    return out;
}

// The skeleton body's header (format version 2, a zero word, the JSON and
// atlas lengths, the page data length) and the page count before it.
std::vector<size_t> SkeletonHeaderWords(const GameImage& g) {
    const auto* c = g.layout.find("SPRT");
    const uint32_t json = uint32_t(std::strlen(kSkeletonJson)), atlas = uint32_t(std::strlen(kSkeletonAtlas));
    for (size_t at = c ? c->body : 0; c && at + 20 <= size_t(c->body) + c->length; at += 4)
        if (ReadWord(g.bytes, at) == 2 && ReadWord(g.bytes, at + 4) == 0 && ReadWord(g.bytes, at + 8) == json &&
            ReadWord(g.bytes, at + 12) == atlas) {
            // Two atlas pages: two page offsets, and their count before them.
            return {at - 12, at - 8, at - 4, at, at + 4, at + 8, at + 12, at + 16};
        }
    return {};
}

// The fields each broken variant breaks (the words where it differs from
// the valid file, when it keeps the file's size) take every value; a
// variant that adds bytes runs as it is.
void AddBrokenVariants(std::vector<Mutant>& out, const GameImage& valid) {
    for (const auto& v : BrokenVariantNames()) {
        std::vector<uint8_t> broken;
        try {
            broken = MakeBrokenVariant(valid, v.variant);
        } catch (const BuildError&) {
            continue;  // this game has nothing the variant breaks
        }
        out.push_back({std::string("broken variant ") + v.name, broken});
        if (broken.size() != valid.bytes.size()) continue;
        std::vector<size_t> changed;
        for (size_t at = 0; at + 4 <= broken.size(); at += 4)
            if (ReadWord(broken, at) != ReadWord(valid.bytes, at)) changed.push_back(at);
        AddWords(out, valid.bytes, std::string("broken variant ") + v.name, changed);
    }
}

// Every number of a skeleton text written as each hostile number, and every
// quoted name as the empty name and as a name of 100,000 characters; each
// text built into a game of its own.
void AddTextMutants(std::vector<Mutant>& out, const fs::path& dir, bool json) {
    const std::string text = json ? kSkeletonJson : kSkeletonAtlas;
    const fs::path file = dir / (json ? "walker.json" : "walker.atlas");
    std::vector<std::pair<std::string, std::string>> edits;  // what, new text
    const std::regex number(json ? R"re(-?[0-9]+(\.[0-9]+)?)re" : R"re([0-9]+)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
        const size_t at = size_t(it->position()), length = size_t(it->length());
        for (const char* n : kTextNumbers)
            edits.push_back(
                {"number at " + std::to_string(at) + " = " + n, text.substr(0, at) + n + text.substr(at + length)});
    }
    if (json) {
        const std::regex name(R"re(: "([^"]*)")re");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it) {
            const size_t at = size_t(it->position(1)), length = size_t(it->length(1));
            for (const std::string& n : {std::string(), std::string(100000, 'n')})
                edits.push_back({"name at " + std::to_string(at) + (n.empty() ? " empty" : " long"),
                                 text.substr(0, at) + n + text.substr(at + length)});
        }
    }
    for (const auto& [what, changed] : edits) {
        ASSERT_TRUE(vtest::WriteFile(file.string(), std::vector<uint8_t>(changed.begin(), changed.end())));
        try {
            out.push_back({std::string(json ? "skeleton JSON " : "skeleton atlas ") + what,
                           vtest::BuildGame(GameText(dir)).bytes});
        } catch (const BuildError&) {
            // The builder refuses the text (an atlas it cannot name pages in).
        }
    }
    ASSERT_TRUE(vtest::WriteFile(file.string(), std::vector<uint8_t>(text.begin(), text.end())));
}

struct RunResult {
    int status = -1;
    std::string out;
};

RunResult RunGame(const fs::path& file) {
    RunResult r;
    // A single allocation beyond 512 MB ends a sanitizer run with a report;
    // the leak check at exit reports what the load or the frames left.
    r.out = vtest::RunCommand("ASAN_OPTIONS=max_allocation_size_mb=512:detect_leaks=1 timeout 20 " +
                                  std::string(VORREL_APP) + " -windowless -frames 3 -game " + file.string() + " 2>&1",
                              &r.status);
    return r;
}

// What a run shows that it should not: empty when it ended by itself
// (normally, on a refused file or on a script error) without a report.
std::string Trouble(const RunResult& r) {
    for (const char* mark : {"Sanitizer", "runtime error:"}) {
        const size_t at = r.out.find(mark);
        if (at != std::string::npos) {
            // The report's first lines: its kind and the first frames.
            const size_t start = r.out.rfind('\n', at);
            size_t end = start == std::string::npos ? 0 : start + 1;
            for (int line = 0; line < 12 && end != std::string::npos; ++line) end = r.out.find('\n', end + 1);
            return r.out.substr(start == std::string::npos ? 0 : start + 1,
                                end == std::string::npos ? end : end - start);
        }
    }
    if (r.status == 124) return "ran past 20 s";
    if (r.status < 0 || r.status > 1) return "ended with status " + std::to_string(r.status);
    return {};
}

TEST(HostileFieldsRun, EveryHostileValueInTheFieldsReadersTakeCountsAndIdsFromEndsTheRunCleanly) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("vorrel_hostile_fields_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* page : {"walker.png", "walker2.png"})
        fs::copy_file(fs::path(VORREL_SKELETON_FILES) / page, dir / page);
    ASSERT_TRUE(vtest::WriteFile((dir / "walker.json").string(),
                                 std::vector<uint8_t>(kSkeletonJson, kSkeletonJson + std::strlen(kSkeletonJson))));
    ASSERT_TRUE(vtest::WriteFile((dir / "walker.atlas").string(),
                                 std::vector<uint8_t>(kSkeletonAtlas, kSkeletonAtlas + std::strlen(kSkeletonAtlas))));
    const GameImage valid = vtest::BuildGame(GameText(dir));

    // The valid game reaches every reader and builtin the mutants aim at.
    ASSERT_TRUE(vtest::WriteFile((dir / "valid.win").string(), valid.bytes));
    const RunResult plain = RunGame(dir / "valid.win");
    ASSERT_EQ(Trouble(plain), "") << plain.out;
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_NE(plain.out.find("game ran"), std::string::npos) << plain.out;
    ASSERT_EQ(plain.out.find("ERROR"), std::string::npos) << plain.out;

    std::vector<Mutant> mutants;
    const std::vector<size_t> uilr = ChunkWords(valid, "UILR"), tgin = ChunkWords(valid, "TGIN"),
                              skeleton = SkeletonHeaderWords(valid);
    ASSERT_FALSE(uilr.empty());
    ASSERT_FALSE(tgin.empty());
    ASSERT_EQ(skeleton.size(), 8u);
    AddWords(mutants, valid.bytes, "UILR", uilr);
    AddWords(mutants, valid.bytes, "TGIN", tgin);
    AddWords(mutants, valid.bytes, "skeleton header", skeleton);
    AddBrokenVariants(mutants, valid);
    AddTextMutants(mutants, dir, true);
    AddTextMutants(mutants, dir, false);

    // VORREL_FIELDS_ONLY=<text> runs only the files whose description holds
    // it, and keeps them.
    const char* only = std::getenv("VORREL_FIELDS_ONLY");
    if (only) std::erase_if(mutants, [&](const Mutant& m) { return m.what.find(only) == std::string::npos; });

    // Four runs at a time; each mutant in a file of its own.
    std::vector<std::string> trouble(mutants.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i = next++; i < mutants.size(); i = next++) {
                const fs::path file = dir / ("m" + std::to_string(i) + ".win");
                if (!vtest::WriteFile(file.string(), mutants[i].bytes)) {
                    trouble[i] = "cannot write the file";
                    continue;
                }
                trouble[i] = Trouble(RunGame(file));
                // A file that fails stays for the run to be repeated.
                if (trouble[i].empty() && !only) fs::remove(file);
                else trouble[i] += " (" + file.string() + ")";
            }
        });
    for (std::thread& t : workers) t.join();

    size_t failed = 0;
    for (size_t i = 0; i < mutants.size(); ++i)
        if (!trouble[i].empty() && ++failed <= 40) ADD_FAILURE() << mutants[i].what << ": " << trouble[i];
    EXPECT_EQ(failed, 0u) << "of " << mutants.size() << " files";
    std::printf("%zu files run\n", mutants.size());
    if (failed == 0 && !only) fs::remove_all(dir);
}

}  // namespace
