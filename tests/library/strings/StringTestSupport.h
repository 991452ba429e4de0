// Calls builtins by name with owned argument values and reads results.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DebugOutput.h"
#include "core/RValue.h"
#include "library/StringBuiltins.h"
#include "platform/Thread.h"
#include "vm/Error.h"
#include "vm/Function.h"
#include "vm/VMInit.h"
#include "vm/VMServices.h"

// Runs string builtins by name and turns their results into plain C++ values that tests can
// compare. Call frees the arguments after the builtin returns, and CallText, CallReal and
// CallPieces copy what they need before freeing the result. Debug output is collected in lines,
// which Warned searches, while raised errors are read through LastError. Both last until cleared,
// so a test that provokes several has to reset between them.
class StringBuiltinTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread_SetMainMarker();
        VM_InstallCoreServices();
        Library_RegisterStringBuiltins();
        DebugOutput_ResetSinks();
        // The sink callback captures nothing and finds the running fixture through this static
        // pointer, so it is set before the callback is installed.
        s_lines = &lines;
        g_DebugOutputSinks.standardOutputSuppressed = true;
        g_DebugOutputSinks.callback = [](const char* text) { s_lines->push_back(text); };
        Error_ResetState();
        g_ErrorState.headless = true;
    }
    void TearDown() override {
        // The sinks go first: a message arriving after s_lines became null would be written
        // through a null pointer.
        DebugOutput_ResetSinks();
        Error_ResetState();
        s_lines = nullptr;
    }

    static RValue Str(const char* text) {
        RValue v = RValue_MakeUndefined();
        RValue_InitString(&v, text);
        v.flags = 0;
        return v;
    }
    static RValue Num(double d) { return RValue_MakeReal(d); }
    // An array of texts (null entries become the number 0).
    static RValue Texts(std::vector<const char*> texts) {
        std::vector<RealTextPair> pairs;
        // The 0.0 is what a null text turns into, which is how a test gets a number into an
        // otherwise textual array.
        for (const char* t : texts) pairs.push_back({0.0, t});
        RValue v = RValue_MakeUndefined();
        EXPECT_TRUE(Array_CreateFromPairs(&v, int64_t(pairs.size()), pairs.data()));
        return v;
    }

    // Calls the builtin; the arguments are released afterwards.
    RValue Call(const char* name, std::vector<RValue> args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        BuiltinFunctionEntry* entry = Function_GetEntry(index);
        RValue result = RValue_MakeUndefined();
        // A failed lookup is only recorded by the EXPECT, so the entry is checked before use.
        if (entry) entry->function(result, nullptr, nullptr, int(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
        return result;
    }
    // The call's result as a string (an "<kind>" marker for other kinds).
    std::string CallText(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        std::string text = RValue_GetKind(&r) == VALUE_STRING ? RValue_GetStringText(&r)
                                                               : std::string("<") + RValue_KindName(&r) + ">";
        RValue_Free(&r);
        return text;
    }
    double CallReal(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        // Booleans are accepted too, and their value is read from the same real field.
        EXPECT_TRUE(RValue_GetKind(&r) == VALUE_REAL || RValue_GetKind(&r) == VALUE_BOOL) << name;
        double d = r.real;
        RValue_Free(&r);
        return d;
    }
    // Elements of an array result as texts.
    std::vector<std::string> CallPieces(const char* name, std::vector<RValue> args) {
        RValue r = Call(name, std::move(args));
        std::vector<std::string> out;
        EXPECT_EQ(RValue_GetKind(&r), VALUE_ARRAY) << name;
        // A wrong kind or a null array yields an empty list instead of a crash.
        if (RValue_GetKind(&r) == VALUE_ARRAY && r.arr)
            for (int32_t i = 0; i < r.arr->length; ++i) out.push_back(RValue_GetStringText(&r.arr->values[i]));
        RValue_Free(&r);
        return out;
    }
    std::string LastError() const { return Error_LastText(); }
    // Matches part of a line and looks at everything since the last clear, so an old warning can
    // satisfy a later check unless lines is emptied first.
    bool Warned(const std::string& text) const {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> lines;
    static inline std::vector<std::string>* s_lines = nullptr;
};
