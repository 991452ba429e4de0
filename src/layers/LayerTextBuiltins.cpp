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

int32_t NoFonts() { return 0; }
bool NotUi(CLayerElement*, int, float) { return false; }

constexpr LayerTextHooks kDefaults = {.fontCount = NoFonts, .uiMove = NotUi, .uiScale = NotUi};

using Args = RValue*;

CLayerElement* ElementArg(const RValue* args) {
    return LayerBuiltin_ElementArg(LayerBuiltin_TargetRoom(), args, 0, LAYER_ELEMENT_TEXT);
}

// A font argument: its index, after the invalid-reference error for one
// outside the font table.
int32_t FontArg(const RValue* args, int index) {
    const int32_t id = ZBGetRef(args, index, REFTAG_FONT, false);
    const int32_t count = g_LayerTextHooks.fontCount();
    if (id < 0 || id >= count)
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Function_CurrentName(),
                    index + 1, RefType_GetName(REFTAG_FONT), id, count);
    return id;
}

bool OnUiLayer(const CLayerElement* e) { return e->layer && e->layer->IsUI() && e->uiElement; }

// ---- setters --------------------------------------------------------------------------------------
template <float LayerText::*Field>
void F_SetFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (e) e->text.*Field = ZBGetFloat(args, 1);
}

template <int32_t LayerText::*Field>
void F_SetInt(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (e) e->text.*Field = ZBGetInt32(args, 1);
}

void F_Wrap(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (e) e->text.wrap = ZBGetBool(args, 1) ? 1 : 0;
}

// layer_text_x / _y / _xscale / _yscale: no count check; with too few
// arguments the element keeps its value and nothing past them is read.
template <float LayerText::*Field, int Axis, bool Scale>
void F_SetPlaced(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (argc < 2) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    const float v = ZBGetFloat(args, 1);
    if (OnUiLayer(e) && (Scale ? g_LayerTextHooks.uiScale(e, Axis, v) : g_LayerTextHooks.uiMove(e, Axis, v))) return;
    e->text.*Field = v;
}

void F_Font(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    e->text.font = FontArg(args, 1);
}

void F_Text(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    char* copy = String_Duplicate(ZBGetString(args, 1));
    if (e->text.text && !Layers_InGameData(e->text.text)) MemoryManager_Free(const_cast<char*>(e->text.text));
    e->text.text = copy;
}

void F_Halign(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    const int32_t v = ZBGetInt32(args, 1);
    e->text.align = (e->text.align & ~0xFF) | (v & 0xFF);
}

void F_Valign(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayerElement* e = ElementArg(args);
    if (!e) return;
    const int32_t v = ZBGetInt32(args, 1);
    e->text.align = (e->text.align & 0xFF) | ((v & 0xFF) << 8);
}

// ---- getters --------------------------------------------------------------------------------------
// Default: the result when the element is missing.
template <float LayerText::*Field, int Default>
void F_GetFloat(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const CLayerElement* e = ElementArg(args);
    LayerBuiltin_SetReal(result, e ? double(e->text.*Field) : double(Default));
}

template <float LayerText::*Field>
void F_GetPlaced(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (argc < 1) return;
    if (const CLayerElement* e = ElementArg(args)) LayerBuiltin_SetReal(result, double(e->text.*Field));
}

template <int32_t LayerText::*Field>
void F_GetInt(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const CLayerElement* e = ElementArg(args);
    LayerBuiltin_SetReal(result, e ? double(e->text.*Field) : 0.0);
}

void F_GetBlend(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const CLayerElement* e = ElementArg(args);
    LayerBuiltin_SetReal(result, e ? double(uint32_t(e->text.blend)) : 16777215.0);
}

void F_GetWrap(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const CLayerElement* e = ElementArg(args);
    LayerBuiltin_SetReal(result, e && e->text.wrap ? 1.0 : 0.0);
}

void F_GetFont(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    if (const CLayerElement* e = ElementArg(args)) LayerBuiltin_Set(result, RValue_MakeRef(REFTAG_FONT, e->text.font));
}

void F_GetText(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    const CLayerElement* e = ElementArg(args);
    if (!e) return;
    RValue_Free(&result);
    RValue_InitString(&result, e->text.text ? e->text.text : "");
}

template <int Shift>
void F_GetAlign(RValue& result, CInstance*, CInstance*, int argc, Args args) {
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
    if (!layer) return Error_Raise("layer_textitem_create() - could not find specified layer in current room\n");
    CLayerElement* e = LayerElementPool_Alloc(LAYER_ELEMENT_TEXT);
    e->text.font = FontArg(args, 3);
    e->text.x = ZBGetFloat(args, 1);
    e->text.y = ZBGetFloat(args, 2);
    e->text.text = String_Duplicate(ZBGetString(args, 4));
    LayerBuiltin_SetReal(result, LayerBuiltin_AddElement(room, layer, e));
}

void F_Destroy(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 1)) return;
    LayerBuiltin_DestroyElement(LayerBuiltin_TargetRoom(), ZBGetInt32(args, 0));
}

void F_Exists(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, 0.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    const int32_t id = ZBGetInt32(args, 1);
    for (const CLayerElement* e = layer->elements.first; e; e = e->next)
        if (e->id == id) return LayerBuiltin_SetReal(result, e->type == LAYER_ELEMENT_TEXT ? 1.0 : 0.0);
}

