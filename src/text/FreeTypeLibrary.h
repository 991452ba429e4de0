// The functions of FreeType the font code calls. The test host opens the
// library when the first font file is opened (a game without such fonts
// never maps it, nor the decoders it brings); the Windows and fuzz builds
// link it and take its functions directly.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_TRUETYPE_TABLES_H

#define VORREL_FREETYPE_FUNCTIONS(X) \
    X(FT_Done_Face)                  \
    X(FT_Done_FreeType)              \
    X(FT_Get_First_Char)             \
    X(FT_Get_Next_Char)              \
    X(FT_Init_FreeType)              \
    X(FT_Load_Char)                  \
    X(FT_Load_Glyph)                 \
    X(FT_Load_Sfnt_Table)            \
    X(FT_MulFix)                     \
    X(FT_New_Memory_Face)            \
    X(FT_Property_Get)               \
    X(FT_Property_Set)               \
    X(FT_Render_Glyph)               \
    X(FT_Select_Charmap)             \
    X(FT_Set_Char_Size)

struct FreeTypeFunctions {
#define VORREL_FREETYPE_POINTER(name) decltype(&::name) name = nullptr;
    VORREL_FREETYPE_FUNCTIONS(VORREL_FREETYPE_POINTER)
#undef VORREL_FREETYPE_POINTER
};

// Every function, or null when the library cannot be opened or lacks one
// ("Unable to load FreeType ..." is printed the first time).
const FreeTypeFunctions* FreeType_Library();
