// Layer effect definitions from JSON texts, from global info texts and from
// names alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "ScriptState.h"
#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "graphics/EffectDefinitions.h"
#include "vm/Error.h"
#include "vm/VMServices.h"

namespace {

// Script errors end up here as texts, so a test can check both that an error was raised and how
// many there were.
std::vector<std::string> g_raised;
void RecordRaised(const ScriptErrorInfo& info) { g_raised.push_back(info.message); }

// The struct that holds the script globals is new for each test. The hook that finds it is a plain
// function, so the pointer has to be kept at file level.
CScriptObject* g_globals = nullptr;
CScriptObject* Globals() { return g_globals; }

class EffectDefinitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::ResetScriptState(RecordRaised);
        g_raised.clear();
        // Definitions are kept by name across calls, so one made by an earlier test would be
        // returned in place of a new one.
        FxDefinition_Clear();
        g_globals = CScriptObject::Create(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
        g_VMGameDataHooks.globalStruct = Globals;
        // The sinks are reset before the two flags are set, or the reset would undo them. Captured
        // text is what the logging checks read.
        DebugOutput_ResetSinks();
        g_DebugOutputSinks.captureEnabled = true;
        g_DebugOutputSinks.standardOutputSuppressed = true;
    }
    void TearDown() override {
        FxDefinition_Clear();
        // With the hook cleared, later code cannot reach this test's globals through it.
        g_VMGameDataHooks.globalStruct = nullptr;
        VMServices_Reset();
        Error_ResetState();
        DebugOutput_ResetSinks();
    }
    // Parses into a local definition that is returned by value, so these tests never touch the
    // kept map of names.
    static FxDefinition Load(const std::string& json) {
        FxDefinition d;
        Effects_LoadDefinitions(&d, json.c_str());
        return d;
    }
    // Parameter values are stored as raw bytes, four for each float. They are copied out, since a
    // byte buffer should not be read through a float pointer.
    static std::vector<float> Floats(const std::vector<uint8_t>& b) {
        std::vector<float> out(b.size() / 4);
        std::memcpy(out.data(), b.data(), out.size() * 4);
        return out;
    }
    // Wraps one parameter in a small filter. If the parser dropped it, the check fails and an
    // empty parameter is returned, so the caller does not index an empty list.
    static FxParameterInfo Param(const std::string& body) {
        const FxDefinition d = Load(R"({"name":"p","type":"filter","parameters":[)" + body + "]}");
        EXPECT_EQ(d.parameters.size(), 1u) << body;
        return d.parameters.empty() ? FxParameterInfo{} : d.parameters[0];
    }
};

TEST_F(EffectDefinitionTest, TypesAndImplementationNames) {
    struct Case {
        const char* json;
        int32_t type;
        const char* implementation;  // null: none
    };
    // Without a script name, everything but an effect gets its name plus "_shader"; an effect
    // without one has no implementation. Type names are case-sensitive: "Filter" counts as no
    // type.
    const Case cases[] = {
        {R"({"name":"blur","type":"filter"})", FX_TYPE_FILTER, "blur_shader"},
        {R"({"name":"wobble","type":"effect","scriptname":"Wobble"})", FX_TYPE_EFFECT, "Wobble"},
        {R"({"name":"quiet","type":"effect"})", FX_TYPE_EFFECT, nullptr},
        {R"({"name":"caps","type":"Filter"})", FX_TYPE_NONE, "caps_shader"},
        {R"({"name":"untyped"})", FX_TYPE_NONE, "untyped_shader"},
    };
    for (const Case& c : cases) {
        const FxDefinition d = Load(c.json);
        EXPECT_EQ(d.type, c.type) << c.json;
        EXPECT_EQ(d.hasImplementation, c.implementation != nullptr) << c.json;
        if (c.implementation) {
            EXPECT_EQ(d.implementation, c.implementation) << c.json;
        }
    }
    EXPECT_TRUE(g_raised.empty());
    // Broken text raises exactly one error, while the unknown and missing types above raised none.
    Load("{not json");
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "JSON parse error");
}

