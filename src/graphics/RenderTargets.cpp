/*
 * Binds textures to pixel-shader stages and targets to the device, making the device textures both
 * need on first use. Graphics_SetTexture and RenderTarget_Apply both go through Texture_Prepare
 * and then hand the result to g_GpuDevice. They share the level stack and the stage table:
 * applying a level empties the stages that hold its colour targets, and an unforced bind checks
 * the current level first. A push copies the level and leaves the device alone, while a set or a
 * pop ends by applying the level that is then current.
 */
#include "graphics/RenderTargets.h"

#include "core/DebugOutput.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GpuDevice.h"
#include "graphics/RenderState.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"

RenderTargetStackState g_RenderTargetStack;
CTexture* g_StageTextures[8] = {};
uint32_t g_TextureSwapCount = 0;

namespace {

bool Ready() { return g_GpuDevice && g_GpuDevice->HasDevice(); }

RenderTargetLevel& Current() { return g_RenderTargetStack.levels[g_RenderTargetStack.current]; }

// Levels the device texture should have for a mip mode.
int32_t LevelsFor(const CTexture* t, int32_t mipMode) {
    // A texture with a mip chain of its own has its level count fixed by mipLimit, whatever the
    // mode; a limit of 0 or 1 gives one level.
    if (t->flags & TEXTURE_FLAG_MIP_CHAIN) return t->mipLimit > 1 ? t->mipLimit : 1;
    const bool possible = t->format == TEXTURE_FORMAT_RGBA8 && (!t->pixels.empty() || t->source) && !t->renderTarget;
    if (possible && (mipMode == 1 || (mipMode == 2 && (t->flags & TEXTURE_FLAG_MIPS_WANTED))))
        return Texture_GeneratedLevels(t->width, t->height, t->mipLimit);
    return 1;
}

// The blank texture's device objects, made when missing.
CTexture* Blank() {
    // Null when there is no blank texture or its device objects cannot be made; callers pass that
    // null on to BindTexture.
    CTexture* b = g_Device.blankTexture;
    return b && g_GpuDevice->PrepareTexture(b) ? b : nullptr;
}

}  // namespace

bool Texture_Prepare(CTexture* texture, int32_t mipMode, bool resolve) {
    if (!texture || !Ready()) return false;
    // Mode -1 skips this check, so using a texture as a target does not rebuild it for its mips.
    // Otherwise a mismatch flushes it: HAS_MIPS set under mode 0 wants one level, so the block
    // below makes it again.
    if (texture->device && mipMode >= 0) {
        const bool has = (texture->flags & TEXTURE_FLAG_HAS_MIPS) != 0;
        const bool want = LevelsFor(texture, mipMode) > 1;
        if (has != want) Texture_Flush(texture);
    }
    if (!texture->device) {
        texture->flags &= ~TEXTURE_FLAG_HAS_MIPS;
        // An encoded image is decoded only while its device texture is made.
        if (texture->source && texture->pixels.empty() && !g_TexturePageHooks.decodeSource(texture)) return false;
        if (texture->format == TEXTURE_FORMAT_RGBA8 && !texture->pixels.empty())
            texture->flags |= TEXTURE_FLAG_MIPS_POSSIBLE;
        // Mode -1 gives one level unless the texture has its own chain; a later bind under mode 1
        // can then ask for a rebuild.
        texture->deviceLevels = LevelsFor(texture, mipMode);
        const bool made = g_GpuDevice->PrepareTexture(texture);
        // The decoded pixels are dropped even when making the texture failed, since the source can
        // be decoded again. clear() alone would keep the memory allocated.
        if (texture->source) {
            texture->pixels.clear();
            texture->pixels.shrink_to_fit();
        }
        if (!made) return false;
        texture->flags |= TEXTURE_FLAG_UNPACKED;
    }
    if (resolve && texture->resolvePending && texture->sampleCount > 1) {
        g_GpuDevice->ResolveTexture(texture);
        // A texture read while it is still drawn into (the current level's
        // target) is resolved again when it is next read.
        bool drawing = false;
        for (const CTexture* c : Current().colour) drawing = drawing || c == texture;
        texture->resolvePending = drawing;
    }
    return texture->device != nullptr;
}

void Graphics_SetTexture(int32_t stage, CTexture* texture, bool force) {
    if (stage < 0 || stage >= TEXTURE_STAGES) return;
    if (!force) {
        // A pending resolve rules out this shortcut, because the drawing must first be brought
        // into the texture by Texture_Prepare.
        if (texture && g_StageTextures[stage] == texture && texture->device && !texture->resolvePending) {
            g_RenderStateManager.SetBoundTexture(stage, texture);
            return;
        }
        if (texture && g_RenderTargetStack.current > 0) {
            const RenderTargetLevel& l = Current();
            // Depth is tested first, so a stage 0 target standing for its own depth buffer gives
            // the depth message.
            if (l.depth == texture) {
                g_OutputChannel.Printf("Trying to set texture that is also bound as depth buffer - bailing...\n");
                return;
            }
            for (CTexture* c : l.colour)
                if (c == texture) {
                    g_OutputChannel.Printf("Trying to set texture that is also bound as surface - bailing...\n");
                    return;
                }
        }
    }
    // Recorded before the device check, so the state manager knows the binding even without a
    // device.
    g_RenderStateManager.SetBoundTexture(stage, texture);
    if (!Ready()) return;
    CTexture* bind = nullptr;
    if (texture && Texture_Prepare(texture, int32_t(g_RenderStateManager.SamplerState(stage, SS_MIPENABLE)))) {
        g_StageTextures[stage] = texture;
        bind = texture;
    } else {
        // Missing, or its device objects cannot be made: the blank texture.
        g_StageTextures[stage] = nullptr;
        bind = Blank();
    }
    g_GpuDevice->BindTexture(stage, bind);
    g_TextureSwapCount += 1;
}

