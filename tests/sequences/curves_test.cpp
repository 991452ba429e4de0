// Sequence objects and animation curves: stamps and the evaluation path,
// channel caches against the reference model (curve_model.py), the
// properties' messages, the curve and sequence tables and builtins, the ACRV
// reader with broken chunks, and the collector taking destroyed curves.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChunkBody.h"
#include "ScriptState.h"
#include "SequencePropertyAccess.h"
#include "TestGames.h"
#include "core/DebugOutput.h"
#include "core/GarbageCollector.h"
#include "core/RootSet.h"
#include "gamedata/GameDataImage.h"
#include "sequences/AnimCurves.h"
#include "sequences/Keyframes.h"
#include "sequences/SequenceBuiltins.h"
#include "sequences/Sequences.h"
#include "sequences/SequencesModule.h"
#include "vm/Error.h"
#include "vm/FrameArena.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/RefTypes.h"
#include "vm/VMServices.h"
#include "vm/Values.h"
#include "vm/Variables.h"
#include "vm/interpreter/ValueAccess.h"

namespace {

using seqtest::Call;
using seqtest::Get;
using seqtest::Obj;
using seqtest::Set;

// Checks sequence and animation curve objects both from C++ and through the builtins and
// properties scripts use. Each test starts with a reset script state whose error handler appends
// to this list, so a test can make several bad calls in a row and compare the messages, in order,
// at the end. Reports that are not script errors go to the captured debug output instead. The
// object tables, the change counter and this list are global, which is why the fixture empties the
// tables around each test and why tests on caches depend on the order in which objects are made.
std::vector<std::string> g_raised;
// Returns normally instead of throwing, so a test carries on after a script error and can look at
// what the failed call left behind.
void Record(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

class CurvesTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(Record);
        g_raised.clear();
        // The sinks are reset first and the capture flags set after it, so the captured text
        // starts with this test.
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        // The tables are global, and several tests check slot numbers and capacities that only
        // hold when counting starts from empty tables.
        Sequences_FreeAll();
        Sequence_RegisterBuiltins();
        ObjectModel_InstallHooks();  // accessor objects for the classes' members
    }
    void TearDown() override {
        // Objects go first, then the class prototypes, then the function and variable tables, so
        // nothing is torn down while something still standing refers to it.
        Sequences_FreeAll();
        // The prototypes' member ids belong to the name tables freed below.
        AnimCurve_ResetClasses();
        Sequence_ResetClasses();
        Keyframes_ResetClasses();
        // Drops the pointer to the test's image bytes, which belong to a local of the test body
        // and are gone by now.
        GameImage_Set(nullptr, 0);
        FrameArena_EndFrame();
        Function_FreeTable();
        Variable_BuiltIn_Free();
        Variable_FreeNameTables();
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }

    // Reads the number field without looking at the value's kind, so use it only for builtins that
    // answer with a number or a truth value.
    static double Num(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).real; }

    // Writes the fields directly, which does not move the change stamp, so Touch is needed for a
    // channel to see the point as new. The handles keep their defaults. Writes made through Set
    // need no such call.
    static CurvePoint* Point(float x, float y) {
        CurvePoint* p = CurvePoint::Create();
        p->posx = x;
        p->value = y;
        p->Touch();
        return p;
    }
    // Type and iterations are in place before anything asks for samples, so the first cache is
    // already built with them. The channel keeps the pointers it is given, and later changes to a
    // point show through it.
    static AnimationCurveChannel* Channel(int32_t type, int32_t iterations, std::vector<CurvePoint*> points) {
        AnimationCurveChannel* c = AnimationCurveChannel::Create();
        c->type = type;
        c->iterations = iterations;
        c->SetPoints(std::move(points));
        return c;
    }
    static std::string Output() { return DebugOutput_CapturedText(); }
};

// ---- stamps and the evaluation path ----

class CountingObject : public SequenceBaseObject {
public:
    // The kind is only what the base constructor asks for; the test uses nothing but the stamps
    // and the evaluation count.
    CountingObject() : SequenceBaseObject(OBJECT_KIND_KEYFRAME) {}
    void Evaluate(int64_t) override { ++evaluations; }
    int evaluations = 0;
};

// Refresh answers whether the object is newer than the stamp passed in, and evaluates the object
// at most once for each value of the global change counter.
TEST_F(CurvesTest, StampsAnswerRefreshAndEvaluateOncePerCounterStep) {
    auto* a = new CountingObject();
    auto* b = new CountingObject();
    // The comparison is strict: an object is not newer than its own stamp, but it is newer than
    // that stamp less one.
    EXPECT_FALSE(a->Refresh(a->m_changeStamp));
    EXPECT_TRUE(a->Refresh(a->m_changeStamp - 1));
    EXPECT_EQ(a->evaluations, 1) << "b was made after a: the counter moved";
    // Touching b moves the shared counter, so a is due for one more evaluation although a itself
    // did not change. The second Refresh finds the counter where it was and adds none.
    b->Touch();
    a->Refresh(0);
    a->Refresh(0);
    EXPECT_EQ(a->evaluations, 2) << "one evaluation per counter step";
    // Stamps past 32 bits keep ordering.
    const int64_t saved = g_SequenceChangeCounter;
    // Cut to 32 bits, 2^33 would become 0 and b would look older than the saved counter, so this
    // fails if a stamp is narrowed anywhere on the way.
    g_SequenceChangeCounter = int64_t{1} << 33;
    b->Touch();
    EXPECT_TRUE(b->Refresh(saved));
    EXPECT_FALSE(b->Refresh(b->m_changeStamp));
    // Takes the larger of the two values, so the counter never drops below stamps already handed
    // out; going back would make later changes look old.
    g_SequenceChangeCounter = std::max(saved, g_SequenceChangeCounter);
}