TEST_F(EffectDefinitionTest, DefaultsBoundsAndOptionsFollowTheParameterShape) {
    // Three defaults for four elements are filled up with a zero.
    FxParameterInfo p = Param(R"({"name":"c","type":"float","elements":4,"defaults":[1,0,0]})");
    EXPECT_EQ(Floats(p.defaults), (std::vector<float>{1, 0, 0, 0}));
    p = Param(R"({"name":"s","type":"float","elements":1,"default":0.5})");
    EXPECT_EQ(Floats(p.defaults), (std::vector<float>{0.5f}));
    // A single default is accepted for one element only; for two it is ignored and no defaults are
    // stored.
    p = Param(R"({"name":"v","type":"float","elements":2,"default":0.5})");
    EXPECT_TRUE(p.defaults.empty());
    // Two elements by three array entries make 6 values, or 24 bytes, so the ten defaults are cut
    // after the sixth, which starts at byte 20. The minimum is a list and is filled up to the full
    // 24 bytes.
    p = Param(
        R"({"name":"a","type":"int","elements":2,"arraysize":3,"defaults":[1,2,3,4,5,6,7,8,9,10],"min":[0],"max":9})");
    EXPECT_EQ(p.Total(), 6);
    ASSERT_EQ(p.defaults.size(), 24u);
    int32_t last = 0;
    std::memcpy(&last, p.defaults.data() + 20, 4);
    EXPECT_EQ(last, 6);
    EXPECT_EQ(p.min.size(), 24u);
    EXPECT_TRUE(p.max.empty());  // a single bound for an array parameter
    // A bool takes a single byte, and a number other than 0 is stored as 1.
    p = Param(R"({"name":"b","type":"bool","elements":1,"default":0.7})");
    EXPECT_EQ(p.defaults, (std::vector<uint8_t>{1}));
    // The empty piece between the two bars does no harm to the options around it.
    p = Param(R"({"name":"t","type":"sampler","elements":1,"default":"spr_noise","options":"repeat||filter"})");
    EXPECT_TRUE(p.repeat && p.filter);
    EXPECT_EQ(p.samplerDefaults, std::vector<std::string>{"spr_noise"});
    // The same options on a float parameter are ignored, as they belong to samplers.
    p = Param(R"({"name":"f","type":"float","elements":1,"options":"repeat|filter"})");
    EXPECT_FALSE(p.repeat || p.filter);
    p = Param(R"({"name":"m","type":"float","elements":1,"convertValueToTimeModulated":2.5})");
    EXPECT_EQ(p.period, 2.5f);
    p = Param(R"({"name":"n","elements":1})");
    EXPECT_EQ(p.type, FX_PARAM_NONE);
    EXPECT_TRUE(g_raised.empty());
}

