// The draw_* builtins of the primitive drawing code: draw colour and alpha,
// clears, points, lines, triangles, rectangles, circles, ellipses, rounded
// rectangles, health bars, circle precision and pixel read-back. Script
// colours are 24-bit red + green * 256 + blue * 65536.
#include "graphics/GraphicsBuiltins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/MemoryManager.h"
#include "core/RValue.h"
#include "graphics/Batch.h"
#include "graphics/Cameras.h"
#include "graphics/Device.h"
#include "graphics/DisplayBuiltins.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/GuiBuiltins.h"
#include "graphics/RoomRender.h"
#include "graphics/SurfaceBuiltins.h"
#include "graphics/Texture.h"
#include "graphics/TexturePages.h"
#include "graphics/TextureTransfer.h"
#include "io/PngWrite.h"
#include "io/buffer/Buffer.h"
#include "library/ColourBuiltins.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

// Turns script calls into changes of the shared draw state, batched geometry, clears and pixel
// read-backs. Handlers read their arguments with defaults for missing ones, take colour, alpha,
// depth and offset from g_DrawState, then call a Draw_ helper or fill batch vertices themselves.
// Direct Graphics_Clear calls, pixel reads and screen saves flush the batch first, because queued
// geometry would otherwise land too late. Pixel_ToValue turns one pixel into a real or a
// four-entry array and returns 1, 0 for a null pixel or -1 for an unhandled format. The
// registration functions at the end bind handlers to script names.
int32_t Pixel_ToValue(RValue* result, const void* pixel, int32_t format) {
    *result = RValue_MakeReal(0);
    // The result is already real 0 here, so callers that ignore the return code still get a usable
    // value.
    if (!pixel) return 0;
    const auto* b = static_cast<const uint8_t*>(pixel);
    // Reads the i-th 16-bit channel. Half_ToFloat hands back the bit pattern of a float as an
    // integer, so the bits are copied into a float; a plain conversion would give a huge whole
    // number instead. memcpy also avoids alignment and aliasing trouble.
    auto half = [b](int i) {
        uint16_t h = 0;
        std::memcpy(&h, b + 2 * i, 2);
        const uint32_t bits = Half_ToFloat(h);
        float f = 0;
        std::memcpy(&f, &bits, 4);
        return double(f);
    };
    auto single = [b](int i) {
        float f = 0;
        std::memcpy(&f, b + 4 * i, 4);
        return double(f);
    };
    switch (format) {
    // The four bytes become one unsigned 32-bit number. A double holds the full range exactly, so
    // a set top byte does not turn the value negative.
    case TEXTURE_FORMAT_RGBA8: {
        uint32_t v = 0;
        std::memcpy(&v, b, 4);
        *result = RValue_MakeReal(double(v));
        return 1;
    }
    case TEXTURE_FORMAT_RGBA4: {
        // B4G4R4A4: blue in bits 0..3, green 4..7, red 8..11, alpha 12..15.
        uint16_t v = 0;
        std::memcpy(&v, b, 2);
        // Stretches a 4-bit channel to 8 bits: 15 gives 15 / 15 * 255 = 255 and 0 stays 0, with
        // fractions cut off. The channels are then put back together with red lowest, then green,
        // blue and alpha, which matches the order of script colours.
        auto wide = [v](int shift) {
            return std::min<uint32_t>(uint32_t(float((v >> shift) & 15) / 15.0f * 255.0f), 255);
        };
        *result = RValue_MakeReal(double(wide(12) << 24 | wide(0) << 16 | wide(4) << 8 | wide(8)));
        return 1;
    }
    case TEXTURE_FORMAT_R8: *result = RValue_MakeReal(double(b[0])); return 1;
    // The first byte is the low one: bytes 10 and 2 give 10 + 2 * 256 = 522.
    case TEXTURE_FORMAT_RG8: *result = RValue_MakeReal(double(uint32_t(b[0]) | uint32_t(b[1]) << 8)); return 1;
    case TEXTURE_FORMAT_R16F:
    case TEXTURE_FORMAT_R32F: {
        // One-channel float formats still fill four entries, the last three being 0, so a script
        // can index the result the same way as for the four-channel formats.
        const double v[4] = {format == TEXTURE_FORMAT_R16F ? half(0) : single(0), 0, 0, 0};
        Array_CreateFromReals(result, 4, v);
        return 1;
    }
    case TEXTURE_FORMAT_RGBA16F:
    case TEXTURE_FORMAT_RGBA32F: {
        double v[4];
        for (int i = 0; i < 4; ++i) v[i] = format == TEXTURE_FORMAT_RGBA16F ? half(i) : single(i);
        Array_CreateFromReals(result, 4, v);
        return 1;
    }
    // The result stays real 0 for a format without a case, and the return value tells this apart
    // from a null pixel.
    default: return -1;
    }
}

