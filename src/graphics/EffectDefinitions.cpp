/*
 * Turns JSON descriptions of filters and effects into FxDefinition records and keeps them in one
 * map keyed by name. Effects_ReadChunk fills the map in bulk from game data, while
 * FxDefinition_Get fills it on demand, first from a global "_info" text and failing that from the
 * name's prefix. Both JSON paths meet in Effects_LoadDefinitions, which reads the parameters and
 * uses FillValues and Store to pack defaults and bounds into raw byte buffers. Callers get plain
 * pointers into the map, so a definition must not be replaced or cleared while something still
 * holds it.
 */
#include "graphics/EffectDefinitions.h"

#include <cstring>

#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "core/ScriptObject.h"
#include "gamedata/AssetChunks.h"
#include "library/files/Json.h"
#include "vm/Error.h"
#include "vm/VMServices.h"
#include "vm/Values.h"

namespace {

// The map is a function-local static, built on the first call, so it is ready even if that call
// comes during static initialisation.
std::unordered_map<std::string, std::unique_ptr<FxDefinition>>& Map() {
    static std::unordered_map<std::string, std::unique_ptr<FxDefinition>> map;
    return map;
}

// Folds three cases into null: the value is no object, the key is missing, or the member is unset.
// Callers can therefore chain it straight into Text or IsArray, which both accept null.
const RValue* Member(const RValue& object, const char* key) {
    if (RValue_GetKind(&object) != VALUE_OBJECT || !object.obj) return nullptr;
    const RValue* v = object.obj->FindMember(key);
    return v && RValue_GetKind(v) != VALUE_UNSET ? v : nullptr;
}

// A member as text: false when absent (or not text-like).
bool Text(const RValue* v, std::string* out) {
    if (!v) return false;
    const uint32_t kind = RValue_GetKind(v);
    if (kind == VALUE_STRING) {
        *out = v->str ? CountedString_GetText(v->str) : "";
        return true;
    }
    // On a false return the output is left as it was, so callers keep whatever value they had set
    // before. Other kinds, such as numbers, are formatted as text and count as present.
    if (kind == VALUE_UNDEFINED || kind == VALUE_NULL) return false;
    RValue_FormatText(*out, v);
    return true;
}

bool IsArray(const RValue* v) { return v && RValue_GetKind(v) == VALUE_ARRAY && v->arr; }

// Converts one value into slot i of a buffer of the parameter's type.
void Store(FxParameterInfo& p, std::vector<uint8_t>& buffer, std::vector<std::string>* texts, int64_t i,
           const RValue& v, bool boundsOnly) {
    switch (p.type) {
    case FX_PARAM_FLOAT: {
        const float f = float(RValue_ToReal(&v));
        // Values are copied bytewise because the buffer is raw bytes. Slot 2 covers bytes 8 to 11.
        std::memcpy(buffer.data() + 4 * i, &f, 4);
        break;
    }
    case FX_PARAM_INT: {
        const int32_t n = RValue_ToInt32(&v);
        std::memcpy(buffer.data() + 4 * i, &n, 4);
        break;
    }
    case FX_PARAM_BOOL:
        // The threshold is strict: 1 is stored as 1, while 0.5 and negative numbers become 0. With
        // boundsOnly set, the byte keeps the zero that FillValues wrote.
        if (!boundsOnly) buffer[size_t(i)] = RValue_ToReal(&v) > 0.5 ? 1 : 0;
        break;
    case FX_PARAM_SAMPLER:
        // A sampler's value goes to the text list alone. Its 8 bytes in the buffer stay zero and
        // merely show that a default was given.
        if (!boundsOnly && texts) {
            std::string t;
            Text(&v, &t);
            (*texts)[size_t(i)] = t;
        }
        break;
    default: break;
    }
}

// Defaults, min or max: an array of up to total values, or one value for a
// scalar. False when the key gives nothing.
void FillValues(FxParameterInfo& p, const RValue* arrayValue, const RValue* single, std::vector<uint8_t>& buffer,
                std::vector<std::string>* texts, bool boundsOnly) {
    const int64_t total = p.Total();
    const uint32_t size = FxParam_ElementSize(p.type);
    if (IsArray(arrayValue)) {
        // Sized for the full total and zeroed first, so a short array leaves zeros at the end:
        // with total 4 and two floats given, the buffer has 16 bytes and the last 8 are zero. A
        // longer array is cut at total.
        buffer.assign(size_t(total) * size, 0);
        if (texts) texts->assign(size_t(total), std::string());
        const int64_t n = std::min<int64_t>(total, arrayValue->arr->length);
        for (int64_t i = 0; i < n; ++i) Store(p, buffer, texts, i, arrayValue->arr->values[i], boundsOnly);
        return;
    }
    // A lone value is accepted just for a true scalar, one element and no array size. For a vector
    // it is ignored and the buffer stays empty, which later means "no default".
    if (p.elements == 1 && p.arraySize == 0 && single) {
        buffer.assign(size, 0);
        if (texts) texts->assign(1, std::string());
        Store(p, buffer, texts, 0, *single, boundsOnly);
    }
}

void Destroy(RValue* v) { RValue_Free(v); }

}  // namespace

