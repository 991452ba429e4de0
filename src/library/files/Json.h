// The engine's conversions between script values and JSON text (json-c
// trees). Every subsystem that reads or writes JSON goes through these; the
// json_* builtins are thin wrappers.
//
// Values JSON numbers cannot carry travel as special strings: "@@nan$$",
// "@@infinity$$", "@@-infinity$$", "@i64@<hex>$i64$" for 64-bit integers a
// double cannot hold, and "@ref <kind>(<name or index>)" for references.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct json_object;
struct RValue;
class DsMap;

// The conversion state the two struct-family builtins set for one call.
struct JsonState {
    const RValue* stringifyFilter = nullptr;  // callable, or null
    const RValue* parseFilter = nullptr;      // callable, or null
    bool keepSpecialStrings = false;
};
extern JsonState g_JsonState;

// Value -> tree (null is JSON null). `key` is what the value is stored
// under in its parent (null for the root); the stringify filter sees it.
json_object* Json_FromValue(const char* key, const RValue* value);
// One ds_map (the container) -> JSON object.
json_object* Json_FromMap(const DsMap* map);
// Value -> the text json-c renders for Json_FromValue's tree (plain or
// pretty), byte for byte, without building the tree; *none when the value
// has no JSON form (the tree's null root). False, with nothing done, while a
// stringify filter is set (it runs on the tree path).
bool Json_Render(const RValue* value, bool pretty, std::string* out, bool* none);
// One ds_map -> the text of Json_FromMap's object, likewise.
void Json_RenderMap(const DsMap* map, bool pretty, std::string* out);
// Tree -> value (*result is taken as holding nothing). `key` goes to the
// parse filter (empty when null).
void Json_ToValue(RValue* result, const char* key, json_object* tree);
// Text -> value. False with *result undefined when the text does not parse;
// Json_LastError() then says why. A large text's tree is built on a thread
// of the module's own, which also releases it after the conversion (that
// release may still run when the call returns).
bool Json_Parse(RValue* result, const char* text);
const char* Json_LastError();
// Text -> json-c tree as json_tokener_parse_verbose makes it (its nesting
// limit), with whole numbers outside the 64-bit range read as reals; null
// when the text does not parse (*error, when given, then says why) or is
// null. The caller puts the tree.
json_object* Json_ParseTree(const char* text, const char** error);
// Text -> index of a new ds_map, -1 when the text does not parse.
int32_t Json_DecodeToMap(const char* text);
// Object -> new ds_map index; array -> new ds_list index (nested containers
// get their slots before their parent).
int32_t Json_ToMap(json_object* tree);
int32_t Json_ToList(json_object* tree);
// The scalar conversion of the data-structure family.
void Json_ToMapValue(json_object* tree, RValue* result);
// "@ref kind(payload)" -> reference value, or undefined.
void Json_ParseRef(RValue* result, const char* text);

// Installs Json_FromValue as the object model's value converter.
void Json_InstallHooks();

// Nesting limit of the tokener.
constexpr int JSON_PARSE_DEPTH = 128;