void F_GetId(RValue& result, CInstance*, CInstance*, int argc, Args args) {
    LayerBuiltin_SetReal(result, -1.0);
    if (!LayerBuiltin_Count(argc, 2)) return;
    CLayer* layer = LayerBuiltin_LayerArg(LayerBuiltin_TargetRoom(), args, 0);
    if (!layer) return;
    const CLayerElement* e = LayerBuiltin_ElementByName(layer, ZBGetString(args, 1));
    if (e && e->type == LAYER_ELEMENT_TEXT) LayerBuiltin_SetReal(result, e->id);
}

}  // namespace

LayerTextHooks g_LayerTextHooks = kDefaults;
void LayerTextHooks_Reset() { g_LayerTextHooks = kDefaults; }

void Layer_RegisterTextBuiltins() {
    Function_Add("layer_text_get_id", F_GetId, 2);
    Function_Add("layer_text_exists", F_Exists, 2);
    Function_Add("layer_text_create", F_Create, 5);
    Function_Add("layer_text_destroy", F_Destroy, 1);
    Function_Add("layer_text_x", F_SetPlaced<&LayerText::x, 0, false>, 2);
    Function_Add("layer_text_y", F_SetPlaced<&LayerText::y, 1, false>, 2);
    Function_Add("layer_text_angle", F_SetFloat<&LayerText::angle>, 2);
    Function_Add("layer_text_xscale", F_SetPlaced<&LayerText::xscale, 0, true>, 2);
    Function_Add("layer_text_yscale", F_SetPlaced<&LayerText::yscale, 1, true>, 2);
    Function_Add("layer_text_blend", F_SetInt<&LayerText::blend>, 2);
    Function_Add("layer_text_alpha", F_SetFloat<&LayerText::alpha>, 2);
    Function_Add("layer_text_font", F_Font, 2);
    Function_Add("layer_text_xorigin", F_SetFloat<&LayerText::xorigin>, 2);
    Function_Add("layer_text_yorigin", F_SetFloat<&LayerText::yorigin>, 2);
    Function_Add("layer_text_origin", F_SetInt<&LayerText::origin>, 2);
    Function_Add("layer_text_text", F_Text, 2);
    Function_Add("layer_text_halign", F_Halign, 2);
    Function_Add("layer_text_valign", F_Valign, 2);
    Function_Add("layer_text_charspacing", F_SetFloat<&LayerText::charSpacing>, 2);
    Function_Add("layer_text_linespacing", F_SetFloat<&LayerText::lineSpacing>, 2);
    Function_Add("layer_text_paragraphspacing", F_SetFloat<&LayerText::paragraphSpacing>, 2);
    Function_Add("layer_text_framew", F_SetFloat<&LayerText::frameW>, 2);
    Function_Add("layer_text_frameh", F_SetFloat<&LayerText::frameH>, 2);
    Function_Add("layer_text_wrap", F_Wrap, 2);
    Function_Add("layer_text_wrapmode", F_SetInt<&LayerText::wrapMode>, 2);
    Function_Add("layer_text_get_x", F_GetPlaced<&LayerText::x>, 1);
    Function_Add("layer_text_get_y", F_GetPlaced<&LayerText::y>, 1);
    Function_Add("layer_text_get_xscale", F_GetFloat<&LayerText::xscale, 1>, 1);
    Function_Add("layer_text_get_yscale", F_GetFloat<&LayerText::yscale, 1>, 1);
    Function_Add("layer_text_get_angle", F_GetFloat<&LayerText::angle, 0>, 1);
    Function_Add("layer_text_get_blend", F_GetBlend, 1);
    Function_Add("layer_text_get_alpha", F_GetFloat<&LayerText::alpha, 1>, 1);
    Function_Add("layer_text_get_font", F_GetFont, 1);
    Function_Add("layer_text_get_xorigin", F_GetFloat<&LayerText::xorigin, 0>, 1);
    Function_Add("layer_text_get_yorigin", F_GetFloat<&LayerText::yorigin, 0>, 1);
    Function_Add("layer_text_get_origin", F_GetInt<&LayerText::origin>, 1);
    Function_Add("layer_text_get_text", F_GetText, 1);
    Function_Add("layer_text_get_halign", F_GetAlign<0>, 1);
    Function_Add("layer_text_get_valign", F_GetAlign<8>, 1);
    Function_Add("layer_text_get_charspacing", F_GetFloat<&LayerText::charSpacing, 0>, 1);
    Function_Add("layer_text_get_linespacing", F_GetFloat<&LayerText::lineSpacing, 0>, 1);
    Function_Add("layer_text_get_paragraphspacing", F_GetFloat<&LayerText::paragraphSpacing, 0>, 1);
    Function_Add("layer_text_get_framew", F_GetFloat<&LayerText::frameW, -1>, 1);
    Function_Add("layer_text_get_frameh", F_GetFloat<&LayerText::frameH, -1>, 1);
    Function_Add("layer_text_get_wrap", F_GetWrap, 1);
    Function_Add("layer_text_get_wrapmode", F_GetInt<&LayerText::wrapMode>, 1);
}
