// Distance-field text with the game's SDF shaders on the null device: the
// builder writes the three shaders for a game with an SDF font, the loader
// finds them and their uniforms, and every pass draws with its shader, the
// uniform values in its constant buffer, interpolation on and everything
// put back afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GameDataBuilder.h"
#include "TextTest.h"
#include "gamedata/GameDataImage.h"
#include "graphics/Draw.h"
#include "graphics/RenderState.h"
#include "graphics/Shaders.h"
#include "text/Font.h"
#include "text/FontEffects.h"
#include "text/TextDraw.h"

namespace {

using namespace vorrel::builder;

bool FindChunk(std::vector<uint8_t>& file, const char* tag, uint8_t** body, uint32_t* length) {
    size_t at = 8;
    while (at + 8 <= file.size()) {
        uint32_t len = 0;
        std::memcpy(&len, &file[at + 4], 4);
        if (std::memcmp(&file[at], tag, 4) == 0) {
            *body = &file[at + 8];
            *length = len;
            return true;
        }
        at += 8 + len;
    }
    return false;
}

std::string Game(int spread, const std::string& extra = "") {
    return "[game]\nname = sdf\n\n[sprite spr]\nsize = 8 8\n\n"
           "[font fnt_a]\nfile = /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\nsize = 18\nrange = 65 70\n"
           "sdf_spread = " +
           std::to_string(spread) + "\n\n" + extra + "[room rm]\n";
}

float FloatAt(const std::vector<uint8_t>& bytes, size_t offset) {
    float f = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&f, bytes.data() + offset, 4);
    return f;
}

class SdfShaderTest : public ttest::FontTest {
protected:
    // Builds the game and loads its shader table; false without SHDR.
    bool LoadShaders(const std::string& text) {
        file = BuildGameImage(ParseProject(text, "sdf.txt")).bytes;
        GameImage_Set(file.data(), file.size());
        uint8_t* body = nullptr;
        uint32_t length = 0;
        if (!FindChunk(file, "SHDR", &body, &length)) return false;
        EXPECT_TRUE(Shader_LoadAll(body, length, file.data()));
        SDF_InitShaders();
        return true;
    }
    void TearDown() override {
        Shader_FreeAll();
        SDF_InitShaders();
        FontTest::TearDown();
    }
    // The pixel-stage constant buffer of a draw (the vertex stage's comes first).
    static const std::vector<uint8_t>& PixelBuffer(const NullDrawRecord& d) { return d.programBuffers.back(); }
    std::vector<uint8_t> file;
};

TEST_F(SdfShaderTest, TheBuilderWritesTheShadersOnlyForGamesWithSdfFonts) {
    EXPECT_FALSE(LoadShaders(Game(0)));
    ASSERT_TRUE(LoadShaders(Game(6)));
    const char* names[3] = {"__zb_sdf_shader", "__zb_sdf_effect_shader", "__zb_sdf_blur_shader"};
    for (int m = 0; m < 3; ++m) {
        SCOPED_TRACE(m);
        ASSERT_EQ(SDF_ShaderIndex(m), Shader_FindByName(names[m]));
        const CShader* s = g_Shaders.table[size_t(SDF_ShaderIndex(m))].get();
        EXPECT_FALSE(s->hasError) << s->error;
        EXPECT_EQ(s->builtins[LK_BASE_TEXTURE], 0);
    }
    const CShader* effect = g_Shaders.table[size_t(SDF_ShaderIndex(SDF_MODE_EFFECT))].get();
    for (const char* u :
         {"lk_SDF_Dist_UV", "lk_SDF_DrawGlow", "lk_SDF_Glow_MinMax", "lk_SDF_Glow_Col", "lk_SDF_DrawOutline",
          "lk_SDF_Outline_Thresh", "lk_SDF_Outline_Col", "lk_SDF_Core_Thresh", "lk_SDF_Core_Col"})
        EXPECT_GE(Shader_GetUniformIndex(effect, u), 0) << u;
    // A game that lists one of them itself keeps its own, and gets the others.
    ASSERT_TRUE(LoadShaders(Game(6, "[shader __zb_sdf_shader]\nprogram = uniform_colour\n\n")));
    EXPECT_EQ(g_Shaders.table.size(), 3u);
    EXPECT_EQ(SDF_ShaderIndex(SDF_MODE_PLAIN), 0);
    // A later game without them forgets the earlier game's shaders.
    Shader_FreeAll();
    SDF_InitShaders();
    for (int m = 0; m < 3; ++m) EXPECT_EQ(SDF_ShaderIndex(m), -1);
}