int64_t FxParameterInfo::Total() const {
    // In 64 bits; negative counts give no values.
    const int64_t e = elements > 0 ? elements : 0;
    // An array size of 0 means "not an array" and counts as 1. Elements 4 with array size 3 gives
    // 12, and elements 4 with array size 0 gives 4.
    const int64_t a = arraySize > 0 ? arraySize : 1;
    return arraySize < 0 ? 0 : e * a;
}

uint32_t FxParam_ElementSize(int32_t type) {
    switch (type) {
    case FX_PARAM_FLOAT:
    case FX_PARAM_INT: return 4;
    case FX_PARAM_BOOL: return 1;
    case FX_PARAM_SAMPLER: return 8;
    default: return 0;
    }
}

void Effects_LoadDefinitions(FxDefinition* d, const char* text) {
    RValue root = RValue_MakeUndefined();
    if (!text || !Json_Parse(&root, text)) {
        Error_Raise("JSON parse error");
        return;
    }
    // Text that parses but holds no object at the top is ignored without an error, and the
    // definition keeps its initial state.
    if (RValue_GetKind(&root) != VALUE_OBJECT) {
        Destroy(&root);
        return;
    }
    // The name has to be read first, as the shader name and the malformed-parameter messages below
    // are built from it.
    d->hasName = Text(Member(root, "name"), &d->name);
    Text(Member(root, "displayname"), &d->displayName);
    std::string type;
    // A missing "type" is neither a filter nor an effect.
    if (Text(Member(root, "type"), &type))
        d->type = type == "filter" ? FX_TYPE_FILTER : type == "effect" ? FX_TYPE_EFFECT : 0;
    // An effect names its script itself, whereas the shader of anything else is derived: "blur"
    // gives "blur_shader". A definition of neither type also lands in the second branch, but
    // Effects_CreateFx refuses it by its type.
    if (d->type == FX_TYPE_EFFECT) {
        d->hasImplementation = Text(Member(root, "scriptname"), &d->implementation);
    } else {
        d->implementation = d->name + "_shader";
        d->hasImplementation = true;
    }
    const RValue* parameters = Member(root, "parameters");
    if (IsArray(parameters)) {
        for (int32_t i = 0; i < parameters->arr->length; ++i) {
            const RValue& e = parameters->arr->values[i];
            if (RValue_GetKind(&e) != VALUE_OBJECT || !e.obj) {
                g_DebugOutputChannel.Printf("Malformed parameter in filter/effect %s\n", d->name.c_str());
                continue;
            }
            FxParameterInfo p;
            p.hasName = Text(Member(e, "name"), &p.name);
            Text(Member(e, "displayname"), &p.displayName);
            if (const RValue* period = Member(e, "convertValueToTimeModulated"))
                p.period = float(RValue_ToReal(period));
            std::string ptype;
            if (Text(Member(e, "type"), &ptype))
                p.type = ptype == "float"     ? FX_PARAM_FLOAT
                         : ptype == "int"     ? FX_PARAM_INT
                         : ptype == "bool"    ? FX_PARAM_BOOL
                         : ptype == "sampler" ? FX_PARAM_SAMPLER
                                              : FX_PARAM_NONE;
            // Both counts start at 0, so a parameter without "elements" has a total of 0 and gets
            // no values.
            if (const RValue* v = Member(e, "elements")) p.elements = RValue_ToInt32(v);
            if (const RValue* v = Member(e, "arraysize")) p.arraySize = RValue_ToInt32(v);
            // Checked before any buffer is sized, since the counts come straight from the text. A
            // rejected parameter is dropped and the rest still load.
            if (p.Total() > FX_PARAM_VALUE_LIMIT) {
                g_DebugOutputChannel.Printf("Malformed parameter in filter/effect %s\n", d->name.c_str());
                continue;
            }
            const RValue* defaults = Member(e, "defaults");
            const RValue* single = Member(e, "default");
            // Either key may hold the array, with "defaults" preferred. Likewise a scalar may come
            // from "default" or, if that is absent, from "defaults".
            const RValue* list = IsArray(defaults) ? defaults : IsArray(single) ? single : nullptr;
            std::vector<std::string>* texts = p.type == FX_PARAM_SAMPLER ? &p.samplerDefaults : nullptr;
            FillValues(p, list, single ? single : defaults, p.defaults, texts, false);
            const bool bounded = p.type == FX_PARAM_FLOAT || p.type == FX_PARAM_INT;
            const RValue* lo = Member(e, "min");
            const RValue* hi = Member(e, "max");
            // For bool and sampler parameters the bounds are passed as boundsOnly, so a buffer may
            // be sized but its contents stay zero.
            FillValues(p, IsArray(lo) ? lo : nullptr, lo, p.min, nullptr, !bounded);
            FillValues(p, IsArray(hi) ? hi : nullptr, hi, p.max, nullptr, !bounded);
            std::string options;
            if (p.type == FX_PARAM_SAMPLER && Text(Member(e, "options"), &options)) {
                size_t start = 0;
                // Splits at each bar. "repeat|filter" gives "repeat" from 0, then start moves to 7
                // and "filter" is the last piece. Unknown pieces are ignored.
                while (start <= options.size()) {
                    const size_t bar = options.find('|', start);
                    const std::string piece =
                        options.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
                    if (piece == "repeat") p.repeat = true;
                    if (piece == "filter") p.filter = true;
                    if (bar == std::string::npos) break;
                    start = bar + 1;
                }
            }
            d->parameters.push_back(std::move(p));
        }
    }
    Destroy(&root);
}

