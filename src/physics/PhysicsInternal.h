// Helpers shared by the physics sources.
#pragma once

#include "runtime/Instance.h"

// Calls visit for every active instance a target names: -1 self, -2 other,
// -3 all, an object index or an instance id; destroyed and deactivated
// instances are skipped.
template <typename F>
void Physics_ForEachTarget(int32_t target, CInstance* self, CInstance* other, F&& visit) {
    auto usable = [](CInstance* i) { return i && !i->IsDestroyed() && !i->IsDeactivated(); };
    if (target == TARGET_SELF || target == TARGET_OTHER) {
        CInstance* one = target == TARGET_SELF ? self : other;
        if (usable(one)) visit(one);
        return;
    }
    std::vector<CInstance*> found;
    Instance_ForEachTarget(
        target,
        [](CInstance* i, void* data) {
            static_cast<std::vector<CInstance*>*>(data)->push_back(i);
            return true;
        },
        &found);
    for (CInstance* i : found) {
        if (usable(i)) visit(i);
    }
}
