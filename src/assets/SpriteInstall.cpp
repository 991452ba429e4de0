// The sprite builtins (drawing and the sprite_* queries and settings), the
// SPRT chunk reader and the runtime's sprite calls.
#include "assets/SpriteInstall.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "assets/SkeletonSpriteHooks.h"
#include "assets/Sprite.h"
#include "assets/SpriteHull.h"
#include "assets/SpriteInfo.h"
#include "assets/SpriteInstanceDraw.h"
#include "assets/SpriteLoad.h"
#include "assets/SpriteRuntime.h"
#include "assets/TextureGroupAdd.h"
#include "assets/TextureGroupBuiltins.h"
#include "assets/TextureImages.h"
#include "assets/TextureLoad.h"
#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "gamedata/GameData.h"
#include "gamedata/GameDataImage.h"
#include "gamedata/Textures.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Matrices.h"
#include "graphics/RenderTargets.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "runtime/Frame.h"
#include "runtime/Instance.h"
#include "runtime/SpriteHooks.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"

namespace {

// An argument left out reads as 0, so a builtin called with too few arguments never reads past the
// end of args.
float Arg(int argc, RValue* args, int i) { return i < argc ? ZBGetFloat(args, i) : 0.0f; }
// Keeps the low 24 bits, so 0xFF112233 becomes 0x112233; alpha travels as a separate argument. A
// colour left out is 0, which is black.
uint32_t ArgColour(int argc, RValue* args, int i) { return i < argc ? uint32_t(ZBGetInt64(args, i)) & 0xFFFFFF : 0; }
bool ArgBool(int argc, RValue* args, int i) { return i < argc && ZBGetBool(args, i); }

// The sprite named by argument 0; null (after the builtin's message) when none.
CSprite* SpriteArg(int argc, RValue* args, const char* message) {
    // With a null message a missing sprite is not reported here, and the caller decides what to
    // return.
    CSprite* s = argc > 0 ? Sprite_Get(ZBGetRef(args, 0, REFTAG_SPRITE, true)) : nullptr;
    if (!s && message) Error_Raise("%s", message);
    return s;
}

const char kMissingDraw[] = "Trying to draw non-existing sprite.";

// Raises the error itself, so callers only have to return on false. The name must be the script's
// name for the builtin, as it opens the message.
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

// Brings the draw state's alpha from 0..255 to the 0..1 that the sprite calls take: 255 gives 1
// and 51 gives 0.2.
float DrawAlpha() { return float(g_DrawState.alpha) / 255.0f; }

void F_DrawSprite(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpriteArg(argc, args, kMissingDraw)) {
        float subimg = Arg(argc, args, 1);
        // A negative frame stands for the calling instance's current one. Without an instance the
        // negative number goes on to the sprite as it is.
        if (subimg < 0 && self) subimg = self->image_index;
        s->DrawSimple(subimg, Arg(argc, args, 2), Arg(argc, args, 3), self);
    }
}

void F_DrawSpriteExt(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpriteArg(argc, args, kMissingDraw)) {
        float subimg = Arg(argc, args, 1);
        // For a sprite with an embedded sequence a negative frame is passed on unchanged, unlike
        // in draw_sprite.
        if (subimg < 0 && self && !s->m_hasSequence) subimg = self->image_index;
        s->Draw(subimg, Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4), Arg(argc, args, 5),
                Arg(argc, args, 6), ArgColour(argc, args, 7), Arg(argc, args, 8), self);
    }
}

void F_DrawSelf(RValue&, CInstance* self, CInstance*, int, RValue*) {
    // Without a calling instance there is nothing to draw, and this isn't treated as an error.
    if (!self) return;
    CSprite* s = Sprite_Get(self->sprite_index);
    if (!s) {
        Error_Raise("%s", kMissingDraw);
        return;
    }
    // A skeleton sprite draws the instance's own skeleton.
    if (s->m_kind == SPRITE_SKELETON) return s->DrawInstance(self);
    s->Draw(self->image_index, self->x, self->y, self->image_xscale, self->image_yscale, self->image_angle,
            self->image_blend, self->image_alpha);
}

void F_DrawSpritePos(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = SpriteArg(argc, args, kMissingDraw);
    // SpriteArg has already raised its message for a missing sprite, so the null test comes first
    // and BitmapOnly never sees a null pointer.
    if (!s || !BitmapOnly(s, "draw_sprite_pos")) return;
    s->DrawPos(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4), Arg(argc, args, 5),
               Arg(argc, args, 6), Arg(argc, args, 7), Arg(argc, args, 8), Arg(argc, args, 9), Arg(argc, args, 10));
}

void F_DrawSpriteStretched(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The plain form draws in white, which leaves the sprite's colours alone, with the draw
    // state's alpha. The _ext form takes both from its arguments.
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
    // Same call as in draw_sprite_part_ext, with scale 1 in both directions, white and the draw
    // state's alpha filled in.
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
    // Arguments 11 to 14 are four separate colours, each cut to 24 bits, and one alpha in argument
    // 15 serves them all.
    s->DrawGeneral(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4), Arg(argc, args, 5),
                   Arg(argc, args, 6), Arg(argc, args, 7), Arg(argc, args, 8), Arg(argc, args, 9), Arg(argc, args, 10),
                   ArgColour(argc, args, 11), ArgColour(argc, args, 12), ArgColour(argc, args, 13),
                   ArgColour(argc, args, 14), Arg(argc, args, 15));
}