void FxDefinition_Insert(const std::string& name, std::unique_ptr<FxDefinition> definition) {
    Map()[name] = std::move(definition);
}

FxDefinition* FxDefinition_Get(const char* name) {
    if (!name) return nullptr;
    // A known name returns at once, so the global text is consulted just the first time a name is
    // asked for.
    auto it = Map().find(name);
    if (it != Map().end()) return it->second.get();
    auto d = std::make_unique<FxDefinition>();
    const std::string info = std::string(name) + "_info";
    CScriptObject* globals = VM_GlobalStruct();
    const RValue* text = globals ? globals->FindMember(info.c_str()) : nullptr;
    std::string json;
    if (text && RValue_GetKind(text) != VALUE_UNSET && Text(text, &json)) {
        g_DebugOutputChannel.Printf("Info string found for filter/effect \"%s\":\n%s\n", name, json.c_str());
        Effects_LoadDefinitions(d.get(), json.c_str());
    } else {
        d->name = d->displayName = name;
        d->hasName = true;
        // The leading-underscore form comes from layer names, which Effects_AttachLayerEffect
        // prefixes. "_effect_rain" becomes an effect whose script is "_effect_rain", while
        // "_filter_blur" becomes a filter with the shader "_filter_blur_shader".
        const bool effect = std::strncmp(name, "effect_", 7) == 0 || std::strncmp(name, "_effect_", 8) == 0;
        d->type = effect ? FX_TYPE_EFFECT : FX_TYPE_FILTER;
        d->implementation = effect ? std::string(name) : std::string(name) + "_shader";
        d->hasImplementation = true;
    }
    // Taken before the move empties d. The pointer survives rehashing, because the map moves the
    // owning pointers and not the definitions.
    FxDefinition* result = d.get();
    Map()[name] = std::move(d);
    return result;
}

void FxDefinition_Clear() { Map().clear(); }

bool Effects_ReadChunk(uint8_t* body, uint32_t length, uint8_t* imageStart) {
    std::vector<GameEffectDefinition> entries;
    if (!GameData_ReadEffectDefinitions(body, length, imageStart, &entries)) return false;
    for (const GameEffectDefinition& e : entries) {
        auto d = std::make_unique<FxDefinition>();
        Effects_LoadDefinitions(d.get(), e.text);
        // The key is the entry's own name, not the "name" inside its JSON, so lookups go by the
        // former.
        FxDefinition_Insert(e.name, std::move(d));
    }
    return true;
}
