// The text and font builtins: fonts of the drawing group (glyph cache, SDF,
// effects, texture coordinates, the information struct), the text state,
// measuring and drawing, and the font builtins of the resource group.
#include "text/TextBuiltins.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "assets/Sprite.h"
#include "core/DebugOutput.h"
#include "core/GCBarrier.h"
#include "core/Properties.h"
#include "core/ScriptObject.h"
#include "graphics/Texture.h"
#include "runtime/Instance.h"
#include "text/Font.h"
#include "text/FontEffects.h"
#include "text/TextDraw.h"
#include "text/TextLayout.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"

namespace {

// Frees what result held before overwriting it, so a builtin can set its result more than once
// without leaking the earlier value. The new value is handed over as it is. It must not depend on
// anything that result owns, because that is released first.
void SetResult(RValue& result, RValue value) {
    RValue_Free(&result);
    result = value;
}
void SetReal(RValue& result, double v) { SetResult(result, RValue_MakeReal(v)); }
void SetFontRef(RValue& result, int32_t id) { SetResult(result, RValue_MakeRef(REFTAG_FONT, id)); }

// A font argument: its index, after the invalid-reference error for one
// outside the table (the index is still returned).
int32_t FontArg(const RValue* args, int index) {
    // An index equal to the count is already outside: with 3 fonts, 2 passes and 3 raises the
    // error. The message counts arguments from 1, hence index + 1. Passing this test does not mean
    // there is a font, as a slot inside the range can still give null from Font_Get, so callers
    // test for that themselves.
    const int32_t id = ZBGetRef(args, index, REFTAG_FONT, false);
    if (id < 0 || id >= g_Fonts.count)
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(),
                    index + 1, RefType_GetName(REFTAG_FONT), id, g_Fonts.count);
    return id;
}

// A missing argument reads as an empty string, so string_width and string_height still measure and
// set a result when called with no arguments.
const char* Text(int argc, const RValue* args, int i) { return i < argc ? ZBGetString(args, i) : ""; }

