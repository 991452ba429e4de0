/*
 * Implements the script functions that create, resize, free, target, draw, copy, read and save
 * surfaces. Each handler turns its script arguments into handles, numbers and colours, then passes
 * the work to the surface, texture page or texture transfer code, which owns the records and
 * pixels. Shared state is touched directly in a few places: the target and depth settings in
 * g_Surfaces, the draw alpha in g_DrawState and the application surface's pending size in
 * g_FrameRender. Handlers that read pixels back or free textures flush the draw batch first, so
 * drawing queued earlier is not lost or missed.
 */
#include "graphics/SurfaceBuiltins.h"

#include <cmath>

#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "gamedata/GameHeader.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsBuiltins.h"
#include "graphics/QuadDraw.h"
#include "graphics/RenderState.h"
#include "graphics/RoomRender.h"
#include "graphics/Surfaces.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "io/PngWrite.h"
#include "runtime/Room.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Values.h"

namespace {
// Script angles are in degrees and the drawing code takes radians. The product is formed in double
// and narrowed to float at the call, so 90 becomes about 1.5707963.
constexpr double kDegToRad = 0.017453292;
constexpr const char* kMissing = "Trying to use non-existing surface.";

// An undefined argument becomes handle -1 without reaching ZBGetRef, so callers handle it as they
// would a surface that is not found.
int32_t SurfaceArg(RValue* args, int i) {
    if (RValue_GetKind(&args[i]) == VALUE_UNDEFINED) return -1;
    return ZBGetRef(args, i, REFTAG_SURFACE, true);
}
// Scales the current draw alpha from 0..255 to 0..1 for the variants that take no alpha argument;
// 128 gives about 0.502.
float DrawAlpha() { return float(g_DrawState.alpha) / 255.0f; }
// Reads 64 bits and keeps the low 24, so 0xFF112233 becomes 0x112233 and -1 becomes white. Alpha
// travels separately, as its own float argument.
uint32_t Colour(RValue* args, int i) { return uint32_t(ZBGetInt64(args, i)) & 0xFFFFFF; }

// The surface's colour texture page, or -1 after the missing-surface error.
int32_t PageOrError(RValue* args) {
    // Callers must test for a page below zero before drawing. That covers the missing surface,
    // already reported here, and a surface whose colour page is itself negative, for which no
    // error is raised.
    CSurface* s = Surface_Find(SurfaceArg(args, 0));
    if (!s) {
        Error_Raise("%s", kMissing);
        return -1;
    }
    return s->colourTexture;
}

// Registered with a variable argument count, so each argument is read only when argc covers it. A
// missing width or height counts as 0 and ends in the size error, and a missing format means
// RGBA8. The result is set to 0 first, and that is what a refused call leaves behind.
void F_SurfaceCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(0);
    const int32_t w = argc > 0 ? ZBGetInt32(args, 0) : 0, h = argc > 1 ? ZBGetInt32(args, 1) : 0;
    const int32_t format = argc > 2 ? ZBGetInt32(args, 2) : TEXTURE_FORMAT_RGBA8;
    if (w <= 0 || h <= 0)
        return Error_Raise(
            "Can't create a surface with either a width or height with a value less than or equal to "
            "zero");
    // A size the device cannot make is refused before anything is made.
    if (w > g_Device.maxTextureSize || h > g_Device.maxTextureSize)
        return Error_Raise("Surface size %dx%d is above the largest texture size %d", w, h, g_Device.maxTextureSize);
    // Validity is tested before renderability, so an unknown format and a known one that cannot be
    // a render target give different messages.
    if (!Surface_IsFormatValid(format)) return Error_Raise("Surface can't be created with format %d\n", format);
    if (!TextureFormat_IsRenderable(format))
        return Error_Raise("Platform doesn't support surface created with format %d\n", format);
    const int32_t id = Surface_Create(w, h, -1, format);
    // Success gives a tagged surface reference; a negative id from Surface_Create becomes the
    // plain number -1, which carries no tag.
    result = id >= 0 ? RValue_MakeRef(REFTAG_SURFACE, id) : RValue_MakeReal(-1);
}

void F_SurfaceCreateExt(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(-1);
    Error_Raise("surface_create_ext() not supported");
}

// Applies the same two format tests as surface_create, so a format reported as supported here is
// not refused there for its format.
void F_SurfaceFormatIsSupported(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t f = ZBGetInt32(args, 0);
    result = RValue_MakeReal(Surface_IsFormatValid(f) && TextureFormat_IsRenderable(f) ? 1 : 0);
}

