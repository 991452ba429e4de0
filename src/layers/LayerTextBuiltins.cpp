// The builtins of text layer elements: creating and destroying them, their
// font, text, transform, tint, origin, alignment, spacing, frame and wrap.
#include "layers/LayerTextBuiltins.h"

#include "core/MemoryManager.h"
#include "layers/LayerBuiltins.h"
#include "layers/Layers.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/Values.h"

namespace {

// Gives scripts access to the text elements of layers. Registration binds each script name to a
// handler; the handlers written out here set a fallback result, check the arguments, resolve the
// element in the target room from the first argument, and only then read the value and touch the
// element's text payload. Plain fields go through the shared field templates, while placement,
// font, text and alignment need steps of their own. The shared hook table supplies the font count
// and may take over moves and scales of UI elements.
int32_t NoFonts() { return 0; }
bool NotUi(CLayerElement*, int, float) { return false; }

// Every hook has a function here, so callers need no null test. With a font count of 0, each font
// id is out of range, even id 0.
constexpr LayerTextHooks kDefaults = {
    .fontCount = NoFonts,
    .uiMove = NotUi,
    .uiScale = NotUi,
    .measure = [](const CLayerElement*, int32_t, bool, float* w, float* h) { *w = *h = 0; },
};

using Args = RValue*;

// Yields the whole element rather than its text payload, for handlers that also need its layer or
// UI link. Null when no text element matches the first argument.
CLayerElement* ElementArg(const RValue* args) {
    return LayerBuiltin_ElementArg(LayerBuiltin_TargetRoom(), args, 0, LAYER_ELEMENT_TEXT);
}

constexpr auto TextArg = LayerBuiltin_PayloadArg<LAYER_ELEMENT_TEXT, &CLayerElement::text>;

// The value is read only for an element that is there. Default: the result
// when the element is missing; colours are read unsigned.
template <auto Field>
constexpr auto Set = LayerBuiltin_SetField<TextArg, Field, false>;
template <auto Field, int Default, typename As = void>
constexpr auto Get = LayerBuiltin_GetField<TextArg, Field, Default, LayerBuiltin_Count, As>;

// A font argument: its index, after the invalid-reference error for one
// outside the font table.
int32_t FontArg(const RValue* args, int index) {
    // Both ends are tested because a reference can carry -1. The count itself is already out of
    // range: with 3 fonts, ids 0 to 2 pass and 3 is reported with "max is 3". The message counts
    // arguments from one, so index 1 is named argument 2.
    const int32_t id = ZBGetRef(args, index, REFTAG_FONT, false);
    const int32_t count = g_LayerTextHooks.fontCount();
    if (id < 0 || id >= count)
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(),
                    index + 1, RefType_GetName(REFTAG_FONT), id, count);
    return id;
}

// The layer pointer is tested first because an element may have none. An element on a UI layer but
// without a UI link is treated like an ordinary one.
bool OnUiLayer(const CLayerElement* e) { return e->layer && e->layer->IsUI() && e->uiElement; }

// ---- setters --------------------------------------------------------------------------------------
// layer_text_x / _y / _xscale / _yscale: no count check; with too few
// arguments the element keeps its value and nothing past them is read.
template <float LayerText::*Field, int Axis, bool Scale>
void F_SetPlaced(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (argc < 2) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    const float v = ZBGetFloat(args, 1);
    // Scale picks the hook and Axis tells it x (0) or y (1). True means the UI record took the
    // value, so the element's own field is left alone; false falls through to the plain store.
    if (OnUiLayer(e) && (Scale ? g_LayerTextHooks.uiScale(e, Axis, v) : g_LayerTextHooks.uiMove(e, Axis, v))) return;
    e->text.*Field = v;
}

void F_Font(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    // Reached only once the element is found, so a bad font for a missing element raises no font
    // error.
    e->text.font = FontArg(args, 1);
}