// An int32 from a real argument clamped to the int32 range and truncated.
int32_t ClampedInt(const RValue* args, int i) {
    const double v = ZBGetReal(args, i);
    // NaN has to be caught first: std::clamp would pass it through, and converting it to an
    // integer is undefined.
    if (std::isnan(v)) return 0;
    // Both limits are exact as doubles, so the cast always fits. For example, 3e9 becomes
    // 2147483647 and -2.7 becomes -2.
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

// ---- texture coordinates --------------------------------------------------------------------------
void SetUvs(RValue& result, const TexturePageEntry* e, const CTexturePage* page, int count) {
    // These defaults cover the whole texture with no offset and no cropping. They are what the
    // script receives when the entry or the page is missing, or when the page has a zero size that
    // could not be divided by.
    double r[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    if (e && page && page->width > 0 && page->height > 0) {
        // The fractions are computed in float and only then widened to double. On a page 1024
        // wide, an entry at x 256 with width 128 gives 0.25 on the left and 384 / 1024 = 0.375 on
        // the right.
        const float iw = 1.0f / float(page->width), ih = 1.0f / float(page->height);
        r[0] = double(float(e->x) * iw);
        r[1] = double(float(e->y) * ih);
        r[2] = double(float(e->x + e->w) * iw);
        r[3] = double(float(e->y + e->h) * ih);
        r[4] = e->x_offset;
        r[5] = e->y_offset;
        // A crop width of 30 from an original width of 40 gives 0.75. An original size of zero
        // gives 1 instead of a division by zero.
        r[6] = e->original_width ? double(e->crop_width) / double(e->original_width) : 1.0;
        r[7] = e->original_height ? double(e->crop_height) / double(e->original_height) : 1.0;
    }
    RValue_Free(&result);
    Array_CreateFromReals(&result, count, r);
}

// Resolves the frame in two stages: a negative argument is replaced by the calling instance's own
// image_index, then the number is wrapped into the sprite's frame range. The entry found that way
// goes to SetUvs, which also copes with there being none.
void F_SpriteGetUvs(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const int32_t index = ZBGetRef(args, 0, REFTAG_SPRITE, false);
    if (index < 0 || index >= Sprite_Count() || !Sprite_Get(index))
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(), 1,
                    RefType_GetName(REFTAG_SPRITE), index, Sprite_Count());
    const float sub = ZBGetFloat(args, 1);
    // 2147483520 is the largest float below 2 to the power 31. The int32 maximum itself would
    // round up to that power as a float and overflow the cast. NaN and infinities select frame 0,
    // and a value such as -0.5 truncates to 0, so it does not count as negative below.
    int32_t frame = std::isfinite(sub) ? int32_t(std::clamp(sub, -2147483648.0f, 2147483520.0f)) : 0;
    if (frame < 0) {
        // Only a real instance has an image_index to fall back on, so a missing self or another
        // kind of object is refused before self is read.
        if (!self || self->m_objectKind != OBJECT_KIND_INSTANCE) {
            Error_Raise("sprite_get_uvs() can only be called with a negative index from an instance\n");
            return;
        }
        // Rounding down makes an image_index of 2.9 frame 2 and one of -0.5 frame -1, which the
        // wrap below turns into the last frame.
        frame = Text_Trunc32(std::floor(self->image_index));
    }
    // The sprite is looked up and tested again because the reference check above carries on after
    // raising its error.
    CSprite* s = Sprite_Get(index);
    if (!s) {
        Error_Raise("Trying to get texture from non-existing sprite.");
        return;
    }
    if (s->m_kind != SPRITE_BITMAP) {
        Error_Raise("sprite_get_uvs: not supported for non-bitmap sprites");
        return;
    }
    // The frame count and the entry table are checked before the modulo.
    const TexturePageEntry* e = nullptr;
    if (s->m_numFrames > 0 && !s->m_tpes.empty()) {
        // The remainder keeps the sign of frame in C++, so negative results are shifted up. With 4
        // frames, 6 gives 2, while -1 gives -1 and then 3.
        int32_t f = frame % s->m_numFrames;
        if (f < 0) f += s->m_numFrames;
        // The entry table can be shorter than the frame count, so the wrapped index is tested
        // against its real size. If it does not fit, e stays null and the default coordinates are
        // returned.
        if (size_t(f) < s->m_tpes.size()) e = s->m_tpes[size_t(f)];
    }
    SetUvs(result, e, e ? TexturePage_Get(e->texture) : nullptr, 8);
}

void F_FontGetUvs(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t id = FontArg(args, 0);
    CFont* f = Font_Get(id);
    if (!f) {
        Error_Raise("trying to get texture from non-existing font");
        return;
    }
    SetUvs(result, f->tpe, f->tpe ? TexturePage_Get(f->tpe->texture) : nullptr, 4);
}

// ---- font information -----------------------------------------------------------------------------
void SetMember(CScriptObject* s, const char* name, RValue value) {
    GCOwnerScope owner(s);
    s->SetMemberValue(name, &value, RVALUE_FLAGS_DEFAULT);
    RValue_Free(&value);
}

// Builds a struct of the font's settings with two nested structs: the effect parameters, and the
// glyphs keyed by character. Each nested value is made in a local RValue, stored in its parent and
// then freed locally. With no font at the index, result is left as it was.
void F_FontGetInfo(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t id = FontArg(args, 0);
    CFont* f = Font_Get(id);
    if (!f) return;
    RValue_Free(&result);
    // The struct is created inside result itself, so the members added from here on go straight
    // into the object that the script receives.
    Struct_CreateValue(&result);
    CScriptObject* s = result.obj;
    if (!s) return;
    GCOwnerScope owner(s);
    s->SetMemberReal("ascenderOffset", f->ascenderOffset);
    s->SetMemberReal("ascender", f->ascender);
    s->SetMemberReal("size", f->size);
    SetMember(s, "spriteIndex", RValue_MakeRef(REFTAG_SPRITE, f->spriteIndex));
    s->SetMemberReal("texture", f->TextureId());
    s->SetMemberString("name", f->fontName.c_str());
    s->SetMemberBool("bold", f->bold);
    s->SetMemberBool("italic", f->italic);
    s->SetMemberBool("freetype", f->IsFreeType());
    s->SetMemberReal("sdfSpread", f->sdfSpread);
    s->SetMemberBool("sdfEnabled", f->sdfEnabled);
    s->SetMemberBool("effectsEnabled", f->effects.enabled);
    RValue effects = RValue_MakeUndefined();
    Font_GetEffectsStruct(f, &effects);
    s->SetMemberValue("effectParams", &effects, RVALUE_FLAGS_DEFAULT);
    RValue_Free(&effects);

    RValue glyphs = RValue_MakeUndefined();
    Struct_CreateValue(&glyphs);
    if (CScriptObject* gs = glyphs.obj) {
        GCOwnerScope glyphOwner(gs);
        // A sprite index of zero or more marks a font made from a sprite, and this decides which
        // members each glyph entry gets.
        const bool spriteFont = f->spriteIndex >= 0;
        for (int32_t i = 0; i < f->glyphCount; ++i) {
            const FontGlyph* g = f->glyphs[size_t(i)];
            std::string name;
            // The key is the character itself in UTF-8, so code 65 is stored under "A". A glyph
            // with code 0 has no usable text, so its position in the table makes the key: the one
            // at index 3 becomes "NP3".
            if (g->ch) Text_AppendUtf8(&name, g->ch);
            else name = "NP" + std::to_string(i);
            RValue entry = RValue_MakeUndefined();
            Struct_CreateValue(&entry);
            if (CScriptObject* e = entry.obj) {
                GCOwnerScope entryOwner(e);
                if (spriteFont) {
                    e->SetMemberReal("char", g->w);
                } else {
                    // Glyph positions are relative to the font's area on its texture page. Adding
                    // the area's corner turns them into page positions: a glyph at x 10 in an area
                    // starting at 200 is reported at 210. A font without a page entry keeps its
                    // own positions.
                    const double tx = f->tpe ? f->tpe->x : 0, ty = f->tpe ? f->tpe->y : 0;
                    e->SetMemberReal("char", g->ch);
                    e->SetMemberReal("x", g->x + tx);
                    e->SetMemberReal("y", g->y + ty);
                    e->SetMemberReal("w", g->w);
                    e->SetMemberReal("h", g->h);
                    e->SetMemberReal("shift", g->shift);
                    e->SetMemberReal("offset", g->offset);
                    e->SetMemberReal("yoffset", g->yoffset);
                    // The pairs are flattened into one array of other character, amount, other
                    // character, amount, so 2 pairs give 4 numbers. A glyph without pairs gets no
                    // kerning member at all, so scripts have to test for it.
                    if (g->kerningCount > 0) {
                        std::vector<double> pairs;
                        for (int32_t k = 0; k < g->kerningCount; ++k) {
                            pairs.push_back(g->Pairs()[k].other);
                            pairs.push_back(g->Pairs()[k].amount);
                        }
                        RValue array = RValue_MakeUndefined();
                        Array_CreateFromReals(&array, int64_t(pairs.size()), pairs.data());
                        e->SetMemberValue("kerning", &array, RVALUE_FLAGS_DEFAULT);
                        RValue_Free(&array);
                    }
                }
            }
            gs->SetMemberValue(name.c_str(), &entry, RVALUE_FLAGS_DEFAULT);
            RValue_Free(&entry);
        }
    }
    // Stored only after the loop, when every glyph entry is already in place.
    s->SetMemberValue("glyphs", &glyphs, RVALUE_FLAGS_DEFAULT);
    RValue_Free(&glyphs);
}

// ---- glyph cache, SDF and effects -----------------------------------------------------------------
void F_FontCacheGlyph(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    const int32_t id = FontArg(args, 0);
    CFont* f = Font_Get(id);
    if (!f) {
        Error_Raise("trying to get texture from non-existing font");
        return;
    }
    const FontGlyph* g = f->FindGlyph(ZBGetInt32(args, 1), true);
    if (!g) return;
    RValue_Free(&result);
    Struct_CreateValue(&result);
    if (CScriptObject* s = result.obj) {
        s->SetMemberReal("x", g->x + (f->tpe ? f->tpe->x : 0));
        s->SetMemberReal("y", g->y + (f->tpe ? f->tpe->y : 0));
    }
}

void F_FontGetTexture(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t id = FontArg(args, 0);
    CFont* f = Font_Get(id);
    if (!f) {
        Error_Raise("trying to get texture from non-existing font");
        return;
    }
    // A font on a shared texture page is described by a value built from its page entry, and one
    // without an entry by its own texture id. Both are widened to 64 bits so that one variable can
    // hold either.
    const int64_t value = f->tpe ? TextureValue_FromEntry(f->tpe) : int64_t(f->texture);
    RValue v;
    v.bits = 0;
    v.flags = 0;
    v.kind = VALUE_PTR;
    // The number is not an address to follow. It travels in the pointer field because the value is
    // given the pointer kind, and the cast through intptr_t converts it to pointer width.
    v.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(value));
    SetResult(result, v);
}