void DrawTiledCommon(int argc, RValue* args, float xscale, float yscale, uint32_t colour, float alpha) {
    CSprite* s = SpriteArg(argc, args, kMissingDraw);
    // A missing sprite has raised its error by now; a skeleton sprite is skipped without one.
    if (!s || s->m_kind == SPRITE_SKELETON) return;
    // The bounds hold two corners, while DrawTiled wants a corner and a size. Bounds of 100, 50,
    // 740, 410 become position 100, 50 and size 640 by 360.
    const float* b = g_View.viewBounds;
    s->DrawTiled(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), xscale, yscale, true, true, b[0], b[1],
                 b[2] - b[0], b[3] - b[1], colour, alpha);
}

void F_DrawSpriteTiled(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    DrawTiledCommon(argc, args, 1, 1, 0xFFFFFF, DrawAlpha());
}

void F_DrawSpriteTiledExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The scales, colour and alpha are read before the sprite is looked up, so errors in those
    // arguments come first.
    DrawTiledCommon(argc, args, Arg(argc, args, 4), Arg(argc, args, 5), ArgColour(argc, args, 6), Arg(argc, args, 7));
}

// ---- queries -----------------------------------------------------------------------------------

// A validated sprite argument: an index that is negative, past the table
// or at an empty slot raises the reference error naming the builtin, the
// argument and the count; -1 for a bad index.
int32_t ValidSprite(int argc, RValue* args, int i) {
    // An argument left out gives -1 with no reference error, as there is no value to check.
    if (i >= argc) return -1;
    return ZBGetRefInRange(args, i, REFTAG_SPRITE, Sprite_Count(), reinterpret_cast<void* const*>(g_Sprites.data()),
                           false, false);
}
// Relies on Sprite_Get giving null for the -1 of a bad index.
CSprite* ValidSpriteArg(int argc, RValue* args, int i) { return Sprite_Get(ValidSprite(argc, args, i)); }

// Defines one builtin that returns a single number of a sprite. The expression may use s, the
// macro's own local, and is evaluated only when s is not null. A missing sprite gives -1, which an
// origin or box edge can also be, so a script can't tell the two apart by the result.
#define SPRITE_QUERY(fn, read, expr)                                          \
    void fn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { \
        CSprite* s = read;                                                    \
        result = RValue_MakeReal(s ? double(expr) : -1.0);                    \
    }

// The frame count and width use the lookup without a message, while the queries from height on
// validate the index and raise the reference error for a bad one.
SPRITE_QUERY(F_SpriteGetNumber, SpriteArg(argc, args, nullptr), s->m_numFrames)
SPRITE_QUERY(F_SpriteGetWidth, SpriteArg(argc, args, nullptr), s->m_width)
SPRITE_QUERY(F_SpriteGetHeight, ValidSpriteArg(argc, args, 0), s->m_height)
SPRITE_QUERY(F_SpriteGetXOffset, ValidSpriteArg(argc, args, 0), s->m_xOrigin)
SPRITE_QUERY(F_SpriteGetYOffset, ValidSpriteArg(argc, args, 0), s->m_yOrigin)
SPRITE_QUERY(F_SpriteGetBBoxLeft, ValidSpriteArg(argc, args, 0), s->m_bboxLeft)
SPRITE_QUERY(F_SpriteGetBBoxRight, ValidSpriteArg(argc, args, 0), s->m_bboxRight)
SPRITE_QUERY(F_SpriteGetBBoxTop, ValidSpriteArg(argc, args, 0), s->m_bboxTop)
SPRITE_QUERY(F_SpriteGetBBoxBottom, ValidSpriteArg(argc, args, 0), s->m_bboxBottom)
SPRITE_QUERY(F_SpriteGetBBoxMode, ValidSpriteArg(argc, args, 0), s->m_bboxMode)

void F_SpriteExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeBool(SpriteArg(argc, args, nullptr) != nullptr);
}

void F_SpriteGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Without an argument the name of index -1 is asked for, so the fallback name is left to
    // Sprite_GetName.
    RValue_SetString(&result, Sprite_GetName(argc > 0 ? ZBGetRef(args, 0, REFTAG_SPRITE, true) : -1));
}

void F_SpriteGetTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = SpriteArg(argc, args, nullptr);
    if (!s) {
        Error_Raise("Trying to get texture from non-existing sprite.");
        // Only a missing sprite sets a result; the vector and skeleton errors below leave it as it
        // came in.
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
    // The number travels inside a pointer value and must never be dereferenced. It is a texture
    // value and not yet a page id: FrameTextureIds passes the same kind of number through
    // TextureValue_Resolve first.
    v.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(s->GetFrameTexture(argc > 1 ? ZBGetInt32(args, 1) : 0)));
    result = v;
}

void F_SpriteSetOffset(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CSprite* s = ValidSpriteArg(argc, args, 0)) {
        s->m_xOrigin = argc > 1 ? ZBGetInt32(args, 1) : 0;
        s->m_yOrigin = argc > 2 ? ZBGetInt32(args, 2) : 0;
        // The cull radius is worked out again because the origin has moved. Instances are
        // invalidated last, when the sprite is complete again.
        s->UpdateCullRadius();
        Sprite_InvalidateInstances(s->m_index);
    }
}

void F_SpriteSetBBox(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CSprite* s = ValidSpriteArg(argc, args, 0)) {
        s->SetManualBBox(Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4));
        // Instances that use this sprite must drop what they derived from the old box, as after
        // the other changes of shape here.
        Sprite_InvalidateInstances(s->m_index);
    }
}

