// One input of the JSON fuzz target: the text through json_parse's
// conversion (and the value back to a tree and text) and through
// json_decode's ds-map form, then everything it made is let go: the ds
// containers are destroyed and the collector frees the values, so that
// memory stays flat however many inputs run. Shared by the fuzz target and
// the test that checks the harness itself.
#pragma once

#include <json.h>

#include <string>

#include "core/GarbageCollector.h"
#include "core/RValue.h"
#include "library/ds/Ds.h"
#include "library/files/Json.h"

inline void JsonFuzz_RunOne(const std::string& text) {
    RValue value;
    if (Json_Parse(&value, text.c_str())) {
        json_object* tree = Json_FromValue(nullptr, &value);
        json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PRETTY);
        json_object_put(tree);
    }
    RValue_Free(&value);
    const int32_t map = Json_DecodeToMap(text.c_str());
    if (map >= 0) json_object_put(Json_FromMap(g_DsMaps.Get(map)));
    Ds_DestroyAll();
    GC_CollectNow();
}