// Shared lookup for the SDF builtins. It raises the caller's own message in place of FontArg's
// reference error, and still returns null afterwards, so callers have to stop on null.
CFont* NamedFont(const RValue* args, const char* missing) {
    CFont* f = Font_Get(ZBGetRef(args, 0, REFTAG_FONT, false));
    if (!f) Error_Raise("%s", missing);
    return f;
}

void F_FontEnableSdf(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    CFont* f = NamedFont(args, "font_enable_sdf() - font not found");
    if (!f) return;
    if (!f->IsFreeType()) {
        Error_Raise(
            "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype "
            "fonts added using font_add()");
        return;
    }
    const bool enable = ZBGetBool(args, 1);
    f->sdfEnabled = enable;
    // The cache keeps its own copy of the mode and is reset only when that copy changes. Calling
    // this every step with the same value therefore keeps the glyphs already cached, while a real
    // switch drops those made in the other mode.
    if (f->glyphCache.sdf != enable) {
        f->glyphCache.sdf = enable;
        f->glyphCache.Reset();
    }
}

void F_FontGetSdfEnabled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    if (CFont* f = NamedFont(args, "font_get_sdf_enabled() - font not found")) SetReal(result, f->sdfEnabled);
}

void F_FontSdfSpread(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    CFont* f = NamedFont(args, "font_sdf_spread() - font not found");
    if (!f) return;
    if (!f->IsFreeType()) {
        Error_Raise(
            "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using "
            "font_add()");
        return;
    }
    const uint32_t spread = ZBGetUint32(args, 1);
    // 2 and 32 are both accepted. A value outside them prints a message and leaves the old spread
    // in force, without raising a script error.
    if (spread < 2 || spread > 32) {
        g_OutputChannel.Printf(
            "font_sdf_spread() - specified spread value %d out of range (must be between %d and "
            "%d)\n",
            int32_t(spread), 2, 32);
        return;
    }
    f->sdfSpread = int32_t(spread);
    if (f->glyphCache.spread != int32_t(spread)) {
        f->glyphCache.spread = int32_t(spread);
        // Only SDF glyphs depend on the spread, so a cache in normal mode is kept. The new spread
        // is already recorded by then, and turning SDF on later resets the cache anyway.
        if (f->glyphCache.sdf) f->glyphCache.Reset();
    }
}