namespace {

// Argument readers that give 0 for a missing argument instead of reading
// past the array.
float Arg(int argc, RValue* args, int i) { return i < argc ? ZBGetFloat(args, i) : 0.0f; }
// The value is read as 64 bits and cut to the low 24, so a negative or oversized number cannot
// spill into the alpha byte: -1 becomes 0xFFFFFF. A missing colour is black.
uint32_t ArgColour(int argc, RValue* args, int i) { return i < argc ? uint32_t(ZBGetInt64(args, i)) & 0xFFFFFF : 0; }
bool ArgBool(int argc, RValue* args, int i) { return i < argc && ZBGetBool(args, i); }

// The stored colour already carries the draw alpha in its top byte, so it can go into a vertex
// unchanged.
uint32_t DrawColour() { return g_DrawState.colour; }

void F_DrawSetColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The top byte of colour must equal alpha. The mask in ArgColour leaves that byte free, and
    // the current alpha is put back here, so a colour change keeps the alpha that was set before.
    g_DrawState.colour = ArgColour(argc, args, 0) | g_DrawState.alpha << 24;
}

void F_DrawGetColour(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(double(g_DrawState.colour & 0xFFFFFF));
}

void F_DrawSetAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a = Arg(argc, args, 0) * 255.0f;
    // The self-comparison fails for NaN, which becomes 0. The clamp has to come before the cast,
    // because converting NaN or an out-of-range float to an integer is undefined. An alpha of 0.5
    // gives 127.5 and is stored as 127.
    a = !(a == a) ? 0 : a < 0 ? 0 : a > 255 ? 255 : a;
    g_DrawState.alpha = uint32_t(a);
    // Alpha is held twice, alone and in the top byte of colour, and both copies must change
    // together or DrawColour would return the old alpha.
    g_DrawState.colour = (g_DrawState.colour & 0xFFFFFF) | g_DrawState.alpha << 24;
}

void F_DrawGetAlpha(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Returns the stored 8-bit step and not the number that was set: after setting 0.5 this gives
    // 127 / 255, about 0.498.
    result = RValue_MakeReal(double(g_DrawState.alpha) / 255.0);
}

void F_DrawClear(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Clears with full alpha whatever the current draw alpha is; draw_clear_alpha takes its own
    // alpha as a separate float.
    Graphics_ClearColour(ArgColour(argc, args, 0) | 0xFF000000u);
}

void F_DrawClearAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Graphics_ClearColourAlpha(ArgColour(argc, args, 0), Arg(argc, args, 1));
}

void F_DrawPoint(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float o = g_DrawState.primitiveOffset;
    // Reserves room for one vertex in the current batch. The pointer can be null, and then the
    // point is dropped without an error.
    VertexXYZC* v = static_cast<VertexXYZC*>(
        Graphics_AllocBatchVertices(PRIM_POINTLIST, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, 1));
    if (v) *v = VertexXYZC{Arg(argc, args, 0) + o, Arg(argc, args, 1) + o, g_DrawState.depth, DrawColour()};
}

void F_DrawLine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_Line(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3));
}

void F_DrawTriangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_Triangle(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                  Arg(argc, args, 4), Arg(argc, args, 5), ArgBool(argc, args, 6));
}

void F_DrawTriangleColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // ArgColour leaves the alpha byte at zero, so each corner colour passes through Draw_WithAlpha
    // first. The same holds for the other handlers that take their colours as arguments and call
    // it.
    Draw_TriangleColour(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                        Arg(argc, args, 4), Arg(argc, args, 5), Draw_WithAlpha(ArgColour(argc, args, 6)),
                        Draw_WithAlpha(ArgColour(argc, args, 7)), Draw_WithAlpha(ArgColour(argc, args, 8)),
                        ArgBool(argc, args, 9));
}

void F_DrawRectangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // One colour is used for all four corners, which gives a flat rectangle through the same
    // function as the four-colour variant.
    const uint32_t c = DrawColour();
    Draw_Rectangle(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), c, c, c, c,
                   ArgBool(argc, args, 4));
}

void F_DrawRectangleColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_Rectangle(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                   Draw_WithAlpha(ArgColour(argc, args, 4)), Draw_WithAlpha(ArgColour(argc, args, 5)),
                   Draw_WithAlpha(ArgColour(argc, args, 6)), Draw_WithAlpha(ArgColour(argc, args, 7)),
                   ArgBool(argc, args, 8));
}

void F_DrawCircle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float x = Arg(argc, args, 0), y = Arg(argc, args, 1), r = Arg(argc, args, 2);
    // A circle is an ellipse given by its bounding box: centre 50, 40 with radius 10 becomes the
    // corners 40, 30 and 60, 50.
    Draw_Ellipse(x - r, y - r, x + r, y + r, DrawColour(), DrawColour(), ArgBool(argc, args, 3));
}

