// The extension builtins of a game without packages, and their argument
// count checks (the games of the run tests read real packages).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RValue.h"
#include "extension/ExtensionBuiltins.h"
#include "extension/ExtensionPackages.h"
#include "platform/Thread.h"
#include "vm/Error.h"

namespace {

using Builtin = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

// The caller owns the returned string value; here it is handed to Call, which frees it.
RValue Str(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_SetString(&v, text);
    return v;
}

// The result of a call and the error it raised ("" when none).
RValue Call(Builtin f, std::vector<RValue> args, std::string* raised = nullptr) {
    // Resetting first means the text read afterwards can only come from this call.
    Error_ResetState();
    g_ErrorState.headless = true;
    // Starting from undefined lets the tests see when a builtin leaves its result unset.
    RValue result = RValue_MakeUndefined();
    f(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    // Call frees the arguments itself, so a caller must not free or reuse them.
    for (RValue& a : args) RValue_Free(&a);
    if (raised) *raised = Error_LastText();
    return result;
}

// Clearing the packages first makes the outcome independent of tests that ran earlier in the
// process.
TEST(ExtensionBuiltins, AGameWithoutPackagesKnowsNone) {
    Thread_SetMainMarker();
    Extension_ClearPackages();
    std::string raised;
    RValue r = Call(F_ExtensionExists, {Str("a"), Str("b")}, &raised);
    EXPECT_NE(raised.find("extension_exists() - requires one argument to be passed in"), std::string::npos);
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    r = Call(F_ExtensionExists, {Str("Pack")});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_REAL);
    EXPECT_EQ(r.real, 0);
    // Unlike extension_exists, which answers a real 0 for an unknown name, these four give
    // undefined.
    for (Builtin f :
         {F_ExtensionGetVersion, F_ExtensionGetOptions, F_ExtensionGetOptionCount, F_ExtensionGetOptionNames}) {
        r = Call(f, {Str("Pack")});
        EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    }
    // One argument too few raises the count error; the next call has the right count and still
    // gives undefined.
    r = Call(F_ExtensionGetOptionValue, {Str("Pack")}, &raised);
    EXPECT_NE(raised.find("extension_get_option_value() - requires two arguments to be passed in"), std::string::npos);
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    r = Call(F_ExtensionGetOptionValue, {Str("Pack"), Str("x")});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_UNDEFINED);
    EXPECT_FALSE(Extension_CallById(nullptr, nullptr, 1, 0, nullptr, &r));
    EXPECT_EQ(Extension_GetFunctionName(1), nullptr);
    // Leaves no error text or headless setting from Call to later tests.
    Error_ResetState();
}

}  // namespace