void F_SurfaceGetFormat(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(Surface_GetFormat(SurfaceArg(args, 0)));
}

// The result becomes 1 only when the resize is done or queued; on an error it is left as the
// caller passed it in.
void F_SurfaceResize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t id = SurfaceArg(args, 0);
    const int32_t w = ZBGetInt32(args, 1), h = ZBGetInt32(args, 2);
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return Error_Raise("Invalid surface dimensions");
    // The application surface is not resized on the spot: the request is only recorded and 1 is
    // returned at once, so its size need not have changed when the script goes on. A second
    // request made before the first is taken up overwrites it. The SURFACE_NONE_ID test stops a
    // "none" handle from matching when there is no application surface.
    if (id == g_FrameRender.appSurfaceId && id != SURFACE_NONE_ID) {
        g_FrameRender.resizePending = true;
        g_FrameRender.resizeWidth = w;
        g_FrameRender.resizeHeight = h;
        result = RValue_MakeReal(1);
        return;
    }
    if (!Surface_Exists(id)) return Error_Raise("Surface does not exist");
    if (Surface_Resize(id, w, h)) result = RValue_MakeReal(1);
}

// Decodes the argument itself instead of using SurfaceArg, so that a value of the wrong kind can
// answer false. A reference holds its type tag in the upper 32 bits and the index in the lower 32:
// a surface tag with index 5 asks about surface 5, while another tag answers false whatever the
// index. Undefined and objects are false too, and other kinds are read as a plain number.
void F_SurfaceExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const uint32_t kind = RValue_GetKind(&args[0]);
    bool ok = false;
    if (kind == VALUE_REF)
        ok = uint32_t(args[0].v64 >> 32) == REFTAG_SURFACE && Surface_Exists(int32_t(args[0].v64 & 0xFFFFFFFF));
    else if (kind != VALUE_UNDEFINED && kind != VALUE_OBJECT) ok = Surface_Exists(ZBGetInt32(args, 0));
    result = RValue_MakeReal(ok ? 1 : 0);
}

void F_SurfaceFree(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t id = SurfaceArg(args, 0);
    if (id < 0) return;
    // A surface still on the target stack is refused with an error, since later drawing or a reset
    // would refer to freed textures. The application surface, tested next, is skipped silently.
    if (Surface_IsInUse(id))
        return Error_Raise(
            "Surface in use via surface_set_target(). It can not be freed until it has been removed "
            "from the surface stack.");
    if (id == g_FrameRender.appSurfaceId) return;
    // Batched draws may still use this surface's textures, so they are submitted before the
    // textures go. The record is removed last because Surface_FreeTextures is given only the id.
    Graphics_FlushBatch();
    Surface_FreeTextures(id);
    Surface_RemoveRecord(id);
}

template <bool Height>
void F_SurfaceGetSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t id = SurfaceArg(args, 0);
    result = RValue_MakeReal(Height ? Surface_GetHeight(id) : Surface_GetWidth(id));
}

// Returns the texture page index of the colour or depth texture. A surface that is not found gives
// -1 with no error, so scripts have to check the value.
template <bool Depth>
void F_SurfaceGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CSurface* s = Surface_Find(SurfaceArg(args, 0));
    result = RValue_MakeInt64(s ? (Depth ? s->depthTexture : s->colourTexture) : -1);
}

// With one argument the surface supplies its own depth as well as colour; a second argument names
// another surface for the depth. The target goes on stage 0.
void F_SurfaceSetTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int32_t id = SurfaceArg(args, 0);
    const int32_t depth = argc > 1 ? SurfaceArg(args, 1) : id;
    result = RValue_MakeReal(Surface_SetTarget(0, id, depth) ? 1 : 0);
}

void F_SurfaceSetTargetExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(Surface_SetTarget(ZBGetInt32(args, 0), SurfaceArg(args, 1), -1) ? 1 : 0);
}

void F_SurfaceGetTarget(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_Surfaces.stageTargets[0]);
}

void F_SurfaceGetTargetExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    const int32_t stage = ZBGetInt32(args, 0);
    // Only stages 0 to 3 have an entry in stageTargets; any other number answers -1 instead of
    // indexing outside them.
    result = RValue_MakeReal(stage >= 0 && stage < 4 ? g_Surfaces.stageTargets[stage] : -1);
}

void F_SurfaceGetTargetDepth(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_Surfaces.depthTarget);
}