void F_FontGetSdfSpread(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    if (CFont* f = NamedFont(args, "font_get_sdf_spread() - font not found")) SetReal(result, f->sdfSpread);
}

void F_FontEnableEffects(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 2) return;
    CFont* f = Font_Get(ZBGetInt32(args, 0));
    if (!f) {
        Error_Raise("font_enable_effects() - font not found");
        return;
    }
    f->effects.enabled = ZBGetBool(args, 1);
    // The struct of parameters is optional and is applied whatever the on or off flag says, so
    // effects can be configured while they are disabled. Any other kind of third argument is
    // ignored.
    if (argc > 2 && RValue_GetKind(&args[2]) == VALUE_OBJECT && args[2].obj) Font_EnableEffects(f, args[2].obj);
}

// ---- text state, measuring and drawing ----------------------------------------------------------
void F_DrawGetFont(RValue& result, CInstance*, CInstance*, int, RValue*) { SetFontRef(result, g_TextDrawState.font); }

// Stores an index, not a pointer, in the shared text state. If there is no font at the index, the
// default font is made ready and -1 is stored in its place, which draw_get_font then reports.
void F_DrawSetFont(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t id = FontArg(args, 0);
    if (Font_Get(id)) {
        g_TextDrawState.font = id;
    } else {
        Font_EnsureDefault();
        g_TextDrawState.font = -1;
    }
}