TEST_F(SdfShaderTest, ShadowAndMainPassDrawWithTheirShadersAndUniforms) {
    ASSERT_TRUE(LoadShaders(Game(8)));
    CFont* font = Font_EnsureDefault();
    const CTexturePage* page = TexturePage_Get(font->tpe->texture);
    ASSERT_NE(page, nullptr);
    font->sdfEnabled = true;
    font->sdfSpread = 8;
    FontEffectParams& e = font->effects;
    e.enabled = true;
    e.outlineEnable = true;
    e.outlineDistance = 1;
    e.outlineColour = 0x0000FF;  // red
    e.dropShadowEnable = true;
    e.dropShadowSoftness = 4;
    e.dropShadowOffsetX = 2;
    e.dropShadowColour = 0x00FF00;
    e.dropShadowAlpha = 0.5f;
    g_RenderStateManager.SetSamplerState(0, 0, 0);
    g_RenderStateManager.SetSamplerState(0, 1, 0);
    Text_Draw(0, 0, "A", -1, -1);
    Graphics_FlushBatch();

    std::vector<const NullDrawRecord*> text;
    for (const NullDrawRecord& d : dev->draws)
        if (d.call.format == VERTEX_FORMAT_UVCXYZ) text.push_back(&d);
    ASSERT_EQ(text.size(), 2u);  // the shadow, then the text
    const float k = 0.4f / 8;
    // Blur pass: (f(h), 1 - (-h s + 0.5)) with h 2, s 1/16; the shadow colour.
    ASSERT_FALSE(text[0]->programBuffers.empty());
    const auto& blur = PixelBuffer(*text[0]);
    EXPECT_FLOAT_EQ(FloatAt(blur, 0), 0.375f);
    EXPECT_FLOAT_EQ(FloatAt(blur, 4), 0.625f);
    EXPECT_FLOAT_EQ(FloatAt(blur, 20), 1.0f);  // green
    EXPECT_FLOAT_EQ(FloatAt(blur, 28), 0.5f);  // alpha
    // Effect pass: distance scale, outline on, thresholds, colours.
    ASSERT_FALSE(text[1]->programBuffers.empty());
    const auto& fx = PixelBuffer(*text[1]);
    EXPECT_FLOAT_EQ(FloatAt(fx, 0), float(page->width) * k);
    EXPECT_FLOAT_EQ(FloatAt(fx, 4), float(page->height) * k);
    EXPECT_FLOAT_EQ(FloatAt(fx, 8), 0.0f);   // no glow
    EXPECT_FLOAT_EQ(FloatAt(fx, 12), 1.0f);  // outline
    EXPECT_FLOAT_EQ(FloatAt(fx, 24), 0.4375f);
    EXPECT_FLOAT_EQ(FloatAt(fx, 28), 0.5f);
    EXPECT_FLOAT_EQ(FloatAt(fx, 48), 1.0f);  // outline red
    EXPECT_FLOAT_EQ(FloatAt(fx, 52), 0.0f);
    EXPECT_FLOAT_EQ(FloatAt(fx, 64), 1.0f);  // white core
    // Afterwards: no shader, no pass, the sampler states as they were.
    EXPECT_EQ(g_Shaders.current, nullptr);
    EXPECT_EQ(g_Shaders.requested, nullptr);
    EXPECT_EQ(SDF_CurrentMode(), SDF_MODE_NONE);
    EXPECT_EQ(g_RenderStateManager.SamplerState(0, 0), 0u);
    EXPECT_EQ(g_RenderStateManager.SamplerState(0, 1), 0u);

    // Effects off: one pass with the plain shader and only its distance scale.
    e.enabled = false;
    dev->ClearRecords();
    Text_Draw(0, 0, "A", -1, -1);
    Graphics_FlushBatch();
    text.clear();
    for (const NullDrawRecord& d : dev->draws)
        if (d.call.format == VERTEX_FORMAT_UVCXYZ) text.push_back(&d);
    ASSERT_EQ(text.size(), 1u);
    ASSERT_FALSE(text[0]->programBuffers.empty());
    EXPECT_EQ(PixelBuffer(*text[0]).size(), 16u);
    EXPECT_FLOAT_EQ(FloatAt(PixelBuffer(*text[0]), 0), float(page->width) * k);
    font->sdfEnabled = false;
    font->effects = FontEffectParams{};
}

// A game shader applied by the script wins: no SDF set-up, no shadow pass,
// and the script's shader stays applied.
TEST_F(SdfShaderTest, AScriptShaderIsKept) {
    ASSERT_TRUE(LoadShaders(Game(8, "[shader sh_tint]\nprogram = tint_filter\n\n")));
    CFont* font = Font_EnsureDefault();
    font->sdfEnabled = true;
    font->effects.enabled = true;
    font->effects.dropShadowEnable = true;
    const int32_t tint = Shader_FindByName("sh_tint");
    ASSERT_GE(tint, 0);
    Shader_Set(tint);
    Text_Draw(0, 0, "A", -1, -1);
    Graphics_FlushBatch();
    int32_t passes = 0;
    for (const NullDrawRecord& d : dev->draws) passes += d.call.format == VERTEX_FORMAT_UVCXYZ;
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(g_Shaders.current, g_Shaders.table[size_t(tint)].get());
    Shader_Set(-1);
    font->sdfEnabled = false;
    font->effects = FontEffectParams{};
}

}  // namespace