void F_DrawCircleColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float x = Arg(argc, args, 0), y = Arg(argc, args, 1), r = Arg(argc, args, 2);
    Draw_Ellipse(x - r, y - r, x + r, y + r, Draw_WithAlpha(ArgColour(argc, args, 3)),
                 Draw_WithAlpha(ArgColour(argc, args, 4)), ArgBool(argc, args, 5));
}

void F_DrawEllipse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_Ellipse(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), DrawColour(),
                 DrawColour(), ArgBool(argc, args, 4));
}

void F_DrawEllipseColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_Ellipse(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                 Draw_WithAlpha(ArgColour(argc, args, 4)), Draw_WithAlpha(ArgColour(argc, args, 5)),
                 ArgBool(argc, args, 6));
}

void F_DrawRoundRectExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_RoundRect(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                   Arg(argc, args, 4), Arg(argc, args, 5), ArgBool(argc, args, 6));
}

void F_DrawRoundRectColourExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Here the colours are handed on as bare 24-bit values with a zero alpha byte, so the alpha is
    // left to Draw_RoundRectColour.
    Draw_RoundRectColour(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                         Arg(argc, args, 4), Arg(argc, args, 5), ArgColour(argc, args, 6), ArgColour(argc, args, 7),
                         ArgBool(argc, args, 8));
}

void F_DrawHealthBar(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Both end colours are read up front because the colour for the middle of the range is mixed
    // halfway between them. Argument 5 is a separate colour, and a missing argument 8 counts as 0.
    const uint32_t minColour = ArgColour(argc, args, 6), maxColour = ArgColour(argc, args, 7);
    Draw_HealthBar(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                   Arg(argc, args, 4), ArgColour(argc, args, 5), minColour, Colour_Lerp(minColour, maxColour, 0.5f),
                   maxColour, argc > 8 ? ZBGetInt32(args, 8) : 0, ArgBool(argc, args, 9), ArgBool(argc, args, 10));
}

void F_DrawSetCirclePrecision(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_SetCirclePrecision(argc > 0 ? ZBGetInt32(args, 0) : 24);
}

// The pixel at a room position of what the frame is drawing, converted by
// its target's format (real 0 when it cannot be read).
void ReadRoomPixel(RValue& result, int argc, RValue* args) {
    int32_t px = 0, py = 0;
    // Maps the room position to a texture and a pixel in it. A null target is passed on as a null
    // pixel below, which makes the result real 0.
    CTexture* target = Frame_PixelTarget(Arg(argc, args, 0), Arg(argc, args, 1), &px, &py);
    // Geometry still waiting in the batch is not in the target yet; without this flush the read
    // would return the pixel from before those draws.
    Graphics_FlushBatch();
    void* pixel = target ? Texture_ReadRect(target, px, py, 1, 1) : nullptr;
    Pixel_ToValue(&result, pixel, target ? target->format : TEXTURE_FORMAT_RGBA8);
    // The buffer from Texture_ReadRect belongs to the caller, so it is released here once its
    // value has been copied into the result.
    MEM_FREE(pixel);
}

void F_DrawGetPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    ReadRoomPixel(result, argc, args);
    // Drops the alpha: a packed value keeps its low 24 bits, and a float array is cut to its first
    // three entries. The cast goes through 64 bits because a packed pixel with a set top bit does
    // not fit a signed 32-bit integer.
    if (RValue_GetKind(&result) == VALUE_REAL) result = RValue_MakeReal(double(int64_t(result.real) & 0xFFFFFF));
    else if (RValue_GetKind(&result) == VALUE_ARRAY && result.arr) result.arr->Resize(3);
}

// ---- user primitives ----

void F_DrawPrimitiveBegin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_PrimitiveBegin(argc > 0 ? ZBGetInt32(args, 0) : -1);
}

void F_DrawPrimitiveBeginTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // A missing texture is passed as -1, the value that TextureCoverage below also treats as no
    // texture.
    Draw_PrimitiveBeginTexture(argc > 0 ? ZBGetInt32(args, 0) : -1, argc > 1 ? TextureValue_Argument(args, 1) : -1);
}

void F_DrawPrimitiveEnd(RValue& result, CInstance*, CInstance*, int, RValue*) { Draw_PrimitiveEnd(); }

// colour & 0xFFFFFF with alpha clamped to 0..1, times 255, truncated.
uint32_t VertexColour(int argc, RValue* args, int i) {
    float a = Arg(argc, args, i + 1);
    // Clamped before scaling, with NaN taken as 0, so the product stays within 0 to 255 and fits
    // the top byte. Colour is argument i and alpha the one after it.
    a = !(a == a) ? 0 : a < 0 ? 0 : a > 1 ? 1 : a;
    return ArgColour(argc, args, i) | uint32_t(a * 255.0f) << 24;
}