// Shared by the horizontal and vertical setters. 0, 1 and 2 are kept and anything else falls back
// to 0, so 5 and -1 both store 0 and the text state never receives an out of range alignment from
// here.
int32_t Alignment(const RValue* args) {
    const int32_t a = ZBGetInt32(args, 0);
    return a >= 0 && a <= 2 ? a : 0;
}

void F_DrawGetHalign(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, g_TextDrawState.halign); }
void F_DrawSetHalign(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1) g_TextDrawState.halign = Alignment(args);
}
void F_DrawGetValign(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, g_TextDrawState.valign); }
void F_DrawSetValign(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1) g_TextDrawState.valign = Alignment(args);
}

void F_StringWidth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string text = Text(argc, args, 0);
    // The -1 stands where string_width_ext passes the script's line width, meaning that none was
    // given.
    SetReal(result, Text_MeasureWidth(text.c_str(), -1, 0));
}
void F_StringHeight(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::string text = Text(argc, args, 0);
    SetReal(result, Text_MeasureHeight(text.c_str(), -1, -1));
}
void F_StringWidthExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) return;
    const std::string text = ZBGetString(args, 0);
    ZBGetReal(args, 1);  // the separation is read and not used
    SetReal(result, Text_MeasureWidth(text.c_str(), ClampedInt(args, 2), 0));
}
void F_StringHeightExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) return;
    const std::string text = ZBGetString(args, 0);
    // Separation comes before width here, in the order of the script arguments, whereas the width
    // measurement takes only the width.
    SetReal(result, Text_MeasureHeight(text.c_str(), ClampedInt(args, 1), ClampedInt(args, 2)));
}

void F_DrawText(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 3) return;
    // The text is copied before the other arguments are read, so it no longer depends on the
    // pointer that the reader returned. The other drawing builtins do the same.
    const std::string text = ZBGetString(args, 2);
    // The two -1 values take the places of the line separation and the width, which draw_text_ext
    // reads from arguments 3 and 4.
    Text_Draw(ZBGetFloat(args, 0), ZBGetFloat(args, 1), text.c_str(), -1, -1);
}
void F_DrawTextExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 5) return;
    const std::string text = ZBGetString(args, 2);
    Text_Draw(ZBGetFloat(args, 0), ZBGetFloat(args, 1), text.c_str(), ClampedInt(args, 3), ClampedInt(args, 4));
}
void F_DrawTextTransformed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 6) return;
    const std::string text = ZBGetString(args, 2);
    // Arguments 3 to 5 are the two scales and the angle. In the ext form the separation and the
    // width come first, which moves these three to 5 to 7.
    Text_DrawTransformed(ZBGetFloat(args, 0), ZBGetFloat(args, 1), text.c_str(), -1, -1, ZBGetFloat(args, 3),
                         ZBGetFloat(args, 4), ZBGetFloat(args, 5));
}
void F_DrawTextExtTransformed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 8) return;
    const std::string text = ZBGetString(args, 2);
    Text_DrawTransformed(ZBGetFloat(args, 0), ZBGetFloat(args, 1), text.c_str(), ClampedInt(args, 3),
                         ClampedInt(args, 4), ZBGetFloat(args, 5), ZBGetFloat(args, 6), ZBGetFloat(args, 7));
}

// Reads the colour as a signed integer and reinterprets its bits, so -1 becomes 0xFFFFFFFF.
uint32_t ColourArg(const RValue* args, int i) { return uint32_t(ZBGetInt32(args, i)); }

