// Stand-ins for instance_create_depth and instance_destroy until the
// instance lifecycle group is part of the engine: creation at a depth with
// the Pre-Create and Create events, and destruction of self or of one
// instance by id. Each is registered only while its name is free.
#include "GameHost.h"

#include <string>

#include "core/RValue.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/RefTypes.h"
#include "vm/Variables.h"

namespace {

void F_InstanceCreateDepth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    result = RValue_MakeRef(REFTAG_INSTANCE, -1);
    if (argc < 4) {
        Error_Raise("Insufficient arguments for instance_create_depth");
        return;
    }
    float x = ZBGetFloat(args, 0);
    float y = ZBGetFloat(args, 1);
    int32_t depth = ZBGetInt32(args, 2);
    int32_t object = ZBGetInt32(args, 3);
    CInstance* made = Instance_CreateDepth(object, x, y, depth, nullptr, nullptr);
    if (made) result = RValue_MakeRef(REFTAG_INSTANCE, made->id);
}

void F_InstanceDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc == 0) {
        if (Event_IsInstanceObject(self)) Instance_Destroy(self);
        return;
    }
    int32_t id = RValue_GetKind(&args[0]) == VALUE_REF ? Ref_Index(&args[0]) : ZBGetInt32(args, 0);
    CInstance* target = Instance_Find(id);
    if (target && !target->IsDestroyed()) Instance_Destroy(target);
}

void AddIfFree(const char* name, BuiltinFunction function, int32_t argumentCount) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) Function_Add(name, function, argumentCount);
}

}  // namespace

void Host_RegisterStandInBuiltins() {
    AddIfFree("instance_create_depth", F_InstanceCreateDepth, -1);
    AddIfFree("instance_destroy", F_InstanceDestroy, -1);
}