void F_DrawVertex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Untextured vertices take texture coordinates 0, 0.
    Draw_PrimitiveVertex(Arg(argc, args, 0), Arg(argc, args, 1), DrawColour(), 0, 0);
}

void F_DrawVertexColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_PrimitiveVertex(Arg(argc, args, 0), Arg(argc, args, 1), VertexColour(argc, args, 2), 0, 0);
}

void F_DrawVertexTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_PrimitiveVertex(Arg(argc, args, 0), Arg(argc, args, 1), DrawColour(), Arg(argc, args, 2), Arg(argc, args, 3));
}

void F_DrawVertexTextureColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The script order is x, y, u, v, colour, alpha, so the colour pair starts at argument 4 while
    // the texture coordinates sit at 2 and 3.
    Draw_PrimitiveVertex(Arg(argc, args, 0), Arg(argc, args, 1), VertexColour(argc, args, 4), Arg(argc, args, 2),
                         Arg(argc, args, 3));
}

// ---- colours, clears, read-back --------------------------------------------------------

void F_DrawClearDepth(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) return Error_Raise("draw_clear_depth() - should be passed a single parameter");
    // Shapes queued before the clear must be drawn against the old depth values, so they are sent
    // out first.
    Graphics_FlushBatch();
    // The last argument chooses what is cleared, as bits: 1 for colour, 2 for depth, 4 for
    // stencil. The colour and stencil values passed here are therefore placeholders.
    Graphics_Clear(0, ZBGetFloat(args, 0), 0, 2);
}

void F_DrawClearStencil(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc != 1) return Error_Raise("draw_clear_stencil() - should be passed a single parameter");
    Graphics_FlushBatch();
    // The stencil value is cut to its low 8 bits, so 256 clears to 0.
    Graphics_Clear(0, 0, uint8_t(ZBGetInt32(args, 0)), 4);
}

void F_DrawClearExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // An undefined argument counts as left out, which lets a script skip the colour and still pass
    // a depth or stencil value.
    auto given = [&](int i) { return i < argc && RValue_GetKind(&args[i]) != VALUE_UNDEFINED; };
    // Colour and alpha are cleared as one value, so giving just one of them raises an error and
    // nothing is cleared.
    if (given(0) && !given(1))
        return Error_Raise("draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
    if (given(1) && !given(0))
        return Error_Raise("draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
    uint32_t colour = 0, flags = 0;
    if (given(0)) {
        float a = ZBGetFloat(args, 1);
        // Written as a negated comparison so that NaN ends up as 0 together with negative values.
        a = !(a > 0) ? 0 : a > 1 ? 1 : a;
        colour = (uint32_t(ZBGetInt32(args, 0)) & 0xFFFFFF) | uint32_t(a * 255.0f) << 24;
        flags |= 1;
    }
    // Each part that was given adds its bit. A call with undefined, undefined, 1 ends with flags 2
    // and clears depth to 1 while colour and stencil stay as they are.
    if (given(2)) flags |= 2;
    if (given(3)) flags |= 4;
    Graphics_FlushBatch();
    Graphics_Clear(colour, given(2) ? ZBGetFloat(args, 2) : 0.0f, given(3) ? uint8_t(ZBGetInt32(args, 3)) : 0, flags);
}

void F_DrawGetPixelExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Unlike draw_getpixel, the value is returned whole, with the alpha byte or the fourth array
    // entry still in it.
    ReadRoomPixel(result, argc, args);
}

// The screen's pixels in the rectangle, alpha made opaque, as a PNG.
void SaveScreen(const char* file, int32_t x, int32_t y, int32_t w, int32_t h, const char* builtin) {
    // Brings the queued drawing into the screen texture before it is read.
    Graphics_FlushBatch();
    CTexture* screen = g_Device.screenTexture;
    if (!screen) return;
    // The loop below treats a pixel as one 32-bit word with alpha in the top byte, which holds for
    // this format alone; others raise an error naming the calling builtin.
    if (screen->format != TEXTURE_FORMAT_RGBA8)
        return Error_Raise("%s() trying to save screen from surface with unsupported format %s", builtin,
                           Surface_FormatName(screen->format));
    auto* pixels = static_cast<uint32_t*>(Texture_ReadRect(screen, x, y, w, h));
    if (!pixels) return;
    // The count is worked out in 64 bits so that a large width times height cannot overflow.
    // Setting the top byte keeps leftover screen alpha from making parts of the image see-through.
    for (int64_t i = 0; i < int64_t(w) * h; ++i) pixels[i] |= 0xFF000000u;
    write_png_file(file, pixels, w, h, -1);
    MEM_FREE(pixels);
}