void F_DrawTextColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 8) return;
    const std::string text = ZBGetString(args, 2);
    // Four corner colours are followed by the alpha. That tail keeps its order in all four colour
    // builtins, and only its starting index moves: 3 here, 5 with separation and width, 6 with a
    // transform and 8 with both.
    Text_DrawColour(ZBGetFloat(args, 0), ZBGetFloat(args, 1), text.c_str(), -1, -1, ColourArg(args, 3),
                    ColourArg(args, 4), ColourArg(args, 5), ColourArg(args, 6), ZBGetFloat(args, 7));
}
void F_DrawTextExtColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 10) return;
    const std::string text = ZBGetString(args, 2);
    Text_DrawColour(ZBGetFloat(args, 0), ZBGetFloat(args, 1), text.c_str(), ClampedInt(args, 3), ClampedInt(args, 4),
                    ColourArg(args, 5), ColourArg(args, 6), ColourArg(args, 7), ColourArg(args, 8),
                    ZBGetFloat(args, 9));
}
void F_DrawTextTransformedColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 11) return;
    const std::string text = ZBGetString(args, 2);
    Text_DrawTransformedColour(ZBGetFloat(args, 0), ZBGetFloat(args, 1), text.c_str(), -1, -1, ZBGetFloat(args, 3),
                               ZBGetFloat(args, 4), ZBGetFloat(args, 5), ColourArg(args, 6), ColourArg(args, 7),
                               ColourArg(args, 8), ColourArg(args, 9), ZBGetFloat(args, 10));
}
void F_DrawTextExtTransformedColour(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 13) return;
    const std::string text = ZBGetString(args, 2);
    Text_DrawTransformedColour(ZBGetFloat(args, 0), ZBGetFloat(args, 1), text.c_str(), ClampedInt(args, 3),
                               ClampedInt(args, 4), ZBGetFloat(args, 5), ZBGetFloat(args, 6), ZBGetFloat(args, 7),
                               ColourArg(args, 8), ColourArg(args, 9), ColourArg(args, 10), ColourArg(args, 11),
                               ZBGetFloat(args, 12));
}

// ---- resource group ---------------------------------------------------------------------------------
void F_FontExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // False is set first, so every early exit below already has its answer.
    SetReal(result, 0);
    if (argc < 1) return;
    const uint32_t kind = RValue_GetKind(&args[0]);
    // Undefined and structs simply do not name a font. They are answered here, before the argument
    // reader is asked to turn them into an index.
    if (kind == VALUE_UNDEFINED || kind == VALUE_OBJECT) return;
    // A reference to another kind of asset gives false even if its index matches a font. Plain
    // numbers carry no tag and go on to the table lookup.
    if (kind == VALUE_REF && Ref_Tag(&args[0]) != REFTAG_FONT) return;
    SetReal(result, Font_Exists(ZBGetRef(args, 0, REFTAG_FONT, true)));
}

void F_FontGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const char* name = Font_GetName(ZBGetRef(args, 0, REFTAG_FONT, false));
    RValue_Free(&result);
    RValue_InitString(&result, name);
}

void F_FontGetFontname(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const CFont* f = Font_Get(FontArg(args, 0));
    RValue_Free(&result);
    // An index without a font gives an empty string after FontArg has had its chance to raise.
    RValue_InitString(&result, f ? f->fontName.c_str() : "");
}

// Common body of the simple font getters: it checks the index, then either applies the small read
// function to the font or returns the value given for a missing one. The read function is never
// called without a font.
template <typename Read>
void FontQuery(RValue& result, int argc, RValue* args, double missing, Read read) {
    if (argc < 1) return;
    const CFont* f = Font_Get(FontArg(args, 0));
    SetReal(result, f ? read(*f) : missing);
}

void F_FontGetSize(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    FontQuery(r, argc, a, 0, [](const CFont& f) { return double(f.size); });
}
void F_FontGetBold(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    FontQuery(r, argc, a, 0, [](const CFont& f) { return f.bold ? 1.0 : 0.0; });
}
void F_FontGetItalic(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    FontQuery(r, argc, a, 0, [](const CFont& f) { return f.italic ? 1.0 : 0.0; });
}
void F_FontGetFirst(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    // The missing value is -1 here and in font_get_last, which keeps a missing font apart from
    // character code 0.
    FontQuery(r, argc, a, -1, [](const CFont& f) { return double(f.first); });
}
void F_FontGetLast(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    FontQuery(r, argc, a, -1, [](const CFont& f) { return double(f.last); });
}

