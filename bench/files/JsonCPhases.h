// json-c's own parse of a text timed in its phases: the tree's building, its
// conversion into values (Json_ToValue, as json_parse converts the texts it
// leaves to json-c) and its release, in seconds.
#pragma once

#include <json.h>

#include <string>

#include "PairedRuns.h"
#include "core/RValue.h"
#include "library/files/Json.h"

struct JsonCPhases {
    double build = 0, convert = 0, release = 0;
};

inline JsonCPhases JsonCPhases_Time(const std::string& text) {
    JsonCPhases phases;
    auto t = std::chrono::steady_clock::now();
    json_object* tree = json_tokener_parse(text.c_str());
    phases.build = PairedRuns_Seconds(t);
    t = std::chrono::steady_clock::now();
    RValue converted;
    Json_ToValue(&converted, "", tree);
    phases.convert = PairedRuns_Seconds(t);
    t = std::chrono::steady_clock::now();
    json_object_put(tree);
    phases.release = PairedRuns_Seconds(t);
    RValue_Free(&converted);
    return phases;
}