// The evaluation path is a stack of the objects being evaluated. Snapshots of it must outlive the
// scopes that pushed the entries, compare by content and hash by position.
TEST_F(CurvesTest, EvaluationPathSnapshotsHashAndCompare) {
    SeqEvalPath_Pop();
    EXPECT_EQ(SeqEvalPath_Depth(), 0) << "pop on an empty stack";
    EXPECT_EQ(SeqEvalPath_Copy().Hash(), 0u);
    // Made-up addresses, used only as values to compare and hash and never followed. Fixed numbers
    // make the expected hash the same on every run.
    auto* s = reinterpret_cast<CScriptObject*>(uintptr_t{0x1000});
    auto* t = reinterpret_cast<CScriptObject*>(uintptr_t{0x2040});
    SeqEvalPath one, two;
    {
        SeqEvalPathScope outer(s);
        SeqEvalPathScope inner(t);
        one = SeqEvalPath_Copy();
        two = SeqEvalPath_Copy();
        EXPECT_TRUE(SeqEvalPath_Contains(t));
    }
    // Both scopes have ended here, so equality shows that the snapshots hold their own copy of the
    // path.
    EXPECT_EQ(one, two);
    EXPECT_EQ(one.Hash(), two.Hash());
    // Item 0 turns by 7, item 1 by 8: (v << (31 - s)) | (v >> s).
    const uint32_t expected = ((0x1000u << 24) | (0x1000u >> 7)) ^ ((0x2040u << 23) | (0x2040u >> 8));
    EXPECT_EQ(one.Hash(), expected);
    // Shares its first item with the longer path, so a comparison that stopped at the shorter
    // length would wrongly call them equal.
    SeqEvalPath shorter{{s}};
    EXPECT_FALSE(one == shorter);
    // A scope pops when an error unwinds through it.
    try {
        SeqEvalPathScope scope(s);
        throw std::runtime_error("script error");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(SeqEvalPath_Depth(), 0);
}

// ---- caches ----

struct CacheCase {
    const char* what;
    int32_t type, iterations;
    std::vector<std::pair<float, float>> points;
    // The number of samples the cache must hold once it is built.
    size_t entries;
};

// A linear cache has one entry per point. A spline cache has a fixed number of steps per span plus
// the last point: 2 * iterations for Bezier, so 2 * 16 + 1 = 33, and iterations for Catmull-Rom,
// so 16 + 1 = 17. Zero or negative iterations give no steps and leave the last point alone.
TEST_F(CurvesTest, CacheSizesPerTypeAndIterations) {
    const CacheCase cases[] = {
        {"linear, three points", ANIMCURVE_TYPE_LINEAR, 16, {{0, 0}, {0.5f, 1}, {1, 0}}, 3},
        {"bezier, two points", ANIMCURVE_TYPE_BEZIER, 16, {{0, 0}, {1, 1}}, 33},
        {"bezier, iterations 4", ANIMCURVE_TYPE_BEZIER, 4, {{0, 0}, {1, 1}}, 9},
        {"catmull-rom, two points", ANIMCURVE_TYPE_CATMULL_ROM, 16, {{0, 0}, {1, 1}}, 17},
        {"catmull-rom, no iterations", ANIMCURVE_TYPE_CATMULL_ROM, 0, {{0, 0}, {1, 1}}, 1},
        {"bezier, negative iterations", ANIMCURVE_TYPE_BEZIER, -3, {{0, 0}, {1, 1}}, 1},
        {"linear, no points", ANIMCURVE_TYPE_LINEAR, 16, {}, 0},
        {"any other type is linear", 7, 16, {{0, 0}, {1, 1}}, 2},
    };
    for (const CacheCase& c : cases) {
        std::vector<CurvePoint*> points;
        // New points for each case, so no stamp or cache carries over from the case before.
        for (auto [x, y] : c.points) points.push_back(Point(x, y));
        AnimationCurveChannel* ch = Channel(c.type, c.iterations, points);
        EXPECT_EQ(ch->Samples().size(), c.entries) << c.what;
    }
    // Bezier x of entry j is 3t^2 - 2t^3 (t = j / 32) for handle-less points.
    AnimationCurveChannel* b = Channel(ANIMCURVE_TYPE_BEZIER, 16, {Point(0, 0), Point(1, 1)});
    // Without handles the control points sit on the end points, so x has the controls 0, 0, 1, 1
    // and the cubic shrinks to 3t^2 - 2t^3. Halfway, at j = 16, that is 0.75 - 0.25 = 0.5.
    const auto& s = b->Samples();
    for (size_t j = 0; j < s.size(); ++j) {
        const float t = float(j) / 32;
        EXPECT_NEAR(s[j].x, 3 * t * t - 2 * t * t * t, 1e-6) << j;
    }
}

// Compares both spline types with stored samples, covering uneven spacing and handles that the
// size test leaves out.
TEST_F(CurvesTest, SplineCachesFollowTheReferenceModel) {
    // Generated by curve_model.py.
    const CurveSample kBezierModel[] = {
        {0.0f, 0.0f}, {0.1984375f, 0.3671875f}, {0.4625f, 0.6875f}, {0.7453125f, 0.9140625f}, {1.0f, 1.0f},
    };
    const CurveSample kCatmullModel[] = {
        {0.0f, 100.0f},          {0.07031547f, 153.3121f}, {0.2217075f, 247.1624f}, {0.4f, 300.0f},
        {0.6243366f, 264.3004f}, {0.8726623f, 192.0267f},  {1.0f, 150.0f},
    };
    CurvePoint* a = Point(0, 0);
    // Handles are offsets from their point, so the controls are x 0, 0.2, 0.7, 1 and y 0, 0.5, 1,
    // 1. At t = 0.25, x is 0.084375 + 0.0984375 + 0.015625 = 0.1984375, the second row of the
    // Bezier table.
    a->outX = 0.2f;
    a->outY = 0.5f;
    CurvePoint* b = Point(1, 1);
    b->inX = -0.3f;
    AnimationCurveChannel* bezier = Channel(ANIMCURVE_TYPE_BEZIER, 2, {a, b});
    ASSERT_EQ(bezier->Samples().size(), std::size(kBezierModel));
    for (size_t i = 0; i < std::size(kBezierModel); ++i) {
        EXPECT_NEAR(bezier->cache[i].x, kBezierModel[i].x, 1e-5) << i;
        EXPECT_NEAR(bezier->cache[i].y, kBezierModel[i].y, 1e-5) << i;
    }
    AnimationCurveChannel* cr =
        Channel(ANIMCURVE_TYPE_CATMULL_ROM, 3, {Point(0, 100), Point(0.4f, 300), Point(1, 150)});
    ASSERT_EQ(cr->Samples().size(), std::size(kCatmullModel));
    for (size_t i = 0; i < std::size(kCatmullModel); ++i) {
        EXPECT_NEAR(cr->cache[i].x, kCatmullModel[i].x, 1e-5) << i;
        // The y values run into the hundreds, where a float holds fewer decimals, hence a wider
        // tolerance than for x.
        EXPECT_NEAR(cr->cache[i].y, kCatmullModel[i].y, 1e-3) << i;
        // The samples must stay within the range of the points, 100 to 300, so the spline may not
        // overshoot at its peak.
        EXPECT_GE(cr->cache[i].y, 100 - 1e-3);
        EXPECT_LE(cr->cache[i].y, 300 + 1e-3);
    }
}

// A spline needs a span between two points. With one point the channel writes a line to the debug
// output and keeps an empty cache, and no script error is involved.
TEST_F(CurvesTest, SplinesWithOnePointReportAndStayEmpty) {
    for (const int32_t type : {ANIMCURVE_TYPE_BEZIER, ANIMCURVE_TYPE_CATMULL_ROM}) {
        AnimationCurveChannel* ch = Channel(type, 16, {Point(0.5f, 2)});
        EXPECT_TRUE(ch->Samples().empty());
        EXPECT_TRUE(ch->IsCacheStale()) << "an empty cache is stale";
    }
    const std::string out = Output();
    EXPECT_NE(out.find("Cannot evaluate bezier animation curve, a minimum of 2 points is required"), std::string::npos);
    EXPECT_NE(out.find("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"),
              std::string::npos);
}

// A cache is judged by change stamps, not by comparing contents, so the order in which objects are
// made and written decides each result here.
TEST_F(CurvesTest, CacheRebuildsWhenAPointOrIterationsChange) {
    CurvePoint* end = Point(1, 1);
    AnimationCurveChannel* ch = Channel(ANIMCURVE_TYPE_LINEAR, 16, {Point(0, 0), end});
    EXPECT_FLOAT_EQ(ch->EvaluateAt(0.5f), 0.5f);
    // The write goes through the property, which stamps the point by itself. Halfway between 0 and
    // 3 the curve must now give 1.5.
    Set(end, "value", RValue_MakeReal(3));
    EXPECT_FLOAT_EQ(ch->EvaluateAt(0.5f), 1.5f) << "a point written after the cache";
    // An old point put in by index leaves the cache as it is.
    CurvePoint* old = Point(1, 9);
    CurvePoint* fresh = Point(0, 0);
    AnimationCurveChannel* late = Channel(ANIMCURVE_TYPE_LINEAR, 16, {fresh, Point(1, 1)});
    // Builds the cache before the point is replaced; without this call there would be nothing for
    // the old point to leave untouched.
    ASSERT_EQ(late->Samples().size(), 2u);
    Set(late, "points", Obj(old), 1);
    EXPECT_FLOAT_EQ(late->EvaluateAt(1), 1.0f) << "the point is older than the channel's cache";
    // iterations 16 -> 4: a Bezier span then has 8 entries.
    AnimationCurveChannel* b = Channel(ANIMCURVE_TYPE_BEZIER, 16, {Point(0, 0), Point(1, 1)});
    EXPECT_EQ(b->Samples().size(), 33u);
    Set(b, "iterations", RValue_MakeReal(4));
    EXPECT_EQ(b->Samples().size(), 9u);
}

// ---- properties ----

TEST_F(CurvesTest, ChannelPropertiesAndTheirMessages) {
    // A new channel is linear with 16 iterations, and its missing name and points read as an empty
    // string and an empty array, not as undefined.
    AnimationCurveChannel* ch = AnimationCurveChannel::Create();
    EXPECT_EQ(Get(ch, "type").real, 0);
    EXPECT_EQ(Get(ch, "iterations").real, 16);
    RValue name = Get(ch, "name");
    EXPECT_STREQ(RValue_GetStringText(&name), "");
    // Strings and arrays handed back by a property are held by the caller and must be released.
    RValue_Free(&name);
    RValue empty = Get(ch, "points");
    ASSERT_EQ(RValue_GetKind(&empty), VALUE_ARRAY);
    EXPECT_EQ(empty.arr->length, 0);
    RValue_Free(&empty);

    CurvePoint* p0 = Point(0, 0);
    CurvePoint* p1 = Point(1, 1);
    // An index equal to the current count appends, so the list can be filled from empty one entry
    // at a time. The same point may appear twice.
    Set(ch, "points", Obj(p0), 0);
    Set(ch, "points", Obj(p1), 1);
    Set(ch, "points", Obj(p1), 2);
    EXPECT_EQ(ch->points.size(), 3u) << "entry 2 of 2 appends";
    // With three entries, index 4 would leave a gap at 3, so it is refused. This call and the
    // three after it each raise one message and change nothing.
    Set(ch, "points", Obj(p0), 4);
    Set(ch, "points", RValue_MakeReal(5), 0);
    Set(ch, "type", RValue_MakeReal(1), 0);
    Get(ch, "points", 7);
    // A string without an index changes nothing and raises nothing.
    RValue text = RValue_MakeUndefined();
    RValue_SetString(&text, "points");
    Set(ch, "points", text);
    RValue_Free(&text);
    // An array holding a point and a number keeps the old list.
    ValueArray* a = ValueArray_Create();
    const RValue pv = Obj(p0), five = RValue_MakeReal(5);
    a->Push(&pv);
    a->Push(&five);
    RValue arr;
    arr.arr = a;
    arr.flags = 0;
    arr.kind = VALUE_ARRAY;
    Set(ch, "points", arr);
    RValue_Free(&arr);
    // A list is taken whole or not at all: the valid point in front of the number was not stored
    // either.
    EXPECT_EQ(ch->points.size(), 3u);
    EXPECT_EQ(ch->type, 0);
    // The order follows the calls above: index 4, the number, the index on type, the read of entry
    // 7, then the mixed array.
    const std::vector<std::string> expected = {
        "Array index 4 passed to points property is invalid\nYou can only overwrite an existing entry or add a new "
        "one just following the existing entries",
        "Parameter passed to points property is not a point",
        "trying to index a property which is not an array",
        "Trying to access entry 7 in an array with 3 elements",
        "Entry 1 in array passed to points property is not a point",
    };
    EXPECT_EQ(g_raised, expected);
    // Iterations that would size a huge cache are a script error.
    g_raised.clear();
    // A Bezier span takes twice this many samples, so the value is refused when it is set and the
    // old 16 stays.
    Set(ch, "iterations", RValue_MakeReal(1e12));
    EXPECT_EQ(ch->iterations, 16);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_NE(g_raised[0].find("iterations"), std::string::npos);
}

// Channels follow the same rules as the points of a channel: the entry must be of the right class,
// and the index may at most equal the count.
TEST_F(CurvesTest, CurveChannelsPropertyChecksItsEntries) {
    AnimationCurve* c = AnimCurve_Create();
    AnimationCurveChannel* ch = AnimationCurveChannel::Create();
    Set(c, "channels", Obj(ch), 0);
    Set(c, "channels", Obj(Point(0, 0)), 1);
    // Only one channel is stored at this point, so index 1 would append while 3 is out of reach.
    Set(c, "channels", Obj(ch), 3);
    ASSERT_EQ(c->channels.size(), 1u);
    EXPECT_EQ(g_raised, (std::vector<std::string>{
                            "Parameter passed to channels property is not an animation curve channel",
                            "Array index 3 passed to channels property is invalid\nYou can only overwrite an existing "
                            "entry or add a new one just following the existing entries",
                        }));
    RValue n = RValue_MakeUndefined();
    RValue_SetString(&n, "bounce");
    Set(c, "name", n);
    RValue_Free(&n);
    EXPECT_EQ(c->name, "bounce");
}

// ---- builtins ----

TEST_F(CurvesTest, ChannelEvaluateClampsAndHandlesShortCaches) {
    struct Case {
        const char* what;
        std::vector<std::pair<float, float>> points;
        double position, expected;
    };
    // Positions outside the curve take the value at the nearest end. Position 0.75 lies midway
    // between (0.5, 1) and (1, 0) and gives 0.5. Two points at one x leave a span of no width to
    // interpolate over, and the first value, 4, is the answer.
    const Case cases[] = {
        {"past the end", {{0, 0}, {0.5f, 0}, {1, 1}}, 2, 1},
        {"before the start", {{0, 0}, {0.5f, 1}}, -3, 0},
        {"inside", {{0, 0}, {0.5f, 1}, {1, 0}}, 0.75, 0.5},
        {"two points at one x", {{0.5f, 4}, {0.5f, 8}}, 0.7, 4},
        {"no point", {}, 0.5, 0},
        {"one point", {{0.2f, 6}}, 0.9, 6},
    };
    for (const Case& c : cases) {
        std::vector<CurvePoint*> points;
        for (auto [x, y] : c.points) points.push_back(Point(x, y));
        AnimationCurveChannel* ch = Channel(ANIMCURVE_TYPE_LINEAR, 16, points);
        EXPECT_DOUBLE_EQ(Num("animcurve_channel_evaluate", {Obj(ch), RValue_MakeReal(c.position)}), c.expected)
            << c.what;
    }
    // Both bad calls still answer 0, so a script that goes on after the error has a number to work
    // with.
    EXPECT_EQ(Num("animcurve_channel_evaluate", {RValue_MakeReal(1), RValue_MakeReal(0)}), 0);
    EXPECT_EQ(Num("animcurve_channel_evaluate", {RValue_MakeReal(1)}), 0);
    EXPECT_EQ(g_raised, (std::vector<std::string>{
                            "animcurve_channel_evaluate() - first parameter is not valid animation curve channel",
                            "animcurve_channel_evaluate() - wrong number of arguments",
                        }));
}

// Walks one sequence table and one curve table through creating, destroying and looking up by
// struct, number, name and reference. Later steps rely on the slots left by earlier ones.
TEST_F(CurvesTest, TablesTakeTheLowestSlotAndRefuseAssets) {
    std::vector<RValue> made;
    for (int i = 0; i < 3; ++i) made.push_back(Call("sequence_create", {}));
    // Room is doubled when it runs out, so three creates take it through 1 and 2 to 4.
    EXPECT_EQ(g_SequenceTable.Capacity(), 4);
    Num("sequence_destroy", {made[0]});
    EXPECT_EQ(Num("sequence_exists", {made[0]}), 0) << "a destroyed struct";
    // Slot 3 is free as well, but the lowest empty slot wins and the table does not grow.
    RValue again = Call("sequence_create", {});
    EXPECT_EQ(static_cast<Sequence*>(again.obj)->index, 0) << "the destroyed slot";
    EXPECT_EQ(g_SequenceTable.Capacity(), 4);
    EXPECT_EQ(Num("sequence_exists", {RValue_MakeReal(2)}), 1);
    EXPECT_EQ(Num("sequence_exists", {RValue_MakeReal(40)}), 0);
    // Slot 1 of the sequence table is in use, so only the tag of the reference can make this
    // false.
    EXPECT_EQ(Num("sequence_exists", {RValue_MakeRef(REFTAG_ANIMCURVE, 1)}), 0) << "a curve reference";
    EXPECT_EQ(Num("sequence_exists", {RValue_MakeUndefined()}), 0);

    static_cast<Sequence*>(made[1].obj)->name = "walk";
    RValue byName = RValue_MakeUndefined();
    RValue_SetString(&byName, "walk");
    RValue got = Call("sequence_get", {byName});
    EXPECT_EQ(got.obj, made[1].obj);
    // No sequence has this name, which raises the first message in the list below.
    RValue_SetString(&byName, "run");
    Call("sequence_get", {byName});
    RValue_Free(&byName);
    // Sets the flag that loaded assets carry. Destroying is then refused with a message and the
    // sequence stays in its slot.
    static_cast<Sequence*>(made[2].obj)->asset = true;
    Num("sequence_destroy", {made[2]});
    EXPECT_EQ(Num("sequence_exists", {made[2]}), 1);
    RValue objects = Call("sequence_get_objects", {made[1]});
    ASSERT_EQ(RValue_GetKind(&objects), VALUE_ARRAY);
    EXPECT_EQ(objects.arr->length, 0);
    RValue_Free(&objects);
    // Raises two messages: one for the number, giving the table's capacity of 4 as the maximum,
    // and then the general one.
    Call("sequence_get", {RValue_MakeReal(9)});

    RValue curve = Call("animcurve_create", {});
    EXPECT_EQ(Num("animcurve_exists", {curve}), 1);
    EXPECT_EQ(Num("animcurve_exists", {RValue_MakeRef(REFTAG_ANIMCURVE, 0)}), 1);
    EXPECT_EQ(Num("animcurve_exists", {RValue_MakeRef(REFTAG_SEQUENCE, 0)}), 0);
    EXPECT_EQ(Call("animcurve_get", {RValue_MakeRef(REFTAG_ANIMCURVE, 0)}).obj, curve.obj);
    Num("animcurve_destroy", {curve});
    EXPECT_EQ(Num("animcurve_exists", {curve}), 0);
    // Unlike sequence_get, asking for a destroyed curve raises nothing, so no curve message
    // appears in the list.
    Call("animcurve_get", {curve});
    EXPECT_EQ(g_raised, (std::vector<std::string>{
                            "sequence_get() - specified sequence not valid",
                            "sequence_destroy() - can't delete a sequence created in the IDE",
                            "sequence_get argument 1 invalid reference to (sequence) - requested 9 max is 4",
                            "sequence_get() - specified sequence not valid",
                        }));
}

// A channel can be found by position or by name, and a curve given as a struct or as its table
// number. Failures differ: some only answer -1, others raise a message.
TEST_F(CurvesTest, ChannelLookupsByIndexAndName) {
    AnimationCurve* c = AnimCurve_Create();
    AnimationCurveChannel* x = AnimationCurveChannel::Create();
    x->name = "x";
    // Writing the name directly does not set the flag beside it, so both are set by hand.
    x->hasName = true;
    AnimationCurveChannel* y = AnimationCurveChannel::Create();
    y->name = "y";
    y->hasName = true;
    c->SetChannels({x, y});
    RValue yName = RValue_MakeUndefined();
    RValue_SetString(&yName, "y");
    EXPECT_EQ(Call("animcurve_get_channel", {Obj(c), yName}).obj, y);
    EXPECT_EQ(Num("animcurve_get_channel_index", {Obj(c), yName}), 1);
    RValue none = RValue_MakeUndefined();
    RValue_SetString(&none, "z");
    EXPECT_EQ(Num("animcurve_get_channel", {Obj(c), none}), -1) << "no error for an unknown name";
    EXPECT_EQ(Call("animcurve_get_channel", {RValue_MakeReal(c->index), RValue_MakeReal(0)}).obj, x);
    // An unknown curve number answers -1 without a message, while passing a struct of the wrong
    // class, as below, is an error.
    EXPECT_EQ(Num("animcurve_get_channel", {RValue_MakeReal(55), RValue_MakeReal(0)}), -1) << "silent";
    // The curve has channels 0 and 1, so 2 is the first position out of range.
    Call("animcurve_get_channel", {Obj(c), RValue_MakeReal(2)});
    Call("animcurve_get_channel", {Obj(x), RValue_MakeReal(0)});
    Call("animcurve_get_channel_index", {Obj(c), RValue_MakeReal(0)});
    RValue_Free(&yName);
    RValue_Free(&none);
    EXPECT_EQ(g_raised, (std::vector<std::string>{
                            "animcurve_get_channel() - specified channel index out of range",
                            "animcurve_get_channel() - invalid object specified as curve object (either null or "
                            "wrong type)",
                            "animcurve_get_channel() - second parameter must be channel name",
                        }));
}

// Destroying lets go of the pin and the slot; a loop of create and destroy
// reuses slot 0 and never grows the table.
TEST_F(CurvesTest, DestroyedCurvesLeaveTheTableAndTheRootSet) {
    // Many rounds, so that one slot or pin left behind per round would show up in the table's
    // capacity or the root set.
    for (int round = 0; round < 200; ++round) {
        RValue curve = Call("animcurve_create", {});
        RValue ch = Call("animcurve_channel_new", {});
        RValue p = Call("animcurve_point_new", {});
        Set(ch.obj, "points", p, 0);
        Set(curve.obj, "channels", ch, 0);
        // Makes the channel build its cache, so the curve is destroyed after use and not just
        // after being made.
        Num("animcurve_channel_evaluate", {ch, RValue_MakeReal(0.5)});
        // While it is in the table a curve is pinned as a collector root, so it survives even when
        // no script value refers to it.
        ASSERT_TRUE(GC_IsRoot(curve.obj));
        Num("animcurve_destroy", {curve});
        ASSERT_FALSE(GC_IsRoot(curve.obj));
    }
    EXPECT_EQ(g_AnimCurveTable.count, 0);
    EXPECT_EQ(g_AnimCurveTable.Capacity(), 1);
    EXPECT_TRUE(g_raised.empty());
}

// ---- the ACRV reader ----

struct AcrvImage {
    std::vector<uint8_t> bytes;
    // Length of the body alone; bytes also holds the 8 bytes of tag and length in front of it.
    uint32_t bodyLength = 0;
};

// {curve "fade" with channel "x" (linear, 3 points), empty entry, curve
// without name and no channel}.
AcrvImage BuildAcrv(void (*damage)(vtest::ChunkBody&, uint32_t curveA) = nullptr) {
    // Positions are counted from the start of the image, and the body begins after the 8 bytes of
    // tag and length. The values returned below can therefore be stored as file offsets directly.
    vtest::ChunkBody body(8);
    body.U32(1);
    body.U32(3);
    // Three offsets of 4 bytes, filled in once the curves have been placed. The middle one stays
    // 0, which marks an empty entry.
    const uint32_t list = body.Zeros(12);
    // The first field is the name's offset, unknown until the text is written, so a 0 holds its
    // place. The channel count comes 8 bytes in, and the first channel follows at 12.
    const uint32_t curveA = body.U32(0);
    body.U32(0);
    body.U32(1);
    const uint32_t channel = body.U32(0);
    body.U32(0);
    body.U32(16);
    body.U32(3);
    // Three points (posx, value) with no handles.
    for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}}) {
        body.F32(x);
        body.F32(y);
        // Four handle floats of zero, which makes 24 bytes per point.
        body.Zeros(16);
    }
    // Here the name offset of 0 is final: this curve has no name, and its channel count is 0.
    const uint32_t curveB = body.U32(0);
    body.U32(0);
    body.U32(0);
    const uint32_t nameA = body.Text("fade");
    const uint32_t nameX = body.Text("x");
    body.Set(list, curveA);
    body.Set(list + 8, curveB);
    body.Set(curveA, nameA);
    body.Set(channel, nameX);
    // Runs on a finished, valid body, so each damaged image differs from a good one only in the
    // field the case overwrites.
    if (damage) damage(body, curveA);
    AcrvImage image;
    const auto& b = body.Bytes();
    image.bodyLength = static_cast<uint32_t>(b.size());
    image.bytes = {'A', 'C', 'R', 'V'};
    // The length is stored lowest byte first.
    for (int i = 0; i < 4; ++i) image.bytes.push_back(uint8_t(image.bodyLength >> (8 * i)));
    image.bytes.insert(image.bytes.end(), b.begin(), b.end());
    return image;
}

