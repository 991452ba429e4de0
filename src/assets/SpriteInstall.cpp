// The sprite builtins (drawing and the sprite_* queries and settings), the
// SPRT chunk reader and the runtime's sprite calls.
#include "assets/SpriteInstall.h"

#include <cmath>

#include "assets/Sprite.h"
#include "assets/TextureImages.h"
#include "core/RValue.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/GameDataServices.h"
#include "graphics/Draw.h"
#include "graphics/Matrices.h"
#include "runtime/Frame.h"
#include "runtime/Instance.h"
#include "runtime/SubsystemHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

float Arg(int argc, RValue* args, int i) { return i < argc ? ZBGetFloat(args, i) : 0.0f; }
uint32_t ArgColour(int argc, RValue* args, int i) { return i < argc ? uint32_t(ZBGetInt64(args, i)) & 0xFFFFFF : 0; }
bool ArgBool(int argc, RValue* args, int i) { return i < argc && ZBGetBool(args, i); }

// The sprite named by argument 0; null (after the builtin's message) when none.
CSprite* SpriteArg(int argc, RValue* args, const char* message) {
    CSprite* s = argc > 0 ? Sprite_Get(ZBGetRef(args, 0, REFTAG_SPRITE, true)) : nullptr;
    if (!s && message) Error_Raise("%s", message);
    return s;
}

const char kMissingDraw[] = "Trying to draw non-existing sprite.";

bool BitmapOnly(const CSprite* s, const char* name) {
    if (s->m_kind == SPRITE_SWF || s->m_kind == SPRITE_SVG) {
        Error_Raise("%s: not supported for vector sprites", name);
        return false;
    }
    if (s->m_kind == SPRITE_SKELETON) {
        Error_Raise("%s: not supported for skeleton based sprites", name);
        return false;
    }
    return true;
}

float DrawAlpha() { return float(g_DrawState.alpha) / 255.0f; }

void F_DrawSprite(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpriteArg(argc, args, kMissingDraw)) {
        float subimg = Arg(argc, args, 1);
        if (subimg < 0 && self) subimg = self->image_index;
        s->DrawSimple(subimg, Arg(argc, args, 2), Arg(argc, args, 3));
    }
}

void F_DrawSpriteExt(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpriteArg(argc, args, kMissingDraw)) {
        float subimg = Arg(argc, args, 1);
        if (subimg < 0 && self && !s->m_hasSequence) subimg = self->image_index;
        s->Draw(subimg, Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4), Arg(argc, args, 5),
                Arg(argc, args, 6), ArgColour(argc, args, 7), Arg(argc, args, 8));
    }
}

void F_DrawSelf(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (!self) return;
    CSprite* s = Sprite_Get(self->sprite_index);
    if (!s) {
        Error_Raise("%s", kMissingDraw);
        return;
    }
    s->Draw(self->image_index, self->x, self->y, self->image_xscale, self->image_yscale, self->image_angle,
            self->image_blend, self->image_alpha);
}

void F_DrawSpritePos(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = SpriteArg(argc, args, kMissingDraw);
    if (!s || !BitmapOnly(s, "draw_sprite_pos")) return;
    s->DrawPos(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4), Arg(argc, args, 5),
               Arg(argc, args, 6), Arg(argc, args, 7), Arg(argc, args, 8), Arg(argc, args, 9), Arg(argc, args, 10));
}

void F_DrawSpriteStretched(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpriteArg(argc, args, kMissingDraw))
        s->DrawStretched(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4),
                         Arg(argc, args, 5), 0xFFFFFF, DrawAlpha());
}

void F_DrawSpriteStretchedExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpriteArg(argc, args, kMissingDraw))
        s->DrawStretched(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4),
                         Arg(argc, args, 5), ArgColour(argc, args, 6), Arg(argc, args, 7));
}

void F_DrawSpritePart(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = SpriteArg(argc, args, kMissingDraw);
    if (!s || !BitmapOnly(s, "draw_sprite_part")) return;
    s->DrawPart(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4), Arg(argc, args, 5),
                Arg(argc, args, 6), Arg(argc, args, 7), 1, 1, 0xFFFFFF, DrawAlpha());
}

void F_DrawSpritePartExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = SpriteArg(argc, args, kMissingDraw);
    if (!s || !BitmapOnly(s, "draw_sprite_part_ext")) return;
    s->DrawPart(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4), Arg(argc, args, 5),
                Arg(argc, args, 6), Arg(argc, args, 7), Arg(argc, args, 8), Arg(argc, args, 9),
                ArgColour(argc, args, 10), Arg(argc, args, 11));
}