void F_SurfaceResetTarget(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(Surface_ResetTarget() ? 1 : 0);
}

void F_SurfaceDepthDisable(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The script's flag is the opposite of the stored one: passing true clears depthByDefault, and
    // the getter flips it back so scripts read what they set.
    g_Surfaces.depthByDefault = !ZBGetBool(args, 0);
}

void F_SurfaceGetDepthDisable(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_Surfaces.depthByDefault ? 0 : 1);
}

void F_SurfaceHasDepth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CSurface* s = Surface_Find(SurfaceArg(args, 0));
    // Set before the lookup so that the error path also leaves a boolean result.
    result = RValue_MakeBool(false);
    if (!s) return Error_Raise("surface_has_depth() - surface does not exist!");
    result = RValue_MakeBool(s->depthTexture >= 0);
}

void F_DrawSurface(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t page = PageOrError(args);
    if (page >= 0) TexturePage_Draw(page, ZBGetFloat(args, 1), ZBGetFloat(args, 2));
}

void F_DrawSurfaceExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t page = PageOrError(args);
    if (page >= 0)
        TexturePage_DrawExt(page, 0, 0, ZBGetFloat(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3),
                            ZBGetFloat(args, 4), float(ZBGetReal(args, 5) * kDegToRad), Colour(args, 6),
                            ZBGetFloat(args, 7));
}

// The plain variant draws with a white tint and the current draw alpha. The conditionals also keep
// args[5] and args[6] from being read there, because that variant is registered with five
// arguments, indices 0 to 4.
template <bool Ext>
void F_DrawSurfaceStretched(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t id = SurfaceArg(args, 0);
    if (!Surface_Exists(id)) return Error_Raise("%s", kMissing);
    Surface_DrawStretched(id, ZBGetFloat(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3), ZBGetFloat(args, 4),
                          Ext ? Colour(args, 5) : 0xFFFFFF, Ext ? ZBGetFloat(args, 6) : DrawAlpha());
}

// The handle goes to Surface_DrawPart unchecked, so unlike the other draw functions here this one
// raises no missing-surface error itself. The plain variant uses scale 1, white and the current
// draw alpha, and reads nothing past args[6].
template <bool Ext>
void F_DrawSurfacePart(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Surface_DrawPart(SurfaceArg(args, 0), ZBGetFloat(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3),
                     ZBGetFloat(args, 4), ZBGetFloat(args, 5), ZBGetFloat(args, 6), Ext ? ZBGetFloat(args, 7) : 1,
                     Ext ? ZBGetFloat(args, 8) : 1, Ext ? Colour(args, 9) : 0xFFFFFF,
                     Ext ? ZBGetFloat(args, 10) : DrawAlpha());
}

// Arguments 10 to 13 are four separate colours, each cut to 24 bits, and one alpha in argument 14
// applies to them all.
void F_DrawSurfaceGeneral(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const int32_t page = PageOrError(args);
    if (page < 0) return;
    TexturePage_DrawGeneral(page, ZBGetFloat(args, 1), ZBGetFloat(args, 2), ZBGetFloat(args, 3), ZBGetFloat(args, 4),
                            ZBGetFloat(args, 5), ZBGetFloat(args, 6), ZBGetFloat(args, 7), ZBGetFloat(args, 8),
                            float(ZBGetReal(args, 9) * kDegToRad), Colour(args, 10), Colour(args, 11), Colour(args, 12),
                            Colour(args, 13), ZBGetFloat(args, 14));
}

template <bool Ext>
void F_DrawSurfaceTiled(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The tiles cover the room from (0, 0) to its width and height, so without a current room
    // there is nothing to fill. This test comes first, so in that case a missing surface is not
    // reported either.
    if (!g_CurrentRoom) return;
    const int32_t id = SurfaceArg(args, 0);
    if (!Surface_Exists(id)) return Error_Raise("%s", kMissing);
    Surface_DrawTiled(id, ZBGetFloat(args, 1), ZBGetFloat(args, 2), Ext ? ZBGetFloat(args, 3) : 1,
                      Ext ? ZBGetFloat(args, 4) : 1, 0, 0, float(g_CurrentRoom->width), float(g_CurrentRoom->height),
                      Ext ? Colour(args, 5) : 0xFFFFFF, Ext ? ZBGetFloat(args, 6) : DrawAlpha());
}

