// Graphics started on the test host's null device with a 64 x 48 window.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/DebugOutput.h"
#include "graphics/host/NullDevice.h"
#include "support/GraphicsReset.h"

// Resets the graphics state before and after a test, installs the null device as g_GpuDevice and
// starts it at kWidth by kHeight with debug output captured. Records are cleared again after
// initialisation, so dev->draws starts empty and holds only what the test draws. Derived fixtures
// call this SetUp first and this TearDown last.
class NullGraphicsTest : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 64, kHeight = 48;

    void SetUp() override {
        GraphicsTest_Reset();
        dev = &NullDevice_Get();
        dev->ReleaseDevice();
        dev->ClearRecords();
        g_GpuDevice = dev;
        GraphicsStartInfo info;
        info.width = info.clientWidth = kWidth;
        info.height = info.clientHeight = kHeight;
        ASSERT_TRUE(GR_D3D_Init(info));
        g_DrawState.primitiveOffset = 0.0f;
        Graphics_FlushBatch();
        dev->ClearRecords();
        g_DebugOutputSinks.captureEnabled = true;
        DebugOutput_ClearCapture();
    }
    void TearDown() override {
        GraphicsTest_Reset();
        dev->ReleaseDevice();
        dev->ClearRecords();
        DebugOutput_ResetSinks();
    }
    std::string Output() const { return DebugOutput_CapturedText(); }

    NullDevice* dev = nullptr;
};