// Clears any earlier refusal, so the text read afterwards belongs to this load. The reader gets
// the body, which starts at byte 8, and also the start of the image, from which the stored offsets
// count.
bool Load(AcrvImage& image) {
    GameData_ClearRefusal();
    GameImage_Set(image.bytes.data(), image.bytes.size());
    return AnimCurve_LoadAll(image.bytes.data() + 8, image.bodyLength, image.bytes.data());
}

TEST_F(CurvesTest, AcrvChunkIsReadWithEmptySlots) {
    AcrvImage image = BuildAcrv();
    ASSERT_TRUE(Load(image)) << GameData_RefusalText();
    // The count covers the empty entry too, so loaded curves keep the slot numbers the chunk gives
    // them.
    EXPECT_EQ(g_AnimCurveTable.count, 3);
    ASSERT_EQ(g_AnimCurveTable.Capacity(), 3);
    AnimationCurve* a = g_AnimCurveTable.At(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_AnimCurveTable.At(1), nullptr);
    ASSERT_NE(g_AnimCurveTable.At(2), nullptr);
    EXPECT_EQ(a->name, "fade");
    EXPECT_TRUE(a->asset);
    ASSERT_EQ(a->channels.size(), 1u);
    EXPECT_EQ(a->channels[0]->name, "x");
    EXPECT_EQ(a->channels[0]->points.size(), 3u);
    // Loaded curves are marked as assets, so destroying one raises a message and answers -1.
    EXPECT_EQ(Num("animcurve_destroy", {RValue_MakeRef(REFTAG_ANIMCURVE, 0)}), -1);
    EXPECT_EQ(g_raised, (std::vector<std::string>{"animcurve_destroy() - can't delete a curve created in the IDE"}));
    // A later create doubles the table to 6 and takes slot 1.
    AnimationCurve* made = AnimCurve_Create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->index, 1);
    EXPECT_EQ(g_AnimCurveTable.Capacity(), 6);
}