void F_SpriteSetBBoxMode(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = ValidSpriteArg(argc, args, 0);
    if (!s) return;
    const int32_t mode = argc > 1 ? ZBGetInt32(args, 1) : 0;
    // Tested before anything is stored, so a refused call leaves the sprite's mode and box alone.
    if (s->m_kind == SPRITE_SKELETON && mode == BBOX_AUTOMATIC) {
        Error_Raise("sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the IDE)");
        return;
    }
    // Modes outside automatic, full image and manual change nothing.
    if (mode >= BBOX_AUTOMATIC && mode <= BBOX_MANUAL && mode != s->m_bboxMode) {
        // The mode has to be set before the update, so that the box is worked out for the new
        // mode.
        s->m_bboxMode = mode;
        s->UpdateBoundingBox();
    }
    Sprite_InvalidateInstances(s->m_index);
}

void F_SpriteCollisionMask(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = ValidSpriteArg(argc, args, 0);
    const bool separate = ArgBool(argc, args, 1);
    const int32_t mode = argc > 2 ? ZBGetInt32(args, 2) : 0;
    // The arguments are all read before the sprite is tested, so a bad one raises its error even
    // when the sprite is missing.
    float left = Arg(argc, args, 3), top = Arg(argc, args, 4), right = Arg(argc, args, 5), bottom = Arg(argc, args, 6);
    const int32_t kind = argc > 7 ? ZBGetInt32(args, 7) : 0;
    // Tolerance 0..255 compared against the alpha byte.
    float tol = Arg(argc, args, 8);
    // NaN is the one value that differs from itself, and it becomes 0. The clamp must come before
    // the conversion to uint32_t, which is undefined for NaN and for negative values of -1 or
    // less. 300 ends as 255 and 16.9 as 16.
    tol = !(tol == tol) ? 0 : tol < 0 ? 0 : tol > 255 ? 255 : tol;
    // The corners may come in either order; from here on left <= right and top <= bottom hold for
    // ordinary numbers.
    if (top > bottom) std::swap(top, bottom);
    if (left > right) std::swap(left, right);
    if (!s || s->m_numFrames <= 0) return;
    if (s->m_kind == SPRITE_BITMAP) {
        if (kind == MASK_SPINE) Error_Raise("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
        // The shift puts the tolerance where a pixel keeps its alpha: 16 becomes 0x10000000, so it
        // can be compared with whole 32-bit pixels.
        s->SetCollisionMask(separate, mode, left, top, right, bottom, kind, uint32_t(tol) << 24);
    } else if (s->m_kind == SPRITE_SKELETON) {
        // A skeleton sprite takes two of the modes and two of the kinds. Both tests come before
        // the first change, so a refused call changes nothing.
        if (mode != BBOX_FULLIMAGE && mode != BBOX_MANUAL) {
            Error_Raise(
                "sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for Spine sprites");
            return;
        }
        if (kind != MASK_RECTANGULAR && kind != MASK_SPINE) {
            Error_Raise("sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites");
            return;
        }
        if (mode != s->m_bboxMode) {
            s->m_bboxMode = mode;
            s->UpdateBoundingBox();
        }
        // The box is stored after the mode, and the update that follows runs even when the mode
        // stayed the same.
        s->SetManualBBox(left, top, right, bottom);
        s->UpdateBoundingBox();
        // For skeleton sprites the mask type is 0 for a rectangle and 3 for the skeleton's own
        // shape.
        s->m_maskType = kind == MASK_RECTANGULAR ? 0 : 3;
    } else {
        Error_Raise("sprite_collision_mask: not supported for this sprite type");
        return;
    }
    // Reached by bitmap and skeleton sprites alike; the calls refused with a return above never
    // invalidate instances.
    Sprite_InvalidateInstances(s->m_index);
}

// ---- sprites made, changed and saved at run time ------------------------------------------------------

int32_t ArgInt(int argc, RValue* args, int i) { return i < argc ? ZBGetInt32(args, i) : 0; }
// Null when the argument is left out. The two save builtins turn that into an empty name, while
// the add and replace calls pass the null on.
const char* ArgText(int argc, RValue* args, int i) { return i < argc ? ZBGetString(args, i) : nullptr; }

// Results that name a sprite carry the sprite tag; index -1 makes the reference that stands for no
// sprite.
RValue SpriteRef(int32_t index) { return RValue_MakeRef(REFTAG_SPRITE, index); }

bool IsVector(const CSprite* s) { return s->m_kind == SPRITE_SWF || s->m_kind == SPRITE_SVG; }

void F_SpriteAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const char* name = ArgText(argc, args, 0);
    // Arguments 2 and 3 are flags that count as set only above 0, so -1 means off just like 0.
    result = SpriteRef(Sprite_Add(name, ArgInt(argc, args, 1), ArgInt(argc, args, 2) > 0, ArgInt(argc, args, 3) > 0,
                                  ArgInt(argc, args, 4), ArgInt(argc, args, 5)));
}

void F_SpriteAddExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Argument 4 is read as a boolean, unlike the flags of sprite_add, which are numbers compared
    // with 0.
    result = SpriteRef(Sprite_AddExt(ArgText(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2),
                                     ArgInt(argc, args, 3), ArgBool(argc, args, 4)));
}

