#pragma once
// Builtins called the way the interpreter calls them, with every table empty
// and runtime errors recorded instead of shown.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/RValue.h"

// A value that owns its payload.
struct Val {
    Val() : v(RValue_MakeUndefined()) {}
    explicit Val(const RValue& r) { RValue_InitCopy(&v, &r); }
    Val(double d) : v(RValue_MakeReal(d)) {}
    Val(int d) : v(RValue_MakeReal(d)) {}
    Val(const char* text) {
        RValue_InitString(&v, text);
        v.flags = 0;
    }
    Val(const std::string& text) : Val(text.c_str()) {}
    Val(const Val& o) { RValue_InitCopy(&v, &o.v); }
    Val& operator=(const Val& o) {
        RValue_Copy(&v, &o.v);
        return *this;
    }
    ~Val() { RValue_Free(&v); }
    uint32_t Kind() const { return RValue_GetKind(&v); }
    double Real() const { return v.real; }
    std::string Text() const { return RValue_GetStringText(&v); }
    bool IsUndefined() const { return Kind() == VALUE_UNDEFINED; }
    RValue v;
};

class DsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Calls the builtin with the arguments; the result is owned by the caller.
    Val Call(const char* name, std::initializer_list<Val> args = {});
    // Errors raised since the last call of this.
    std::vector<std::string> TakeErrors();

    std::string mainOutput;
    std::string debugOutput;

public:
    static std::vector<std::string> raised;
};

// A new array value of reals.
Val ArrayOf(std::initializer_list<double> reals);