TEST_F(CurvesTest, BrokenAcrvChunksAreRefused) {
    struct Case {
        const char* what;
        void (*damage)(vtest::ChunkBody&, uint32_t curveA);
    };
    // Each case spoils one field. The list starts at 8 + 8 = 16 with the entry count just before
    // it at 12; in a curve at a, the channel count is at a + 8 and the first channel's point count
    // at a + 12 + 12. Several counts wrap in 32-bit arithmetic: 0x40000000 offsets of 4 bytes come
    // to 0, so a size check done in 32 bits would let them through.
    const Case cases[] = {
        {"curve offset outside the file", [](vtest::ChunkBody& b, uint32_t) { b.Set(8 + 8, 0x7FFFFFF0u); }},
        {"entry count past the chunk", [](vtest::ChunkBody& b, uint32_t) { b.Set(8 + 4, 0x40000000u); }},
        {"channel count past the file", [](vtest::ChunkBody& b, uint32_t a) { b.Set(a + 8, 0x10000000u); }},
        {"point count past the file", [](vtest::ChunkBody& b, uint32_t a) { b.Set(a + 12 + 12, 0x0FFFFFFFu); }},
        {"name outside the file", [](vtest::ChunkBody& b, uint32_t a) { b.Set(a, 0xFFFFFFF0u); }},
    };
    for (const Case& c : cases) {
        AcrvImage image = BuildAcrv(c.damage);
        EXPECT_FALSE(Load(image)) << c.what;
        EXPECT_NE(std::string(GameData_RefusalText()).find("ACRV"), std::string::npos) << c.what;
        // Even when the damage lies inside the first curve, a refused chunk leaves no entries in
        // the table.
        EXPECT_EQ(g_AnimCurveTable.count, 0) << c.what;
    }
    // Runs the collector over whatever the refused loads left behind, so a half-built curve with a
    // bad pointer would show up here.
    GC_CollectNow();
}