void F_Text(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    // The copy is made before the old text is released, so the source stays readable even if both
    // were the same buffer.
    char* copy = String_Duplicate(ZBGetString(args, 1));
    // Text inside the loaded game data was not allocated on its own and must not be freed; only
    // separately allocated copies go back to the memory manager.
    if (e->text.text && !Layers_InGameData(e->text.text)) MemoryManager_Free(const_cast<char*>(e->text.text));
    e->text.text = copy;
}

void F_Halign(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    const int32_t v = ZBGetInt32(args, 1);
    // The alignment packs horizontal in the low byte and vertical in the next one. Setting
    // horizontal 2 on 0x0201 gives 0x0202. Values are cut to one byte, so -1 is stored as 255.
    e->text.align = (e->text.align & ~0xFF) | (v & 0xFF);
}

void F_Valign(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    const int32_t v = ZBGetInt32(args, 1);
    // Keeps only the horizontal byte and rebuilds the rest: vertical 1 on 0x0002 gives 0x0102.
    // Bits above the second byte are cleared here, while the horizontal setter keeps them.
    e->text.align = (e->text.align & 0xFF) | ((v & 0xFF) << 8);
}

// ---- getters --------------------------------------------------------------------------------------
template <float LayerText::*Field>
void F_GetPlaced(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    // Extra arguments are ignored and a call without arguments answers 0, both without an error.
    if (argc < 1) return;
    if (const CLayerElement* e = ElementArg(args)) LayerBuiltin_SetReal(result, double(e->text.*Field));
}

void F_GetFont(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    // A missing element leaves the plain number 0 in the result, not a font reference.
    if (const CLayerElement* e = ElementArg(args)) LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_FONT, e->text.font));
}

void F_GetText(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const CLayerElement* e = ElementArg(args);
    if (!e) return;
    // The result already holds the fallback number, so it is released before being rebuilt as a
    // string. An element with no text reads as an empty string.
    RValue_Free(&result);
    RValue_InitString(&result, e->text.text ? e->text.text : "");
}

template <int Shift>
void F_GetAlign(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    // Shift 0 reads the horizontal byte and 8 the vertical one: for 0x0201 they answer 1 and 2.
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    if (const CLayerElement* e = ElementArg(args))
        LayerBuiltin_Set(result, RValue_MakeInt32((e->text.align >> Shift) & 0xFF));
}

// ---- elements -------------------------------------------------------------------------------------
void F_Create(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 5)) return;
    CRoom* room = LayerBuiltin_TargetRoom();
    CLayer* layer = LayerBuiltin_LayerArg(room, args, 0);
    // Checked before an element is taken from the pool, so an unknown layer leaves nothing to give
    // back.
    if (!layer) return Error_Raise("layer_textitem_create() - could not find specified layer in current room\n");
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TEXT);
    e->text.font = FontArg(args, 3);
    e->text.x = ZBGetFloat(args, 1);
    e->text.y = ZBGetFloat(args, 2);
    // The element gets its own copy, which the text setter later relies on when it frees the old
    // string.
    e->text.text = String_Duplicate(ZBGetString(args, 4));
    LayerBuiltin_SetReal(result, LayerBuiltin_AddElement(room, layer, e));
}

}  // namespace

LayerTextHooks g_LayerTextHooks = kDefaults;
// Handlers read the table at call time, so the defaults apply from the next builtin call on.
void LayerTextHooks_Reset() { g_LayerTextHooks = kDefaults; }