// Glyph caches size themselves on this platform: nothing to set.
void F_FontSetCacheSize(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(0.0); }

void F_FontAddEnableAa(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // The setting is global and not tied to a font. A call without arguments leaves it unchanged.
    if (argc >= 1) g_FontAddAntialias = ZBGetBool(args, 0);
}
void F_FontAddGetEnableAa(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_FontAddAntialias ? 1 : 0);
}

void F_FontAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 6) return;
    const std::string name = ZBGetString(args, 0);
    const float size = ZBGetFloat(args, 1);
    const bool bold = ZBGetBool(args, 2), italic = ZBGetBool(args, 3);
    // The index from Font_Add is wrapped as a font reference without a check, so whatever it
    // returns on failure reaches the script in the same form.
    SetFontRef(result, Font_Add(name.c_str(), size, bold, italic, ZBGetInt32(args, 4), ZBGetInt32(args, 5)));
}

bool SpriteExists(int32_t index) { return Sprite_Get(index) != nullptr; }

void F_FontAddSprite(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4) return;
    const int32_t sprite = ZBGetInt32(args, 0);
    // The sprite is checked before any font is made, so on this path no font is added and result
    // keeps its earlier value.
    if (!SpriteExists(sprite)) {
        Error_Raise("Trying to create font from non-existing sprite.");
        return;
    }
    SetFontRef(result, Font_AddSprite(sprite, ZBGetInt32(args, 1), ZBGetBool(args, 2), ZBGetInt32(args, 3)));
}

void F_FontAddSpriteExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 4) return;
    const int32_t sprite = ZBGetInt32(args, 0);
    if (!SpriteExists(sprite)) {
        Error_Raise("Trying to create font from non-existing sprite.");
        return;
    }
    // This form names its characters with a string, where font_add_sprite passes a number as its
    // second argument. The proportional flag and the separation are the same in both.
    const std::string map = ZBGetString(args, 1);
    SetFontRef(result, Font_AddSpriteExt(sprite, map.c_str(), ZBGetBool(args, 2), ZBGetInt32(args, 3)));
}

// One body serves both replace builtins, and the template flag chooses how argument 2 is read: as
// a number for the plain form, as a character string for the ext form. The font keeps its index,
// so references held by scripts go on naming the same slot.
template <bool Ext>
void FontReplaceSprite(RValue& result, int argc, RValue* args) {
    if (argc < 5) return;
    const int32_t id = FontArg(args, 0);
    // Failure is the preset answer, so the exits below need not set it. It is overwritten at the
    // end with the outcome of the replacement.
    SetReal(result, 0);
    if (!Font_Get(id)) {
        Error_Raise("Trying to replace non-existing font.");
        if (id < 0) {
            Error_Raise("Trying to replace font from non-existing sprite.");
            return;
        }
    }
    const int32_t sprite = ZBGetInt32(args, 1);
    if (!SpriteExists(sprite)) {
        Error_Raise("Trying to replace font from non-existing sprite.");
        return;
    }
    const int32_t separation = ZBGetInt32(args, 4);
    const bool proportional = ZBGetBool(args, 3);
    bool ok = false;
    // Decided at compile time, so each version contains only its own read of argument 2 and its
    // own replace call.
    if constexpr (Ext) {
        const std::string map = ZBGetString(args, 2);
        ok = Font_ReplaceSpriteExt(id, sprite, map.c_str(), proportional, separation);
    } else {
        ok = Font_ReplaceSprite(id, sprite, ZBGetInt32(args, 2), proportional, separation);
    }
    SetReal(result, ok ? 1 : 0);
}
void F_FontReplaceSprite(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    FontReplaceSprite<false>(r, argc, a);
}
void F_FontReplaceSpriteExt(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    FontReplaceSprite<true>(r, argc, a);
}

void F_FontDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    const int32_t id = FontArg(args, 0);
    // An index inside the table can still have no font behind it, for instance after an earlier
    // delete. This raises an error and also sets 0, so the result is defined on both paths.
    if (!Font_Get(id)) {
        Error_Raise("Trying to delete non-existing font.");
        SetReal(result, 0);
        return;
    }
    SetReal(result, Font_Delete(id) ? 1 : 0);
}

}  // namespace