void F_DrawSpriteGeneral(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = SpriteArg(argc, args, kMissingDraw);
    if (!s || !BitmapOnly(s, "draw_sprite_general")) return;
    s->DrawGeneral(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4), Arg(argc, args, 5),
                   Arg(argc, args, 6), Arg(argc, args, 7), Arg(argc, args, 8), Arg(argc, args, 9), Arg(argc, args, 10),
                   ArgColour(argc, args, 11), ArgColour(argc, args, 12), ArgColour(argc, args, 13),
                   ArgColour(argc, args, 14), Arg(argc, args, 15));
}

void DrawTiledCommon(int argc, RValue* args, float xscale, float yscale, uint32_t colour, float alpha) {
    CSprite* s = SpriteArg(argc, args, kMissingDraw);
    if (!s || s->m_kind == SPRITE_SKELETON) return;
    const float* b = g_View.viewBounds;
    s->DrawTiled(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), xscale, yscale, true, true, b[0], b[1],
                 b[2] - b[0], b[3] - b[1], colour, alpha);
}

void F_DrawSpriteTiled(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DrawTiledCommon(argc, args, 1, 1, 0xFFFFFF, DrawAlpha());
}

void F_DrawSpriteTiledExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DrawTiledCommon(argc, args, Arg(argc, args, 4), Arg(argc, args, 5), ArgColour(argc, args, 6), Arg(argc, args, 7));
}

// ---- queries -----------------------------------------------------------------------------------

#define SPRITE_QUERY(fn, expr)                                                     \
    void fn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {      \
        CSprite* s = SpriteArg(argc, args, nullptr);                              \
        result = RValue_MakeReal(s ? double(expr) : -1.0);                        \
    }

SPRITE_QUERY(F_SpriteGetNumber, s->m_numFrames)
SPRITE_QUERY(F_SpriteGetWidth, s->m_width)
SPRITE_QUERY(F_SpriteGetHeight, s->m_height)
SPRITE_QUERY(F_SpriteGetXOffset, s->m_xOrigin)
SPRITE_QUERY(F_SpriteGetYOffset, s->m_yOrigin)
SPRITE_QUERY(F_SpriteGetBBoxLeft, s->m_bboxLeft)
SPRITE_QUERY(F_SpriteGetBBoxRight, s->m_bboxRight)
SPRITE_QUERY(F_SpriteGetBBoxTop, s->m_bboxTop)
SPRITE_QUERY(F_SpriteGetBBoxBottom, s->m_bboxBottom)
SPRITE_QUERY(F_SpriteGetBBoxMode, s->m_bboxMode)
SPRITE_QUERY(F_SpriteGetSpeed, s->m_playbackSpeed)
SPRITE_QUERY(F_SpriteGetSpeedType, s->m_playbackSpeedType)

void F_SpriteExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(SpriteArg(argc, args, nullptr) != nullptr);
}

void F_SpriteGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_SetString(&result, Sprite_GetName(argc > 0 ? ZBGetRef(args, 0, REFTAG_SPRITE, true) : -1));
}

void F_SpriteGetTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = SpriteArg(argc, args, nullptr);
    if (!s) {
        Error_Raise("Trying to get texture from non-existing sprite.");
        result = RValue_MakeReal(-1);
        return;
    }
    if (s->m_kind == SPRITE_SWF || s->m_kind == SPRITE_SVG) {
        Error_Raise("sprite_get_texture: not supported for vector sprites");
        return;
    }
    if (s->m_kind == SPRITE_SKELETON) {
        Error_Raise("sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    RValue v;
    v.bits = 0;
    v.flags = 0;
    v.kind = VALUE_PTR;
    v.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(s->GetFrameTexture(argc > 1 ? ZBGetInt32(args, 1) : 0)));
    result = v;
}

void F_SpriteSetOffset(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpriteArg(argc, args, nullptr)) {
        s->m_xOrigin = argc > 1 ? ZBGetInt32(args, 1) : 0;
        s->m_yOrigin = argc > 2 ? ZBGetInt32(args, 2) : 0;
        s->UpdateCullRadius();
    }
}

void F_SpriteSetBBox(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpriteArg(argc, args, nullptr))
        s->SetManualBBox(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4));
}

void F_SpriteSetBBoxMode(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpriteArg(argc, args, nullptr)) {
        s->m_bboxMode = argc > 1 ? ZBGetInt32(args, 1) : 0;
        s->UpdateBoundingBox();
    }
}

