#pragma once
// A clean particle world for a test: the particle builtins registered, a
// current room with no layers, the generator seeded, raised errors and the
// debug output collected.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/RValue.h"
#include "particles/Particles.h"

struct CRoom;

class ParticlesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Text printed on the debug channels since SetUp.
    std::string Output() const;
    // Calls a builtin by name; the result as a number (-999 for undefined).
    double Call(const char* name, std::vector<RValue> args);
    RValue CallValue(const char* name, std::vector<RValue> args);
    // A new emitter in a new system, with the given type streaming nothing.
    int32_t NewSystem();

    CRoom* room = nullptr;

public:
    static std::vector<std::string> raised;
};

inline RValue Num(double d) { return RValue_MakeReal(d); }
RValue TypeRef(int32_t index);
RValue SystemRef(int32_t id);
RValue EmitterRef(int32_t index);
