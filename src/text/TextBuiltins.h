// The text and font builtins.
#pragma once

// The font, text and texture-coordinate builtins of the drawing group, in
// their order there: sprite_get_uvs, font_get_uvs, font_get_info,
// font_cache_glyph, font_get_texture, the SDF and effect switches, then the
// text state, string_width* / string_height* and the draw_text* family.
void Text_RegisterBuiltins();
// The 16 font builtins of the resource group, font_exists to font_delete.
void Font_RegisterResourceBuiltins();
