// The draw_* builtins of the primitive drawing code: draw colour and alpha,
// clears, points, lines, triangles, rectangles, circles, ellipses, rounded
// rectangles, health bars, circle precision and pixel read-back. Script
// colours are 24-bit red + green * 256 + blue * 65536.
#include "graphics/GraphicsBuiltins.h"

#include "core/RValue.h"
#include "graphics/Batch.h"
#include "graphics/Cameras.h"
#include "graphics/Draw.h"
#include "graphics/GraphicsTypes.h"
#include "graphics/GuiBuiltins.h"
#include "graphics/SurfaceBuiltins.h"
#include "vm/ArgReaders.h"
#include "vm/Function.h"

namespace {

// Argument readers that give 0 for a missing argument instead of reading
// past the array.
float Arg(int argc, RValue* args, int i) { return i < argc ? ZBGetFloat(args, i) : 0.0f; }
uint32_t ArgColour(int argc, RValue* args, int i) { return i < argc ? uint32_t(ZBGetInt64(args, i)) & 0xFFFFFF : 0; }
bool ArgBool(int argc, RValue* args, int i) { return i < argc && ZBGetBool(args, i); }

uint32_t DrawColour() { return g_DrawState.colour; }

void F_DrawSetColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_DrawState.colour = ArgColour(argc, args, 0) | g_DrawState.alpha << 24;
}

void F_DrawGetColour(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(double(g_DrawState.colour & 0xFFFFFF));
}

void F_DrawSetAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a = Arg(argc, args, 0) * 255.0f;
    a = !(a == a) ? 0 : a < 0 ? 0 : a > 255 ? 255 : a;
    g_DrawState.alpha = uint32_t(a);
    g_DrawState.colour = (g_DrawState.colour & 0xFFFFFF) | g_DrawState.alpha << 24;
}

void F_DrawGetAlpha(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(double(g_DrawState.alpha) / 255.0);
}

void F_DrawClear(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Graphics_ClearColour(ArgColour(argc, args, 0) | 0xFF000000u);
}

void F_DrawClearAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Graphics_ClearColourAlpha(ArgColour(argc, args, 0), Arg(argc, args, 1));
}

void F_DrawPoint(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float o = g_DrawState.primitiveOffset;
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
    Draw_TriangleColour(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                        Arg(argc, args, 4), Arg(argc, args, 5), Draw_WithAlpha(ArgColour(argc, args, 6)),
                        Draw_WithAlpha(ArgColour(argc, args, 7)), Draw_WithAlpha(ArgColour(argc, args, 8)),
                        ArgBool(argc, args, 9));
}

void F_DrawRectangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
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
    Draw_RoundRectColour(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                         Arg(argc, args, 4), Arg(argc, args, 5), ArgColour(argc, args, 6), ArgColour(argc, args, 7),
                         ArgBool(argc, args, 8));
}

void F_DrawHealthBar(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const uint32_t minColour = ArgColour(argc, args, 6), maxColour = ArgColour(argc, args, 7);
    Draw_HealthBar(Arg(argc, args, 0), Arg(argc, args, 1), Arg(argc, args, 2), Arg(argc, args, 3),
                   Arg(argc, args, 4), ArgColour(argc, args, 5), minColour, Colour_Lerp(minColour, maxColour, 0.5f),
                   maxColour, argc > 8 ? ZBGetInt32(args, 8) : 0, ArgBool(argc, args, 9), ArgBool(argc, args, 10));
}

void F_DrawSetCirclePrecision(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_SetCirclePrecision(argc > 0 ? ZBGetInt32(args, 0) : 24);
}

void F_DrawGetPixel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const uint32_t c = Graphics_ReadPixel(argc > 0 ? ZBGetInt32(args, 0) : 0, argc > 1 ? ZBGetInt32(args, 1) : 0);
    result = RValue_MakeReal(double(c & 0xFFFFFF));
}

// ---- user primitives ----

void F_DrawPrimitiveBegin(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_PrimitiveBegin(argc > 0 ? ZBGetInt32(args, 0) : -1);
}

void F_DrawPrimitiveBeginTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_PrimitiveBeginTexture(argc > 0 ? ZBGetInt32(args, 0) : -1, argc > 1 ? int64_t(ZBGetPtrOrInt(args, 1)) : -1);
}