void F_SpriteReplace(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The index is checked before the other arguments are read, so a bad sprite never reaches
    // Sprite_Replace.
    const int32_t index = ValidSprite(argc, args, 0);
    if (index < 0) {
        result = SpriteRef(-1);
        return;
    }
    const bool ok = Sprite_Replace(index, ArgText(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3) > 0,
                                   ArgInt(argc, args, 4) > 0, ArgInt(argc, args, 5), ArgInt(argc, args, 6));
    // The index in this reference is a flag, 1 for success and 0 for failure, and not the replaced
    // sprite.
    result = SpriteRef(ok ? 1 : 0);
}

void F_SpriteDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t index = ValidSprite(argc, args, 0);
    // Sprites below g_SpriteDataCount can't be deleted. With a count of 40, index 39 gives -1
    // without an attempt, while 40 is tried and gives 1 if it worked. The comparison also stops
    // the -1 of a bad index before Sprite_Delete.
    result = RValue_MakeReal(index >= g_SpriteDataCount && Sprite_Delete(index) ? 1.0 : -1.0);
}

void F_SpriteDuplicate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t index = ValidSprite(argc, args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s) {
        result = SpriteRef(-1);
        return;
    }
    // For a vector or skeleton sprite the error is raised and the result stays as it came in.
    if (!BitmapOnly(s, "sprite_duplicate")) return;
    result = SpriteRef(Sprite_Duplicate(index));
}

void F_SpriteAssign(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t to = ValidSprite(argc, args, 0), from = ValidSprite(argc, args, 1);
    CSprite* d = Sprite_Get(to);
    const CSprite* src = Sprite_Get(from);
    // All tests run before Assign, so a refused pair leaves the destination untouched. The
    // destination is tested before the source for each kind, and its message is the one raised
    // when both are unsuitable.
    if (!d || !src) {
        Error_Raise("Cannot assign to or from non-existing sprite");
        return;
    }
    if (IsVector(d))
        return Error_Raise("sprite_assign: not supported for vector sprites - destination sprite is a vector sprite");
    if (IsVector(src))
        return Error_Raise("sprite_assign: not supported for vector sprites - source sprite is a vector sprite");
    if (d->m_kind == SPRITE_SKELETON)
        return Error_Raise(
            "sprite_assign: not supported for skeleton based sprites - destination sprite is a skeleton sprite");
    if (src->m_kind == SPRITE_SKELETON)
        return Error_Raise(
            "sprite_assign: not supported for skeleton based sprites - source sprite is a skeleton sprite");
    d->Assign(src);
    // The name is entered again after Assign, and only then are instances told, so that they meet
    // a finished sprite.
    Sprite_EnterName(to);
    Sprite_InvalidateInstances(to);
}

// Checks of sprite_merge: both exist, neither vector nor skeleton.
bool MergeChecks(const CSprite* d, const CSprite* src, const char* name, const char* missing) {
    // Raises one message at most, for the first test that fails. The returns below use the comma
    // operator: the error is raised first, then false is the result.
    if (!d || !src) {
        Error_Raise("%s", missing);
        return false;
    }
    if (IsVector(d))
        return Error_Raise("%s: not supported for vector sprites - destination sprite is a vector sprite", name), false;
    if (IsVector(src))
        return Error_Raise("%s: not supported for vector sprites - source sprite is a vector sprite", name), false;
    if (d->m_kind == SPRITE_SKELETON)
        return Error_Raise("%s: not supported for skeleton based sprites - destination sprite is a skeleton sprite",
                           name),
               false;
    if (src->m_kind == SPRITE_SKELETON)
        return Error_Raise("%s: not supported for skeleton based sprites - source sprite is a skeleton sprite", name),
               false;
    return true;
}

void F_SpriteMerge(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t to = ValidSprite(argc, args, 0), from = ValidSprite(argc, args, 1);
    CSprite* d = Sprite_Get(to);
    const CSprite* src = Sprite_Get(from);
    if (!MergeChecks(d, src, "sprite_merge", "Cannot merge to or from non-existing sprite")) return;
    // MergeChecks has ruled out null on both sides, so the two pointers can be used without
    // another test.
    d->Merge(src);
    Sprite_InvalidateInstances(to);
}

void F_SpriteSetAlphaFromSprite(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t to = ValidSprite(argc, args, 0), from = ValidSprite(argc, args, 1);
    CSprite* d = Sprite_Get(to);
    const CSprite* src = Sprite_Get(from);
    // No message is needed here: ValidSprite has already raised the reference error for a bad
    // index.
    if (!d || !src) return;
    if (IsVector(d))
        return Error_Raise(
            "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a "
            "vector sprite");
    if (IsVector(src))
        return Error_Raise(
            "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
            "transparency from is a vector sprite");
    d->SetAlphaFromSprite(src);
}

// A region of a surface as a new 32-bit bitmap, read back from the
// surface's texture (zeros where the region leaves the surface); null for
// a surface that cannot be read, and for a region larger than any texture
// a frame could go on (no such read is tried).
IBitmap* SurfaceRegion(int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Comes before any memory is asked for. With both sides limited, the pixel count below also
    // stays within reason.
    if (w <= 0 || h <= 0 || w > TEXTURE_MAX_DIMENSION || h > TEXTURE_MAX_DIMENSION) return nullptr;
    std::vector<uint32_t> pixels;
    // The copy loop reads w * h pixels, so a shorter read-back must not get past this test.
    if (!GR_Surface_Screenshot_Part(surface, x, y, w, h, &pixels) || pixels.size() != size_t(w) * size_t(h))
        return nullptr;
    // The caller owns the bitmap that is returned and has to delete it; on a failed lock it is
    // deleted here.
    CBitmap32* bitmap = Bitmap_Create();
    bitmap->SetFormat(BITMAP_FORMAT_32BPP);
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* row = nullptr;
        if (!bitmap->Lock(r, &row, nullptr)) {
            delete bitmap;
            return nullptr;
        }
        // Each row is locked by itself, so the copy doesn't depend on how far apart the bitmap's
        // rows lie. At a width of 3, row 2 starts at pixel 6 and takes 12 bytes.
        std::memcpy(row, &pixels[size_t(r) * size_t(w)], size_t(w) * 4);
    }
    return bitmap;
}

