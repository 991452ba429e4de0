// The kit against the published runtime of the same format: skeletons made
// by the test's own generator (reference/generate.mjs) are posed through a
// script of track operations by both, and every pose must agree. The
// runtime is installed with npm into the build tree on first use; without
// Node or npm the test is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kits/skeleton/Json.h"
#include "kits/skeleton/SkeletonKit.h"

namespace {

namespace fs = std::filesystem;
using skel::json::Value;

// Passed to both scripts and used as the bound of the comparing loop, so the three always work on
// the same set.
constexpr int kSkeletons = 64;

// A file that cannot be opened gives an empty string, not an error of its own. Binary mode keeps
// the bytes as they were written.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// True only when the command exits with status 0, so a chain joined with && counts as one step
// that fails if any part does.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The name is fixed, so a later run with the same base directory finds the installed runtime
// again.
fs::path ScratchDir() {
    const char* tmp = std::getenv("TEST_TMPDIR");
    fs::path base = tmp ? fs::path(tmp) : fs::temp_directory_path();
    return base / "skeleton-reference";
}

// Filled by Listener while operations run, and compared and emptied by CompareOne at each pose.
std::vector<std::string> g_notes;

// Turns a notification into one line of text in the form the expected file uses, such as
// "start:0:walk", or "event:0:walk:hit:2:ow" when an event comes with it. The kinds are looked up
// by the enum's value, so their order must follow skel::EventType.
void Listener(skel::AnimationState&, skel::EventType type, skel::TrackEntry& entry, const skel::Event* event) {
    static const char* kKinds[] = {"start", "interrupt", "end", "complete", "dispose", "event"};
    std::string note = std::string(kKinds[static_cast<int>(type)]) + ":" + std::to_string(entry.trackIndex) + ":" +
                       entry.animation->name.c_str();
    if (event)
        note += ":" + std::string(event->data->name.c_str()) + ":" + std::to_string(event->intValue) + ":" +
                event->stringValue.c_str();
    g_notes.push_back(note);
}

// The allowance is 1e-4 up to a size of 1 and grows with the expected value b beyond that: 0.05 at
// 500. A NaN on either side compares false and so counts as a difference.
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(b)); }

const Value& At(const Value& v, std::size_t i) { return v.items[i]; }