void F_ScreenSave(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    // Left, top, right and bottom edges, starting as the full window so there is a usable
    // rectangle before AppSurface_WindowRect is asked. The edges are turned into a width and
    // height in the call below.
    int32_t r[4] = {0, 0, g_Device.windowWidth, g_Device.windowHeight};
    AppSurface_WindowRect(r);
    SaveScreen(ZBGetString(args, 0), r[0], r[1], r[2] - r[0], r[3] - r[1], "screen_save");
}

void F_ScreenSavePart(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 5) return;
    int32_t x = ZBGetInt32(args, 1), y = ZBGetInt32(args, 2);
    // Sizes are held in 64 bits so that adding a large negative x or y cannot overflow.
    int64_t w = ZBGetInt32(args, 3), h = ZBGetInt32(args, 4);
    // Cuts off the part left of the window. The width has to shrink before x is reset: x = -10 and
    // w = 50 become w = 40 and x = 0, which keeps the right edge at 40.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    // Cuts off the part beyond the right edge: in a window 640 wide, x = 600 and w = 100 leave w =
    // 40.
    w = std::min<int64_t>(w, int64_t(g_Device.windowWidth) - x);
    h = std::min<int64_t>(h, int64_t(g_Device.windowHeight) - y);
    // A rectangle that lies outside the window, or has no size, ends here without writing a file.
    if (w <= 0 || h <= 0) return;
    SaveScreen(ZBGetString(args, 0), x, y, int32_t(w), int32_t(h), "screen_save_part");
}

// ---- shapes ----------------------------------------------------------------------------

void F_DrawPointColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const float o = g_DrawState.primitiveOffset;
    VertexXYZC* v = static_cast<VertexXYZC*>(
        Graphics_AllocBatchVertices(PRIM_POINTLIST, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, 1));
    if (v)
        *v = VertexXYZC{Arg(argc, args, 0) + o, Arg(argc, args, 1) + o, g_DrawState.depth,
                        Draw_WithAlpha(ArgColour(argc, args, 2))};
}

void F_DrawLineColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const float o = g_DrawState.primitiveOffset, z = g_DrawState.depth;
    VertexXYZC* v = static_cast<VertexXYZC*>(
        Graphics_AllocBatchVertices(PRIM_LINELIST, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, 2));
    if (!v) return;
    // Each end has its own colour, argument 4 for the first point and 5 for the second.
    v[0] = VertexXYZC{Arg(argc, args, 0) + o, Arg(argc, args, 1) + o, z, Draw_WithAlpha(ArgColour(argc, args, 4))};
    v[1] = VertexXYZC{Arg(argc, args, 2) + o, Arg(argc, args, 3) + o, z, Draw_WithAlpha(ArgColour(argc, args, 5))};
}

// A quad of the line's length and the width, centred on the line.
void ThickLine(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
    const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // A line of no length has no direction, and the division by len below would fail. Nothing is
    // drawn then, whatever the width.
    if (len == 0) return;
    const float o = g_DrawState.primitiveOffset, z = g_DrawState.depth;
    x1 += o, y1 += o, x2 += o, y2 += o;
    // px and py form the line's normal scaled to half the width, added on one side and subtracted
    // on the other. From 0, 0 to 10, 0 with width 4, h is 2, px is 0 and py is 2, so the quad
    // reaches from y = -2 to y = 2.
    const float h = width / 2, px = (y2 - y1) * h / len, py = (x2 - x1) * h / len;
    VertexXYZC* v = static_cast<VertexXYZC*>(
        Graphics_AllocBatchVertices(PRIM_TRIANGLELIST, Draw_WhiteTexture(), VERTEX_FORMAT_XYZC, 6));
    if (!v) return;
    // Two triangles share the diagonal from the first corner to the third, so both corners are
    // written twice. Corners at the same end get the same colour, which keeps any blend running
    // along the line and not across it.
    v[0] = VertexXYZC{x1 - px, y1 + py, z, c1};
    v[1] = VertexXYZC{x2 - px, y2 + py, z, c2};
    v[2] = VertexXYZC{x2 + px, y2 - py, z, c2};
    v[3] = VertexXYZC{x2 + px, y2 - py, z, c2};
    v[4] = VertexXYZC{x1 + px, y1 - py, z, c1};
    v[5] = VertexXYZC{x1 - px, y1 + py, z, c1};
}

void F_DrawLineWidth(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ThickLine(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4),
              DrawColour(), DrawColour());
}

