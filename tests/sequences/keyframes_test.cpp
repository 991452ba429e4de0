// Keyframe stores: ordered insertion, coverage lookups with stretched
// keyframes, keyframe lengths, and the range legs the play head reports per
// loop mode (a wrap or a bounce giving two legs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptState.h"
#include "sequences/KeyframeData.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceBuiltins.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/VMServices.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

// Stores are built key by key through the fixture's Store() and then asked for indices, lengths
// and range legs, while the script-facing tests find a builtin by name in the function table and
// call its entry directly. Errors raised on the way reach Record, which appends their messages
// here in order, so a test can check both their number and their text. The function and name
// tables, hooks and classes are global, so SetUp resets and registers them before a test and
// TearDown releases them after it.
std::vector<std::string> g_raised;
void Record(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

class KeyframesTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(Record);
        g_raised.clear();
        ObjectModel_InstallHooks();
        Sequence_RegisterBuiltins();
    }
    void TearDown() override {
        Keyframes_ResetClasses();
        KeyframeData_ResetClasses();
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
    }
    struct Key {
        float frame, length;
        bool stretch;
    };
    // Keys go in one at a time in the order listed, so an unsorted list exercises the insertion
    // itself. A refused key fails the test but does not stop it.
    static SequenceKeyframeStore* Store(std::initializer_list<Key> keys) {
        SequenceKeyframeStore* s = SequenceKeyframeStore::Create(16);
        for (const Key& k : keys) EXPECT_TRUE(s->AddKeyframe(k.frame, k.length, k.stretch, {}));
        return s;
    }
};

TEST_F(KeyframesTest, AddKeepsKeyOrderAndRefusesADuplicateTime) {
    SequenceKeyframeStore* s = Store({{10, 1, false}, {0, 1, false}, {5, 1, false}});
    ASSERT_EQ(s->GetCount(), 3);
    EXPECT_EQ(s->keyframes[0]->frame, 0);
    EXPECT_EQ(s->keyframes[1]->frame, 5);
    EXPECT_EQ(s->keyframes[2]->frame, 10);
    // Taken after the three good insertions, so the comparison below sees the refused ones alone.
    const int64_t stamp = s->m_changeStamp;
    // The length differs from the stored keyframe's 1, which shows that the time alone decides the
    // refusal.
    EXPECT_FALSE(s->AddKeyframe(5, 3, false, {}));
    EXPECT_FALSE(s->AddKeyframe(-0.0f, 3, false, {})) << "0 and -0 are one time";
    EXPECT_EQ(s->GetCount(), 3);
    EXPECT_EQ(s->m_changeStamp, stamp) << "a refused insertion changes nothing";
}