TEST_F(EffectDefinitionTest, MalformedParametersAreLoggedAndSkipped) {
    // The bare 5 is no object, and the huge entry would need 100000 * 100000 values, more than 32
    // bits can count. These two are logged and left out, while the negative size is kept as a
    // parameter without values.
    const FxDefinition d = Load(R"({"name":"m","type":"filter","parameters":[5,
        {"name":"huge","type":"float","elements":100000,"arraysize":100000},
        {"name":"neg","type":"float","elements":4,"arraysize":-3,"defaults":[1,2]},
        {"name":"ok","type":"float","elements":1}]})");
    ASSERT_EQ(d.parameters.size(), 2u);
    EXPECT_EQ(d.parameters[0].name, "neg");
    EXPECT_EQ(d.parameters[0].Total(), 0);  // a negative array size holds nothing
    EXPECT_TRUE(d.parameters[0].defaults.empty());
    EXPECT_EQ(d.parameters[1].name, "ok");
    const std::string out(DebugOutput_CapturedText());
    size_t count = 0;
    for (size_t at = out.find("Malformed parameter in filter/effect m"); at != std::string::npos;
         at = out.find("Malformed parameter in filter/effect m", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST_F(EffectDefinitionTest, UnknownNamesMakeOneDefaultDefinitionOrReadTheGlobalInfo) {
    // A name without any info gets a definition made from the name alone: one starting with
    // "effect_" or "_effect_" becomes an effect, and another name such as "glow" a filter with a
    // shader.
    FxDefinition* a = FxDefinition_Get("effect_ripple");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, FX_TYPE_EFFECT);
    EXPECT_EQ(a->implementation, "effect_ripple");
    // The same pointer comes back, so the definition is made once and then kept.
    EXPECT_EQ(FxDefinition_Get("effect_ripple"), a);
    EXPECT_EQ(FxDefinition_Get("_effect_x")->type, FX_TYPE_EFFECT);
    EXPECT_EQ(FxDefinition_Get("glow")->implementation, "glow_shader");

    // The info text is looked up in the globals under the name plus "_info".
    VM_GlobalStruct()->SetMemberString(
        "tint_info", R"({"name":"tint","type":"filter","parameters":[{"name":"g","type":"float","elements":3}]})");
    FxDefinition* t = FxDefinition_Get("tint");
    ASSERT_EQ(t->parameters.size(), 1u);
    EXPECT_EQ(t->parameters[0].elements, 3);
    EXPECT_NE(std::string(DebugOutput_CapturedText()).find("Info string found for filter/effect \"tint\":"),
              std::string::npos);
    // Set after first use: the kept definition stays.
    VM_GlobalStruct()->SetMemberString("glow_info", R"({"name":"glow","type":"effect"})");
    EXPECT_EQ(FxDefinition_Get("glow")->type, FX_TYPE_FILTER);
}

TEST_F(EffectDefinitionTest, TheFedsChunkOfABuiltGameFillsTheMap) {
    const char kGame[] = R"([game]
name = fx

[effect_definition tint]
json = {"name":"tint","type":"filter","parameters":[{"name":"g_Tint","type":"float","elements":4,"defaults":[1,0.5,0,1]}]}

[effect_definition broken]
json = {oops

[room rm]
)";
    vorrel::builder::GameImage image = vorrel::builder::BuildGameImage(vorrel::builder::ParseProject(kGame));
    std::vector<uint8_t>& b = image.bytes;
    // Find the chunk after the container header.
    uint64_t at = 8, body = 0;
    uint32_t length = 0;
    // Each chunk is a four-letter tag, a 32-bit size and the data. The condition makes sure the
    // tag and the size can be read before they are.
    while (at + 8 <= b.size()) {
        uint32_t size;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (std::memcmp(b.data() + at, "FEDS", 4) == 0) {
            body = at + 8;
            length = size;
            break;
        }
        at += 8 + uint64_t(size);
    }
    ASSERT_NE(body, 0u);
    // The image has to be set before the chunk is read, since the entry offsets are measured from
    // its start and checked against its end.
    GameImage_Set(b.data(), b.size());
    EXPECT_TRUE(Effects_ReadChunk(b.data() + body, length, b.data()));
    FxDefinition* tint = FxDefinition_Get("tint");
    ASSERT_EQ(tint->parameters.size(), 1u);
    EXPECT_EQ(Floats(tint->parameters[0].defaults), (std::vector<float>{1, 0.5f, 0, 1}));
    // The broken text raised its error and left an empty definition (no FX).
    EXPECT_EQ(g_raised, std::vector<std::string>{"JSON parse error"});
    EXPECT_EQ(FxDefinition_Get("broken")->type, FX_TYPE_NONE);
    // An entry offset past the image refuses the load.
    uint32_t first;
    std::memcpy(&first, b.data() + body + 8, 4);
    // Two bytes before the end lies inside the image but leaves no room for a 32-bit value, so
    // this tests the end of the read and not just its start.
    const uint32_t bad = uint32_t(b.size()) - 2;
    std::memcpy(b.data() + body + 8, &bad, 4);
    EXPECT_FALSE(Effects_ReadChunk(b.data() + body, length, b.data()));
    EXPECT_TRUE(GameData_Refused());
    // The refusal stays set until it is cleared, and would otherwise reach the tests that follow.
    GameData_ClearRefusal();
    // The bytes belong to a local image, so the global pointer is dropped before they are freed.
    GameImage_Set(nullptr, 0);
}

}  // namespace