void F_DrawPrimitiveEnd(RValue& result, CInstance*, CInstance*, int, RValue*) { Draw_PrimitiveEnd(); }

// colour & 0xFFFFFF with alpha clamped to 0..1, times 255, truncated.
uint32_t VertexColour(int argc, RValue* args, int i) {
    float a = Arg(argc, args, i + 1);
    a = !(a == a) ? 0 : a < 0 ? 0 : a > 1 ? 1 : a;
    return ArgColour(argc, args, i) | uint32_t(a * 255.0f) << 24;
}

void F_DrawVertex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_PrimitiveVertex(Arg(argc, args, 0), Arg(argc, args, 1), DrawColour(), 0, 0);
}

void F_DrawVertexColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_PrimitiveVertex(Arg(argc, args, 0), Arg(argc, args, 1), VertexColour(argc, args, 2), 0, 0);
}

void F_DrawVertexTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_PrimitiveVertex(Arg(argc, args, 0), Arg(argc, args, 1), DrawColour(), Arg(argc, args, 2), Arg(argc, args, 3));
}

void F_DrawVertexTextureColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Draw_PrimitiveVertex(Arg(argc, args, 0), Arg(argc, args, 1), VertexColour(argc, args, 4), Arg(argc, args, 2),
                         Arg(argc, args, 3));
}

}  // namespace

void Graphics_RegisterDrawBuiltins() {
    Function_Add("draw_set_colour", F_DrawSetColour, 1);
    Function_Add("draw_set_color", F_DrawSetColour, 1);
    Function_Add("draw_get_colour", F_DrawGetColour, 0);
    Function_Add("draw_get_color", F_DrawGetColour, 0);
    Function_Add("draw_set_alpha", F_DrawSetAlpha, 1);
    Function_Add("draw_get_alpha", F_DrawGetAlpha, 0);
    Function_Add("draw_clear", F_DrawClear, 1);
    Function_Add("draw_clear_alpha", F_DrawClearAlpha, 2);
    Function_Add("draw_point", F_DrawPoint, 2);
    Function_Add("draw_line", F_DrawLine, 4);
    Function_Add("draw_triangle", F_DrawTriangle, 7);
    Function_Add("draw_triangle_colour", F_DrawTriangleColour, 10);
    Function_Add("draw_triangle_color", F_DrawTriangleColour, 10);
    Function_Add("draw_rectangle", F_DrawRectangle, 5);
    Function_Add("draw_rectangle_colour", F_DrawRectangleColour, 9);
    Function_Add("draw_rectangle_color", F_DrawRectangleColour, 9);
    Function_Add("draw_circle", F_DrawCircle, 4);
    Function_Add("draw_circle_colour", F_DrawCircleColour, 6);
    Function_Add("draw_circle_color", F_DrawCircleColour, 6);
    Function_Add("draw_ellipse", F_DrawEllipse, 5);
    Function_Add("draw_ellipse_colour", F_DrawEllipseColour, 7);
    Function_Add("draw_ellipse_color", F_DrawEllipseColour, 7);
    Function_Add("draw_roundrect_ext", F_DrawRoundRectExt, 7);
    Function_Add("draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 9);
    Function_Add("draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9);
    Function_Add("draw_healthbar", F_DrawHealthBar, 11);
    Function_Add("draw_set_circle_precision", F_DrawSetCirclePrecision, 1);
    Function_Add("draw_getpixel", F_DrawGetPixel, 2);
    Function_Add("draw_primitive_begin", F_DrawPrimitiveBegin, 1);
    Function_Add("draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2);
    Function_Add("draw_primitive_end", F_DrawPrimitiveEnd, 0);
    Function_Add("draw_vertex", F_DrawVertex, 2);
    Function_Add("draw_vertex_colour", F_DrawVertexColour, 4);
    Function_Add("draw_vertex_color", F_DrawVertexColour, 4);
    Function_Add("draw_vertex_texture", F_DrawVertexTexture, 4);
    Function_Add("draw_vertex_texture_colour", F_DrawVertexTextureColour, 6);
    Function_Add("draw_vertex_texture_color", F_DrawVertexTextureColour, 6);
}

void Graphic_RegisterBuiltins() {
    Graphics_RegisterDrawBuiltins();
    Surface_RegisterBuiltins();
    Gui_RegisterBuiltins();
    Camera_RegisterBuiltins();
}