void F_DrawLineWidthColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    ThickLine(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), Arg(argc, args, 4),
              Draw_WithAlpha(ArgColour(argc, args, 5)), Draw_WithAlpha(ArgColour(argc, args, 6)));
}

void F_DrawRoundRect(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The corner size is fixed at 10 by 10; draw_roundrect_ext takes it from arguments 4 and 5.
    Draw_RoundRect(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), 10, 10,
                   ArgBool(argc, args, 4));
}

void F_DrawRoundRectColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_RoundRectColour(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3), 10, 10,
                         ArgColour(argc, args, 4), ArgColour(argc, args, 5), ArgBool(argc, args, 6));
}

void F_DrawArrow(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const float x1 = Arg(argc, args, 0), y1 = Arg(argc, args, 1), x2 = Arg(argc, args, 2), y2 = Arg(argc, args, 3);
    const float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    // Stops before the division by len; with both points equal there is no direction for the head.
    if (len == 0) return;
    // The head is at most as long as the line, so its base cannot fall behind the start point.
    const float s = std::min(len, Arg(argc, args, 4));
    // t and r are the x and y parts of the head's length along the line. The base lies that far
    // behind the tip and spreads a third of the length to each side: from 0, 0 to 30, 0 with size
    // 9, the base corners are 21, 3 and 21, -3 and the tip is 30, 0.
    const float r = (y2 - y1) * s / len, t = (x2 - x1) * s / len;
    Draw_Line(x1, y1, x2, y2);
    Draw_Triangle(x2 - t - r / 3, y2 - r + t / 3, x2, y2, x2 - t + r / 3, y2 - r - t / 3, false);
}

void F_DrawButton(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const float x1 = Arg(argc, args, 0), y1 = Arg(argc, args, 1), x2 = Arg(argc, args, 2), y2 = Arg(argc, args, 3);
    const bool up = ArgBool(argc, args, 4);
    const uint32_t light = Draw_WithAlpha(0xFFFFFF), dark = Draw_WithAlpha(0x808080);
    // The pressed look is the raised one with the two edge shades swapped.
    const uint32_t a = up ? light : dark, b = up ? dark : light;
    // The shades are laid as two triangles split from the top right to the bottom left corner, one
    // for the upper left edges and one for the lower right.
    Draw_TriangleColour(x1, y1, x2, y1, x1, y2, a, a, a, false);
    Draw_TriangleColour(x1, y2, x2, y1, x2, y2, b, b, b, false);
    const uint32_t c = DrawColour();
    // Drawn last, over the triangles, and set in by 2 on each side, so that just a border of the
    // two shades remains visible around the face.
    Draw_Rectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2, c, c, c, c, false);
}

void F_DrawGetCirclePrecision(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(g_DrawState.circlePrecision);
}

// ---- texture queries -------------------------------------------------------------------------
// A texture argument names a page by id or a page entry by value; only
// entries a holder registered are taken as entries, so no script number is
// ever read as an address.
int32_t TextureArgumentPage(const RValue* args, int argc) {
    if (argc < 1) return -1;
    return TextureValue_Resolve(TextureValue_Argument(args, 0), nullptr);
}

// The share of its texture a page's image covers (1 for no page, or a page
// that cannot be drawn now).
double TextureCoverage(const RValue* args, int argc, bool height) {
    if (argc < 1) return 1.0;
    const int64_t value = TextureValue_Argument(args, 0);
    // -1 means no texture, which counts as fully covered, so scripts can multiply by the result
    // without a special case.
    if (value == -1) return 1.0;
    const TexturePageEntry* entry = nullptr;
    const int32_t id = TextureValue_Resolve(value, &entry);
    if (id < 0) return 1.0;
    // A plain page id may name a page that is not loaded yet, so loading is tried first and a
    // failure gives 1. A value that resolved to an entry skips this step.
    if (!entry && !TexturePage_EnsureLoaded(id, true, false, false, false)) return 1.0;
    const CTexturePage* page = TexturePage_Get(id, true);
    if (!page) return 1.0;
    // Size in pixels times the size of one texel: an image 1000 wide on a texture 1024 wide gives
    // 1000 / 1024, about 0.977. The cast to uint16_t keeps sizes of 32768 and more from being read
    // as negative.
    return height ? static_cast<double>(static_cast<uint16_t>(page->height)) * page->texelHeight
                  : static_cast<double>(static_cast<uint16_t>(page->width)) * page->texelWidth;
}

void F_TextureGetWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(TextureCoverage(args, argc, false));
}

void F_TextureGetHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(TextureCoverage(args, argc, true));
}

void F_TexturePreload(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeUndefined();
    const int32_t id = TextureArgumentPage(args, argc);
    if (id < 0) return;
    // Drawable now: make sure its device texture exists.
    if (TexturePage_EnsureLoaded(id, false, false, false, true)) TexturePage_Get(id);
}