// Binds script names to the functions above, together with an argument count. Both spellings of
// each colour builtin point to the same function, so a change to the count has to be made on both
// lines, and in the argc test inside the function.
void Text_RegisterBuiltins() {
    Function_Add("sprite_get_uvs", F_SpriteGetUvs, 2);
    Function_Add("font_get_uvs", F_FontGetUvs, 2);
    Function_Add("font_get_info", F_FontGetInfo, 1);
    Function_Add("font_cache_glyph", F_FontCacheGlyph, 2);
    Function_Add("font_get_texture", F_FontGetTexture, 1);
    Function_Add("font_enable_sdf", F_FontEnableSdf, 2);
    Function_Add("font_get_sdf_enabled", F_FontGetSdfEnabled, 1);
    Function_Add("font_sdf_spread", F_FontSdfSpread, 2);
    Function_Add("font_get_sdf_spread", F_FontGetSdfSpread, 1);
    Function_Add("font_enable_effects", F_FontEnableEffects, 2);
    Function_Add("draw_get_font", F_DrawGetFont, 0);
    Function_Add("draw_set_font", F_DrawSetFont, 1);
    Function_Add("draw_get_halign", F_DrawGetHalign, 0);
    Function_Add("draw_set_halign", F_DrawSetHalign, 1);
    Function_Add("draw_get_valign", F_DrawGetValign, 0);
    Function_Add("draw_set_valign", F_DrawSetValign, 1);
    Function_Add("string_width", F_StringWidth, 1);
    Function_Add("string_height", F_StringHeight, 1);
    Function_Add("string_width_ext", F_StringWidthExt, 3);
    Function_Add("string_height_ext", F_StringHeightExt, 3);
    Function_Add("draw_text", F_DrawText, 3);
    Function_Add("draw_text_ext", F_DrawTextExt, 5);
    Function_Add("draw_text_transformed", F_DrawTextTransformed, 6);
    Function_Add("draw_text_ext_transformed", F_DrawTextExtTransformed, 8);
    Function_Add("draw_text_color", F_DrawTextColour, 8);
    Function_Add("draw_text_colour", F_DrawTextColour, 8);
    Function_Add("draw_text_transformed_color", F_DrawTextTransformedColour, 11);
    Function_Add("draw_text_transformed_colour", F_DrawTextTransformedColour, 11);
    Function_Add("draw_text_ext_color", F_DrawTextExtColour, 10);
    Function_Add("draw_text_ext_colour", F_DrawTextExtColour, 10);
    Function_Add("draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13);
    Function_Add("draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13);
}

// Registers the font asset builtins separately from the drawing ones, so each group can be added
// by its own call. The sprite and ext variants of font_add and font_replace_sprite share their
// counts, because only the type of one argument differs.
void Font_RegisterResourceBuiltins() {
    Function_Add("font_exists", F_FontExists, 1);
    Function_Add("font_get_name", F_FontGetName, 1);
    Function_Add("font_get_fontname", F_FontGetFontname, 1);
    Function_Add("font_get_size", F_FontGetSize, 1);
    Function_Add("font_get_bold", F_FontGetBold, 1);
    Function_Add("font_get_italic", F_FontGetItalic, 1);
    Function_Add("font_get_first", F_FontGetFirst, 1);
    Function_Add("font_get_last", F_FontGetLast, 1);
    Function_Add("font_set_cache_size", F_FontSetCacheSize, 2);
    Function_Add("font_add_enable_aa", F_FontAddEnableAa, 1);
    Function_Add("font_add_get_enable_aa", F_FontAddGetEnableAa, 0);
    Function_Add("font_add", F_FontAdd, 6);
    Function_Add("font_add_sprite", F_FontAddSprite, 4);
    Function_Add("font_add_sprite_ext", F_FontAddSpriteExt, 4);
    Function_Add("font_replace_sprite", F_FontReplaceSprite, 5);
    Function_Add("font_replace_sprite_ext", F_FontReplaceSpriteExt, 5);
    Function_Add("font_delete", F_FontDelete, 1);
}