void Layer_RegisterTextBuiltins() {
    Function_Add("layer_text_get_id", LayerBuiltin_GetIdByName<LAYER_ELEMENT_TEXT>, 2);
    Function_Add("layer_text_exists", LayerBuiltin_Exists<LAYER_ELEMENT_TEXT>, 2);
    Function_Add("layer_text_create", F_Create, 5);
    Function_Add("layer_text_destroy", LayerBuiltin_Destroy<LAYER_ELEMENT_TEXT>, 1);
    // Axis and flag must match the field: x and xscale use axis 0, y and yscale axis 1, and true
    // routes to the scaling hook.
    Function_Add("layer_text_x", F_SetPlaced<&LayerText::x, 0, false>, 2);
    Function_Add("layer_text_y", F_SetPlaced<&LayerText::y, 1, false>, 2);
    Function_Add("layer_text_angle", Set<&LayerText::angle>, 2);
    Function_Add("layer_text_xscale", F_SetPlaced<&LayerText::xscale, 0, true>, 2);
    Function_Add("layer_text_yscale", F_SetPlaced<&LayerText::yscale, 1, true>, 2);
    Function_Add("layer_text_blend", Set<&LayerText::blend>, 2);
    Function_Add("layer_text_alpha", Set<&LayerText::alpha>, 2);
    Function_Add("layer_text_font", F_Font, 2);
    Function_Add("layer_text_xorigin", Set<&LayerText::xorigin>, 2);
    Function_Add("layer_text_yorigin", Set<&LayerText::yorigin>, 2);
    Function_Add("layer_text_origin", Set<&LayerText::origin>, 2);
    Function_Add("layer_text_text", F_Text, 2);
    Function_Add("layer_text_halign", F_Halign, 2);
    Function_Add("layer_text_valign", F_Valign, 2);
    Function_Add("layer_text_charspacing", Set<&LayerText::charSpacing>, 2);
    Function_Add("layer_text_linespacing", Set<&LayerText::lineSpacing>, 2);
    Function_Add("layer_text_paragraphspacing", Set<&LayerText::paragraphSpacing>, 2);
    Function_Add("layer_text_framew", Set<&LayerText::frameW>, 2);
    Function_Add("layer_text_frameh", Set<&LayerText::frameH>, 2);
    Function_Add("layer_text_wrap", Set<&LayerText::wrap>, 2);
    Function_Add("layer_text_wrapmode", Set<&LayerText::wrapMode>, 2);
    Function_Add("layer_text_get_x", F_GetPlaced<&LayerText::x>, 1);
    Function_Add("layer_text_get_y", F_GetPlaced<&LayerText::y>, 1);
    Function_Add("layer_text_get_xscale", Get<&LayerText::xscale, 1>, 1);
    Function_Add("layer_text_get_yscale", Get<&LayerText::yscale, 1>, 1);
    Function_Add("layer_text_get_angle", Get<&LayerText::angle, 0>, 1);
    // The default is 0xFFFFFF, white. Read unsigned, 0xFF0000FF answers 4278190335 instead of a
    // negative number.
    Function_Add("layer_text_get_blend", Get<&LayerText::blend, 16777215, uint32_t>, 1);
    Function_Add("layer_text_get_alpha", Get<&LayerText::alpha, 1>, 1);
    Function_Add("layer_text_get_font", F_GetFont, 1);
    Function_Add("layer_text_get_xorigin", Get<&LayerText::xorigin, 0>, 1);
    Function_Add("layer_text_get_yorigin", Get<&LayerText::yorigin, 0>, 1);
    Function_Add("layer_text_get_origin", Get<&LayerText::origin, 0>, 1);
    Function_Add("layer_text_get_text", F_GetText, 1);
    Function_Add("layer_text_get_halign", F_GetAlign<0>, 1);
    Function_Add("layer_text_get_valign", F_GetAlign<8>, 1);
    Function_Add("layer_text_get_charspacing", Get<&LayerText::charSpacing, 0>, 1);
    Function_Add("layer_text_get_linespacing", Get<&LayerText::lineSpacing, 0>, 1);
    Function_Add("layer_text_get_paragraphspacing", Get<&LayerText::paragraphSpacing, 0>, 1);
    Function_Add("layer_text_get_framew", Get<&LayerText::frameW, -1>, 1);
    Function_Add("layer_text_get_frameh", Get<&LayerText::frameH, -1>, 1);
    Function_Add("layer_text_get_wrap", Get<&LayerText::wrap, 0>, 1);
    Function_Add("layer_text_get_wrapmode", Get<&LayerText::wrapMode, 0>, 1);
}