void F_SpriteCollisionMask(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = SpriteArg(argc, args, nullptr);
    if (!s) return;
    const int32_t kind = argc > 7 ? ZBGetInt32(args, 7) : 0;
    if (s->m_kind != SPRITE_BITMAP) {
        Error_Raise("sprite_collision_mask: not supported for this sprite type");
        return;
    }
    if (kind == MASK_SPINE) {
        Error_Raise("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
        return;
    }
    // Tolerance 0..255 compared against the alpha byte.
    float tol = Arg(argc, args, 8);
    tol = !(tol == tol) ? 0 : tol < 0 ? 0 : tol > 255 ? 255 : tol;
    s->SetCollisionMask(ArgBool(argc, args, 1), argc > 2 ? ZBGetInt32(args, 2) : 0, Arg(argc, args, 3),
                        Arg(argc, args, 4), Arg(argc, args, 5), Arg(argc, args, 6), kind, uint32_t(tol) << 24);
}

// ---- the runtime's calls ---------------------------------------------------------------------------

bool Animation(int32_t sprite, SpriteAnimationInfo* out) {
    const CSprite* s = Sprite_Get(sprite);
    if (!s) return false;
    out->frameCount = s->m_numFrames;
    out->playbackSpeed = s->m_playbackSpeed;
    out->framesPerSecond = s->m_playbackSpeedType == 0;
    return true;
}

bool Size(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin) {
    const CSprite* s = Sprite_Get(sprite);
    if (!s) return false;
    *width = float(s->m_width), *height = float(s->m_height);
    *xorigin = float(s->m_xOrigin), *yorigin = float(s->m_yOrigin);
    return true;
}

bool SprtReader(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    return SPRT_Load(body, length, imageStart, g_GameImage.size);
}

int32_t DefaultSpriteTexture() { return -1; }

}  // namespace

void Sprites_AttachToLoader() {
    static bool resetAdded = false;
    TextureImages_Install();
    g_TexturePageHooks.defaultSpriteTexture = DefaultSpriteTexture;
    GameData_SetChunkReader(ChunkTag("SPRT"), SprtReader);
    if (!resetAdded) {
        resetAdded = true;
        GameData_AddResetHook(Sprite_FreeAll);
        GameData_AddFreeHook(Sprite_FreeAll);
    }
    g_SpriteHooks.animation = Animation;
    g_SpriteHooks.size = Size;
}

void Sprites_Install() {
    Sprites_AttachToLoader();
    Sprites_RegisterBuiltins();
}

void Sprites_RegisterBuiltins() {
    Function_Add("draw_sprite", F_DrawSprite, 4);
    Function_Add("draw_sprite_ext", F_DrawSpriteExt, 9);
    Function_Add("draw_self", F_DrawSelf, 0);
    Function_Add("draw_sprite_pos", F_DrawSpritePos, 11);
    Function_Add("draw_sprite_stretched", F_DrawSpriteStretched, 6);
    Function_Add("draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8);
    Function_Add("draw_sprite_part", F_DrawSpritePart, 8);
    Function_Add("draw_sprite_part_ext", F_DrawSpritePartExt, 12);
    Function_Add("draw_sprite_general", F_DrawSpriteGeneral, 16);
    Function_Add("draw_sprite_tiled", F_DrawSpriteTiled, 4);
    Function_Add("draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8);
    Function_Add("sprite_exists", F_SpriteExists, 1);
    Function_Add("sprite_get_name", F_SpriteGetName, 1);
    Function_Add("sprite_get_number", F_SpriteGetNumber, 1);
    Function_Add("sprite_get_width", F_SpriteGetWidth, 1);
    Function_Add("sprite_get_height", F_SpriteGetHeight, 1);
    Function_Add("sprite_get_xoffset", F_SpriteGetXOffset, 1);
    Function_Add("sprite_get_yoffset", F_SpriteGetYOffset, 1);
    Function_Add("sprite_get_bbox_left", F_SpriteGetBBoxLeft, 1);
    Function_Add("sprite_get_bbox_right", F_SpriteGetBBoxRight, 1);
    Function_Add("sprite_get_bbox_top", F_SpriteGetBBoxTop, 1);
    Function_Add("sprite_get_bbox_bottom", F_SpriteGetBBoxBottom, 1);
    Function_Add("sprite_get_bbox_mode", F_SpriteGetBBoxMode, 1);
    Function_Add("sprite_get_speed", F_SpriteGetSpeed, 1);
    Function_Add("sprite_get_speed_type", F_SpriteGetSpeedType, 1);
    Function_Add("sprite_get_texture", F_SpriteGetTexture, 2);
    Function_Add("sprite_set_offset", F_SpriteSetOffset, 3);
    Function_Add("sprite_set_bbox", F_SpriteSetBBox, 5);
    Function_Add("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2);
    Function_Add("sprite_collision_mask", F_SpriteCollisionMask, 9);
}