// The builder's ACRV chunk read back curve by curve.
TEST_F(CurvesTest, BuilderCurvesReadBack) {
    // The text goes through the game builder, so this checks that the writer and the reader agree
    // on the layout, where the tests above use bytes laid out by hand.
    vorrel::builder::GameImage built = vtest::BuildGame(R"(
[game]
name = curves

[animcurve ac_first]
channel x type=linear
point 0 0
point 1 2
channel y type=bezier iterations=4
point 0 1 0 0 0.25 -1
point 1 1 -0.25 -1 0 0

[animcurve ac_second]
channel only type=catmull_rom iterations=3
point 0 100
point 0.4 300
point 1 150

[room r0]
)");
    const vorrel::builder::ChunkInfo* chunk = built.layout.find("ACRV");
    ASSERT_NE(chunk, nullptr);
    GameData_ClearRefusal();
    GameImage_Set(built.bytes.data(), built.bytes.size());
    ASSERT_TRUE(AnimCurve_LoadAll(built.bytes.data() + chunk->body, chunk->length, built.bytes.data()))
        << GameData_RefusalText();
    ASSERT_EQ(g_AnimCurveTable.count, 2);
    AnimationCurve* first = g_AnimCurveTable.At(0);
    AnimationCurve* second = g_AnimCurveTable.At(1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, "ac_first");
    ASSERT_EQ(first->channels.size(), 2u);
    EXPECT_EQ(first->channels[0]->name, "x");
    EXPECT_EQ(first->channels[1]->type, ANIMCURVE_TYPE_BEZIER);
    EXPECT_EQ(first->channels[1]->iterations, 4);
    // A point line gives x, value, the in handle and then the out handle. The -1 that ends the
    // first Bezier point is thus its outY, and the -0.25 in the second is its inX.
    EXPECT_FLOAT_EQ(first->channels[1]->points[0]->outY, -1);
    EXPECT_FLOAT_EQ(first->channels[1]->points[1]->inX, -0.25f);
    // A quarter of the way from (0, 0) to (1, 2).
    EXPECT_FLOAT_EQ(first->channels[0]->EvaluateAt(0.25f), 0.5f);
    // The y controls are 1, 0, 0, 1, so at t = 0.5 the curve is at (1 + 0 + 0 + 1) / 8 = 0.25, and
    // x is 0.5 there. With 4 iterations the span has 8 steps, so this is a cached sample and not
    // an interpolated one.
    EXPECT_FLOAT_EQ(first->channels[1]->EvaluateAt(0.5f), 0.25f) << "the arc's lowest point";
    EXPECT_EQ(second->channels[0]->Samples().size(), 7u) << "two spans of 3 and the last point";
    RValue name = RValue_MakeUndefined();
    RValue_SetString(&name, "only");
    EXPECT_EQ(Num("animcurve_get_channel_index", {RValue_MakeRef(REFTAG_ANIMCURVE, 1), name}), 0);
    RValue_Free(&name);
}

