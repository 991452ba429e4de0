// FreeType renders a glyph from a real font; Dear ImGui builds its font atlas
// and lays out a frame.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <imgui.h>

#include <gtest/gtest.h>

namespace {

// From fonts-dejavu-core. Under Wine the Linux path is reached through Z:.
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Releases whatever was set up, even when an ASSERT leaves the test early. The face goes first
// because it belongs to the library object.
struct FreeType {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~FreeType() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

// Counts pixels with more than about half coverage in an 8-bit grey bitmap. Rows are pitch bytes
// apart, which can differ from width and can be negative, hence the signed arithmetic. A bitmap
// with no rows gives 0 without touching the buffer.
int inkedPixels(const FT_Bitmap& bm) {
  int n = 0;
  for (unsigned y = 0; y < bm.rows; ++y)
    for (unsigned x = 0; x < bm.width; ++x)
      n += bm.buffer[static_cast<int>(y) * bm.pitch + static_cast<int>(x)] > 128;
  return n;
}

TEST(DepsFreeType, RendersAGlyph) {
  FreeType ft;
  ASSERT_EQ(FT_Init_FreeType(&ft.lib), 0);
  ASSERT_EQ(FT_New_Face(ft.lib, kFont, 0, &ft.face), 0) << "cannot open " << kFont;
  EXPECT_STREQ(ft.face->family_name, "DejaVu Sans");
  // A width of 0 means the same as the height, so 32 by 32 pixels.
  ASSERT_EQ(FT_Set_Pixel_Sizes(ft.face, 0, 32), 0);

  ASSERT_EQ(FT_Load_Char(ft.face, 'A', FT_LOAD_RENDER), 0);
  // The face has one glyph slot that each load overwrites, so 'A' must be checked before the space
  // is loaded.
  const FT_GlyphSlot g = ft.face->glyph;
  EXPECT_EQ(g->bitmap.pixel_mode, FT_PIXEL_MODE_GRAY);
  EXPECT_GT(g->bitmap.width, 15u);
  EXPECT_LT(g->bitmap.width, 32u);
  EXPECT_GT(g->bitmap.rows, 18u);
  EXPECT_LT(g->bitmap.rows, 32u);
  EXPECT_GT(inkedPixels(g->bitmap), 50);
  // Advances are in 1/64 pixel; a value of 1408, for example, is 1408 >> 6 = 22 pixels.
  EXPECT_GT(g->advance.x >> 6, 15);

  ASSERT_EQ(FT_Load_Char(ft.face, ' ', FT_LOAD_RENDER), 0);
  // A space has no ink but still moves the pen.
  EXPECT_EQ(inkedPixels(ft.face->glyph->bitmap), 0);
  EXPECT_GT(ft.face->glyph->advance.x >> 6, 5);
}

TEST(DepsFreeType, MissingAndBrokenFontsAreErrors) {
  FreeType ft;
  ASSERT_EQ(FT_Init_FreeType(&ft.lib), 0);
  FT_Face face = nullptr;
  EXPECT_NE(FT_New_Face(ft.lib, "/nonexistent/font.ttf", 0, &face), 0);
  static const unsigned char junk[] = "definitely not a font file, only text";
  EXPECT_NE(FT_New_Memory_Face(ft.lib, junk, sizeof junk, 0, &face), 0);
}

TEST(DepsImGui, BuildsItsFontAtlasAndAFrame) {
  IMGUI_CHECKVERSION();
  ImGuiContext* ctx = ImGui::CreateContext();
  ASSERT_NE(ctx, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // leave no imgui.ini behind
  io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Builds the atlas if needed. The pixels belong to io.Fonts and are not freed here.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  int opaque = 0;
  // Four bytes per pixel, with alpha at offset 3.
  for (int i = 0; i < w * h; ++i) opaque += pixels[i * 4 + 3] == 255;
  EXPECT_GT(opaque, 100);  // glyphs were rasterised

  // No platform backend runs here, so the test supplies the display size and time step that
  // NewFrame needs.
  io.DisplaySize = ImVec2(640, 480);
  io.DeltaTime = 1.0f / 60.0f;
  // A new window sizes itself on its first frame and is drawn from the second.
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ImGui::Begin("Debug");
    ImGui::Text("frame %d", frame);
    // No mouse input is ever fed in, so the button cannot report a click.
    EXPECT_FALSE(ImGui::Button("OK"));
    ImGui::End();
    ImGui::Render();
  }
  ImDrawData* dd = ImGui::GetDrawData();
  ASSERT_NE(dd, nullptr);
  EXPECT_TRUE(dd->Valid);
  EXPECT_GT(dd->CmdListsCount, 0);
  EXPECT_GT(dd->TotalVtxCount, 0);
  // Comes last because the draw data belongs to the context.
  ImGui::DestroyContext(ctx);
}

}  // namespace