void F_TextureSetPriority(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeUndefined();
    // The priority is read and has no effect on this platform.
    const int32_t id = TextureArgumentPage(args, argc);
    if (id >= 0) TexturePage_Get(id);
}

void F_TextureGlobalScale(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeUndefined();
    if (argc < 1) return;
    const double scale = ZBGetReal(args, 0);
    // The range check comes first, so NaN and values too large for the casts are turned away
    // before any conversion; the upper limit is 2 to the power of 30, which fits int32_t. A power
    // of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4 and is refused.
    const bool powerOfTwo = scale >= 1 && scale <= 1073741824.0 && scale == std::floor(scale) &&
                            (int64_t(scale) & (int64_t(scale) - 1)) == 0;
    if (!powerOfTwo) {
        Error_Raise("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    // The atomic store lets other threads read the scale without tearing. Relaxed order is enough
    // for the number itself but does not order any other data with it.
    g_TextureGlobalScale.store(int32_t(scale), std::memory_order_relaxed);
}

// An entry's rectangle on its page as texture coordinates, its offset and
// the share of the frame its trimmed image fills; the whole texture for an
// id or anything that is no entry.
void F_TextureGetUvs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Left, top, right, bottom, x offset, y offset and the two filled shares. These defaults
    // describe an untrimmed image over the whole texture, and they are returned unchanged if no
    // entry or page is found.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    const TexturePageEntry* entry = nullptr;
    const int32_t id = argc >= 1 ? TextureValue_Resolve(TextureValue_Argument(args, 0), &entry) : -1;
    // Both an entry and its page are needed: the entry holds pixel positions, and the page holds
    // the texel size that scales them.
    const CTexturePage* page = entry && id >= 0 ? TexturePage_Get(id, true) : nullptr;
    if (page) {
        // Pixels times texel size give coordinates from 0 to 1: an x of 256 on a texture 1024 wide
        // becomes 0.25.
        uvs[0] = entry->x * page->texelWidth, uvs[1] = entry->y * page->texelHeight;
        uvs[2] = (entry->x + entry->w) * page->texelWidth, uvs[3] = (entry->y + entry->h) * page->texelHeight;
        uvs[4] = entry->x_offset, uvs[5] = entry->y_offset;
        // The share of the original frame left after trimming, so 48 of 64 pixels give 0.75. A
        // zero original size would divide by zero and counts as untrimmed.
        uvs[6] = entry->original_width ? double(entry->crop_width) / entry->original_width : 1.0;
        uvs[7] = entry->original_height ? double(entry->crop_height) / entry->original_height : 1.0;
    }
    Array_CreateFromReals(&result, 8, uvs);
}

}  // namespace

void Graphics_RegisterDrawBuiltins() { Graphic_RegisterBuiltins(); }