// ---- sequence properties ----

TEST_F(CurvesTest, SequencePropertiesCheckTheirValues) {
    RValue made = Call("sequence_create", {});
    auto* s = static_cast<Sequence*>(made.obj);
    struct Write {
        const char* name;
        double value;
        double readBack;
    };
    // The rows run in order on one sequence, and a refused write reads back what the row before it
    // stored: loopmode 5 leaves 2. Negative length and volume are not refused but raised to 0.
    const Write writes[] = {
        {"loopmode", 2, 2},          {"loopmode", 5, 2},   {"playbackSpeedType", 1, 1},
        {"playbackSpeedType", 3, 1}, {"length", -4, 0},    {"length", 60, 60},
        {"volume", -1, 0},           {"volume", 0.5, 0.5}, {"playbackSpeed", 12.5, 12.5},
        {"xorigin", -3, -3},         {"yorigin", 7, 7},
    };
    for (const Write& w : writes) {
        Set(s, w.name, RValue_MakeReal(w.value));
        EXPECT_EQ(Get(s, w.name).real, w.readBack) << w.name << " = " << w.value;
    }
    // Out-of-bounds modes are reported in the debug output only, which is why the list of script
    // errors at the end holds just the message about indexing.
    const std::string out = Output();
    EXPECT_NE(out.find("Trying to set loopmode property of sequence to out-of-bounds value 5.000000"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Trying to set playbackSpeedType property of sequence to out-of-bounds value 3.000000"),
              std::string::npos)
        << out;
    // Event members exist from creation with -1 in them, so a script can read one before it has
    // been assigned.
    ASSERT_NE(s->FindMember("event_step"), nullptr);
    EXPECT_EQ(s->FindMember("event_step")->real, -1);
    Get(s, "length", 0);
    EXPECT_EQ(g_raised, (std::vector<std::string>{"trying to index a property which is not an array"}));
}

TEST_F(CurvesTest, SequenceKeyframeListsKeepTheOrderGiven) {
    RValue made = Call("sequence_create", {});
    auto* s = static_cast<Sequence*>(made.obj);
    // Given in the wrong order on purpose, frame 20 before frame 5, to show that the list is
    // stored as it comes.
    SequenceKeyframe* late = SequenceKeyframe::Create(16);
    late->frame = 20;
    SequenceKeyframe* early = SequenceKeyframe::Create(16);
    early->frame = 5;
    ValueArray* a = ValueArray_Create();
    const RValue lv = Obj(late), ev = Obj(early);
    a->Push(&lv);
    a->Push(&ev);
    RValue arr;
    arr.arr = a;
    arr.flags = 0;
    arr.kind = VALUE_ARRAY;
    Set(s, "momentKeyframes", arr);
    ASSERT_EQ(s->moments->GetCount(), 2);
    EXPECT_EQ(s->moments->keyframes[0], late) << "not sorted again";
    // Index 2 equals the count and appends. The keyframe is already in the list, and duplicates
    // are accepted.
    Set(s, "momentKeyframes", Obj(early), 2);
    EXPECT_EQ(s->moments->GetCount(), 3);
    Set(s, "momentKeyframes", Obj(early), 5);
    Set(s, "messageEventKeyframes", RValue_MakeReal(1), 0);
    const RValue five = RValue_MakeReal(5);
    // The array held by arr now ends in a number. The moments list assigned from it earlier keeps
    // its own three entries, as the last message shows.
    a->Push(&five);
    Set(s, "messageEventKeyframes", arr);
    RValue_Free(&arr);
    // Neither the single number nor the mixed array got in, so the two valid keyframes at its
    // front were not kept either.
    EXPECT_EQ(s->messageEvents->GetCount(), 0);
    RValue read = Get(s, "momentKeyframes", 1);
    EXPECT_EQ(read.obj, early);
    Get(s, "momentKeyframes", 3);
    EXPECT_EQ(g_raised, (std::vector<std::string>{
                            "Array index 5 passed to momentKeyframes property is invalid\nYou can only overwrite an "
                            "existing entry or add a new one just following the existing entries",
                            "Parameter passed to messageEventKeyframes property is not a keyframe",
                            "Invalid value found in keyframe array passed to messageEventKeyframes property",
                            "trying to access index 3 from an array with 3 elements",
                        }));
}

}  // namespace