TEST_F(KeyframesTest, CoverageAndLengths) {
    SequenceKeyframeStore* empty = Store({});
    EXPECT_EQ(empty->FindIndexAt(0, 10), -1);
    EXPECT_EQ(empty->FindKeyframeAt(0, 10), nullptr);
    // Unstretched keys cover their own length: 0 up to 10, then 10 up to 15. Stretched keys ignore
    // their length of 1 and run to the next key, or on without end for the last one.
    SequenceKeyframeStore* plain = Store({{0, 10, false}, {10, 5, false}});
    SequenceKeyframeStore* stretched = Store({{0, 1, true}, {10, 1, true}});
    struct Case {
        SequenceKeyframeStore* store;
        float time, length;
        int32_t expected;
    };
    // A keyframe's end is exclusive, so time 10 already belongs to index 1. Time 15 is the end of
    // 10 + 5 and counts as covered when the sequence is also 15 long, but with length 20 it falls
    // in a gap and gives -1.
    const Case cases[] = {
        {plain, 9.5f, 15, 0}, {plain, 10, 15, 1},  {plain, 15, 15, 1},  // the sequence end
        {plain, 15, 20, -1},  {plain, -1, 15, -1}, {stretched, 9.9f, 30, 0}, {stretched, 1000, 30, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.store->FindIndexAt(c.time, c.length), c.expected) << "time " << c.time << " length " << c.length;
    // A stretched length is the distance to the next key less one: 10 - 0 - 1 = 9. The last key
    // measures to the sequence length instead: 30 - 10 - 1 = 19. An index outside the store gives
    // 0.
    EXPECT_FLOAT_EQ(stretched->KeyframeLength(0, 30), 9);
    EXPECT_FLOAT_EQ(stretched->KeyframeLength(1, 30), 19);
    EXPECT_FLOAT_EQ(stretched->KeyframeLength(2, 30), 0);
    EXPECT_FLOAT_EQ(stretched->KeyframeLength(-1, 30), 0);
    EXPECT_FLOAT_EQ(plain->KeyframeLength(1, 30), 5);
}

// Arguments of one QueryRange call, then the expected index pairs of both legs. A leg without
// keyframes is -1, -1, and a backward leg has its first index at or above its last.
struct RangeCase {
    const char* what;
    int32_t loopMode;
    float stepInverse, length, from, to, direction;
    bool includeEnd, wrapped;
    int32_t first0, last0, first1, last1;
    bool found;
};

TEST_F(KeyframesTest, RangeLegsPerLoopMode) {
    // Zero lengths leave the key times alone to decide what a leg contains.
    SequenceKeyframeStore* three = Store({{0, 0, false}, {5, 0, false}, {10, 0, false}});
    SequenceKeyframeStore* edges = Store({{0, 0, false}, {9, 0, false}});
    SequenceKeyframeStore* bounce = Store({{0, 0, false}, {5, 0, false}});
    SequenceKeyframeStore* atEnd = Store({{10, 0, false}});
    SequenceKeyframeStore* empty = Store({});
    struct Row {
        SequenceKeyframeStore* store;
        RangeCase c;
    };
    // A leg takes the key it starts on and leaves out the one it stops at, so 0 to 5 reports index
    // 0 only. A sequence end is the exception: 5 to 10 reports 1 to 2, or just 1 with includeEnd
    // off. The forward wrap from 8 to 1 splits into 8 to 10, which finds the key at 9, and 0 to 1,
    // which finds the key at 0. In a bounce the key on the turning point is reported once, in the
    // second leg.
    const Row rows[] = {
        {three, {"forward 0 to 5", 0, 1, 10, 0, 5, 1, true, false, 0, 0, -1, -1, true}},
        {three, {"forward 5 to the end", 0, 1, 10, 5, 10, 1, true, false, 1, 2, -1, -1, true}},
        {three, {"backward 10 to 5", 0, 1, 10, 10, 5, -1, true, false, 2, 2, -1, -1, true}},
        {three, {"backward 5 to the start", 0, 1, 10, 5, 0, -1, true, false, 1, 0, -1, -1, true}},
        {three, {"forward, end open", 0, 1, 10, 5, 10, 1, false, false, 1, 1, -1, -1, true}},
        {edges, {"loop wraps forward", 1, 1, 10, 8, 1, 1, true, true, 1, 1, 0, 0, true}},
        {edges, {"loop wraps backward", 1, 1, 10, 1, 8, -1, true, true, 0, 0, 1, 1, true}},
        {bounce, {"ping-pong bounce at 0", 2, 0.5f, 10, 1, 1, 1, true, true, -1, -1, 0, 0, true}},
        {atEnd, {"ping-pong bounce at the end", 2, 0.5f, 10, 9, 9, -1, true, true, -1, -1, 0, 0, true}},
        {three, {"an unknown loop mode", 7, 1, 10, 0, 5, 1, true, false, -1, -1, -1, -1, false}},
        {empty, {"an empty store", 1, 1, 10, 8, 1, 1, true, true, -1, -1, -1, -1, false}},
    };
    for (const Row& r : rows) {
        const RangeCase& c = r.c;
        // 9 is no expected result, so a slot that QueryRange leaves unwritten shows up, also in
        // the rows where it returns false.
        int32_t firsts[2] = {9, 9}, lasts[2] = {9, 9};
        const bool found = r.store->QueryRange(c.loopMode, c.stepInverse, c.length, c.from, c.to, c.direction, firsts,
                                               lasts, c.includeEnd, c.wrapped);
        EXPECT_EQ(found, c.found) << c.what;
        EXPECT_EQ(firsts[0], c.first0) << c.what;
        EXPECT_EQ(lasts[0], c.last0) << c.what;
        EXPECT_EQ(firsts[1], c.first1) << c.what;
        EXPECT_EQ(lasts[1], c.last1) << c.what;
    }
}

TEST_F(KeyframesTest, ChannelDataAndStampsReachTheStore) {
    SequenceKeyframeStore* s = SequenceKeyframeStore::Create(3);
    auto* data = SequenceKeyframe::Create(3);  // any sequence object stands in for data here
    // The null entry for channel 0 still counts as a channel. Find returns the address of the
    // stored pointer, hence the extra dereference below.
    ASSERT_TRUE(s->AddKeyframe(0, 4, false, {{2, data}, {0, nullptr}}));
    const SequenceKeyframe* k = s->keyframes[0];
    EXPECT_EQ(k->channels.Count(), 2);
    ASSERT_NE(k->channels.Find(2), nullptr);
    EXPECT_EQ(*k->channels.Find(2), data);
    EXPECT_EQ(k->channels.Find(5), nullptr);
    const int64_t before = s->m_changeStamp;
    s->keyframes[0]->Touch();
    EXPECT_TRUE(s->Refresh(before)) << "a keyframe touched after the store's stamp";
}

// Calls a builtin as a script would, but with null self and other. The lookup uses EXPECT because
// ASSERT needs a void function, so the index is tested again before it is used.
RValue CallBuiltin(const char* name, std::vector<RValue> args) {
    RValue result = RValue_MakeUndefined();
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    if (index < 0) return result;
    BuiltinFunctionEntry* entry = Function_GetEntry(index);
    CurrentBuiltinScope scope(entry);
    entry->function(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    return result;
}

// The class and members a script sees on new keyframes and keyframe data,
// whatever was made before.
TEST_F(KeyframesTest, NewKeyframesAndDataCarryTheirClasses) {
    struct Case {
        int32_t type;
        const char* className;
        const char* member;  // a member of its prototype after "channel"
    };
    const Case cases[] = {
        {14, "SequenceInstanceKeyframeData", "objectIndex"},
        {18, "SequenceParticleKeyframeData", "particleSystemIndex"},
        {1, "SequenceGraphicKeyframeData", "spriteIndex"},
        {17, "SequenceTextKeyframeData", "alignmentV"},
        {16, "SequenceKeyframeData", "channel"},
    };
    for (const Case& c : cases) {
        RValue d = CallBuiltin("sequence_keyframedata_new", {RValue_MakeReal(c.type)});
        ASSERT_EQ(RValue_GetKind(&d), VALUE_OBJECT) << c.type;
        EXPECT_STREQ(d.obj->m_className, c.className);
        EXPECT_EQ(d.obj->m_objectKind, OBJECT_KIND_KEYFRAME_DATA);
        EXPECT_NE(d.obj->m_prototype->FindMember(c.member), nullptr) << c.className << "." << c.member;
        RValue* channel = d.obj->m_prototype->FindMember("channel");
        ASSERT_NE(channel, nullptr);
        RValue out = RValue_MakeUndefined();
        // The prototype member holds a property object, not the value. It is read with the new
        // data object as self, so each object answers with its own channel.
        Property_Get(&out, channel->obj, reinterpret_cast<CInstance*>(d.obj), ARRAY_INDEX_WHOLE_VALUE);
        EXPECT_EQ(out.real, -1) << "channel starts at -1";
    }
    RValue moment = CallBuiltin("sequence_keyframedata_new", {RValue_MakeReal(16)});
    ASSERT_NE(moment.obj->FindMember("event"), nullptr);
    EXPECT_EQ(moment.obj->FindMember("event")->real, -1);

    RValue k = CallBuiltin("sequence_keyframe_new", {RValue_MakeReal(3)});
    ASSERT_EQ(RValue_GetKind(&k), VALUE_OBJECT);
    EXPECT_STREQ(k.obj->m_className, "SequenceKeyframe");
    for (const double type : {19.0, 8.0, 12.0}) {
        EXPECT_EQ(CallBuiltin("sequence_keyframe_new", {RValue_MakeReal(type)}).real, -1);
        EXPECT_EQ(CallBuiltin("sequence_keyframedata_new", {RValue_MakeReal(type)}).real, -1);
    }
    CallBuiltin("sequence_keyframe_new", {});
    // Three refused types through two builtins make six errors, and the call without arguments is
    // the seventh. The successful calls before them must have raised nothing.
    ASSERT_EQ(g_raised.size(), 7u);
    EXPECT_EQ(g_raised[0], "Unsupported keyframe type");
    EXPECT_EQ(g_raised[6], "sequencekeyframe_new() - requires a type parameter");
}

// Text alignment members share one word: low byte horizontal, next vertical.
TEST_F(KeyframesTest, TextAlignmentMembersShareOneWord) {
    SequenceKeyframeData* d = SequenceKeyframeData::Create(17);
    auto set = [&](const char* name, double v) {
        RValue* a = d->m_prototype->FindMember(name);
        const RValue value = RValue_MakeReal(v);
        Property_Set(a->obj, &value, reinterpret_cast<CInstance*>(d), ARRAY_INDEX_WHOLE_VALUE);
    };
    set("alignmentH", 2);
    set("alignmentV", 0x301);
    // Each value is cut to its low byte before it is placed: 0x301 becomes 0x01, moves up to
    // 0x100, and joins the horizontal 2 as 0x102.
    EXPECT_EQ(d->alignment, 0x102);
    set("alignmentH", 0x1FF);
    // 0x1FF is cut to 0xFF and replaces the low byte; the vertical 1 above it stays.
    EXPECT_EQ(d->alignment, 0x1FF);
}

}  // namespace
