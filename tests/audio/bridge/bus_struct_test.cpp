// Bus and effect structs as scripts see them: members read and written
// through the interpreter's variable access, what reaches the library's
// buses and effect registry, the argument errors of the builtins that make
// and take them, and their end (on the main thread and off it).

#include "BridgeFixture.h"

#include "audio/bridge/AudioStructs.h"
#include "audio/lib/ZbalInternal.h"
#include "core/GarbageCollector.h"
#include "core/ObjectTable.h"
#include "runtime/SubsystemHooks.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/Values.h"
#include "vm/VariableAccess.h"

#include <cfloat>
#include <cmath>
#include <thread>

namespace {

// Kind and Int take their value by copy, so the temporary that Call or Get returns can be passed
// straight in, although the functions behind them need an address.
std::uint32_t Kind(RValue v) { return RValue_GetKind(&v); }
std::int32_t Int(RValue v) { return RValue_ToInt32(&v); }
// Wraps an existing struct as a script value by filling in the fields alone. Nothing is allocated,
// so the object must outlive the value.
RValue Object(CScriptObject* o) {
    RValue v;
    v.obj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

class BusStructTest : public BridgeTest {
protected:
    void SetUp() override {
        // The base fixture goes first because it resets the interpreter's state and registers the
        // builtins; the hooks are installed on top of that. TearDown is inherited unchanged.
        BridgeTest::SetUp();
        ObjectModel_InstallHooks();  // accessor members of native classes
        Audio_Install();  // the runtime's audio hooks, audio_bus_main's among them
    }
    // Reads a member by the same name lookup a script uses, so a native class's accessors run.
    // Without an index the whole member is read; for a bus's effects that makes a new array, which
    // the caller has to free.
    RValue Get(CScriptObject* o, const char* name, std::int32_t index = ARRAY_INDEX_WHOLE_VALUE) {
        RValue out = RValue_MakeUndefined();
        Variable_Instance_Get(o, Variable_FindOrAddId(name), index, &out, false, false);
        return out;
    }
    double Number(CScriptObject* o, const char* name) {
        RValue v = Get(o, name);
        return RValue_ToReal(&v);
    }
    void Set(CScriptObject* o, const char* name, RValue v, std::int32_t index = ARRAY_INDEX_WHOLE_VALUE) {
        Variable_Instance_Set(o, Variable_FindOrAddId(name), index, &v);
    }
    // The cast is unchecked and relies on the builtin giving an AudioBus whenever it gives an
    // object. Any other result is a test failure and comes back as null.
    AudioBus* NewBus() {
        RValue r = Call("audio_bus_create", {});
        EXPECT_EQ(RValue_GetKind(&r), VALUE_OBJECT);
        return RValue_GetKind(&r) == VALUE_OBJECT ? static_cast<AudioBus*>(r.obj) : nullptr;
    }
    // Gives null without a failure of its own, so callers assert on it. Leaving options out passes
    // one argument, which is not the same as passing an empty struct: an EQ made without options
    // gets shaped bands, one made with an empty struct gets flat ones.
    AudioEffectStruct* NewEffect(std::int32_t type, CScriptObject* options = nullptr) {
        std::vector<RValue> args = {Real(type)};
        if (options) args.push_back(Object(options));
        RValue r = Call("audio_effect_create", args);
        return RValue_GetKind(&r) == VALUE_OBJECT ? static_cast<AudioEffectStruct*>(r.obj) : nullptr;
    }
    // A plain struct with number members, for options.
    CScriptObject* Options(std::vector<std::pair<const char*, RValue>> members) {
        CScriptObject* o = CScriptObject::Create(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
        for (auto& m : members) o->SetMemberValue(m.first, &m.second, RVALUE_FLAGS_DEFAULT);
        return o;
    }
    // The parameters a registered effect runs with (bypass and, for the
    // delay and the filters, their values); empty for an unknown id.
    std::vector<double> LibraryParameters(std::int32_t id) {
        // Looks in the library's registry and not at the struct, so an empty result is how the
        // tests see that an instance has been freed.
        auto it = zbal::L().effects.find(id);
        if (it == zbal::L().effects.end()) return {};
        const AudioEffect* e = it->second.get();
        std::vector<double> out{e->GetBypass() ? 1.0 : 0.0};
        // The order matters to callers that index the result. Element 0 is bypass; a delay adds
        // time, feedback and mix, and a filter adds frequency, Q and gain. Element 3 is therefore
        // the mix of a delay but the gain of a filter. Other effects give bypass alone.
        if (auto* d = dynamic_cast<const effects::DelayEffect*>(e))
            out.insert(out.end(), {d->Time().Target(), d->Feedback().Target(), d->Mix().Target()});
        if (auto* f = dynamic_cast<const effects::BiquadEffect*>(e))
            out.insert(out.end(), {f->Frequency(), f->Q(), f->Gain()});
        return out;
    }
    std::int32_t SlotEffect(std::int32_t bus, std::int32_t slot) {
        // The library reports an empty slot as -1, so -2 shows that the call wrote nothing at all.
        std::int32_t id = -2;
        EXPECT_EQ(ZBAL_BusGetSlotEffect(bus, slot, &id), ZBAL_OK);
        return id;
    }
    // Tests compare this with the exact text, including the line end that the library's own
    // messages carry.
    std::string LastRaised() const { return g_raised.empty() ? std::string() : g_raised.back(); }
};

TEST_F(BusStructTest, MainBusStructReachesBusZero) {
    RValue none = RValue_MakeUndefined();
    g_AudioHooks.mainBus(&none);
    EXPECT_EQ(RValue_GetKind(&none), VALUE_UNDEFINED) << "no struct before start-up";
    StartWithSound();
    RValue a = RValue_MakeUndefined(), b = RValue_MakeUndefined();
    g_AudioHooks.mainBus(&a);
    g_AudioHooks.mainBus(&b);
    ASSERT_EQ(RValue_GetKind(&a), VALUE_OBJECT);
    EXPECT_EQ(a.obj, b.obj) << "one struct for the whole run";
    EXPECT_STREQ(a.obj->m_className, "AudioBus");
    EXPECT_EQ(a.obj->m_objectKind, OBJECT_KIND_AUDIO_BUS);

    // The cases run in order on one struct, each overwriting the last. A gain of -1 or NaN is
    // stored as 0, and a number sets bypass only when it is above 0.5: 0.6 gives 1 while 0.5 gives
    // 0.
    struct Case {
        const char* member;
        RValue written;
        double readBack;
        double inLibrary;
    } cases[] = {
        {"gain", Real(0.25), 0.25, 0.25},
        {"gain", Real(-1), 0, 0},
        {"gain", Real(NAN), 0, 0},
        {"bypass", Real(0.6), 1, 1},
        {"bypass", Real(0.5), 0, 0},
        {"bypass", RValue_MakeBool(true), 1, 1},
    };
    // The library's parameter number for each case, matched by position: 1 is gain and 0 is
    // bypass. A case added above needs its entry here too.
    const std::int32_t index[] = {1, 1, 1, 0, 0, 0};
    int i = 0;
    for (const Case& c : cases) {
        Set(a.obj, c.member, c.written);
        EXPECT_EQ(Number(a.obj, c.member), c.readBack) << c.member << " case " << i;
        // No case expects -1, so a read that wrote nothing could not pass for a match.
        double library = -1;
        ASSERT_EQ(ZBAL_BusGetParameter(0, index[i], &library), ZBAL_OK);
        EXPECT_EQ(library, c.inLibrary) << c.member << " case " << i;
        ++i;
    }
    // Bypass reads back as a bool even though numbers were written to it.
    const RValue bypass = Get(a.obj, "bypass");
    EXPECT_EQ(RValue_GetKind(&bypass), VALUE_BOOL);

    // After shutdown the struct is let go and its members read neutral.
    CScriptObject* main = a.obj;
    // The pointer was taken before this call because the hook gives out no struct afterwards,
    // while a script could still be holding the old one.
    Audio_Quit();
    g_AudioHooks.mainBus(&none);
    EXPECT_EQ(RValue_GetKind(&none), VALUE_UNDEFINED);
    DebugOutput_ClearCapture();
    // The guard's warning names the library getter, which shows that the member is read from the
    // library and not from a value kept in the struct.
    EXPECT_EQ(Number(main, "gain"), 0.0);
    EXPECT_NE(Output().find("Prevented call into an uninitialised zbal from Audio_BusGetParameter"), std::string::npos);
}

TEST_F(BusStructTest, BusEffectsArrayTakesEffectsByIndexOnly) {
    StartWithSound();
    AudioBus* bus = NewBus();
    ASSERT_NE(bus, nullptr);
    // Bus 0 is the main bus, so a bus made by a script starts at 1 or above.
    EXPECT_GE(bus->m_busId, 1);
    AudioEffectStruct* reverb = NewEffect(5);
    ASSERT_NE(reverb, nullptr);

    // The two ends of the range differ. Index 8 is one past the last slot and raises an error,
    // while -1 is ignored without one. A wrong value at a good index is refused by its type.
    struct Case {
        const char* what;
        std::int32_t index;
        RValue value;
        const char* error;  // null: none
    } cases[] = {
        {"whole member", ARRAY_INDEX_WHOLE_VALUE, Object(reverb),
         "Cannot overwrite Struct.AudioBus.effects - access elements by index."},
        {"element 8", 8, Object(reverb), "Invalid index 8 for array of size 8."},
        {"a number", 0, Real(5), "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
        {"a plain struct", 0, Object(Options({})),
         "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."},
        {"element -1", -1, Object(reverb), nullptr},
    };
    for (const Case& c : cases) {
        g_raised.clear();
        Set(bus, "effects", c.value, c.index);
        if (c.error) EXPECT_EQ(LastRaised(), c.error) << c.what;
        else EXPECT_TRUE(g_raised.empty()) << c.what << ": " << LastRaised();
        // All eight slots are checked after each case, so a refused write that landed in another
        // slot would be noticed too.
        for (std::int32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(SlotEffect(bus->m_busId, slot), -1) << c.what;
    }

    Set(bus, "effects", Object(reverb), 2);
    const std::int32_t first = SlotEffect(bus->m_busId, 2);
    ASSERT_GE(first, 0);
    // The struct keeps the ids of the library instances made from it. One placement gives exactly
    // one id, the same one the library reports for the slot.
    EXPECT_EQ(reverb->m_instances, std::vector<std::int32_t>{first});
    // Reads: an element, a negative index, past the end, the whole member.
    EXPECT_EQ(Get(bus, "effects", 2).obj, reverb);
    EXPECT_EQ(Kind(Get(bus, "effects", 1)), VALUE_UNDEFINED);
    EXPECT_EQ(Kind(Get(bus, "effects", -1)), VALUE_UNDEFINED);
    g_raised.clear();
    // Only the error matters here. A read past the end raises the same message as a write, unlike
    // the read at -1 just above.
    Get(bus, "effects", 9);
    EXPECT_EQ(LastRaised(), "Invalid index 9 for array of size 8.");
    RValue one = Get(bus, "effects"), two = Get(bus, "effects");
    ASSERT_EQ(RValue_GetKind(&one), VALUE_ARRAY);
    ASSERT_EQ(one.arr->length, 8);
    EXPECT_NE(one.arr, two.arr) << "each read makes a new array";
    EXPECT_EQ(one.arr->values[2].obj, reverb);
    // Emptying an element of the returned array must leave the bus as it was; slots change only
    // through an indexed write on the member itself.
    one.arr->values[2] = RValue_MakeUndefined();
    EXPECT_EQ(Get(bus, "effects", 2).obj, reverb) << "the returned array is a copy";
    RValue_Free(&one);
    RValue_Free(&two);

    // The struct it already holds: the old instance goes, a new one comes.
    Set(bus, "effects", Object(reverb), 2);
    // Placing the same struct again is not skipped as a repeat. The new id has to differ, and the
    // struct's list must hold the new id alone, not both.
    const std::int32_t second = SlotEffect(bus->m_busId, 2);
    EXPECT_NE(second, first);
    EXPECT_TRUE(LibraryParameters(first).empty()) << "the old instance is freed";
    EXPECT_EQ(reverb->m_instances, std::vector<std::int32_t>{second});
    // Undefined empties the slot.
    Set(bus, "effects", RValue_MakeUndefined(), 2);
    EXPECT_EQ(SlotEffect(bus->m_busId, 2), -1);
    EXPECT_TRUE(reverb->m_instances.empty());
    EXPECT_EQ(Kind(Get(bus, "effects", 2)), VALUE_UNDEFINED);
}

TEST_F(BusStructTest, OneEffectInTwoBusesHasTwoInstancesThatFollowItsMembers) {
    StartWithSound();
    AudioBus* a = NewBus();
    AudioBus* b = NewBus();
    RValue mainValue = RValue_MakeUndefined();
    g_AudioHooks.mainBus(&mainValue);
    auto* main = static_cast<AudioBus*>(mainValue.obj);
    AudioEffectStruct* delay = NewEffect(1, Options({{"mix", Real(0.5)}}));
    ASSERT_TRUE(a && b && main && delay);
    Set(a, "effects", Object(delay), 0);
    Set(b, "effects", Object(delay), 7);
    Set(main, "effects", Object(delay), 3);
    // One struct placed in three slots gives three separate library effects, one for each bus,
    // with ids that the rest of the test follows.
    const std::int32_t ia = SlotEffect(a->m_busId, 0), ib = SlotEffect(b->m_busId, 7), im = SlotEffect(0, 3);
    ASSERT_GE(ia, 0);
    ASSERT_GE(ib, 0);
    ASSERT_GE(im, 0);
    EXPECT_NE(ia, ib);
    // Bypass, time, feedback and mix. The time is compared with 0.2f because it has passed through
    // a float: widened to double it is slightly more than 0.2, and the comparison is exact. Only
    // the mix was given; the others are defaults.
    EXPECT_EQ(LibraryParameters(ia), (std::vector<double>{0, 0.2f, 0.5, 0.5}));

    Set(delay, "mix", Real(0.75));
    // A single write to the struct must reach each of its instances, including the one on the main
    // bus.
    for (std::int32_t id : {ia, ib, im}) EXPECT_EQ(LibraryParameters(id)[3], 0.75) << id;
    Set(delay, "bypass", Real(1));
    EXPECT_EQ(LibraryParameters(ib)[0], 1.0);
    EXPECT_EQ(Kind(Get(delay, "bypass")), VALUE_BOOL);
    EXPECT_EQ(Int(Get(delay, "type")), 1);

    // Clearing one slot frees only that slot's instance.
    Set(a, "effects", RValue_MakeUndefined(), 0);
    EXPECT_TRUE(LibraryParameters(ia).empty());
    EXPECT_FALSE(LibraryParameters(ib).empty());
    // The list held ia, ib and im in the order they were placed. Removing ia leaves the other two
    // in that order.
    EXPECT_EQ(delay->m_instances, (std::vector<std::int32_t>{ib, im}));
}

TEST_F(BusStructTest, EffectParametersAreClampedFlooredAndKeptBelowTheDeviceLimit) {
    // The rate matters to the expected values: the upper frequency limit is 0.45 of it, so 44100
    // gives 19845.
    StartWithSound(44100);
    // Whole-number members are floored, so 3.7 becomes 3, and others are held to their range: a
    // resolution of 1 becomes 2 and a cutoff of 5 becomes 10. NaN ends as a finite value, 0 for
    // the gain and 0.001 for the threshold. The largest double passes unchanged as a ratio, and
    // time comes back rounded to float.
    struct Case {
        std::int32_t type;
        const char* member;
        double written;
        double readBack;
    } cases[] = {
        {0, "factor", 3.7, 3},         {0, "resolution", 1, 2},       {0, "mix", 2, 1},
        {6, "shape", 2.9, 2},          {4, "cutoff", 30000, 19845},   {3, "cutoff", 5, 10},
        {7, "freq", 1e9, 19845},       {2, "gain", NAN, 0},           {11, "threshold", NAN, 0.001},
        {11, "ratio", DBL_MAX, DBL_MAX}, {1, "time", 0.3, 0.3f},
    };
    for (const Case& c : cases) {
        // A new effect for each case keeps one case's values from affecting the next.
        AudioEffectStruct* e = NewEffect(c.type);
        ASSERT_NE(e, nullptr) << c.type;
        Set(e, c.member, Real(c.written));
        EXPECT_EQ(Number(e, c.member), c.readBack) << c.type << " " << c.member << " " << c.written;
    }
    // Values given at creation pass the same rules.
    AudioEffectStruct* lpf = NewEffect(4, Options({{"cutoff", Real(30000)}, {"q", Real(0)}}));
    ASSERT_NE(lpf, nullptr);
    // The options give 30000 and a q of 0; both are corrected as the effect is made, with no later
    // write to the member.
    EXPECT_EQ(Number(lpf, "cutoff"), 19845);
    EXPECT_EQ(Number(lpf, "q"), 1);
    AudioEffectStruct* crusher = NewEffect(0, Options({{"factor", Real(7.9)}}));
    EXPECT_EQ(Number(crusher, "factor"), 7);
    EXPECT_EQ(Number(crusher, "resolution"), 8) << "an omitted member takes the type's default";
    EXPECT_STREQ(crusher->m_className, "BitcrusherEffect");
}

TEST_F(BusStructTest, EqBandsTakeTheStandardShapeOrTheirOptions) {
    StartWithSound();
    // Reads the gain of one band's own struct. A missing band gives -1, which no expected gain
    // equals.
    auto bandGain = [&](AudioEffectStruct* eq, const char* band) {
        RValue b = Get(eq, band);
        EXPECT_EQ(RValue_GetKind(&b), VALUE_OBJECT) << band;
        return RValue_GetKind(&b) == VALUE_OBJECT ? Number(b.obj, "gain") : -1.0;
    };
    AudioEffectStruct* shaped = NewEffect(10);
    ASSERT_NE(shaped, nullptr);
    // The shape is set in decibels and read back as a linear factor: 12 dB is about 3.98, -24 dB
    // about 0.063 and 18 dB about 7.94. The power is computed, so these compare within a small
    // tolerance.
    EXPECT_NEAR(bandGain(shaped, "loshelf"), std::pow(10.0, 12 / 20.0), 1e-9);
    EXPECT_NEAR(bandGain(shaped, "eq1"), std::pow(10.0, -24 / 20.0), 1e-9);
    EXPECT_NEAR(bandGain(shaped, "hishelf"), std::pow(10.0, 18 / 20.0), 1e-9);
    EXPECT_EQ(bandGain(shaped, "eq2"), 1.0);
    const char* const types[] = {"locut", "loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf", "hicut"};
    // Effect types matched by position with the band names above. The four middle bands share type
    // 7, and the two cuts and two shelves each have their own.
    const std::int32_t expected[] = {3, 9, 7, 7, 7, 7, 8, 4};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Int(Get(Get(shaped, types[i]).obj, "type")), expected[i]);
    // The highest cutoff allowed at this rate, 0.45 times 48000, while the low cut sits at the
    // bottom limit of 10.
    EXPECT_EQ(Number(Get(shaped, "hicut").obj, "cutoff"), 21600);
    EXPECT_EQ(Number(Get(shaped, "locut").obj, "cutoff"), 10);

    AudioEffectStruct* flat = NewEffect(10, Options({}));
    for (const char* band : {"loshelf", "eq1", "eq2", "eq3", "eq4", "hishelf"}) EXPECT_EQ(bandGain(flat, band), 1.0);
    // Options nest: the outer struct names the band and the inner one holds its members. Only freq
    // is given, so the gain comes from the band type's default of 0.01 and not from the flat value
    // of 1.
    AudioEffectStruct* given = NewEffect(10, Options({{"eq3", Object(Options({{"freq", Real(800)}}))}}));
    EXPECT_EQ(Number(Get(given, "eq3").obj, "freq"), 800);
    EXPECT_EQ(bandGain(given, "eq3"), 0.01f) << "a band with options takes its type's defaults";

    // Placed in a bus, the EQ effect holds the bands' own instances.
    AudioBus* bus = NewBus();
    Set(bus, "effects", Object(shaped), 0);
    const std::int32_t id = SlotEffect(bus->m_busId, 0);
    ASSERT_GE(id, 0);
    // The copied pointer shares ownership and keeps the EQ object alive until the test ends.
    // Whether it was freed is therefore judged by the registry, not by the object.
    auto eq = zbal::L().effects.at(id);
    auto* eq1 = static_cast<AudioEffectStruct*>(Get(shaped, "eq1").obj);
    ASSERT_EQ(eq1->m_instances.size(), 1u);
    auto* eqEffect = dynamic_cast<effects::EQEffect*>(eq.get());
    ASSERT_NE(eqEffect, nullptr);
    // Bands count from 0 in the order of the names above: locut, loshelf, then eq1 at 2.
    ASSERT_NE(eqEffect->GetBand(2), nullptr);
    EXPECT_EQ(eqEffect->GetBand(2)->GetId(), eq1->m_instances[0]);
    // Writing a band's member reaches its instance; removing the EQ frees
    // its own instance and the eight band instances made with it, and
    // placing it again makes nine more.
    Set(eq1, "gain", Real(2));
    const std::int32_t band = eq1->m_instances[0];
    EXPECT_EQ(LibraryParameters(band)[3], 2.0);
    // Counted while the EQ is placed, so the figure includes its nine entries. The later checks
    // subtract them: one for the EQ and eight for its bands.
    const std::size_t registered = zbal::L().effects.size();
    Set(bus, "effects", RValue_MakeUndefined(), 0);
    EXPECT_TRUE(LibraryParameters(id).empty());
    EXPECT_TRUE(LibraryParameters(band).empty());
    EXPECT_TRUE(eq1->m_instances.empty());
    EXPECT_EQ(zbal::L().effects.size(), registered - 9);
    // Repeated rounds make a leak add up: even one entry left behind by a placement would change
    // the final count.
    for (int round = 0; round < 3; ++round) {
        Set(bus, "effects", Object(shaped), 0);
        Set(bus, "effects", RValue_MakeUndefined(), 0);
    }
    EXPECT_EQ(zbal::L().effects.size(), registered - 9) << "placements leak nothing";
}

TEST_F(BusStructTest, BuiltinsRefuseArgumentsOfTheWrongKind) {
    StartWithSound();
    std::int32_t emitter = Int(Call("audio_emitter_create", {}));
    const std::size_t effectsBefore = zbal::L().effects.size();
    // Used by one of the cases below, so it is freed only after the loop that runs them.
    RValue text;
    RValue_InitString(&text, "bus");
    // The messages number arguments from 1, so the second value in a list is reported as argument
    // 2. They also name the kind that was found, which is why each case passes a different wrong
    // kind.
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* error;
    } cases[] = {
        {"audio_emitter_bus", {Real(emitter), Real(5)},
         "audio_emitter_bus argument 2 incorrect type (number) needs to be a Struct.AudioBus"},
        {"audio_emitter_bus", {Real(emitter), Object(Options({}))},
         "audio_emitter_bus argument 2 incorrect type (struct) needs to be a Struct.AudioBus"},
        {"audio_bus_get_emitters", {text},
         "audio_bus_get_emitters argument 1 incorrect type (string) needs to be a Struct.AudioBus"},
        {"audio_bus_clear_emitters", {RValue_MakeUndefined()},
         "audio_bus_clear_emitters argument 1 incorrect type (undefined) needs to be a Struct.AudioBus"},
        {"audio_effect_create", {}, "audio_effect_create requires at least 1 argument"},
        {"audio_effect_create", {Real(1), Real(3)},
         "audio_effect_create argument 2 incorrect type (number) needs to be a struct"},
    };
    for (const Case& c : cases) {
        g_raised.clear();
        Call(c.builtin, c.args);
        EXPECT_EQ(LastRaised(), c.error) << c.builtin;
    }
    RValue_Free(&text);
    // An unknown effect type makes nothing.
    for (double type : {-1.0, 12.0, 99.0}) {
        const RValue r = Call("audio_effect_create", {Real(type)});
        EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << type;
    }
    EXPECT_EQ(zbal::L().effects.size(), effectsBefore);
    // The emitter of an unknown index has no bus; the library says why.
    g_raised.clear();
    const RValue none = Call("audio_emitter_get_bus", {Real(77)});
    EXPECT_EQ(RValue_GetKind(&none), VALUE_UNDEFINED);
    EXPECT_FALSE(g_raised.empty());
}

// Every builtin added here reads its arguments before the guard: a wrong
// one is the reader's script error, with audio running or off.
TEST_F(BusStructTest, ArgumentReadersRunBeforeTheGuard) {
    // A plain struct is neither a number nor a bus, so one value serves as the wrong argument for
    // all of these builtins.
    const RValue plain = Object(Options({}));
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
    } cases[] = {
        {"audio_emitter_get_bus", {plain}},
        {"audio_emitter_bus", {plain, plain}},
        {"audio_effect_create", {plain}},
        {"audio_group_load", {plain}},
        {"audio_group_unload", {plain}},
        {"audio_group_is_loaded", {plain}},
        {"audio_group_load_progress", {plain}},
        {"audio_group_name", {plain}},
        {"audio_group_stop_all", {plain}},
        {"audio_group_set_gain", {Real(1), plain}},
        {"audio_group_get_gain", {plain}},
        {"audio_group_get_assets", {plain}},
    };
    for (bool off : {false, true}) {
        // Set before any start-up, so the second pass runs with audio off and the library never
        // started. Only the first pass has a running library.
        g_GameCommandLine.noAudio = off;
        if (!off) StartWithSound();
        for (Case& c : cases) {
            g_raised.clear();
            RValue result = Call(c.builtin, c.args);
            RValue_Free(&result);
            // A game stops at the first error; here the builtin goes on.
            ASSERT_FALSE(g_raised.empty()) << c.builtin << (off ? " (audio off)" : "");
            // The first error is the one checked, since later ones may follow from carrying on
            // with a bad argument. Searching backwards from position 0 succeeds only if the
            // message begins with the builtin's name.
            EXPECT_EQ(g_raised[0].rfind(c.builtin, 0), 0u) << g_raised[0];
            EXPECT_NE(g_raised[0].find("incorrect type (struct)"), std::string::npos) << g_raised[0];
        }
        // Drops what the first pass started, so that the second begins without a running library.
        Audio_ResetForTests();
    }
}

TEST_F(BusStructTest, EmittersFollowTheirBusStruct) {
    StartWithSound();
    const std::int32_t e1 = Int(Call("audio_emitter_create", {}));
    const std::int32_t e2 = Int(Call("audio_emitter_create", {}));
    AudioBus* bus = NewBus();
    ASSERT_NE(bus, nullptr);
    RValue mainValue = RValue_MakeUndefined();
    g_AudioHooks.mainBus(&mainValue);
    // An emitter that has been given no bus belongs to the main one, and the builtin returns the
    // very struct that the hook gives.
    EXPECT_EQ(Call("audio_emitter_get_bus", {Real(e1)}).obj, mainValue.obj);
    Call("audio_emitter_bus", {Real(e1), Object(bus)});
    Call("audio_emitter_bus", {Real(e2), Object(bus)});
    EXPECT_EQ(Call("audio_emitter_get_bus", {Real(e2)}).obj, bus);
    RValue ids = Call("audio_bus_get_emitters", {Object(bus)});
    ASSERT_EQ(RValue_GetKind(&ids), VALUE_ARRAY);
    ASSERT_EQ(ids.arr->length, 2);
    // The ids come back in the order in which the emitters were attached.
    EXPECT_EQ(RValue_ToInt32(&ids.arr->values[0]), e1);
    EXPECT_EQ(RValue_ToInt32(&ids.arr->values[1]), e2);
    RValue_Free(&ids);
    Call("audio_bus_clear_emitters", {Object(bus)});
    // Clearing does not leave an emitter without a bus: it goes back to the main one.
    EXPECT_EQ(Call("audio_emitter_get_bus", {Real(e2)}).obj, mainValue.obj);
    ids = Call("audio_bus_get_emitters", {Object(bus)});
    EXPECT_EQ(ids.arr->length, 0);
    RValue_Free(&ids);
    // The main bus's emitters cannot be cleared: a library error.
    g_raised.clear();
    Call("audio_bus_clear_emitters", {mainValue});
    EXPECT_EQ(LastRaised(), "Cannot clear emitters on the main audio bus\n");
}

// The collector ends a struct on the main thread or on its free thread; off
// the main thread the library bus and effects go with the next tick.
TEST_F(BusStructTest, StructsThatDieTakeTheirLibraryObjectsWithThem) {
    StartWithSound();
    for (bool offMainThread : {false, true}) {
        AudioBus* bus = NewBus();
        AudioEffectStruct* gain = NewEffect(2);
        ASSERT_TRUE(bus && gain);
        Set(bus, "effects", Object(gain), 0);
        // The ids are copied now because both structs are gone by the time the library is asked
        // about them.
        const std::int32_t busId = bus->m_busId, effect = gain->m_instances.at(0);
        const std::int32_t emitter = Int(Call("audio_emitter_create", {}));
        Call("audio_emitter_bus", {Real(emitter), Object(bus)});
        // As the collector does: the slot goes first, then the object.
        auto finish = [&](CScriptObject* o) {
            if (offMainThread) {
                // The slot is given up on the main thread and marked as -1 before the object goes
                // to the other thread. Joining at once makes the order fixed, so the checks before
                // the tick do not race with the release.
                GC_FreeObjectSlot(o->m_gcSlot);
                o->m_gcSlot = -1;
                std::thread([o] { o->FreeDeferred(false, nullptr); }).join();
            } else {
                CScriptObject::Recycle(o, false);
            }
        };
        // The effect ends first, while the bus still has it in slot 0, so the bus must cope with
        // an effect that is already gone.
        finish(gain);
        finish(bus);
        double value = 0;
        if (offMainThread) {
            EXPECT_EQ(ZBAL_BusGetParameter(busId, 1, &value), ZBAL_OK) << "not before the tick";
            EXPECT_FALSE(LibraryParameters(effect).empty());
            Audio_Tick();
        }
        // By now both routes must agree: the bus id is unknown to the library and the effect is
        // out of the registry.
        EXPECT_EQ(ZBAL_BusGetParameter(busId, 1, &value), ZBAL_BAD_HANDLE) << offMainThread;
        EXPECT_TRUE(LibraryParameters(effect).empty()) << offMainThread;
        // The emitter is back on the main bus, and has no struct of the old bus.
        RValue mainValue = RValue_MakeUndefined();
        g_AudioHooks.mainBus(&mainValue);
        EXPECT_EQ(Call("audio_emitter_get_bus", {Real(emitter)}).obj, mainValue.obj);
    }
}

// The collector keeps an effect alive while a bus slot holds it (the main
// bus's struct is a root) and ends the rest, and their library effects.
TEST_F(BusStructTest, CollectorKeepsWhatBusesHoldAndEndsTheRest) {
    const std::int32_t generation = g_GCAllocGeneration;
    // Sets the global allocation generation to 0 for the objects made below. The old value is put
    // back after the collection.
    g_GCAllocGeneration = 0;
    StartWithSound();
    RValue mainValue = RValue_MakeUndefined();
    g_AudioHooks.mainBus(&mainValue);
    ASSERT_EQ(Kind(mainValue), VALUE_OBJECT);
    AudioEffectStruct* held = NewEffect(6);
    AudioEffectStruct* loose = NewEffect(6);
    AudioBus* unheld = NewBus();
    ASSERT_TRUE(held && loose && unheld);
    Set(mainValue.obj, "effects", Object(held), 1);
    Set(unheld, "effects", Object(loose), 0);
    // The ids are taken before collecting because loose and unheld do not survive it. The pointers
    // in this test do not keep an object alive; only a path from a root does, and held has one
    // through slot 1 of the main bus.
    const std::int32_t heldId = held->m_instances.at(0), looseId = loose->m_instances.at(0);
    const std::int32_t busId = unheld->m_busId;
    GC_CollectNow();
    Audio_Tick();  // releases asked for by the collector's free thread
    g_GCAllocGeneration = generation;
    EXPECT_FALSE(LibraryParameters(heldId).empty()) << "held by the main bus";
    // Reading the slot back shows that the struct itself survived, not just its library effect.
    EXPECT_EQ(Get(mainValue.obj, "effects", 1).obj, held);
    EXPECT_TRUE(LibraryParameters(looseId).empty()) << "its bus struct died with it";
    // A bus that is not the main one is no root, so the effect in its slot is not kept alive by it
    // and the two end together.
    double gain = 0;
    EXPECT_EQ(ZBAL_BusGetParameter(busId, 1, &gain), ZBAL_BAD_HANDLE) << "the library bus went with its struct";
}

TEST_F(BusStructTest, WithAudioOffNoStructIsMade) {
    // Set before Audio_Init, so start-up itself already runs with audio off.
    g_GameCommandLine.noAudio = true;
    Audio_Init();
    for (const char* builtin : {"audio_bus_create", "audio_emitter_get_bus"}) {
        const RValue r = Call(builtin, {Real(0)});
        EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED) << builtin;
    }
    EXPECT_EQ(Kind(Call("audio_effect_create", {Real(1)})), VALUE_UNDEFINED);
    RValue main = RValue_MakeUndefined();
    g_AudioHooks.mainBus(&main);
    EXPECT_EQ(RValue_GetKind(&main), VALUE_UNDEFINED);
    // With audio off the refusals are silent, unlike calls made before start-up with audio on,
    // which log the guard's warning.
    EXPECT_EQ(Output(), "");
}

}  // namespace
