// json_encode / json_decode (ds maps) and json_stringify / json_parse
// (structs and arrays).
#include <json.h>

#include "core/StructJson.h"
#include "library/ds/Ds.h"
#include "library/ds/DsContainers.h"
#include "library/files/FileFormats.h"
#include "library/files/Json.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"

namespace {

// The old value is released first, so `text` must not point into `result`'s own string. Null
// becomes an empty string.
void SetText(RValue& result, const char* text) {
    RValue_Free(&result);
    RValue_InitString(&result, text ? text : "");
    result.flags = 0;
}

int Flags(bool pretty) { return pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN; }

// Renders and releases a tree; a tree that met the nesting cap is refused
// with an error naming the builtin.
void RenderInto(RValue& result, json_object* tree, bool pretty, const char* builtin, const char* nullText) {
    // Tested before the null check, so a capped conversion that left no tree raises the error
    // instead of passing as `nullText`. StateScope's constructor clears the flag beforehand.
    if (Json_NestingExceeded()) {
        if (tree) json_object_put(tree);
        SetText(result, "");
        Error_Raise("%s : nesting too deep", builtin);
        return;
    }
    // A null tree is JSON null: json_encode passes "" for it, json_stringify passes "null".
    if (!tree) {
        SetText(result, nullText);
        return;
    }
    // json-c keeps the rendered text inside the tree, so the result must be set before the tree is
    // put.
    const char* text = json_object_to_json_string_ext(tree, Flags(pretty));
    SetText(result, text ? text : "");
    json_object_put(tree);
}

// Sets the conversion state for one builtin call and restores the caller's
// (a filter may itself call json_stringify or json_parse).
class StateScope {
public:
    // The fields keep the caller's values until the builtin assigns them, so each builtin must set
    // those its conversion depends on.
    StateScope() : m_saved(g_JsonState) { Json_ResetNestingExceeded(); }
    ~StateScope() { g_JsonState = m_saved; }
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;

private:
    JsonState m_saved;
};

}  // namespace

void F_JsonEncode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetText(result, "");
    if (argc < 1) return;
    const int32_t index = ZBGetInt32(args, 0);
    const bool pretty = argc > 1 && ZBGetBool(args, 1);
    json_object* tree = nullptr;
    {
        // Held from the lookup until the text is rendered, since `map` points at a container that
        // g_DsMaps owns.
        DsLockGuard lock;
        const DsMap* map = g_DsMaps.Get(index);
        if (!map) return;
        StateScope scope;
        // When json_encode runs inside a json_stringify filter, that outer filter would otherwise
        // still be set here.
        g_JsonState.stringifyFilter = nullptr;
        Json_ContainerEnter(map);
        tree = Json_FromMap(map);
        Json_ContainerLeave();
        RenderInto(result, tree, pretty, "json_encode", "");
    }
}

void F_JsonDecode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeRef(REFTAG_DS_MAP, -1);
    if (argc < 1) return;
    json_object* wrapper = nullptr;
    if (RValue_GetKind(&args[0]) == VALUE_STRING) {
        const char* text = RValue_GetStringText(&args[0]);
        json_tokener_error err = json_tokener_success;
        json_tokener* tok = json_tokener_new_ex(JSON_PARSE_DEPTH);
        json_object* tree = tok ? json_tokener_parse_ex(tok, text, -1) : nullptr;
        if (tok) {
            // The error lives in the tokener, so it is read before the free.
            err = json_tokener_get_error(tok);
            json_tokener_free(tok);
        }
        if (tree && err != json_tokener_success) {
            json_object_put(tree);
            tree = nullptr;
        }
        // An object becomes the map itself; anything else goes under "default". So [1,2] gives
        // {"default":[1,2]}, and unparsable abc gives {"default":"abc"}. The text null parses to a
        // null tree, so it is stored as the string "null".
        if (tree && json_object_get_type(tree) == json_type_object) {
            wrapper = tree;
        } else {
            wrapper = json_object_new_object();
            // The add hands `tree` to the wrapper, so the single put below releases both.
            json_object_object_add(wrapper, "default", tree ? tree : json_object_new_string(text));
        }
    } else {
        wrapper = json_object_new_object();
        json_object_object_add(wrapper, "default", json_object_new_double(ZBGetReal(args, 0)));
    }
    const int32_t index = Json_ToMap(wrapper);
    json_object_put(wrapper);
    result = RValue_MakeRef(REFTAG_DS_MAP, index);
}

void F_JsonStringify(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) {
        Error_Raise("json_stringify expects a parameter");
        return;
    }
    const bool pretty = argc > 1 && ZBGetBool(args, 1);
    StateScope scope;
    // Points into `args`, so it is good for this call only; the scope's destructor removes it.
    g_JsonState.stringifyFilter = argc > 2 ? &args[2] : nullptr;
    json_object* tree = Json_FromValue(nullptr, &args[0]);
    RenderInto(result, tree, pretty, "json_stringify", "null");
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
        Error_Raise("json_parse : expects a string argument");
        return;
    }
    StateScope scope;
    // Undefined counts as no filter, which lets a script reach the third argument:
    // json_parse(text, undefined, true).
    const bool filtered = argc > 1 && RValue_GetKind(&args[1]) != VALUE_UNDEFINED;
    g_JsonState.parseFilter = filtered ? &args[1] : nullptr;
    g_JsonState.keepSpecialStrings = argc > 2 && ZBGetBool(args, 2);
    // Parsed into a fresh local because the conversion takes its target as holding nothing;
    // `result` is freed only afterwards.
    RValue value;
    const bool ok = Json_Parse(&value, RValue_GetStringText(&args[0]));
    RValue_Free(&result);
    result = value;
    // Raised last, when `result` already holds the undefined that a failed parse gives.
    if (!ok) Error_Raise("JSON parse error : %s", Json_LastError());
}