void F_SpriteCreateFromSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t surface = argc > 0 ? ZBGetRef(args, 0, REFTAG_SURFACE, false) : -1;
    const int32_t x = ArgInt(argc, args, 1), y = ArgInt(argc, args, 2), w = ArgInt(argc, args, 3),
                  h = ArgInt(argc, args, 4);
    const bool removeBack = ArgInt(argc, args, 5) > 0, smooth = ArgInt(argc, args, 6) > 0;
    // Tested before a slot is made, so a call with an empty region adds no sprite.
    if (w <= 0 || h <= 0) {
        result = SpriteRef(-1);
        return;
    }
    // The slot and its name exist before the surface is read. If the surface can't be read, the
    // script still gets this index, and the sprite simply has no frame loaded.
    const int32_t index = Sprite_AppendSlot(nullptr);
    Sprite_EnterName(index);
    result = SpriteRef(index);
    if (IBitmap* region = SurfaceRegion(surface, x, y, w, h)) {
        CSprite* s = g_Sprites[size_t(index)];
        // removeBack picks the conversion: without it the surface's own alpha is used, with it the
        // opaque route is taken.
        CRGBABitmap frame = !removeBack ? CRGBABitmap::FromBitmapAlpha(region, removeBack, smooth)
                                        : CRGBABitmap::FromBitmapOpaque(region, removeBack, smooth);
        // The region is ours to free, and the conversion above is its last use, so it goes before
        // the loading starts, whether or not the frame is valid.
        delete region;
        if (frame.valid)
            s->LoadFromPixels(frame.pixels, frame.width, frame.height, 1, 1, removeBack, smooth, ArgInt(argc, args, 7),
                              ArgInt(argc, args, 8), !removeBack);
    }
}

void F_SpriteAddFromSurface(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CSprite* s = Sprite_Get(ValidSprite(argc, args, 0));
    if (!s) return;
    if (s->m_kind != SPRITE_BITMAP) return Error_Raise("sprite_add_from_surface: not supported with vector sprites");
    // The new frame joins the sprite's own bitmaps, so a sprite that holds none is refused.
    if (s->m_bitmaps.empty())
        return Error_Raise("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    const int32_t surface = argc > 1 ? ZBGetRef(args, 1, REFTAG_SURFACE, false) : -1;
    IBitmap* region = SurfaceRegion(surface, ArgInt(argc, args, 2), ArgInt(argc, args, 3), ArgInt(argc, args, 4),
                                    ArgInt(argc, args, 5));
    // An unreadable surface or a bad region ends the call without a message and leaves the sprite
    // as it was.
    if (!region) return;
    const bool removeBack = ArgInt(argc, args, 6) > 0;
    s->AddFromSurface(region, removeBack, ArgInt(argc, args, 7) > 0, !removeBack);
    // AddFromSurface doesn't take the region over, so it is freed here once the frame has been
    // added.
    delete region;
    Sprite_InvalidateInstances(s->m_index);
}

void F_SpriteSave(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const CSprite* s = Sprite_Get(ValidSprite(argc, args, 0));
    if (!s) return;
    if (s->m_kind != SPRITE_BITMAP) return Error_Raise("sprite_save: not supported for vector sprites");
    const int32_t frame = ArgInt(argc, args, 1);
    const char* name = ArgText(argc, args, 2);
    // An argument left out arrives as null, and Sprite_SaveFrame gets an empty name in its place.
    Sprite_SaveFrame(s, frame, name ? name : "");
}

void F_SpriteSaveStrip(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const CSprite* s = Sprite_Get(ValidSprite(argc, args, 0));
    if (!s) return;
    if (s->m_kind != SPRITE_BITMAP) return Error_Raise("sprite_save_strip: not supported for vector sprites");
    const char* name = ArgText(argc, args, 1);
    Sprite_SaveStrip(s, name ? name : "");
}

void F_SpriteGetTpe(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ValidSprite(argc, args, 0);
    if (argc > 1 && args[1].kind != VALUE_REAL) Error_Raise("%s argument %d should be a Real!", "sprite_get_tpe", 2);
    result = RValue_MakeReal(0);
}

void F_SpriteGetConvexHull(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || argc > 3) {
        Error_Raise("sprite_get_convex_hull takes 1,2 or 3 parameters, called with %d\n", argc);
        // Only a call without arguments has to stop here, since the sprite is read next. Arguments
        // past the third are never read.
        if (argc < 1) return;
    }
    const int32_t sprite = ZBGetRef(args, 0, REFTAG_SPRITE, false);
    // Undefined counts as left out, so a script can skip the limit and still name a frame. The
    // default of -1 means no limit, as Reduce does nothing for values of 0 or less.
    const int32_t maxPoints = argc > 1 && args[1].kind != VALUE_UNDEFINED ? ZBGetInt32(args, 1) : -1;
    const int32_t frame = argc > 2 && args[2].kind != VALUE_UNDEFINED ? ZBGetInt32(args, 2) : 0;
    const std::vector<HullPoint> hull = Sprite_ComputeConvexHull(sprite, maxPoints, frame);
    std::vector<double> flat;
    flat.reserve(hull.size() * 2);
    // The points are laid out flat as x0, y0, x1, y1 and so on, so a hull of 4 points gives an
    // array of 8 numbers.
    for (const HullPoint& p : hull) flat.push_back(p.x), flat.push_back(p.y);
    RValue out = RValue_MakeUndefined();
    // An empty hull comes through here too, with a length of 0, so the pointer from data() may
    // then be null.
    Array_CreateFromReals(&out, int64_t(flat.size()), flat.data());
    result = out;
}