void Graphics_ResetTextureStages() {
    if (!Ready()) return;
    for (int32_t s = 0; s < TEXTURE_STAGES; ++s) {
        g_StageTextures[s] = nullptr;
        g_RenderStateManager.SetBoundTexture(s, nullptr);
        g_GpuDevice->BindTexture(s, Blank());
        g_TextureSwapCount += 1;
    }
}

void Graphics_ForgetStageTexture(const CTexture* texture) {
    for (int32_t s = 0; s < TEXTURE_STAGES; ++s)
        if (g_StageTextures[s] == texture) {
            g_StageTextures[s] = nullptr;
            // The texture being freed may be the blank one itself, in which case nothing is bound
            // in its place.
            if (Ready()) g_GpuDevice->BindTexture(s, Blank() != texture ? Blank() : nullptr);
        }
}

bool RenderTarget_PushLevel() {
    RenderTargetStackState& s = g_RenderTargetStack;
    // With 9 levels the last index is 8, so a push from level 8 fails and changes nothing.
    if (s.current >= RENDER_TARGET_LEVELS - 1) return false;
    s.levels[s.current + 1] = s.levels[s.current];
    s.current += 1;
    return true;
}

void RenderTarget_PopLevel() {
    if (g_RenderTargetStack.current > 0) g_RenderTargetStack.current -= 1;
    RenderTarget_Apply();
}

bool RenderTarget_Set(int32_t stage, CTexture* colour, CTexture* depth) {
    // Draws already batched belong to the old target, so they go out before the slot changes.
    Graphics_FlushBatch();
    if (stage < 0 || stage >= RENDER_TARGET_COLOURS) return false;
    RenderTargetLevel& l = Current();
    l.colour[stage] = colour;
    if (stage == 0) l.depth = depth ? depth : colour;
    RenderTarget_Apply();
    return true;
}

void RenderTarget_Apply() {
    const RenderTargetStackState& s = g_RenderTargetStack;
    if (s.current < 0) return;
    CTexture* colours[RENDER_TARGET_COLOURS] = {};
    CTexture* depth = nullptr;
    if (Ready()) {
        const RenderTargetLevel& l = s.levels[s.current];
        for (int32_t i = 0; i < RENDER_TARGET_COLOURS; ++i) {
            CTexture* c = l.colour[i];
            // No mip check and no resolve: the texture is about to be drawn into, not read.
            if (!c || !Texture_Prepare(c, -1, false)) continue;
            colours[i] = c;
            if (c->sampleCount > 1) c->resolvePending = true;
            // A target is never sampled while it is drawn into.
            for (int32_t st = 0; st < TEXTURE_STAGES; ++st)
                if (g_StageTextures[st] == c) Graphics_SetTexture(st, nullptr, true);
        }
        // A colour target standing for its own depth buffer that could not be
        // made is not tried again as the depth target.
        bool failedColour = false;
        // Two null slots also compare equal here, which does no harm because a null depth is ruled
        // out below.
        for (int32_t i = 0; i < RENDER_TARGET_COLOURS; ++i)
            if (l.colour[i] == l.depth && !colours[i]) failedColour = true;
        if (l.depth && !failedColour && Texture_Prepare(l.depth, -1, false)) depth = l.depth;
        g_GpuDevice->SetRenderTargets(colours, depth);
    }
    // Null without a device, or when colour 0 is empty or could not be made.
    g_Device.currentTarget = colours[0];
}

bool RenderTarget_HoldsColour(const CTexture* texture) {
    if (!texture) return false;
    const RenderTargetStackState& s = g_RenderTargetStack;
    for (int32_t i = 0; i <= s.current; ++i)
        for (CTexture* c : s.levels[i].colour)
            if (c == texture) return true;
    return false;
}

void RenderTarget_Forget(const CTexture* texture) {
    if (!texture) return;
    RenderTargetStackState& s = g_RenderTargetStack;
    // Levels above the current one may keep old pointers; a push overwrites a level before it
    // becomes current.
    for (int32_t i = 0; i <= s.current; ++i) {
        for (CTexture*& c : s.levels[i].colour)
            if (c == texture) c = nullptr;
        if (s.levels[i].depth == texture) s.levels[i].depth = nullptr;
    }
    if (g_Device.currentTarget == texture) g_Device.currentTarget = nullptr;
}

void RenderTarget_Reset() {
    g_RenderTargetStack = RenderTargetStackState{};
    for (CTexture*& t : g_StageTextures) t = nullptr;
}
