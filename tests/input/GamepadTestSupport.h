// Shared by the gamepad tests: the connection events posted since the last
// call, as "discovered 4" / "lost 0" texts, oldest first.
#pragma once

#include <string>
#include <vector>

#include "core/RValue.h"
#include "library/ds/DsContainers.h"
#include "library/ds/DsEventMaps.h"
#include "runtime/Async.h"

// Recognises an event by a live map holding both keys with a string type, and destroys it once
// read so that the next call doesn't report it again. Other maps are passed over in the loop. Only
// ids below 4096 are searched, and the result follows id order.
inline std::vector<std::string> TakePadEvents() {
    std::vector<std::string> events;
    RValue typeKey = RValue_MakeUndefined(), padKey = RValue_MakeUndefined();
    RValue_SetString(&typeKey, "event_type");
    RValue_SetString(&padKey, "pad_index");
    for (int32_t i = 0; i < 4096; ++i) {
        DsMap* map = DsMap_Get(i);
        if (!map) continue;
        const DsMapNode* type = map->Find(&typeKey);
        const DsMapNode* pad = map->Find(&padKey);
        if (!type || !pad || RValue_GetKind(&type->value) != VALUE_STRING) continue;
        std::string text = CountedString_GetText(type->value.str);
        // The prefix is 8 characters with its space, so "gamepad lost" for pad 0 becomes "lost 0".
        if (text.rfind("gamepad ", 0) == 0) text = text.substr(8);
        events.push_back(text + " " + std::to_string(int(pad->value.real)));
        DsMap_Destroy(i);
    }
    RValue_Free(&typeKey);
    RValue_Free(&padKey);
    Async_Shutdown();
    return events;
}