// ---- prefetch, flush and speed -----------------------------------------------------------------------

// A validated sprite value; *requested gets the index asked for (for the
// not-found messages), the result -1 for a bad one.
int32_t CheckedSprite(const RValue* v, int32_t* requested) {
    *requested = ZBGetRef(v, 0, REFTAG_SPRITE, true);
    // The value is read twice because the checked read gives -1 for a bad index, which would lose
    // the number the message should show. v is treated as a list of one argument, so it may also
    // point at an array element.
    return ZBGetRefInRange(v, 0, REFTAG_SPRITE, Sprite_Count(), reinterpret_cast<void* const*>(g_Sprites.data()), false,
                           false);
}

// The frame textures of a bitmap sprite (entries' pages, or its own pages).
std::vector<int32_t> FrameTextureIds(const CSprite* s) {
    std::vector<int32_t> ids;
    // A skeleton sprite's textures are its atlas pages.
    if (s->m_kind == SPRITE_SKELETON) {
        // A skeleton sprite whose skeleton is not there has no pages, so the list stays empty and
        // the hook isn't called with null.
        const int32_t pages = s->m_skeleton ? g_SkeletonSpriteHooks.pageCount(s->m_skeleton) : 0;
        for (int32_t i = 0; i < pages; ++i) ids.push_back(g_SkeletonSpriteHooks.pageTexture(s->m_skeleton, i));
        return ids;
    }
    // The list has one entry per frame, so a page shared by several frames appears several times,
    // and the callers handle it each time.
    for (int32_t i = 0; i < s->m_numFrames; ++i) ids.push_back(TextureValue_Resolve(s->GetFrameTexture(i), nullptr));
    return ids;
}

// Fetches each frame texture; the group of the last page handled is brought up to date.
void PrefetchFrames(const CSprite* s) {
    int32_t group = -1;
    for (int32_t id : FrameTextureIds(s)) {
        CTexturePage* p = TexturePage_Get(id, false, true, false, true);
        // Borrowed pages are left alone here and in FlushFrames. They don't count for the group
        // either.
        if (!p || p->borrowed) continue;
        if (p->texture) Texture_Prepare(static_cast<CTexture*>(p->texture), -1);
        group = p->groupIndex;
    }
    // The group stays -1 when no page was handled, and then nothing is updated.
    if (group >= 0) TextureGroup_UpdateLoadedState(group);
}

void FlushFrames(const CSprite* s) {
    for (int32_t id : FrameTextureIds(s)) {
        // The id indexes the page table directly, so it has to be in range first. Unlike the
        // prefetch, this reads the table as it stands and doesn't go through TexturePage_Get.
        if (id < 0 || id >= TexturePage_SlotCount()) continue;
        const CTexturePage& p = TexturePages()[size_t(id)];
        if (!p.inUse || p.borrowed || !p.texture) continue;
        Texture_Flush(static_cast<CTexture*>(p.texture));
    }
}

// Fetches or flushes the frames of a sprite that has textures; false after
// the message of a vector sprite or of a skeleton sprite without skeleton.
bool PrefetchOrFlushFrames(const CSprite* s, int32_t index, const char* name, bool flush) {
    // Problems are printed and not raised, so the script goes on and sees them only in the result.
    if (IsVector(s)) {
        g_OutputChannel.Printf("%s: not supported for vector sprites (sprite id %d)\n", name, index);
        return false;
    }
    if (s->m_kind == SPRITE_SKELETON && !s->m_skeleton) {
        g_OutputChannel.Printf("%s: spine sprite does not have skeleton (sprite id %d)\n", name, index);
        return false;
    }
    if (flush) FlushFrames(s);
    else PrefetchFrames(s);
    return true;
}

// sprite_prefetch / sprite_flush of one sprite.
void PrefetchOrFlush(RValue& result, int argc, RValue* args, const char* name, bool flush) {
    // Stays -1 for a vector sprite or a skeleton sprite without its skeleton. A sprite that isn't
    // found gives 0, the same as success.
    result = RValue_MakeReal(-1);
    int32_t index = -1;
    const CSprite* s = argc > 0 ? Sprite_Get(CheckedSprite(args, &index)) : nullptr;
    if (!s) {
        g_OutputChannel.Printf("%s: Sprite id %d not found\n", name, index);
        result = RValue_MakeReal(0);
        return;
    }
    // Draws that are still queued may need these textures, so they go out before any texture is
    // flushed.
    if (flush) Graphics_FlushBatch();
    if (PrefetchOrFlushFrames(s, index, name, flush)) result = RValue_MakeReal(0);
}

void F_SpritePrefetch(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    PrefetchOrFlush(r, argc, args, "sprite_prefetch", false);
}
void F_SpriteFlush(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    PrefetchOrFlush(r, argc, args, "sprite_flush", true);
}

