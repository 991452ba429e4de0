// The render state manager, the GPU state stack and the device-state record
// on the null device.
#include <cstring>

#include "host/NullFixture.h"

namespace {

using RenderStateTest = NullGraphicsTest;

// A dirty bit means that the wanted value differs from the last committed one, not merely that a
// setter was called, so going back to the committed value clears it.
TEST_F(RenderStateTest, SettingAStateAndBackBeforeADrawLeavesNothingDirty) {
    RenderStateManager& m = g_RenderStateManager;
    ASSERT_EQ(m.AnyDirty(), 0u);
    m.SetRenderState(RS_ALPHATESTENABLE, 1);
    EXPECT_EQ(m.RenderDirty(), uint64_t(1) << RS_ALPHATESTENABLE);
    m.SetRenderState(RS_ALPHATESTENABLE, 0);
    EXPECT_EQ(m.AnyDirty(), 0u);

    // Stage 7's last sampler state (index 79) with another stage pending.
    m.SetSamplerState(2, SS_ADDRESSU, 0);
    // Each stage owns ten consecutive bits: this state is 7 * 10 + 9 = 79, which is bit 15 of the
    // second 64-bit word, and stage 2's address state is 2 * 10 + 2 = 22 in the first word.
    m.SetSamplerState(7, SS_MIPENABLE, 5);
    EXPECT_NE(m.SamplerDirty(1) & (uint64_t(1) << (79 - 64)), 0u);
    // The committed value for this state is 2, so only stage 7's bit goes away and stage 2's stays
    // pending.
    m.SetSamplerState(7, SS_MIPENABLE, 2);
    EXPECT_EQ(m.SamplerDirty(1), 0u);
    EXPECT_EQ(m.SamplerDirty(0), uint64_t(1) << 22);
    EXPECT_EQ(m.AnyDirty(), 1u);  // bit 0 stands for pending sampler work
}

TEST_F(RenderStateTest, StackPushAndPopRestoreStatesTable) {
    RenderStateManager& m = g_RenderStateManager;
    struct Step {
        int32_t state;
        uint32_t value;  // set before the push
    };
    // Each push saves the full set of states so far, so entry i holds the values of steps 0 to i.
    const Step steps[] = {{RS_SRCBLEND, 2}, {RS_ZENABLE, 1}, {RS_COLORWRITEENABLE, 3}, {RS_ALPHAREF, 200}};
    for (const Step& s : steps) {
        m.SetRenderState(s.state, s.value);
        m.PushState();
    }
    // Changed after the last push, so the first pop has to bring back 2 for this state.
    m.SetRenderState(RS_SRCBLEND, 9);
    for (int i = 3; i >= 0; --i) {
        m.PopState(false);
        // Steps after i are left out, because they were set after entry i was pushed and popping
        // it undoes them.
        for (int j = 0; j <= i; ++j) EXPECT_EQ(m.RenderState(steps[j].state), steps[j].value) << "pop " << i;
    }
    EXPECT_EQ(m.StackDepth(), 0);
}

TEST_F(RenderStateTest, StackOverflowAndUnderflowReportAndKeepLowerEntries) {
    RenderStateManager& m = g_RenderStateManager;
    // Each entry gets its own reference value, so a later read tells which entry was applied. 31
    // pushes fit without a message.
    for (uint32_t i = 1; i <= 31; ++i) {
        m.SetRenderState(RS_ALPHAREF, i);
        m.PushState();
    }
    EXPECT_EQ(Output().find("out of space"), std::string::npos);
    m.SetRenderState(RS_ALPHAREF, 32);
    // The 32nd push is reported and stores nothing, which is why the next pop yields 31 and not
    // 32.
    m.PushState();
    EXPECT_NE(Output().find("GPU state stack has run out of space\n"), std::string::npos);
    m.PopState(false);
    EXPECT_EQ(m.RenderState(RS_ALPHAREF), 31u);
    while (m.StackDepth() > 0) m.PopState(false);
    EXPECT_EQ(m.RenderState(RS_ALPHAREF), 1u);
    m.SetRenderState(RS_ALPHAREF, 77);
    // With the stack already empty, the pop reports the underflow but still applies the lowest
    // entry, so 77 is replaced by the 1 saved there.
    m.PopState(false);
    EXPECT_NE(Output().find("Attempting to drop below bottom of GPU state stack\n"), std::string::npos);
    EXPECT_EQ(m.RenderState(RS_ALPHAREF), 1u);  // entry 0 applied again
}

TEST_F(RenderStateTest, PopWithTexturesRebindsAndForgottenTexturesAreNotRestored) {
    CTexture* t = Texture_Create(2, 2, TEXTURE_FORMAT_RGBA8, nullptr, false);
    Graphics_SetTexture(1, t);
    // The entry records the binding of stage 1; PopState(true) restores textures along with the
    // states.
    g_RenderStateManager.PushState();
    Graphics_SetTexture(1, nullptr);
    g_RenderStateManager.PopState(true);
    EXPECT_EQ(dev->BoundTexture(1), t);
    g_RenderStateManager.PushState();
    // The pushed entry still refers to this texture, so freeing it must clear that reference too,
    // or the pop would bind a dead pointer.
    Texture_Free(t);  // forgets it in the pushed entry too
    g_RenderStateManager.PopState(true);
    EXPECT_EQ(dev->BoundTexture(1), g_Device.blankTexture);  // the blank texture stands in
    // The manager keeps null for the stage while the device holds the blank texture, so the two
    // must not be compared directly.
    EXPECT_EQ(g_RenderStateManager.BoundTexture(1), nullptr);
}

TEST_F(RenderStateTest, SamplerChangeRebuildsTheStageOnlyWhenATextureIsBound) {
    // Cleared by hand so that the sampler bit seen after the flush was not left over from set-up.
    g_DeviceStateDirty = 0;
    g_RenderStateManager.SetSamplerState(3, SS_ADDRESSU, 0);
    g_RenderStateManager.Flush();
    // The value reaches the device-state record even though nothing is bound; only the rebuild of
    // the stage's sampler is held back.
    EXPECT_EQ(g_DeviceState.samplers[3].addressU, 0u);  // committed
    EXPECT_EQ(g_DeviceStateDirty & (DSG_SAMPLER0 << 3), 0u);
    CTexture* t = Texture_Create(1, 1, TEXTURE_FORMAT_RGBA8, nullptr, false);
    Graphics_SetTexture(3, t);
    g_RenderStateManager.SetSamplerState(3, SS_ADDRESSV, 0);
    g_RenderStateManager.Flush();
    EXPECT_NE(g_DeviceStateDirty & (DSG_SAMPLER0 << 3), 0u);
    Texture_Free(t);
}

TEST(DeviceStateTranslation, EngineValuesMapToDirect3DValues) {
    struct Case {
        const char* table;
        int32_t (*map)(uint32_t);
        uint32_t in;
        int32_t out;
    };
    // Values without a mapping fall back to a default: blend factors 0 and 12 and blend operation
    // 9 become 1, stencil operation 9 becomes 1 and comparison 0 becomes 8. The alpha table turns
    // colour factors into their alpha counterparts (3 to 5, 4 to 6, 9 to 7, 10 to 8), because
    // Direct3D takes no colour factors for the alpha channel.
    const Case cases[] = {
        {"blend", DeviceState_BlendFactor, 2, 2},       {"blend", DeviceState_BlendFactor, 11, 11},
        {"blend", DeviceState_BlendFactor, 12, 1},      {"blend", DeviceState_BlendFactor, 15, 15},
        {"blend", DeviceState_BlendFactor, 0, 1},       {"alpha", DeviceState_AlphaBlendFactor, 3, 5},
        {"alpha", DeviceState_AlphaBlendFactor, 4, 6},  {"alpha", DeviceState_AlphaBlendFactor, 9, 7},
        {"alpha", DeviceState_AlphaBlendFactor, 10, 8}, {"alpha", DeviceState_AlphaBlendFactor, 12, 1},
        {"op", DeviceState_BlendOp, 0, 1},              {"op", DeviceState_BlendOp, 1, 3},
        {"op", DeviceState_BlendOp, 2, 2},              {"op", DeviceState_BlendOp, 4, 5},
        {"op", DeviceState_BlendOp, 9, 1},              {"cmp", DeviceState_Comparison, 0, 8},
        {"cmp", DeviceState_Comparison, 7, 7},          {"stencil", DeviceState_StencilOp, 1, 1},
        {"stencil", DeviceState_StencilOp, 9, 1},       {"stencil", DeviceState_StencilOp, 3, 3},
        {"cull", DeviceState_CullMode, 1, 2},           {"cull", DeviceState_CullMode, 2, 3},
        {"cull", DeviceState_CullMode, 3, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.map(c.in), c.out) << c.table << " " << c.in;
}

TEST_F(RenderStateTest, AnisotropicMipFilterWinsOverLinearAndPointFilters) {
    SamplerRecord s;
    // Mip filter 2 gives Direct3D's anisotropic filter 0x55 although min and mag ask for point.
    // Without it the three filters combine, and linear min with point mag and mip is 0x10.
    s.mipFilter = 2;
    s.minFilter = s.magFilter = 0;
    EXPECT_EQ(DeviceState_SamplerFilter(s), 0x55);
    s.mipFilter = 0;
    s.minFilter = 1;
    EXPECT_EQ(DeviceState_SamplerFilter(s), 0x10);
}

// The fourth value is 1 / (end - start), so 5 to 9 gives 0.25; equal ends would divide by zero and
// give 1 instead.
TEST_F(RenderStateTest, FogRangeOfZeroGivesReciprocalOne) {
    g_DeviceState.fogStart = 5;
    g_DeviceState.fogEnd = 5;
    float v[4];
    DeviceState_VertexMaterial(v);
    EXPECT_EQ(v[3], 1.0f);
    g_DeviceState.fogEnd = 9;
    DeviceState_VertexMaterial(v);
    EXPECT_FLOAT_EQ(v[3], 0.25f);
}

TEST_F(RenderStateTest, UserShaderDrawLeavesConstantGroupsForTheNextBuiltinDraw) {
    // Written directly so that exactly these three groups are pending: two that feed the built-in
    // shaders' constants and one that every draw needs.
    g_DeviceStateDirty = DSG_MATRICES | DSG_PIXEL_CONSTANTS | DSG_BLEND;
    Graphics_ApplyStates(false);
    // Blend was applied and cleared, while the constant groups keep their bits; clearing them here
    // would leave the next built-in draw with old constants.
    EXPECT_EQ(g_DeviceStateDirty, uint32_t(DSG_MATRICES | DSG_PIXEL_CONSTANTS));
    EXPECT_EQ(dev->constantUploads[CB_VERTEX_MATRICES], 0);
    Graphics_ApplyStates(true);
    EXPECT_EQ(g_DeviceStateDirty, 0u);
    EXPECT_EQ(dev->constantUploads[CB_VERTEX_MATRICES], 1);
    EXPECT_EQ(dev->constantUploads[CB_PIXEL_MATERIAL], 1);
}

TEST_F(RenderStateTest, AlphaTestReachesThePixelConstants) {
    g_RenderStateManager.SetRenderState(RS_ALPHATESTENABLE, 1);
    g_RenderStateManager.SetRenderState(RS_ALPHAREF, 51);
    // Red is the low byte of the colour, so this is pure red and its component arrives as 1.0.
    g_RenderStateManager.SetRenderState(RS_FOGCOLOR, 0x0000FF);
    // Setting states only records them; it takes a drawn and flushed batch to carry them to the
    // device's constant buffers.
    Draw_Line(0, 0, 5, 5);
    Graphics_FlushBatch();
    // Stops the test before the copy below could read past a shorter buffer.
    ASSERT_EQ(dev->constants[CB_PIXEL_MATERIAL].size(), 32u);
    float p[8];
    std::memcpy(p, dev->constants[CB_PIXEL_MATERIAL].data(), 32);
    uint32_t enable;
    // The enable flag is an integer stored among floats, so its bits are copied out rather than
    // converted. The reference after it is scaled to 0..1: 51 / 255 = 0.2.
    std::memcpy(&enable, &p[4], 4);
    EXPECT_EQ(enable, 1u);
    EXPECT_FLOAT_EQ(p[5], 0.2f);
    EXPECT_FLOAT_EQ(p[1], 1.0f);  // fog red
}

}  // namespace