// Compares one skeleton; returns the first difference, empty when equal.
std::string CompareOne(const fs::path& base) {
    std::string atlasText = ReadFile(base.string() + ".atlas"), jsonText = ReadFile(base.string() + ".json");
    std::string scriptText = ReadFile(base.string() + ".script.json");
    std::string expectedText = ReadFile(base.string() + ".expected.json");
    Value script, expected;
    skel::Str error;
    if (!skel::json::Parse(scriptText.data(), scriptText.size(), script, error)) return "script: bad JSON";
    if (!skel::json::Parse(expectedText.data(), expectedText.size(), expected, error)) return "expected: bad JSON";
    skel::Own<skel::Atlas> atlas(skel::Atlas::Create(atlasText.data(), atlasText.size(), "", nullptr, &error));
    if (!atlas) return "atlas: " + std::string(error.c_str());
    skel::SkeletonJson reader(atlas.get());
    skel::Own<skel::SkeletonData> data(reader.ReadSkeletonData(jsonText.data(), jsonText.size()));
    // Tested before the kit's own failure: when the runtime refused the file, a refusal by the kit
    // is agreement, and only reading it is a difference.
    if (expected.Get("error")) {
        if (data)
            return "the runtime refused the file but the kit read it: " +
                   std::string(expected.Get("error")->string.c_str());
        return {};
    }
    if (!data) return "read: " + std::string(reader.Error().c_str());
    skel::Skeleton skeleton(*data);
    skeleton.yDown = true;
    skeleton.scaleX = script.Get("scaleX")->number;
    skeleton.scaleY = script.Get("scaleY")->number;
    skel::AnimationStateData stateData(*data);
    stateData.defaultMix = script.Get("defaultMix")->number;
    // Each mix is a triple: two animation names and the mix time between them.
    for (const Value& m : script.Get("mixes")->items)
        stateData.SetMix(data->FindAnimation(At(m, 0).string), data->FindAnimation(At(m, 1).string), At(m, 2).number);
    skel::AnimationState state(stateData);
    state.listener = Listener;
    // The list is shared by all skeletons, and a comparison that stopped at a difference may have
    // left notes behind.
    g_notes.clear();
    const Value& samples = *expected.Get("samples");
    std::size_t sample = 0;
    skel::Vec<double> scratch;
    skel::SkeletonBounds bounds;
    for (const Value& op : script.Get("ops")->items) {
        std::string kind = op.Get("op")->string.c_str();
        // A function and not a value, because the skin and pose operations do not use a track; the
        // member is looked up only where it is needed.
        auto track = [&] { return static_cast<int>(op.Get("track")->number); };
        if (kind == "set") {
            state.SetAnimation(track(), data->FindAnimation(op.Get("anim")->string), op.Get("loop")->boolean);
        } else if (kind == "add") {
            state.AddAnimation(track(), data->FindAnimation(op.Get("anim")->string), op.Get("loop")->boolean,
                               op.Get("delay")->number);
        } else if (kind == "empty") {
            state.SetEmptyAnimation(track(), op.Get("mix")->number);
        } else if (kind == "addEmpty") {
            state.AddEmptyAnimation(track(), op.Get("mix")->number, op.Get("delay")->number);
        } else if (kind == "clear") {
            state.ClearTrack(track());
        } else if (kind == "skin") {
            skeleton.SetSkin(op.Get("name")->string);
            // Looks the slots' setup attachments up again, so that they come from the skin just
            // set.
            skeleton.SetSlotsToSetupPose();
        } else if (kind == "pose") {
            // The order matters: Update moves the tracks on in time, Apply writes the pose into
            // the bones and slots, and UpdateWorldTransform computes the world values compared
            // below. Only this operation consumes an expected sample.
            state.Update(op.Get("dt")->number);
            state.Apply(skeleton);
            skeleton.UpdateWorldTransform();
            // Checked before indexing; the opposite case, samples left over, is caught after the
            // loop.
            if (sample >= samples.Size()) return "more samples than the runtime took";
            const Value& want = samples.items[sample];
            std::string where = "sample " + std::to_string(sample);
            ++sample;
            const Value& wantBones = *want.Get("bones");
            for (std::size_t b = 0; b < skeleton.bones.size(); ++b) {
                const skel::Bone& bone = *skeleton.bones[b];
                const double got[6] = {bone.a, bone.b, bone.c, bone.d, bone.worldX, bone.worldY};
                for (std::size_t k = 0; k < 6; ++k)
                    if (!Near(got[k], At(At(wantBones, b), k).number)) {
                        // One wrong number says little about a transform, so the message lists all
                        // six as got/wanted pairs.
                        std::string all;
                        for (std::size_t j = 0; j < 6; ++j)
                            all += " " + std::to_string(got[j]) + "/" + std::to_string(At(At(wantBones, b), j).number);
                        return where + " bone " + bone.data.name.c_str() + " value " + std::to_string(k) + ":" + all;
                    }
            }
            const Value& wantSlots = *want.Get("slots");
            for (std::size_t s = 0; s < skeleton.slots.size(); ++s) {
                const skel::Slot& slot = *skeleton.slots[s];
                const Value& w = At(wantSlots, s);
                std::string gotName = slot.attachment ? slot.attachment->name.c_str() : "(none)";
                // An empty slot is written as something other than a string, and both sides are
                // given the same placeholder so that two empty slots compare equal.
                std::string wantName = At(w, 0).IsString() ? At(w, 0).string.c_str() : "(none)";
                if (gotName != wantName)
                    return where + " slot " + slot.data.name.c_str() + ": " + gotName + " != " + wantName;
                const double c[4] = {slot.color.r, slot.color.g, slot.color.b, slot.color.a};
                for (std::size_t k = 0; k < 4; ++k)
                    if (!Near(c[k], At(w, k + 1).number))
                        return where + " slot " + slot.data.name.c_str() + " colour " + std::to_string(k);
            }
            // The expected order is a list of slot indexes, back to front as drawn, compared
            // position by position.
            const Value& order = *want.Get("order");
            for (std::size_t s = 0; s < skeleton.drawOrder.size(); ++s)
                if (skeleton.drawOrder[s]->data.index != static_cast<int>(At(order, s).number))
                    return where + " draw order at " + std::to_string(s);
            double x, y, w, h;
            bool any = skeleton.GetBounds(x, y, w, h, scratch);
            const Value& wantBounds = *want.Get("bounds");
            // When nothing is shown GetBounds returns false and the expected entry is not an
            // array. The four numbers are read only after both sides agree that there are bounds.
            if (any != wantBounds.IsArray()) return where + " bounds: shown or not";
            if (any) {
                const double got[4] = {x, y, w, h};
                for (std::size_t k = 0; k < 4; ++k)
                    if (!Near(got[k], At(wantBounds, k).number)) return where + " bounds value " + std::to_string(k);
            }
            bounds.Update(skeleton, true);
            const Value& boxes = *want.Get("boxes");
            // The expected entry holds the count first and the four limits after it; the limits
            // are compared only when there is at least one box.
            if (bounds.count != static_cast<int>(At(boxes, 0).number)) return where + " bounding box count";
            if (bounds.count) {
                const double got[4] = {bounds.minX, bounds.minY, bounds.maxX, bounds.maxY};
                for (std::size_t k = 0; k < 4; ++k)
                    if (!Near(got[k], At(boxes, k + 1).number))
                        return where + " bounding box value " + std::to_string(k);
            }
            // Covers what was sent since the last pose, including notes raised by set, add or
            // clear operations in between. Joining them makes order and number count as well as
            // content.
            const Value& notes = *want.Get("notes");
            std::string gotNotes, wantNotes;
            for (auto& n : g_notes) gotNotes += n + " ";
            for (const Value& n : notes.items) wantNotes += std::string(n.string.c_str()) + " ";
            if (gotNotes != wantNotes) return where + " notifications: [" + gotNotes + "] != [" + wantNotes + "]";
            g_notes.clear();
        }
    }
    if (sample != samples.Size()) return "fewer samples than the runtime took";
    return {};
}

