// alarm_set and alarm_get: the twelve alarms of the calling instance.
#include "library/DebugBuiltins.h"

#include "core/RValue.h"
#include "runtime/Events.h"
#include "runtime/Instance.h"
#include "vm/ArgReaders.h"
#include "vm/Error.h"
#include "vm/Function.h"

namespace {

void F_AlarmSet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    // The check has to come before self is touched, because both functions reach the alarms
    // directly through self.
    if (!Event_IsInstanceObject(self)) {
        Error_Raise("alarm_set() can only be called from an instance\n");
        return;
    }
    if (argc < 2) return;
    int32_t index = ZBGetInt32(args, 0);
    int32_t value = ZBGetInt32(args, 1);
    // An index outside 0 to INSTANCE_ALARM_COUNT - 1 is ignored without an error, which keeps the
    // write below inside the array.
    if (index < 0 || index >= INSTANCE_ALARM_COUNT) return;
    self->alarm[index] = value;
}

void F_AlarmGet(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (!Event_IsInstanceObject(self)) {
        Error_Raise("alarm_get() can only be called from an instance\n");
        return;
    }
    if (argc < 1) return;
    int32_t index = ZBGetInt32(args, 0);
    // A bad index reads as -1, so a script cannot tell it from an alarm that was set to -1.
    result = RValue_MakeReal(index >= 0 && index < INSTANCE_ALARM_COUNT ? self->alarm[index] : -1);
}

}  // namespace

void Library_RegisterAlarmBuiltins() {
    Function_Add("alarm_set", F_AlarmSet, 2);
    Function_Add("alarm_get", F_AlarmGet, 1);
}
