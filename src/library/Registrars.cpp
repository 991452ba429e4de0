#include "library/Registrars.h"

#include "library/ArrayBuiltins.h"
#include "library/DateBuiltins.h"
#include "library/DebugBuiltins.h"
#include "library/GCBuiltins.h"
#include "library/GeometryBuiltins.h"
#include "library/MathsBuiltins.h"
#include "library/StringBuiltins.h"
#include "library/ds/Ds.h"
#include "runtime/Game.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/ObjectModelBuiltins.h"
#include "vm/TypeTestBuiltins.h"
#include "vm/VariableClone.h"

void Misc_RegisterBuiltins() {
    int32_t index = -1;
    if (!Function_Find("variable_clone", &index)) Function_Add("variable_clone", F_VariableClone, -1);
    Library_RegisterGCBuiltins();
    Function_Add("debug_get_callstack", F_DebugGetCallstack, 0);
}

void Library_RegisterAll() {
    static bool done = false;
    if (done) return;
    done = true;
    Runtime_RegisterGameBuiltins();
    Library_RegisterEventAndDebugBuiltins();
    Library_RegisterAlarmBuiltins();
    Ds_RegisterBuiltins();
    ObjectModel_RegisterBuiltins();
    TypeTest_RegisterBuiltins();
    Misc_RegisterBuiltins();
    Library_RegisterStringBuiltins();
    Library_RegisterDateBuiltins();
    Library_RegisterArrayBuiltins();
    Library_RegisterMathsBuiltins();
    Library_RegisterGeometryBuiltins();
}
