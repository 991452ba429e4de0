// The "Graphic.." group registered once per test program on the null
// device, and calls of its builtins by name.
#pragma once

#include <string>
#include <vector>

#include "graphics/GraphicsBuiltins.h"
#include "graphics/GuiBuiltins.h"
#include "host/NullFixture.h"
#include "vm/Error.h"
#include "vm/Function.h"

// Registered again whenever a test of another group has freed the table.
inline void GraphicBuiltins_RegisterOnce() {
    if (!Function_IsRegistered("screen_save")) {
        Graphics_RegisterModuleBuiltins();
        // The platform group registers these; the test program has no
        // platform group.
        Gui_RegisterSizeBuiltins();
        Gui_RegisterDeviceMouseBuiltins();
        Gui_RegisterApplicationSurfaceBuiltins();
    }
}

inline RValue Call(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    RValue result = RValue_MakeUndefined();
    if (BuiltinFunctionEntry* e = Function_GetEntry(index))
        e->function(result, nullptr, nullptr, int(args.size()), args.data());
    return result;
}
// A call with real arguments; its real result (-12345 when it is not a real).
inline double Real(const char* name, std::vector<double> args) {
    std::vector<RValue> v;
    for (double a : args) v.push_back(RValue_MakeReal(a));
    RValue r = Call(name, v);
    return RValue_GetKind(&r) == VALUE_REAL ? r.real : -12345;
}

class GraphicBuiltinsTest : public NullGraphicsTest {
protected:
    void SetUp() override {
        NullGraphicsTest::SetUp();
        GraphicBuiltins_RegisterOnce();
        Error_ResetState();
        g_ErrorState.headless = true;
    }
    void TearDown() override {
        Error_ResetState();
        NullGraphicsTest::TearDown();
    }
    size_t Vertices() {
        Graphics_FlushBatch();
        size_t n = 0;
        for (const NullDrawRecord& d : dev->draws) n += d.vertices.size();
        dev->ClearRecords();
        return n;
    }
};