void PrefetchOrFlushMulti(RValue& result, int argc, RValue* args, const char* name, bool flush) {
    result = RValue_MakeReal(-1);
    // The number of arguments is tested first, as args[0] must not be read when there are none.
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_ARRAY) {
        g_OutputChannel.Printf("%s: parameter should be array of sprite indices\n", name);
        return;
    }
    const ValueArray* a = args[0].arr;
    if (!a || !a->values) {
        g_OutputChannel.Printf("%s: array parameter invalid\n", name);
        return;
    }
    // Once is enough for the whole list, because nothing is drawn between the sprites.
    if (flush) Graphics_FlushBatch();
    for (int32_t i = 0; i < a->length; ++i) {
        int32_t index = -1;
        // Each element is checked like an argument of its own, with a fresh index for its message.
        const CSprite* s = Sprite_Get(CheckedSprite(&a->values[i], &index));
        if (!s) {
            g_OutputChannel.Printf("%s: Sprite id %d not found\n", name, index);
            continue;
        }
        // An unsupported sprite ends the whole list, whereas one that isn't found is only skipped.
        // Given a bitmap, a vector and another bitmap sprite, the first is handled, the third is
        // not, and the result stays -1.
        if (!PrefetchOrFlushFrames(s, index, name, flush)) return;
    }
    result = RValue_MakeReal(0);
}

void F_SpritePrefetchMulti(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    PrefetchOrFlushMulti(r, argc, args, "sprite_prefetch_multi", false);
}
void F_SpriteFlushMulti(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    PrefetchOrFlushMulti(r, argc, args, "sprite_flush_multi", true);
}

// Lookup shared by the speed and nine-slice builtins. Without an argument the printed id is -1.
CSprite* SpeedSprite(int argc, RValue* args) {
    int32_t index = -1;
    CSprite* s = argc > 0 ? Sprite_Get(CheckedSprite(args, &index)) : nullptr;
    if (!s) g_OutputChannel.Printf("Sprite id %d not found\n", index);
    return s;
}

void F_SpriteSetSpeed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (CSprite* s = SpeedSprite(argc, args)) {
        // Both values are stored as given, and a type left out becomes 0, which Animation below
        // reports as frames per second. Instances aren't invalidated, since the sprite's shape
        // doesn't change.
        s->m_playbackSpeed = Arg(argc, args, 1);
        s->m_playbackSpeedType = ArgInt(argc, args, 2);
    }
}

void F_SpriteGetSpeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const CSprite* s = SpeedSprite(argc, args);
    // This is the sprite's own speed. sprite_get_info shows the embedded sequence's speed instead
    // when there is one, so the two can differ.
    result = RValue_MakeReal(s ? double(s->m_playbackSpeed) : -1.0);
}

void F_SpriteGetSpeedType(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const CSprite* s = SpeedSprite(argc, args);
    result = RValue_MakeReal(s ? double(s->m_playbackSpeedType) : -1.0);
}