// Shared by both copy functions. Both surfaces are looked up before any state changes, so the
// error path has nothing to undo, and a refused target returns before the render state is pushed.
// Past that point the target and the state must each be restored exactly once.
void CopySurface(int32_t dest, int32_t x, int32_t y, int32_t source, int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
    CSurface* d = Surface_Find(dest);
    CSurface* s = Surface_Find(source);
    if (!d || !s) return Error_Raise("%s", kMissing);
    if (!Surface_SetTarget(0, dest, -1)) return;
    g_RenderStateManager.PushState();
    // With blending and the depth test off, source pixels replace the destination's, alpha
    // included, instead of being mixed with them or rejected by depth.
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ZENABLE, 0);
    Texture_BlitRegion(TexturePage_GetTexture(d->colourTexture), x, y, TexturePage_GetTexture(s->colourTexture), sx, sy,
                       sw, sh);
    // Undone in reverse order: render state first, then the target, so the caller's drawing goes
    // on where it was.
    g_RenderStateManager.PopState(false);
    Surface_ResetTarget();
}

void F_SurfaceCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // The source is read once, since its handle also gives the size of the copied region. If it
    // does not exist, CopySurface raises the error before the size is used.
    const int32_t source = SurfaceArg(args, 3);
    CopySurface(SurfaceArg(args, 0), ZBGetInt32(args, 1), ZBGetInt32(args, 2), source, 0, 0, Surface_GetWidth(source),
                Surface_GetHeight(source));
}

void F_SurfaceCopyPart(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CopySurface(SurfaceArg(args, 0), ZBGetInt32(args, 1), ZBGetInt32(args, 2), SurfaceArg(args, 3), ZBGetInt32(args, 4),
                ZBGetInt32(args, 5), ZBGetInt32(args, 6), ZBGetInt32(args, 7));
}

void F_SurfaceGetPixelExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_MakeReal(0);
    CSurface* s = Surface_Find(SurfaceArg(args, 0));
    if (!s) return Error_Raise("%s", kMissing);
    // The page is checked before its texture is asked for. Without a texture the function returns
    // quietly with the 0 set at the start.
    CTexture* t = TexturePage_Get(s->colourTexture) ? TexturePage_GetTexture(s->colourTexture) : nullptr;
    if (!t) return;
    // Drawing still in the batch has not reached the texture yet, so without this flush the pixel
    // could be older than the script's last draw.
    Graphics_FlushBatch();
    void* p = Texture_ReadRect(t, ZBGetInt32(args, 1), ZBGetInt32(args, 2), 1, 1);
    const bool known = Pixel_ToValue(&result, p, t->format) >= 0;
    // The read-back block belongs to this function and is freed before the error is raised, so
    // both outcomes release it.
    if (p) MEM_FREE(p);
    if (!known)
        Error_Raise("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                    Surface_FormatName(t->format));
}

// Runs the extended version and drops alpha from its answer. A number keeps its low 24 bits, so
// 0xFF102030 becomes 0x102030, and an array is resized to three entries, which removes a fourth
// channel.
void F_SurfaceGetPixel(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    F_SurfaceGetPixelExt(result, self, other, argc, args);
    if (RValue_GetKind(&result) == VALUE_REAL) result = RValue_MakeReal(double(uint32_t(result.real) & 0xFFFFFF));
    else if (RValue_GetKind(&result) == VALUE_ARRAY && result.arr) result.arr->Resize(3);
}

template <bool Part>
void F_SurfaceSave(RValue&, CInstance*, CInstance*, int, RValue* args) {
    const char* name = Part ? "F_SurfaceSavePart" : "F_SurfaceSave";
    // The second argument selects the destination: a string is a file name and leaves the buffer
    // at -1, anything else must be a buffer reference and leaves the file name null. The PNG
    // writer gets both and exactly one is set. A negative buffer handle ends the call before the
    // surface is looked at.
    const bool toFile = RValue_GetKind(&args[1]) == VALUE_STRING;
    const char* file = toFile ? ZBGetString(args, 1) : nullptr;
    const int32_t buffer = toFile ? -1 : ZBGetRef(args, 1, REFTAG_BUFFER, false);
    if (!toFile && buffer < 0) return;
    const int32_t id = SurfaceArg(args, 0);
    CSurface* s = Surface_Find(id);
    if (!s) return Error_Raise("%s", kMissing);
    CTexture* t = TexturePage_Get(s->colourTexture) ? TexturePage_GetTexture(s->colourTexture) : nullptr;
    if (!t) return;
    // The pixels are passed to the PNG writer as one uint32_t each, which only fits a format of
    // four 8-bit channels.
    if (t->format != TEXTURE_FORMAT_RGBA8)
        return Error_Raise("%s: surface format is %s but must be %s", name, Surface_FormatName(t->format),
                           "surface_rgba8unorm");
    const int32_t x = Part ? ZBGetInt32(args, 2) : 0, y = Part ? ZBGetInt32(args, 3) : 0;
    const int32_t w = Part ? ZBGetInt32(args, 4) : Surface_GetWidth(id);
    const int32_t h = Part ? ZBGetInt32(args, 5) : Surface_GetHeight(id);
    Graphics_FlushBatch();
    void* pixels = Texture_ReadRect(t, x, y, w, h);
    if (!pixels) return;
    write_png_file(file, static_cast<uint32_t*>(pixels), w, h, buffer);
    MEM_FREE(pixels);
}