// The drawing builtins of the "Graphic.." group (the text, sprite and path
// code register theirs).
void Graphic_RegisterBuiltins() {
    // Display, window, mouse and frame timing.
    Display_RegisterWindowBuiltins();
    // Colours, clears and read-back.
    Function_Add("screen_save", F_ScreenSave, 1);
    Function_Add("screen_save_part", F_ScreenSavePart, 5);
    Function_Add("draw_getpixel", F_DrawGetPixel, 2);
    Function_Add("draw_getpixel_ext", F_DrawGetPixelExt, 2);
    // Both spellings of a name share one handler; a change to one registration, such as its
    // argument count, has to be made to the other as well.
    Function_Add("draw_set_color", F_DrawSetColour, 1);
    Function_Add("draw_set_colour", F_DrawSetColour, 1);
    Function_Add("draw_set_alpha", F_DrawSetAlpha, 1);
    Function_Add("draw_get_color", F_DrawGetColour, 0);
    Function_Add("draw_get_colour", F_DrawGetColour, 0);
    Function_Add("draw_get_alpha", F_DrawGetAlpha, 0);
    // The colour functions live in the library code and are looked up under the same name they are
    // registered with, so a name added here must also be known to Library_ColourBuiltin.
    for (const char* name : {"make_color_rgb", "make_colour_rgb", "make_color_hsv", "make_colour_hsv"})
        Function_Add(name, Library_ColourBuiltin(name), 3);
    for (const char* name : {"color_get_red", "colour_get_red", "color_get_green", "colour_get_green", "color_get_blue",
                             "colour_get_blue", "color_get_hue", "colour_get_hue", "color_get_saturation",
                             "colour_get_saturation", "color_get_value", "colour_get_value"})
        Function_Add(name, Library_ColourBuiltin(name), 1);
    Function_Add("merge_color", Library_ColourBuiltin("merge_color"), 3);
    Function_Add("merge_colour", Library_ColourBuiltin("merge_colour"), 3);
    Function_Add("draw_clear", F_DrawClear, 1);
    Function_Add("draw_clear_alpha", F_DrawClearAlpha, 2);
    Function_Add("draw_clear_depth", F_DrawClearDepth, 1);
    Function_Add("draw_clear_stencil", F_DrawClearStencil, 1);
    // Registered with -1 in place of a count, because its arguments are optional and the handler
    // itself checks which were given.
    Function_Add("draw_clear_ext", F_DrawClearExt, -1);
    // Shapes and primitives.
    Function_Add("draw_point", F_DrawPoint, 2);
    Function_Add("draw_line", F_DrawLine, 4);
    Function_Add("draw_line_width", F_DrawLineWidth, 5);
    Function_Add("draw_rectangle", F_DrawRectangle, 5);
    Function_Add("draw_roundrect", F_DrawRoundRect, 5);
    Function_Add("draw_roundrect_ext", F_DrawRoundRectExt, 5);
    Function_Add("draw_triangle", F_DrawTriangle, 7);
    Function_Add("draw_circle", F_DrawCircle, 4);
    Function_Add("draw_ellipse", F_DrawEllipse, 5);
    Function_Add("draw_arrow", F_DrawArrow, 5);
    Function_Add("draw_button", F_DrawButton, 5);
    Function_Add("draw_healthbar", F_DrawHealthBar, 11);
    Function_Add("draw_point_color", F_DrawPointColour, 3);
    Function_Add("draw_point_colour", F_DrawPointColour, 3);
    Function_Add("draw_line_color", F_DrawLineColour, 6);
    Function_Add("draw_line_colour", F_DrawLineColour, 6);
    Function_Add("draw_line_width_color", F_DrawLineWidthColour, 7);
    Function_Add("draw_line_width_colour", F_DrawLineWidthColour, 7);
    Function_Add("draw_rectangle_color", F_DrawRectangleColour, 9);
    Function_Add("draw_rectangle_colour", F_DrawRectangleColour, 9);
    Function_Add("draw_roundrect_color", F_DrawRoundRectColour, 7);
    Function_Add("draw_roundrect_colour", F_DrawRoundRectColour, 7);
    Function_Add("draw_roundrect_color_ext", F_DrawRoundRectColourExt, 7);
    Function_Add("draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 7);
    Function_Add("draw_triangle_color", F_DrawTriangleColour, 10);
    Function_Add("draw_triangle_colour", F_DrawTriangleColour, 10);
    Function_Add("draw_circle_color", F_DrawCircleColour, 6);
    Function_Add("draw_circle_colour", F_DrawCircleColour, 6);
    Function_Add("draw_ellipse_color", F_DrawEllipseColour, 7);
    Function_Add("draw_ellipse_colour", F_DrawEllipseColour, 7);
    Function_Add("draw_get_circle_precision", F_DrawGetCirclePrecision, 0);
    Function_Add("draw_set_circle_precision", F_DrawSetCirclePrecision, 1);
    Function_Add("draw_primitive_begin", F_DrawPrimitiveBegin, 1);
    Function_Add("draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2);
    Function_Add("draw_primitive_end", F_DrawPrimitiveEnd, 0);
    Function_Add("draw_vertex", F_DrawVertex, 2);
    // The count of 4 is x, y, colour and alpha; the textured colour variant adds u and v before
    // the colour and so takes 6.
    Function_Add("draw_vertex_color", F_DrawVertexColour, 4);
    Function_Add("draw_vertex_colour", F_DrawVertexColour, 4);
    Function_Add("draw_vertex_texture", F_DrawVertexTexture, 4);
    Function_Add("draw_vertex_texture_color", F_DrawVertexTextureColour, 6);
    Function_Add("draw_vertex_texture_colour", F_DrawVertexTextureColour, 6);
    // Textures (the sprite UVs, fonts, text and sprite drawing around them
    // are their owners').
    Function_Add("texture_global_scale", F_TextureGlobalScale, 1);
    Function_Add("texture_get_uvs", F_TextureGetUvs, 1);
    Function_Add("texture_get_width", F_TextureGetWidth, 1);
    Function_Add("texture_get_height", F_TextureGetHeight, 1);
    Function_Add("texture_preload", F_TexturePreload, 1);
    Function_Add("texture_set_priority", F_TextureSetPriority, 2);
    // Surfaces.
    Surface_RegisterBuiltins();
    // Vector-sprite anti-aliasing and cache (after the skeleton run).
    Display_RegisterVectorSpriteBuiltins();
}

// The builtins registered beside the group: GUI size and application
// surface, cameras and views.
void Graphics_RegisterModuleBuiltins() {
    Graphic_RegisterBuiltins();
    Camera_RegisterBuiltins();
}