// Installs the runtime when needed, generates the skeletons and compares
// them all; the skip reason when the runtime cannot be had.
std::string CompareAll() {
    // Both tools are looked for first, so a machine without them gets a skip and not a failure.
    if (!Shell("command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1"))
        return "node and npm are not installed: the comparison with the published runtime is skipped";
    fs::path dir = ScratchDir();
    fs::create_directories(dir);
    fs::path reference = fs::path(VORREL_SOURCE_DIR) / "tests/kits/skeleton/reference";
    // Copied on each run, so edits to the scripts take effect. They must sit beside node_modules,
    // since Node looks for packages from the directory of the importing script upwards.
    for (const char* f : {"hook.mjs", "register.mjs", "generate.mjs", "pose.mjs"})
        fs::copy_file(reference / f, dir / f, fs::copy_options::overwrite_existing);
    // The package's own manifest marks a finished install, and npm is then not run again. The
    // version range used below accepts patch releases of 4.0 only.
    if (!fs::exists(dir / "node_modules/@esotericsoftware/spine-core/package.json")) {
        std::string install =
            "npm install --prefix '" + dir.string() +
            "' --no-audit --no-fund --loglevel=error '@esotericsoftware/spine-core@~4.0.0' >/dev/null 2>&1";
        if (!Shell(install)) return "npm could not install the published runtime (no registry?): skipped";
    }
    std::string genName = "gen";
    fs::path gen = dir / genName;
    // Output of an earlier run must not stay: if a script failed now, the old files would be
    // compared as if they were new.
    fs::remove_all(gen);
    fs::create_directories(gen);
    std::string n = std::to_string(kSkeletons);
    // Another generated set: VORREL_SKELETON_SEED=N.
    const char* seedText = std::getenv("VORREL_SKELETON_SEED");
    // The default is fixed, so runs repeat the same skeletons. Text that is not a number becomes
    // seed 0.
    std::string seed = seedText ? std::to_string(std::atoi(seedText)) : "1000";
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void. A failure here is recorded and the comparison still runs.
    EXPECT_TRUE(Shell("cd '" + dir.string() + "' && node generate.mjs " + genName + " " + n + " " + seed +
                      " && node --import ./register.mjs pose.mjs " + genName + " " + n));
    for (int i = 0; i < kSkeletons; ++i) {
        // Each skeleton reports its first difference and the loop goes on, so one run names all
        // the skeletons that disagree.
        std::string diff = CompareOne(gen / ("skel" + std::to_string(i)));
        EXPECT_EQ(diff, "") << "skeleton " << i;
    }
    return {};
}

// Every bone, slot, attachment, constraint and timeline kind the generator
// writes, on two tracks of set, add, empty and clear operations with
// crossfades.
TEST(SkeletonReference, PosesAgreeWithThePublishedRuntime) {
    // Differences have already been recorded as failures inside CompareAll; the returned text is
    // only ever a reason to skip.
    std::string skipped = CompareAll();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