void F_ShaderEnableCornerId(RValue&, CInstance*, CInstance*, int, RValue* args) {
    g_DrawState.cornerIds = ZBGetBool(args, 0);
}

}  // namespace

// The last argument is the argument count, and -1 marks the two functions that inspect argc
// themselves. The others index args without checking argc, so their count has to cover the highest
// index they read: draw_surface_general reads args[14] and is registered with 15. Keep the two in
// step when adding a parameter, and choose the template flag that matches the script name.
void Surface_RegisterBuiltins() {
    Function_Add("shader_enable_corner_id", F_ShaderEnableCornerId, 1);
    Function_Add("surface_create", F_SurfaceCreate, -1);
    Function_Add("surface_create_ext", F_SurfaceCreateExt, 3);
    Function_Add("surface_format_is_supported", F_SurfaceFormatIsSupported, 1);
    Function_Add("surface_get_format", F_SurfaceGetFormat, 1);
    Function_Add("surface_resize", F_SurfaceResize, 3);
    Function_Add("surface_free", F_SurfaceFree, 1);
    Function_Add("surface_exists", F_SurfaceExists, 1);
    Function_Add("surface_get_width", F_SurfaceGetSize<false>, 1);
    Function_Add("surface_get_height", F_SurfaceGetSize<true>, 1);
    Function_Add("surface_get_texture", F_SurfaceGetTexture<false>, 1);
    Function_Add("surface_get_texture_depth", F_SurfaceGetTexture<true>, 1);
    Function_Add("surface_set_target", F_SurfaceSetTarget, -1);
    Function_Add("surface_set_target_ext", F_SurfaceSetTargetExt, 2);
    Function_Add("surface_get_target", F_SurfaceGetTarget, 0);
    Function_Add("surface_get_target_ext", F_SurfaceGetTargetExt, 1);
    Function_Add("surface_get_target_depth", F_SurfaceGetTargetDepth, 0);
    Function_Add("surface_reset_target", F_SurfaceResetTarget, 0);
    Function_Add("surface_depth_disable", F_SurfaceDepthDisable, 1);
    Function_Add("surface_get_depth_disable", F_SurfaceGetDepthDisable, 0);
    Function_Add("surface_has_depth", F_SurfaceHasDepth, 1);
    Function_Add("draw_surface", F_DrawSurface, 3);
    Function_Add("draw_surface_ext", F_DrawSurfaceExt, 8);
    Function_Add("draw_surface_stretched", F_DrawSurfaceStretched<false>, 5);
    Function_Add("draw_surface_stretched_ext", F_DrawSurfaceStretched<true>, 7);
    Function_Add("draw_surface_part", F_DrawSurfacePart<false>, 7);
    Function_Add("draw_surface_part_ext", F_DrawSurfacePart<true>, 11);
    Function_Add("draw_surface_general", F_DrawSurfaceGeneral, 15);
    Function_Add("draw_surface_tiled", F_DrawSurfaceTiled<false>, 3);
    Function_Add("draw_surface_tiled_ext", F_DrawSurfaceTiled<true>, 7);
    Function_Add("surface_copy", F_SurfaceCopy, 4);
    Function_Add("surface_copy_part", F_SurfaceCopyPart, 8);
    Function_Add("surface_getpixel", F_SurfaceGetPixel, 3);
    Function_Add("surface_getpixel_ext", F_SurfaceGetPixelExt, 3);
    Function_Add("surface_save", F_SurfaceSave<false>, 2);
    Function_Add("surface_save_part", F_SurfaceSave<true>, 6);
}