RValue NineSliceValue(CNineSlice* ns) {
    // Null becomes the number -1, which sprite_set_nineslice in turn reads as a request for no
    // nine-slice.
    if (!ns) return RValue_MakeReal(-1);
    RValue v;
    v.obj = ns;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

void F_SpriteGetNineSlice(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Set first, so that each early return below leaves -1.
    result = RValue_MakeReal(-1);
    if (argc != 1) {
        Error_Raise("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    CSprite* s = SpeedSprite(argc, args);
    if (!s) return;
    // Made on first ask; the sprite's holder keeps it alive from now on.
    if (!s->m_nineSlice) s->SetNineSlice(NineSlice_Create());
    // The script gets the sprite's own object and not a copy, so changes to it reach the sprite.
    if (s->m_nineSlice) result = NineSliceValue(s->m_nineSlice);
}

void F_SpriteSetNineSlice(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // This result stays -1 on success as well, so it doesn't tell a script whether the call
    // worked.
    result = RValue_MakeReal(-1);
    if (argc != 2) {
        Error_Raise("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    CSprite* s = SpeedSprite(argc, args);
    if (!s) return;
    const RValue* v = &args[1];
    if (RValue_GetKind(v) == VALUE_OBJECT) {
        // An object of another kind falls through to the message at the end, so the cast below
        // only ever sees a nine-slice.
        if (v->obj && v->obj->m_objectKind == OBJECT_KIND_NINESLICE) {
            s->SetNineSlice(static_cast<CNineSlice*>(v->obj));
            return;
        }
    } else if (ZBGetInt32(args, 1) == -1) {
        // The number -1 takes the nine-slice away; any other number ends at the message below and
        // changes nothing.
        s->SetNineSlice(nullptr);
        return;
    }
    g_OutputChannel.Printf("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

void F_SpriteNineSliceCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The new object belongs to no sprite until sprite_set_nineslice is given it.
    result = NineSliceValue(NineSlice_Create());
}

void F_SpriteSetCacheSize(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(0); }

// ---- the runtime's calls ---------------------------------------------------------------------------

bool Animation(int32_t sprite, SpriteAnimationInfo* out) {
    const CSprite* s = Sprite_Get(sprite);
    // On false the caller's record is left unwritten, so it must not be read then.
    if (!s) return false;
    out->frameCount = s->m_numFrames;
    out->playbackSpeed = s->m_playbackSpeed;
    // Speed type 0 means frames per second; any other type makes this false.
    out->framesPerSecond = s->m_playbackSpeedType == 0;
    return true;
}

bool Size(int32_t sprite, float* width, float* height, float* xorigin, float* yorigin) {
    const CSprite* s = Sprite_Get(sprite);
    // As in Animation, the four outputs are written only when the sprite exists.
    if (!s) return false;
    *width = float(s->m_width), *height = float(s->m_height);
    *xorigin = float(s->m_xOrigin), *yorigin = float(s->m_yOrigin);
    return true;
}

// The first frame of the loader's default sprite, lent to pages that are
// not resident; -1 for none.
int32_t DefaultSpriteTexture() {
    const CSprite* s = Sprite_Get(TextureLoadManager_Get().m_defaultSprite);
    if (!s) return -1;
    // A sprite with page entries is judged by the first one alone, even if that is null. Its own
    // textures count only when it has no entries.
    if (!s->m_tpes.empty()) return s->m_tpes[0] ? s->m_tpes[0]->texture : -1;
    return s->m_textures.empty() ? -1 : s->m_textures[0];
}

}  // namespace

void Sprites_Unload() {
    // The sprites go first, because they can still hold nine-slice objects of the class released
    // after them.
    Sprite_FreeAll();
    NineSlice_ReleaseClass();
}

bool Sprites_ReadChunk(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    return SPRT_Load(body, length, imageStart, g_GameImage.size);
}

// Fills the hook tables through which the runtime and the texture pages reach the sprite code. It
// registers no builtins, so it can also be called without Sprites_RegisterBuiltins;
// Sprites_Install does both.
void Sprites_AttachToLoader() {
    TextureImages_Install();
    g_TexturePageHooks.defaultSpriteTexture = DefaultSpriteTexture;
    g_SpriteHooks.animation = Animation;
    g_SpriteHooks.size = Size;
    g_SpriteHooks.drawInstance = Sprite_DrawInstance;
    g_SpriteHooks.downloadRecord = Sprite_NewDownloadRecord;
    g_SpriteHooks.downloadLoaded = Sprite_OnHttpLoaded;
    g_SpriteHooks.downloadFree = Sprite_FreeHttpContext;
    TextureLoad_Install();
}

void Sprites_Install() {
    Sprites_AttachToLoader();
    Sprites_RegisterBuiltins();
}

void Sprites_RegisterBuiltins() {
    Sprites_RegisterDrawBuiltins();
    Sprites_RegisterResourceBuiltins();
}

// The sprite drawing run of the graphics group.
void Sprites_RegisterDrawBuiltins() {
    // The last number is the count of script arguments, sprite included: four here, read as
    // arguments 0 to 3. It has to match the highest index the function reads, or the argument
    // helpers fill the rest with 0.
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
}

// The sprite and texture-group builtins: their slots in the resource group.
void Sprites_RegisterResourceBuiltins() {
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
    Function_Add("sprite_add", F_SpriteAdd, 6);
    Function_Add("sprite_add_ext", F_SpriteAddExt, 5);
    Function_Add("sprite_replace", F_SpriteReplace, 7);
    Function_Add("sprite_delete", F_SpriteDelete, 1);
    Function_Add("sprite_duplicate", F_SpriteDuplicate, 1);
    Function_Add("sprite_assign", F_SpriteAssign, 2);
    Function_Add("sprite_merge", F_SpriteMerge, 2);
    Function_Add("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2);
    Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 9);
    Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 8);
    Function_Add("sprite_save", F_SpriteSave, 3);
    Function_Add("sprite_save_strip", F_SpriteSaveStrip, 2);
    Function_Add("sprite_get_tpe", F_SpriteGetTpe, 2);
    // The -1 leaves the count open, and the function itself tests for 1 to 3 arguments.
    Function_Add("sprite_get_convex_hull", F_SpriteGetConvexHull, -1);
    Function_Add("sprite_prefetch", F_SpritePrefetch, 1);
    Function_Add("sprite_prefetch_multi", F_SpritePrefetchMulti, 1);
    Function_Add("sprite_flush", F_SpriteFlush, 1);
    Function_Add("sprite_flush_multi", F_SpriteFlushMulti, 1);
    Function_Add("sprite_set_speed", F_SpriteSetSpeed, 3);
    Function_Add("sprite_get_nineslice", F_SpriteGetNineSlice, 1);
    Function_Add("sprite_set_nineslice", F_SpriteSetNineSlice, 2);
    Function_Add("sprite_nineslice_create", F_SpriteNineSliceCreate, 0);
    // One function serves both names, as it looks at none of its arguments.
    Function_Add("sprite_set_cache_size", F_SpriteSetCacheSize, 2);
    Function_Add("sprite_set_cache_size_ext", F_SpriteSetCacheSize, 3);
    TextureGroups_RegisterBuiltins();
    SpriteInfo_RegisterBuiltins();
    TextureGroupAdd_RegisterBuiltins();
}

// sphere_is_visible: a member of the Game group, registered at its place
// there (between distance_to_object and path_start).
void Sprite_SphereIsVisible(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Each row of planes holds a normal and an offset, so the sum below is the centre's signed
    // distance from the plane when the normal has length 1.
    const float x = Arg(argc, args, 0), y = Arg(argc, args, 1), z = Arg(argc, args, 2), r = Arg(argc, args, 3);
    const float(*planes)[4] = Graphics_GetFrustumPlanes();
    bool visible = true;
    // Stops at the first plane the sphere lies wholly behind. For the plane (1,0,0,0) and a centre
    // at x = -3, radius 5 passes because -3 >= -5, and radius 2 fails. A sphere that just touches
    // the plane counts as visible.
    for (int i = 0; i < 6 && visible; ++i)
        visible = planes[i][0] * x + planes[i][1] * y + planes[i][2] * z + planes[i][3] >= -r;
    result = RValue_MakeBool(visible);
}
