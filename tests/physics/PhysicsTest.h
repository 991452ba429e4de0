#pragma once
// A clean physics world for a test: the physics builtins and hooks
// installed, a current room with a world (scale 0.1, speed 60), raised
// errors collected, and instances made by the test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/RValue.h"
#include "physics/Physics.h"

class PhysicsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // Calls a builtin with self as the calling instance; the result as a
    // number (-999 for undefined).
    double Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr, CInstance* other = nullptr);
    RValue CallValue(const char* name, std::vector<RValue> args, CInstance* self = nullptr, CInstance* other = nullptr);
    // A new instance of an object index at (x, y), deleted at TearDown.
    CInstance* Make(float x, float y, int32_t objectIndex = 0);
    // A box fixture record (half sizes in pixels) bound to the instance.
    int32_t BindBox(CInstance* inst, float hw, float hh, float density);
    // Lets object types a and b collide (a collision pair of the game).
    static void Pair(int32_t a, int32_t b);
    // Reads a phy_* variable by its number (registration order).
    RValue Read(CInstance* inst, int32_t variable, int32_t index = -1);
    bool Write(CInstance* inst, int32_t variable, double value);

protected:
    CRoom* room = nullptr;
    CPhysicsWorld* world = nullptr;
    std::vector<CInstance*> instances;

public:
    static std::vector<std::string> raised;
};

inline RValue Num(double d) { return RValue_MakeReal(d); }
