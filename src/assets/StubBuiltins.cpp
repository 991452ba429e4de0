/*
 * Each routine writes a constant into the result, prints a fixed notice, or does both, and none
 * keeps state or calls another. The in-app purchase notice goes out on g_OutputChannel, while the
 * two Windows notices use Debug_Printf. F_StubDeprecated never touches the result, so the caller's
 * initial value stands.
 */
#include "assets/StubBuiltins.h"

#include "core/DebugOutput.h"
#include "vm/Error.h"

void F_StubZero(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(0.0); }
void F_StubMinusOne(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(-1.0); }
void F_StubEmptyString(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_SetString(&result, ""); }

void F_StubDeprecated(RValue&, CInstance*, CInstance*, int, RValue*) {
    g_OutputChannel.Printf(
        "IAP routine has been deprecated. Please see Helpdesk for more details. "
        "(in-app purchases are made through an extension) \n");
}

void F_StubWindows8(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Debug_Printf("Windows8 functionality not supported\n");
    result = RValue_MakeReal(0.0);
}

void F_StubUwp(RValue& result, CInstance*, CInstance*, int, RValue*) {
    Debug_Printf("Windows UWP functionality not supported\n");
    result = RValue_MakeReal(0.0);
}
